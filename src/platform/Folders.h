#pragma once
// Where the program lives and where the user keeps things: the executable, the
// XDG configuration and documents folders, the local disk with the most free
// space, and the version compiled into the program.
//
// Every function reads the environment ($HOME, $XDG_CONFIG_HOME) and the file
// system at the moment it is called; nothing is cached. All are thread-safe
// including the two overrides, which are meant for tests.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Full path of the running executable (resolved /proc/self/exe); "" when unknown.
std::string ExecutablePath();

// Folder of the running executable, ending with "/". Files the program reads
// beside itself ("Options.ini", "corvane.ini", "log4d.ini") are looked up here
// first (see RuntimeFiles.h).
std::string ExecutableFolder();

// Makes ExecutableFolder() answer `folder` instead of the real one, so tests can
// lay out the files "beside the executable" in a scratch folder. "" restores the
// real folder.
void SetExecutableFolderOverride(const std::string& folder);

// The user's home folder: $HOME, else the password database; "" when unknown.
std::string HomeFolder();

// $XDG_CONFIG_HOME when it is an absolute path, else HomeFolder() + "/.config";
// no trailing "/"; "" when neither is known. Stands in for the roaming
// application-data folder.
std::string ConfigHomeFolder();

// The XDG documents folder with xdg-user-dir semantics: XDG_DOCUMENTS_DIR from
// ConfigHomeFolder() + "/user-dirs.dirs" when it is set there; else
// HomeFolder() + "/Documents" when that folder exists; else HomeFolder().
// No trailing "/"; "" when the home folder is unknown.
std::string DocumentsFolder();

// One line of a mount table (/proc/self/mounts format), octal escapes decoded.
struct MountEntry {
    std::string device;
    std::string mountPoint;
    std::string fsType;
    std::string options;
};

std::vector<MountEntry> ParseMountTable(const std::string& text);

// True for a local, writable file system a user may keep recordings on. Network
// (nfs, cifs, smb3, sshfs...), optical (iso9660, udf), pseudo and memory-backed
// file systems (proc, sysfs, tmpfs, cgroup, overlay...) and read-only mounts are
// refused; see Folders.cpp for the full lists and the reasons.
bool IsRecordableFileSystem(const MountEntry& entry);

// Free bytes of the file system holding `folder`, or nothing when the folder
// cannot be used (does not exist, cannot be written, statvfs fails).
using FreeBytesFunction = std::function<std::optional<std::uint64_t>(const std::string& folder)>;

// Among `homeFolder` (first, when not empty) and the mount points of `mountTable`
// that IsRecordableFileSystem accepts (in table order), the folder with the most
// free bytes; an earlier one wins a tie. The result has no trailing "/", so the
// root folder comes back as "". "" also when nothing qualifies.
std::string ChooseMaxFreeFolder(const std::string& mountTable, const std::string& homeFolder,
                                const FreeBytesFunction& freeBytes);

// Total free bytes (not just those available to unprivileged users) when the
// folder exists and the caller may write to it.
std::optional<std::uint64_t> FreeBytesOfFolder(const std::string& folder);

// ChooseMaxFreeFolder over /proc/self/mounts, the home folder and FreeBytesOfFolder.
std::string FindMaxFreeFolder();

// Makes FindMaxFreeFolder read `mountTable` instead of /proc/self/mounts, so
// tests choose among folders they own; nothing restores the real table.
void SetMountTableOverride(std::optional<std::string> mountTable);

// The version the build compiled into the program; "" when it was built without one.
std::string CompiledVersionText();

}  // namespace platform
