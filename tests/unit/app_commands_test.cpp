// Hotkey dispatch, the steps recorder's parameters, the tray animation and
// screenshot names.
#include <gtest/gtest.h>

#include <ctime>

#include "app/CommandLineSplit.h"
#include "app/HotKeyDispatch.h"
#include "app/ScreenshotNames.h"
#include "app/ShellCommands.h"

namespace {

using hotkeys::THotKeyCommand;

TEST(HotKeyDispatch, StoredKeysWithExactModifiers) {
    const hotkeys::THotKeyTable table = hotkeys::StoredHotKeys("Ctrl+F9", "Shift+Ctrl+P", "Alt+Home");
    struct Case {
        unsigned mods, vk;
        THotKeyCommand expected;
    } cases[] = {
        {hotkeys::MOD_CONTROL, 0x78, THotKeyCommand::Record},
        {hotkeys::MOD_CONTROL | hotkeys::MOD_SHIFT, 'P', THotKeyCommand::Pause},
        {hotkeys::MOD_ALT, 0x24, THotKeyCommand::Capture},
        {hotkeys::MOD_CONTROL, 0x74, THotKeyCommand::None},  // the built-in key no longer
        {hotkeys::MOD_CONTROL | hotkeys::MOD_SHIFT, 0x78, THotKeyCommand::None},
        {hotkeys::MOD_CONTROL, 'P', THotKeyCommand::None},
        {0, 0x24, THotKeyCommand::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hotkeys::Dispatch(table, c.mods, c.vk), c.expected) << c.mods << " " << c.vk;
}

TEST(HotKeyDispatch, EmptyOrInvalidTextsFallBackToCtrlF5F6F7) {
    for (const char* text : {"", "Ctrl+", "Ctrl+Nothing", "F5+Ctrl", "Hyper+F5"}) {
        const hotkeys::THotKeyTable table = hotkeys::StoredHotKeys(text, text, text);
        EXPECT_EQ(hotkeys::Dispatch(table, hotkeys::MOD_CONTROL, 0x74), THotKeyCommand::Record) << text;
        EXPECT_EQ(hotkeys::Dispatch(table, hotkeys::MOD_CONTROL, 0x75), THotKeyCommand::Pause) << text;
        EXPECT_EQ(hotkeys::Dispatch(table, hotkeys::MOD_CONTROL, 0x76), THotKeyCommand::Capture) << text;
        EXPECT_EQ(table[1].text, "Ctrl+F5");
        EXPECT_EQ(std::string(table[1].idName), "HKRecord");
    }
}

TEST(ProblemRecorder, ParameterText) {
    EXPECT_EQ(shellcmd::PsrParameters("/home/ann/Vistrel"), "/sc 1 /arcmht 1 /output \"/home/ann/Vistrel/problem.zip\"");
    EXPECT_EQ(shellcmd::PsrParameters("/home/ann/Vistrel/"), "/sc 1 /arcmht 1 /output \"/home/ann/Vistrel/problem.zip\"");
    EXPECT_EQ(shellcmd::PsrParameters("/media/My Videos"), "/sc 1 /arcmht 1 /output \"/media/My Videos/problem.zip\"");
}

TEST(ProblemRecorder, ParameterTextSplitsAsTheWindowsCommandLineDoes) {
    using W = std::vector<std::string>;
    const struct {
        const char* text;
        W words;
    } cases[] = {
        {"/sc 1 /arcmht 1 /output \"/media/My Videos/problem.zip\"",
         W{"/sc", "1", "/arcmht", "1", "/output", "/media/My Videos/problem.zip"}},
        {"  a\tb  ", W{"a", "b"}},
        {"\"\"", W{""}},
        {"a\"b c\"d e", W{"ab cd", "e"}},
        {"\"say \"\"hi\"\"\"", W{"say \"hi\""}},
        {"C:\\dir\\ x", W{"C:\\dir\\", "x"}},
        {"a\\\\\"b c\"", W{"a\\b c"}},
        {"a\\\"b", W{"a\"b"}},
        {"$(id) `id` *; |x", W{"$(id)", "`id`", "*;", "|x"}},
        {"\"unterminated stays one", W{"unterminated stays one"}},
        {"", W{}},
    };
    for (const auto& c : cases) EXPECT_EQ(shellcmd::SplitCommandLine(c.text), c.words) << c.text;
    EXPECT_EQ(shellcmd::SplitCommandLine(shellcmd::PsrParameters("/home/ann/Vistrel")).back(),
              "/home/ann/Vistrel/problem.zip");
}

// The recorder is started with PsrArguments; the logged text must read back as
// the same words, so a reader of the log sees what the recorder got.
TEST(ProblemRecorder, TheArchivePathIsOneArgumentWhateverTheFolderHolds) {
    const struct {
        const char* folder;
        const char* archive;
    } cases[] = {
        {"/home/ann/Vistrel", "/home/ann/Vistrel/problem.zip"},
        {"/home/ann/Vistrel//", "/home/ann/Vistrel/problem.zip"},
        {"/media/My Videos", "/media/My Videos/problem.zip"},
        {"/tmp/x\" /output \"evil", "/tmp/x\" /output \"evil/problem.zip"},
        {"-rf", "-rf/problem.zip"},
        {"/tmp/a\\", "/tmp/a\\/problem.zip"},
        {"/tmp/a\\\"b \\\\\"", "/tmp/a\\\"b \\\\\"/problem.zip"},
        {"/tmp/line\nbreak\ttab", "/tmp/line\nbreak\ttab/problem.zip"},
        {"/tmp/\"\"", "/tmp/\"\"/problem.zip"},
        {"/tmp/$(id) `id`;*", "/tmp/$(id) `id`;*/problem.zip"},
    };
    for (const auto& c : cases) {
        const std::vector<std::string> expected{"/sc", "1", "/arcmht", "1", "/output", c.archive};
        EXPECT_EQ(shellcmd::PsrArguments(c.folder), expected) << c.folder;
        EXPECT_EQ(shellcmd::SplitCommandLine(shellcmd::PsrParameters(c.folder)), expected)
            << c.folder << " logged as " << shellcmd::PsrParameters(c.folder);
    }
}

TEST(ProblemRecorder, AQuotedWordSplitsBackIntoItself) {
    const std::string words[] = {"",        "plain",     "two words", "\"",       "\"\"",        "a\\",
                                 "a\\\\",  "\\\"",      "a\\b\\\"c", "x\" /output \"y", "\t\n\r", "\\\\\"\\"};
    for (const std::string& word : words) {
        const std::string text = shellcmd::QuoteCommandLineWord(word);
        EXPECT_EQ(shellcmd::SplitCommandLine(text), std::vector<std::string>{word}) << word << " quoted as " << text;
        EXPECT_EQ(shellcmd::SplitCommandLine("/a " + text + " /b"), (std::vector<std::string>{"/a", word, "/b"}))
            << word;
    }
}

TEST(TrayAnimation, ShowsTwoThreeOneFromAReset) {
    int counter = 0;
    int seen[7];
    for (int& s : seen) {
        const shellcmd::TTrayStep step = shellcmd::TrayAnimationStep(counter);
        counter = step.counter;
        s = step.image;
    }
    const int expected[7] = {2, 3, 1, 2, 3, 1, 2};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(seen[i], expected[i]) << "tick " << i;
}

TEST(ScreenshotNames, FormatAndExtension) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_sec = 9;
    EXPECT_EQ(screenshot::FileName(t, "PNG"), "20240305_140709.png");
    EXPECT_EQ(screenshot::FileName(t, "JPG"), "20240305_140709.jpg");
    EXPECT_EQ(screenshot::FileName(t, "jpg"), "20240305_140709.jpg");
    // A setting that is neither never reaches the path.
    EXPECT_EQ(screenshot::FileName(t, "png/../../x"), "20240305_140709.png");
    EXPECT_EQ(screenshot::FileName(t, ""), "20240305_140709.png");
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 0;
    t.tm_min = 0;
    t.tm_sec = 0;
    EXPECT_EQ(screenshot::FileName(t, "png"), "20241231_000000.png");
}

TEST(ScreenshotNames, PathAndEncoderChoice) {
    EXPECT_EQ(screenshot::FilePath("/v/Images/", "a.png"), "/v/Images/a.png");
    EXPECT_EQ(screenshot::FilePath("/v/Images", "a.png"), "/v/Images/a.png");
    EXPECT_TRUE(screenshot::IsJpegPath("/v/Images/20240305_140709.jpg"));
    EXPECT_TRUE(screenshot::IsJpegPath("/v/Images/20240305_140709.JPG"));
    EXPECT_FALSE(screenshot::IsJpegPath("/v/Images/20240305_140709.png"));
    EXPECT_FALSE(screenshot::IsJpegPath("/v/old.jpg.d/Images/20240305_140709.png"));
}

}  // namespace

