// The OS folders the settings stand on: free-space choice among mounts, the
// XDG configuration and documents folders, the folder-name file, the version.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "settings/Options.h"
#include "support/SettingsSandbox.h"

using settingstest::WriteTextFile;

namespace {

// A mount table as a desktop, a container and a file server would show it.
const char* const kMountTable =
    "proc /proc proc rw,nosuid,nodev,noexec,relatime 0 0\n"
    "sysfs /sys sysfs rw,nosuid,nodev,noexec,relatime 0 0\n"
    "devtmpfs /dev devtmpfs rw,nosuid,size=8000000k 0 0\n"
    "/dev/sda2 / ext4 rw,relatime 0 0\n"
    "tmpfs /run tmpfs rw,nosuid,nodev,size=1600000k 0 0\n"
    "cgroup2 /sys/fs/cgroup cgroup2 rw,nosuid 0 0\n"
    "/dev/sda3 /home ext4 rw,relatime 0 0\n"
    "/dev/sdb1 /media/usb vfat rw,nosuid,nodev,uid=1000 0 0\n"
    "/dev/sdc1 /media/My\\040Disk ntfs3 rw,relatime 0 0\n"
    "/dev/sdd1 /media/ntfs fuseblk rw,nosuid,nodev,user_id=0 0 0\n"
    "/dev/sr0 /media/cdrom iso9660 ro,nosuid,nodev 0 0\n"
    "/dev/sr1 /media/bluray udf rw,nosuid,nodev 0 0\n"
    "server:/export /mnt/nfs nfs4 rw,relatime,vers=4.2 0 0\n"
    "//server/share /mnt/smb cifs rw,relatime 0 0\n"
    "user@host:/data /mnt/ssh fuse.sshfs rw,nosuid,nodev 0 0\n"
    "overlay /var/lib/docker/overlay2/abc/merged overlay rw,relatime,lowerdir=/x 0 0\n"
    "/dev/sda4 /srv/archive ext4 ro,relatime 0 0\n"
    "/dev/loop0 /snap/core/1 squashfs ro,nodev 0 0\n"
    "tmpfs /tmp tmpfs rw,nosuid,nodev 0 0\n";

}  // namespace

// The parser keeps all 19 rows in table order, pseudo file systems included, because sorting out
// the usable ones is left to IsRecordableFileSystem. Indexes count from zero, so entry 3 is the
// root disk.
TEST(MountScan, ParsesFieldsAndDecodesEscapes) {
    std::vector<platform::MountEntry> entries = platform::ParseMountTable(kMountTable);
    ASSERT_EQ(entries.size(), 19u);
    EXPECT_EQ(entries[3].device, "/dev/sda2");
    EXPECT_EQ(entries[3].mountPoint, "/");
    EXPECT_EQ(entries[3].fsType, "ext4");
    EXPECT_EQ(entries[3].options, "rw,relatime");
    // A mount table separates its fields with blanks, so a blank inside a path is stored as the
    // octal escape \040. Without decoding, the folder name handed on would not exist on disk.
    EXPECT_EQ(entries[8].mountPoint, "/media/My Disk");
}

// A row can fail on its type or on its options. /srv/archive is ext4 like the root but mounted ro,
// while /media/bluray is mounted rw but refused as udf. Both fuseblk and fuse.sshfs run through
// FUSE, yet only the first, a local disk, is accepted. The expected list also fixes the order,
// which later decides ties between mounts.
TEST(MountScan, KeepsOnlyLocalWritableFileSystems) {
    std::vector<std::string> accepted;
    for (const platform::MountEntry& entry : platform::ParseMountTable(kMountTable))
        if (platform::IsRecordableFileSystem(entry)) accepted.push_back(entry.mountPoint);
    EXPECT_EQ(accepted, (std::vector<std::string>{"/", "/home", "/media/usb", "/media/My Disk", "/media/ntfs"}));
}

