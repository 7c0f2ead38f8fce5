// The INI store: reads that find keys regardless of case and trim values, and
// writes that change one line at a time, straight into the file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "settings/IniFile.h"
#include "support/SettingsSandbox.h"

using settings::TIniFile;
using settingstest::ReadTextFile;
using settingstest::WriteTextFile;

namespace {

// Gives each test a fresh sandbox and a path to an INI file that does not exist until the test or
// a write creates it. Tests of reading put exact bytes there and query them through TIniFile;
// tests of writing go through WriteString and then compare the whole file, so a change to any
// neighbouring line shows. The remaining tests cover links, line breaks inside values and targets
// that cannot be written, where the result must be false.
class IniFileTest : public ::testing::Test {
protected:
    settingstest::TSettingsSandbox sandbox;
    // Initialised from the sandbox, so it must stay declared after it: members are built in
    // declaration order.
    std::string path = sandbox.Root() + "/test.ini";
};

}  // namespace

TEST_F(IniFileTest, ReadsIgnoreCaseAndTrimValues) {
    WriteTextFile(path,
                  "[OPTIONS]\n"
                  "; a comment=not a key\n"
                  "ALLOWAUDIO = 1 \n"
                  "padded=\t \x01value with inner  blanks\x02 \r\n"
                  "empty=\n"
                  "equals=a=b\n"
                  "[Other]\n"
                  "allowaudio=0\n"
                  "[options]\n"
                  "late=1\n");
    TIniFile ini(path);
    struct Case {
        std::string section, key, expected;
    };
    // A line splits at its first equals sign, so "equals=a=b" gives "a=b". A key that is present
    // but empty gives an empty string, not the default. Trimming takes control characters as well
    // as blanks from both ends but leaves inner blanks alone.
    const std::vector<Case> cases = {
        {"Options", "allowAudio", "1"},
        {"options", "PADDED", "value with inner  blanks"},
        {"Options", "empty", ""},
        {"Options", "equals", "a=b"},
        {"other", "AllowAudio", "0"},
        {"Options", "missing", "<default>"},
        {"Missing", "allowAudio", "<default>"},
        {"Options", "; a comment", "<default>"},
        {"Options", "late", "<default>"},  // only the first section of a name counts
    };
    for (const Case& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected) << c.section << "/" << c.key;
    EXPECT_EQ(TIniFile(sandbox.Root() + "/absent.ini").ReadString("Options", "allowAudio", "dflt"), "dflt");
}

TEST_F(IniFileTest, ReadsAtMost2047Characters) {
    std::string ascii(3000, 'a');
    // Two-byte characters: the cut must not split one.
    std::string wide;
    for (int i = 0; i < 2100; ++i) wide += "\xC3\xA9";
    WriteTextFile(path, "[s]\nascii=" + ascii + "\nwide=" + wide + "\nshort=" + std::string(2047, 'b') + "\n");
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("s", "ascii", ""), std::string(2047, 'a'));
    // The limit counts characters, not bytes: 2047 two-byte characters are 4094 bytes. A cut at
    // 2047 bytes would end in half a character.
    EXPECT_EQ(ini.ReadString("s", "wide", ""), wide.substr(0, 2 * 2047));
    EXPECT_EQ(ini.ReadString("s", "short", ""), std::string(2047, 'b'));
}

TEST_F(IniFileTest, WritesLandInTheFileOneKeyAtATime) {
    TIniFile ini(path);
    // The first write has to create both the file and the section.
    ASSERT_TRUE(ini.WriteString("Options", "language", "en"));
    EXPECT_EQ(ReadTextFile(path), "[Options]\nlanguage=en\n");
    ASSERT_TRUE(ini.WriteString("Options", "autoupdate", "true"));
    ASSERT_TRUE(ini.WriteString("ProductHelp", "productname", "ABCD"));
    ASSERT_TRUE(ini.WriteString("Options", "updateperiod", "7"));
    EXPECT_EQ(ReadTextFile(path),
              "[Options]\nlanguage=en\nautoupdate=true\nupdateperiod=7\n"
              "[ProductHelp]\nproductname=ABCD\n");
    // A rewrite touches only its own line, whatever case the file spells it in.
    ASSERT_TRUE(ini.WriteString("OPTIONS", "AutoUpdate", "false"));
    // The key's line takes the caller's spelling, while the section header keeps the one already
    // in the file.
    EXPECT_EQ(ReadTextFile(path),
              "[Options]\nlanguage=en\nAutoUpdate=false\nupdateperiod=7\n"
              "[ProductHelp]\nproductname=ABCD\n");
}

