#pragma once
// What the hook library and the program that loads it agree on: the library's
// file and exports, the registered message names, the shared record's layout and
// its encoding, and where that record lives.
//
// Where the record lives: the library creates the POSIX shared memory object
// "/" kMappingName afresh (O_EXCL, mode 0600) and the program maps it only when
// the effective user owns it and nobody else may open it. When that name is
// held by another user, both sides take UserMappingName(effective uid) instead,
// under the same rules; an object of another user is never written or read.
//
// Header only, no dependencies: the library links nothing of the program's.
#include <cstddef>
#include <cstdint>
#include <string>

namespace mousehook {

inline constexpr const char* kMappingName = "57D6A971_MouseHookDLL_442C0DB1";
inline constexpr const char* kMoveMessage = "MSGMOUSEMOVE57D6A971-049B-45AF-A8CD-37E0B706E036";
inline constexpr const char* kClickMessage = "MSGMOUSECLICK442C0DB1-3198-4C2B-A718-143F6E2D1760";
inline constexpr const char* kLibraryName = "libmousehook.so";
inline constexpr const char* kEnableExport = "EnableMouseHook";
inline constexpr const char* kDisableExport = "DisableMouseHook";

// The shared record: 28 bytes, seven little-endian 32-bit fields at these offsets.
// Written byte by byte, never as a struct, so padding and the host's byte order
// cannot move a field.
inline constexpr size_t kRecordSize = 28;
inline constexpr size_t kOffsetHandle = 0;        // the listener window
inline constexpr size_t kOffsetMsgID = 4;         // the atom of the message sent
inline constexpr size_t kOffsetX = 8;             // root coordinates, signed
inline constexpr size_t kOffsetY = 12;
inline constexpr size_t kOffsetWindow = 16;       // the deepest window under the pointer
inline constexpr size_t kOffsetHitTestCode = 20;  // 1 over a window, 0 over the bare root
inline constexpr size_t kOffsetExtraInfo = 24;    // the event's XInput2 device, 0 when polled
static_assert(kOffsetExtraInfo + 4 == kRecordSize, "the last field ends the record");

struct TMouseHookStruct {
    int32_t x = 0, y = 0;
    uint32_t window = 0;
    uint32_t hitTestCode = 0;
    uint32_t extraInfo = 0;
};
struct TMappingMem {
    uint32_t Handle = 0;  // the library's own
    uint32_t MsgID = 0;   // the library's own
    TMouseHookStruct MouseStruct;
};

inline uint32_t GetRecordWord(const unsigned char* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

inline void PutRecordWord(unsigned char* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Reads the record from `b` (kRecordSize bytes).
inline TMappingMem DecodeMappingMem(const unsigned char* b) {
    TMappingMem m;
    m.Handle = GetRecordWord(b + kOffsetHandle);
    m.MsgID = GetRecordWord(b + kOffsetMsgID);
    m.MouseStruct.x = static_cast<int32_t>(GetRecordWord(b + kOffsetX));
    m.MouseStruct.y = static_cast<int32_t>(GetRecordWord(b + kOffsetY));
    m.MouseStruct.window = GetRecordWord(b + kOffsetWindow);
    m.MouseStruct.hitTestCode = GetRecordWord(b + kOffsetHitTestCode);
    m.MouseStruct.extraInfo = GetRecordWord(b + kOffsetExtraInfo);
    return m;
}

// Writes the record into `b` (kRecordSize bytes): the library's part, which
// tests play too.
inline void EncodeMappingMem(const TMappingMem& m, unsigned char* b) {
    PutRecordWord(b + kOffsetHandle, m.Handle);
    PutRecordWord(b + kOffsetMsgID, m.MsgID);
    PutRecordWord(b + kOffsetX, static_cast<uint32_t>(m.MouseStruct.x));
    PutRecordWord(b + kOffsetY, static_cast<uint32_t>(m.MouseStruct.y));
    PutRecordWord(b + kOffsetWindow, m.MouseStruct.window);
    PutRecordWord(b + kOffsetHitTestCode, m.MouseStruct.hitTestCode);
    PutRecordWord(b + kOffsetExtraInfo, m.MouseStruct.extraInfo);
}

// The name to fall back on when another user holds kMappingName.
inline std::string UserMappingName(unsigned long uid) { return std::string(kMappingName) + "-" + std::to_string(uid); }

}  // namespace mousehook