namespace {

TEST(ShellOpenTargets, OnlyHttpAndHttpsPagesGoToTheOpener) {
    const struct {
        const char* target;
        bool allowed;
    } cases[] = {
        {"https://vistrel.example/desk", true},
        {"HTTP://vistrel.example/help?topic=1", true},
        {"http://", false},
        {"", false},
        {"file:///usr/bin/xterm", false},
        {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"https://a.example/ b", false},
        {"https://a.example/\nb", false},
        {"smb://server/share", false},
    };
    for (const auto& c : cases) EXPECT_EQ(shellcmd::IsWebAddress(c.target), c.allowed) << c.target;
}

}  // namespace

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/ShellOpen.h"

namespace {

TEST(ShellOpen, TargetReachesTheOpenerAsOneArgumentWithoutAShell) {
    // xdg-open is not part of the test machine: a stand-in records its arguments.
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("vistrel-open-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path log = dir / "args";
    {
        std::ofstream s(dir / "xdg-open");
        s << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" << log.string() << "'\n";
    }
    fs::permissions(dir / "xdg-open", fs::perms::owner_all);
    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir.string() + ":" + oldPath).c_str(), 1);

    const std::string target = "/tmp/a b; touch " + (dir / "pwned").string() + " $(id)";
    EXPECT_TRUE(platform::ShellOpen(target));
    std::string args;
    for (int i = 0; i < 100 && args.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream f(log);
        std::stringstream ss;
        ss << f.rdbuf();
        args = ss.str();
    }
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(args, "[" + target + "]\n");
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(platform::ShellOpen(""));
    fs::remove_all(dir);
}

}  // namespace