TEST_F(IniFileTest, KeepsEverythingElseOfAnExistingFile) {
    WriteTextFile(path,
                  "\xEF\xBB\xBF; settings\r\n"
                  "[Options]\r\n"
                  "language=de\r\n"
                  "custom = keep me \r\n"
                  "\r\n"
                  "[Extra]\r\n"
                  "x=1\r\n");
    ::chmod(path.c_str(), 0640);
    TIniFile ini(path);
    ASSERT_TRUE(ini.WriteString("Options", "language", "en"));
    ASSERT_TRUE(ini.WriteString("Options", "added", "2"));
    // The new key goes after the section's last entry, ahead of the blank line that sets off the
    // next section, and takes over the file's CRLF line ends. The byte order mark and the odd
    // spacing of "custom" survive unchanged.
    EXPECT_EQ(ReadTextFile(path),
              "\xEF\xBB\xBF; settings\r\n"
              "[Options]\r\n"
              "language=en\r\n"
              "custom = keep me \r\n"
              "added=2\r\n"
              "\r\n"
              "[Extra]\r\n"
              "x=1\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The file must keep its mode even if a write replaces it with a new one.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // No temporary files are left beside it.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(sandbox.Root())) ++files;
    EXPECT_EQ(files, 3u);  // home, exe, test.ini
}

TEST_F(IniFileTest, WritesThroughALinkIntoTheLinkedFile) {
    std::string target = sandbox.Root() + "/real.ini";
    WriteTextFile(target, "[s]\nk=old\n");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    ASSERT_TRUE(TIniFile(path).WriteString("s", "k", "new"));
    // Renaming a new file over the path would turn the link into a plain file and leave the target
    // with its old value.
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    EXPECT_EQ(ReadTextFile(target), "[s]\nk=new\n");
}

TEST_F(IniFileTest, LineBreaksInAValueCannotAddLines) {
    TIniFile ini(path);
    ASSERT_TRUE(ini.WriteString("s", "k", "one\r\n[Injected]\nkey=2"));
    // Each CR and each LF becomes one blank, so the CRLF after "one" leaves two and the later LF
    // leaves one.
    EXPECT_EQ(ReadTextFile(path), "[s]\nk=one  [Injected] key=2\n");
    EXPECT_EQ(ini.ReadString("Injected", "key", "none"), "none");
}

TEST_F(IniFileTest, FailedWritesReportFailure) {
    std::string aFile = sandbox.Root() + "/plain-file";
    WriteTextFile(aFile, "x");
    std::string aFolder = sandbox.Root() + "/a-folder";
    std::filesystem::create_directories(aFolder);
    // The three targets have a plain file as parent, are a folder themselves, or lack their parent
    // folders, which a write does not create.
    for (const std::string& target : {aFile + "/test.ini", aFolder, sandbox.Root() + "/no/such/folder/test.ini"})
        EXPECT_FALSE(TIniFile(target).WriteString("s", "k", "v")) << target;
    EXPECT_EQ(ReadTextFile(aFile), "x");
}

TEST_F(IniFileTest, ReadOnlyFileIsNotWritten) {
    if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind root";
    WriteTextFile(path, "[s]\nk=old\n");
    ::chmod(path.c_str(), 0444);
    // The folder itself is still writable, so replacing the file by a rename would succeed; the
    // file's own permission has to decide.
    EXPECT_FALSE(TIniFile(path).WriteString("s", "k", "new"));
    EXPECT_EQ(ReadTextFile(path), "[s]\nk=old\n");
}
