#pragma once
// What the hook library and the program that loads it agree on: the library's
// file and exports, the registered message names, the shared record's size, and
// where that record lives.
//
// Where the record lives: the library creates the POSIX shared memory object
// "/" kMappingName afresh (O_EXCL, mode 0600) and the program maps it only when
// the effective user owns it and nobody else may open it. When that name is
// held by another user, both sides take UserMappingName(effective uid) instead,
// under the same rules; an object of another user is never written or read.
//
// Header only, no dependencies: the library links nothing of the program's.
#include <cstddef>
#include <string>

namespace mousehook {

inline constexpr const char* kMappingName = "57D6A971_MouseHookDLL_442C0DB1";
inline constexpr const char* kMoveMessage = "MSGMOUSEMOVE57D6A971-049B-45AF-A8CD-37E0B706E036";
inline constexpr const char* kClickMessage = "MSGMOUSECLICK442C0DB1-3198-4C2B-A718-143F6E2D1760";
inline constexpr const char* kLibraryName = "libmousehook.so";
inline constexpr const char* kEnableExport = "EnableMouseHook";
inline constexpr const char* kDisableExport = "DisableMouseHook";

// The shared record: 28 bytes, seven little-endian 32-bit fields.
inline constexpr size_t kRecordSize = 28;

// The name to fall back on when another user holds kMappingName.
inline std::string UserMappingName(unsigned long uid) { return std::string(kMappingName) + "-" + std::to_string(uid); }

}  // namespace mousehook