// The home folder competes with the accepted mounts and is preferred on a tie: with 50 GiB
// reported for both /home/ann and /home, the answer is /home/ann. One more GiB on /media/usb is
// enough to beat it.
TEST(MountScan, ChoosesTheMostFreeSpaceAndTheFirstOnATie) {
    struct Case {
        const char* name;
        std::map<std::string, std::uint64_t> free;  // folders missing here cannot be used
        std::string home;
        // Empty has two meanings here: the root won and lost its slash, or no candidate could be
        // used.
        std::string expected;
    };
    // The unsigned 64-bit literal keeps products such as 900 * G from overflowing 32 bits.
    const std::uint64_t G = 1ull << 30;
    const std::vector<Case> cases = {
        {"home wins a tie with its own disk", {{"/home/ann", 50 * G}, {"/home", 50 * G}, {"/", 20 * G}}, "/home/ann", "/home/ann"},
        {"more free space wins", {{"/home/ann", 50 * G}, {"/home", 50 * G}, {"/media/usb", 51 * G}}, "/home/ann", "/media/usb"},
        {"tie between mounts: the earlier", {{"/media/usb", 70 * G}, {"/media/My Disk", 70 * G}}, "", "/media/usb"},
        {"root comes back without its slash", {{"/", 90 * G}, {"/home/ann", 10 * G}}, "/home/ann", ""},
        {"skipped kinds never win", {{"/mnt/nfs", 900 * G}, {"/mnt/smb", 900 * G}, {"/mnt/ssh", 900 * G},
                                     {"/media/cdrom", 900 * G}, {"/media/bluray", 900 * G}, {"/tmp", 900 * G},
                                     {"/run", 900 * G}, {"/proc", 900 * G}, {"/srv/archive", 900 * G},
                                     {"/var/lib/docker/overlay2/abc/merged", 900 * G}, {"/home/ann", 1}},
         "/home/ann", "/home/ann"},
        {"unusable folders are passed over", {{"/media/ntfs", 5}}, "/home/ann", "/media/ntfs"},
        {"nothing qualifies", {}, "/home/ann", ""},
        {"a zero-byte disk still counts", {{"/home", 0}}, "", "/home"},
    };
    for (const Case& c : cases) {
        // Stands in for the disk query, so the choice depends on the table and the case alone. The
        // lookup is by exact text, which means the root has to be asked for as "/": its slash may
        // only be dropped from the result, or the 90 GiB root would lose to the 10 GiB home.
        auto freeBytes = [&c](const std::string& folder) -> std::optional<std::uint64_t> {
            auto it = c.free.find(folder);
            // No value means the folder cannot be used, which differs from zero free bytes: a full
            // /home is still chosen when nothing else qualifies.
            if (it == c.free.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(platform::ChooseMaxFreeFolder(kMountTable, c.home, freeBytes), c.expected) << c.name;
    }
}

TEST(MountScan, RealScanFindsAFolderWithoutTrailingSlash) {
    settingstest::TSettingsSandbox sandbox;
    // The sandbox's empty mount table leaves the home folder as the one candidate.
    EXPECT_EQ(platform::FindMaxFreeFolder(), sandbox.Home());
    // The settings' own entry point has to give the same answer as the platform scan.
    EXPECT_EQ(TOptions::GetMaxFreeDisk(), sandbox.Home());
    EXPECT_TRUE(platform::FreeBytesOfFolder(sandbox.Home()).has_value());
    // A missing folder gives no value rather than zero, the same signal that makes the chooser
    // pass a folder over.
    EXPECT_FALSE(platform::FreeBytesOfFolder(sandbox.Root() + "/missing").has_value());
}

TEST(XdgFolders, ConfigHomeFollowsTheEnvironment) {
    settingstest::TSettingsSandbox sandbox;
    EXPECT_EQ(platform::ConfigHomeFolder(), sandbox.ConfigHome());
    ::setenv("XDG_CONFIG_HOME", (sandbox.Root() + "/cfg/").c_str(), 1);
    // The trailing slash is dropped, so callers can append "/name" without doubling it. The
    // changed variable also shows up at once, which rules out keeping the first answer for the
    // life of the process.
    EXPECT_EQ(platform::ConfigHomeFolder(), sandbox.Root() + "/cfg");
    // A relative value is not valid and falls back to ~/.config.
    ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
    EXPECT_EQ(platform::ConfigHomeFolder(), sandbox.Home() + "/.config");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(platform::ConfigHomeFolder(), sandbox.Home() + "/.config");
}

TEST(XdgFolders, DocumentsFolderLikeXdgUserDir) {
    settingstest::TSettingsSandbox sandbox;
    // The file is looked up in the configuration folder, not directly in the home folder.
    const std::string dirsFile = sandbox.ConfigHome() + "/user-dirs.dirs";
    struct Case {
        const char* name;
        std::string userDirs;  // "" = no file
        std::string expected;
    };
    // Accepted values are absolute or start with $HOME, and a backslash escapes the character
    // after it. A relative value counts as no setting at all, so the result is the existing
    // Documents folder, just as without a file.
    const std::vector<Case> cases = {
        {"home-relative", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                          "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n", sandbox.Home() + "/Papiere"},
        {"absolute with trailing slash", "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n", "/srv/docs"},
        {"escaped quote", "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", sandbox.Home() + "/My \"Docs\""},
        {"last assignment wins", "XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", sandbox.Home() + "/b"},
        {"disabled: the home itself", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", sandbox.Home()},
        {"relative is ignored", "XDG_DOCUMENTS_DIR=\"docs\"\n", sandbox.Documents()},
        {"no file, Documents exists", "", sandbox.Documents()},
    };
    for (const Case& c : cases) {
        // Clears the previous case's file, otherwise the case without one would read its
        // predecessor's. Removing a file that is not there is no error.
        std::filesystem::remove(dirsFile);
        if (!c.userDirs.empty()) WriteTextFile(dirsFile, c.userDirs);
        EXPECT_EQ(platform::DocumentsFolder(), c.expected) << c.name;
        EXPECT_EQ(GetMyDocumentsFolder(), c.expected) << c.name;
    }
    std::filesystem::remove(dirsFile);
    // This removes a folder only while it is empty, so the sandbox's Documents folder must stay
    // unused up to here. It also has to come after the loop, whose last two cases expect that
    // folder to exist.
    std::filesystem::remove(sandbox.Documents());
    EXPECT_EQ(platform::DocumentsFolder(), sandbox.Home()) << "no Documents folder: the home";
}

TEST(AppFolderName, FirstLineOfTheNameFileTrimmed) {
    settingstest::TSettingsSandbox sandbox;
    const std::string nameFile = sandbox.ExeFolder() + "/corvane.ini";
    EXPECT_EQ(GetAppFolderName(), "corvane") << "no name file";
    struct Case {
        std::string content, expected;
    };
    // Only the first line counts: when it is blank, the default applies even if a later line has
    // text. The name becomes a single folder below the configuration home, so a path separator or
    // ".." also leads back to the default. Blanks inside a name stay, and a UTF-8 byte order mark
    // is not part of it.
    const std::vector<Case> cases = {
        {"", "corvane"},
        {"   \t\r\n", "corvane"},
        {"\n  second line\n", "corvane"},
        {"  myname \t", "myname"},
        {"myname\r\nsecond\r\n", "myname"},
        {"\xEF\xBB\xBFwith-bom\n", "with-bom"},
        {"Vistrel Studio\n", "Vistrel Studio"},
        {"../../escape\n", "corvane"},
        {"nested/name\n", "corvane"},
        {"..\n", "corvane"},
    };
    for (const Case& c : cases) {
        WriteTextFile(nameFile, c.content);
        EXPECT_EQ(GetAppFolderName(), c.expected) << c.content;
    }
    WriteTextFile(nameFile, "  myname \t\n");
    // Unlike ConfigHomeFolder, this result ends in a slash, ready for a file name. The call also
    // creates the folder, as the next check shows.
    EXPECT_EQ(GetAppDataFolder(), sandbox.ConfigHome() + "/myname/");
    EXPECT_TRUE(std::filesystem::is_directory(sandbox.ConfigHome() + "/myname"));
}

TEST(AppFolderName, UnreadableNameFileRaisesAnIoError) {
    settingstest::TSettingsSandbox sandbox;
    // A folder in the file's place exists but cannot be read as text, and unlike removed
    // permissions this also holds when the tests run as root. A missing file means the default
    // name, but an unreadable one must raise an error.
    std::filesystem::create_directories(sandbox.ExeFolder() + "/corvane.ini");
    EXPECT_THROW(GetAppFolderName(), std::filesystem::filesystem_error);
    // The error has to pass through here too, instead of settings quietly landing in the default
    // folder.
    EXPECT_THROW(GetAppDataFolder(), std::filesystem::filesystem_error);
}

TEST(AppDataFolder, IsCreatedUnderTheConfigHome) {
    settingstest::TSettingsSandbox sandbox;
    ::setenv("XDG_CONFIG_HOME", (sandbox.Root() + "/deep/config").c_str(), 1);
    // The test creates neither "deep" nor "config", so the call has to make the missing parents as
    // well.
    EXPECT_EQ(GetAppDataFolder(), sandbox.Root() + "/deep/config/corvane/");
    EXPECT_TRUE(std::filesystem::is_directory(sandbox.Root() + "/deep/config/corvane"));
}

TEST(FileVersion, OnlyTheRunningProgramHasAVersion) {
    settingstest::TSettingsSandbox sandbox;
    std::string version = GetFileVersionText(platform::ExecutablePath());
    EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+\.\d+)"))) << version;
    // Four zeros would satisfy the pattern above, so an unset version needs a check of its own.
    EXPECT_NE(version, "0.0.0.0");
    WriteTextFile(sandbox.Root() + "/other", "x");
    // A file that exists without being the running program is treated like a missing one: both
    // give "unknown" and no error.
    EXPECT_EQ(GetFileVersionText(sandbox.Root() + "/other"), "unknown");
    EXPECT_EQ(GetFileVersionText(sandbox.Root() + "/missing"), "unknown");
    EXPECT_EQ(platform::ExecutableFolder(), sandbox.ExeFolder() + "/");
}
