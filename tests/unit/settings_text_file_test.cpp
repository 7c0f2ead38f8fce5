// The settings' small-file reader, on real files: what it reads, and the
// system's reason with the step (open or read) when it cannot.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "settings/IniFile.h"
#include "settings/TextFile.h"
#include "support/SettingsSandbox.h"

using settingstest::WriteTextFile;

TEST(SettingsTextFile, ReadsWholeOrUpToTheFirstLineBreak) {
    settingstest::TSettingsSandbox sandbox;
    const std::string path = sandbox.Root() + "/text.ini";
    // Larger than one read, so the whole file needs several.
    const std::string big = "first\n" + std::string(20000, 'x') + "\nlast";
    WriteTextFile(path, big);
    const settings::TFileText whole = settings::ReadFileText(path);
    EXPECT_EQ(whole.error, 0);
    EXPECT_TRUE(whole.opened);
    EXPECT_EQ(whole.content, big);

    const settings::TFileText first = settings::ReadFileText(path, true);
    EXPECT_EQ(first.error, 0);
    ASSERT_GE(first.content.size(), 6u);
    EXPECT_EQ(first.content.substr(0, 6), "first\n");
    EXPECT_LT(first.content.size(), big.size()) << "stops after the read that brings the break";

    WriteTextFile(path, "");
    EXPECT_EQ(settings::ReadFileText(path).content, "");
    EXPECT_EQ(settings::ReadFileText(path).error, 0);
}

TEST(SettingsTextFile, FailuresKeepTheSystemsReasonAndTheStep) {
    settingstest::TSettingsSandbox sandbox;
    const settings::TFileText missing = settings::ReadFileText(sandbox.Root() + "/missing.ini");
    EXPECT_FALSE(missing.opened);
    EXPECT_EQ(missing.error, ENOENT);

    // A folder opens for reading on Linux; its first read is what fails.
    const std::string folder = sandbox.Root() + "/a-folder";
    std::filesystem::create_directories(folder);
    const settings::TFileText directory = settings::ReadFileText(folder);
    EXPECT_TRUE(directory.opened);
    EXPECT_EQ(directory.error, EISDIR);
}

// The INI store refuses to write over a file it cannot read, and says why in the
// system's words of the step that failed.
TEST(SettingsTextFile, AnUnreadableSettingsFileIsNamedByTheReadsReason) {
    settingstest::TSettingsSandbox sandbox;
    const std::string plain = sandbox.Root() + "/plain-file";
    WriteTextFile(plain, "x");
    const std::string folder = sandbox.Root() + "/a-folder";
    std::filesystem::create_directories(folder);
    const struct {
        std::string path, why;
    } cases[] = {
        {folder, "read: Is a directory"},
        {plain + "/test.ini", "read: Not a directory"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(settings::TIniFile(c.path).WriteString("s", "k", "v", &why)) << c.path;
        EXPECT_EQ(why, c.why) << c.path;
    }
}

TEST(SettingsTextFile, ByteOrderMarkComesOffOnlyAtTheStart) {
    const struct {
        std::string text, rest;
        bool had;
    } cases[] = {
        {"\xEF\xBB\xBF[Options]", "[Options]", true},
        {"\xEF\xBB\xBF", "", true},
        {"[Options]\xEF\xBB\xBF", "[Options]\xEF\xBB\xBF", false},
        {"\xEF\xBB", "\xEF\xBB", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(settings::StripUtf8Bom(text), c.had) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
    }
}
