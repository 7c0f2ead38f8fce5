#include "platform/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <utility>

#ifndef VISTREL_VERSION_TEXT
#define VISTREL_VERSION_TEXT ""
#endif

namespace platform {
namespace {

std::mutex gOverrideMutex;
std::string gExecutableFolderOverride;
std::optional<std::string> gMountTableOverride;

std::string WithoutTrailingSlashes(std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// /proc/self/mounts writes blanks, tabs, newlines and backslashes in paths as
// three-digit octal escapes.
std::string DecodeMountField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + i + 1, field.begin() + i + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The value of one assignment in user-dirs.dirs: a double-quoted (or bare) text
// that is either "$HOME/..." or an absolute path. Backslash escapes as in sh.
std::optional<std::string> ParseUserDirValue(std::string_view raw, const std::string& home) {
    std::string value;
    if (!raw.empty() && raw.front() == '"') {
        bool closed = false;
        for (std::size_t i = 1; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size()) {
                value += raw[++i];
            } else if (raw[i] == '"') {
                closed = true;
                break;
            } else {
                value += raw[i];
            }
        }
        if (!closed) return std::nullopt;
    } else {
        value = std::string(raw.substr(0, raw.find_first_of(" \t#")));
    }
    if (value == "$HOME" || value.rfind("$HOME/", 0) == 0) {
        if (home.empty()) return std::nullopt;
        return WithoutTrailingSlashes(home + value.substr(5));
    }
    if (!value.empty() && value.front() == '/') {
        std::string path = WithoutTrailingSlashes(value);
        return path.empty() ? std::string("/") : path;
    }
    return std::nullopt;  // relative paths are not valid here
}

bool HasMountOption(const std::string& options, std::string_view option) {
    std::size_t start = 0;
    while (start <= options.size()) {
        std::size_t end = options.find(',', start);
        if (end == std::string::npos) end = options.size();
        if (std::string_view(options).substr(start, end - start) == option) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::string ExecutablePath() {
    std::array<char, 4096> buffer{};
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::string ExecutableFolder() {
    {
        std::lock_guard<std::mutex> lock(gOverrideMutex);
        if (!gExecutableFolderOverride.empty()) return WithoutTrailingSlashes(gExecutableFolderOverride) + "/";
    }
    std::string exe = ExecutablePath();
    std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return "./";
    return exe.substr(0, slash + 1);
}

void SetExecutableFolderOverride(const std::string& folder) {
    std::lock_guard<std::mutex> lock(gOverrideMutex);
    gExecutableFolderOverride = folder;
}

std::string HomeFolder() {
    std::string home = EnvironmentValue("HOME");
    if (home.empty()) {
        // getpwuid_r keeps this safe to call from any thread.
        struct passwd pw {};
        struct passwd* result = nullptr;
        std::array<char, 16384> buffer{};
        if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result &&
            result->pw_dir)
            home = result->pw_dir;
    }
    if (home.empty()) return {};
    std::string trimmed = WithoutTrailingSlashes(home);
    return trimmed.empty() ? std::string("/") : trimmed;
}

std::string ConfigHomeFolder() {
    // The XDG base directory rules ignore a relative $XDG_CONFIG_HOME.
    std::string configHome = EnvironmentValue("XDG_CONFIG_HOME");
    if (!configHome.empty() && configHome.front() == '/') {
        std::string trimmed = WithoutTrailingSlashes(configHome);
        return trimmed.empty() ? std::string("/") : trimmed;
    }
    std::string home = HomeFolder();
    if (home.empty()) return {};
    return (home == "/" ? std::string() : home) + "/.config";
}

std::string DocumentsFolder() {
    std::string home = HomeFolder();
    std::string configHome = ConfigHomeFolder();
    if (!configHome.empty()) {
        std::ifstream dirs(configHome + "/user-dirs.dirs");
        std::string line;
        std::optional<std::string> configured;
        while (dirs && std::getline(dirs, line)) {
            std::string_view view(line);
            while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
            constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
            if (view.substr(0, kKey.size()) != kKey) continue;
            // Like sourcing the file in sh: the last assignment wins.
            if (auto value = ParseUserDirValue(view.substr(kKey.size()), home)) configured = value;
        }
        if (configured) return *configured;
    }
    if (home.empty()) return {};
    std::string documents = (home == "/" ? std::string() : home) + "/Documents";
    return IsDirectory(documents) ? documents : home;
}

std::vector<MountEntry> ParseMountTable(const std::string& text) {
    std::vector<MountEntry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, fsType, options;
        if (!(fields >> device >> mountPoint >> fsType)) continue;
        fields >> options;
        entries.push_back({DecodeMountField(device), DecodeMountField(mountPoint), fsType, options});
    }
    return entries;
}

bool IsRecordableFileSystem(const MountEntry& entry) {
    // Network file systems: slow, may vanish mid-recording, and their free
    // space belongs to someone else.
    static constexpr std::array<std::string_view, 16> kNetwork = {
        "nfs", "nfs4", "cifs", "smb", "smbfs", "smb3", "ncpfs", "afs", "ceph", "glusterfs",
        "9p", "davfs", "coda", "lustre", "gfs2", "ocfs2"};
    // Optical media: read-only or write-once, never a place for a recording.
    static constexpr std::array<std::string_view, 2> kOptical = {"iso9660", "udf"};
    // Kernel views, memory-backed and layered file systems. tmpfs/ramfs would
    // put a recording in RAM; overlay mounts are container layers whose free
    // space is that of the disk below them (the home folder already covers a
    // container's root); squashfs and erofs are read-only images.
    static constexpr std::array<std::string_view, 28> kPseudo = {
        "proc", "sysfs", "devtmpfs", "devpts", "tmpfs", "ramfs", "cgroup", "cgroup2",
        "securityfs", "debugfs", "tracefs", "pstore", "bpf", "configfs", "fusectl", "mqueue",
        "hugetlbfs", "binfmt_misc", "autofs", "efivarfs", "rpc_pipefs", "nsfs", "overlay",
        "squashfs", "erofs", "selinuxfs", "nfsd", "zram"};
    const std::string& type = entry.fsType;
    auto listed = [&type](const auto& list) {
        return std::find(list.begin(), list.end(), type) != list.end();
    };
    if (listed(kNetwork) || listed(kOptical) || listed(kPseudo)) return false;
    // FUSE: block-device backed file systems (ntfs-3g, exfat) appear as
    // "fuseblk" and are local; every "fuse.<name>" is a user-space service
    // (sshfs, rclone, gvfsd, lxcfs, portals) and is not.
    if (type == "fuse" || type.rfind("fuse.", 0) == 0) return false;
    if (HasMountOption(entry.options, "ro")) return false;
    return !entry.mountPoint.empty() && entry.mountPoint.front() == '/';
}

std::string ChooseMaxFreeFolder(const std::string& mountTable, const std::string& homeFolder,
                                const FreeBytesFunction& freeBytes) {
    std::vector<std::string> candidates;
    if (!homeFolder.empty()) candidates.push_back(homeFolder);
    for (const MountEntry& entry : ParseMountTable(mountTable))
        if (IsRecordableFileSystem(entry)) candidates.push_back(entry.mountPoint);

    std::optional<std::string> best;
    std::uint64_t bestFree = 0;
    for (const std::string& folder : candidates) {
        std::optional<std::uint64_t> free = freeBytes(folder);
        if (!free) continue;
        // Strictly greater: on a tie the earlier candidate stays.
        if (!best || *free > bestFree) {
            best = folder;
            bestFree = *free;
        }
    }
    return best ? WithoutTrailingSlashes(*best) : std::string();
}

std::optional<std::uint64_t> FreeBytesOfFolder(const std::string& folder) {
    if (!IsDirectory(folder) || ::access(folder.c_str(), W_OK) != 0) return std::nullopt;
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(vfs.f_bfree) * static_cast<std::uint64_t>(vfs.f_frsize);
}

std::string FindMaxFreeFolder() {
    std::optional<std::string> mountTable;
    {
        std::lock_guard<std::mutex> lock(gOverrideMutex);
        mountTable = gMountTableOverride;
    }
    if (!mountTable) {
        std::ifstream mounts("/proc/self/mounts");
        std::stringstream text;
        if (mounts) text << mounts.rdbuf();
        mountTable = text.str();
    }
    // Folders on one file system (the home folder and its mount, bind mounts)
    // must tie exactly, so that the first of them wins even while other
    // programs change the free space between two queries.
    std::map<dev_t, std::uint64_t> freeByDevice;
    auto freeBytes = [&freeByDevice](const std::string& folder) -> std::optional<std::uint64_t> {
        std::optional<std::uint64_t> free = FreeBytesOfFolder(folder);
        struct stat st {};
        if (!free || ::stat(folder.c_str(), &st) != 0) return free;
        return freeByDevice.try_emplace(st.st_dev, *free).first->second;
    };
    return ChooseMaxFreeFolder(*mountTable, HomeFolder(), freeBytes);
}

void SetMountTableOverride(std::optional<std::string> mountTable) {
    std::lock_guard<std::mutex> lock(gOverrideMutex);
    gMountTableOverride = std::move(mountTable);
}

std::string CompiledVersionText() { return VISTREL_VERSION_TEXT; }

}  // namespace platform
