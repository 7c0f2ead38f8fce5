// How vistrel-cli captures the screen on an X11 session, as the user sees it: the
// application log says which way and why, once per run; a screenshot leaves the
// settings without any screen-sharing permission (portalrestoretoken=), which
// only the portal has; and a VISTREL_CAPTURE that names no way of capturing is
// refused with exit code 2 before anything is opened or written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/DisplayBackend.h"
#include "support/RecordingCli.h"
#include "support/SettingsSandbox.h"
#include "support/TestDesktop.h"

namespace fs = std::filesystem;
using recordingtest::RunProgram;
using settingstest::ReadTextFile;

namespace {

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class CliCaptureChoice : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DISPLAY();
        if (std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "an X11 session's test";
        fs::create_directories(sandbox.UserDataFolder());
        fs::create_directories(Out());
        recordingtest::WriteOptionsFile(OptionsFile(), Out(), {{"allowAudio", "0"}});
    }
    std::string OptionsFile() const { return sandbox.UserDataFolder() + "Options.ini"; }
    std::string Out() const { return sandbox.Root() + "/out"; }
    recordingtest::TRunResult Screenshot(const std::map<std::string, std::string>& env = {}) {
        return RunProgram(recordingtest::CliPath(),
                          {"screenshot", "--region", "0,0,32x24", "--output", Out() + "/shot.png"}, env, 60);
    }

    settingstest::TSettingsSandbox sandbox;
};

}  // namespace

TEST_F(CliCaptureChoice, AnX11ScreenshotSaysSoAndKeepsNoPermission) {
    const recordingtest::TRunResult run = Screenshot({{"VISTREL_CAPTURE", ""}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(settingstest::PathExists(Out() + "/shot.png"));
    EXPECT_EQ(Count(recordingtest::AppLogIn(sandbox.Home()), "screen capture: X11 (an X11 session)"), 1u);
    const std::string settings = ReadTextFile(OptionsFile());
    EXPECT_EQ(settings.find("portalrestoretoken"), std::string::npos) << settings;
}

TEST_F(CliCaptureChoice, ACaptureChoiceThatNamesNoWayIsRefusedBeforeAnything) {
    platform::TDisplayEnvironment env;
    env.capture = "xwayland";
    const std::string refusal = platform::ChooseDisplayBackend(env).error;
    ASSERT_FALSE(refusal.empty());
    const std::string settingsBefore = ReadTextFile(OptionsFile());

    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"screenshot", "--output", Out() + "/shot.png"},
          std::vector<std::string>{"record", "--seconds", "1", "--output", Out() + "/rec.mp4"},
          std::vector<std::string>{"encode", "-f", "gdicapture", "-i", "video=0", "-t", "1", Out() + "/enc.mp4"}}) {
        SCOPED_TRACE(words.front());
        const recordingtest::TRunResult run =
            RunProgram(recordingtest::CliPath(), words, {{"VISTREL_CAPTURE", "xwayland"}}, 60);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err, "vistrel-cli: " + refusal + "\n");
    }
    EXPECT_TRUE(fs::is_empty(Out()));
    EXPECT_EQ(ReadTextFile(OptionsFile()), settingsBefore);
    EXPECT_EQ(recordingtest::AppLogIn(sandbox.Home()), "");
}
