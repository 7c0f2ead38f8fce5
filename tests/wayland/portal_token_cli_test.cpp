// The screen-sharing permission is asked once: vistrel-cli keeps the portal's
// restore token in the user's Options.ini (portalrestoretoken=) and hands it back
// the next time, so the portal restores the session it gave before instead of
// asking again; a token the portal refuses is replaced by the one it gives. And a
// VISTREL_CAPTURE that names no way of capturing is refused before anything.
//
// With this desktop's portal (chooser_type=none) a made-up token also starts a
// session: that the session was restored shows only as the same token coming
// back and the wlroots portal's "restoring session from data" line in its log.
#include <gtest/gtest.h>

#include <QImage>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "platform/DisplayBackend.h"
#include "settings/IniFile.h"
#include "support/RecordingCli.h"
#include "support/SettingsSandbox.h"
#include "support/WaylandDesktop.h"

namespace fs = std::filesystem;
using recordingtest::RunProgram;
using settingstest::ReadTextFile;

namespace {

constexpr const char* kRestoredLine = "restoring session from data";

bool IsUuid(const std::string& text) {
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    return std::regex_match(text, uuid);
}

class PortalTokenCli : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_WAYLAND();
        // The programs run with the sandbox's home, so its Options.ini is theirs; its
        // output folder is the sandbox's too.
        fs::create_directories(sandbox.UserDataFolder());
        fs::create_directories(Out());
        recordingtest::WriteOptionsFile(OptionsFile(), Out(), {{"allowAudio", "0"}});
    }

    std::string OptionsFile() const { return sandbox.UserDataFolder() + "Options.ini"; }
    std::string Out() const { return sandbox.Root() + "/out"; }
    std::string StoredToken() const {
        return settings::TIniFile(OptionsFile()).ReadString("Options", "portalrestoretoken", "(none)");
    }

    // A screenshot of a corner of the screen into `name` in the output folder.
    recordingtest::TRunResult Screenshot(const std::string& name, const std::map<std::string, std::string>& env = {}) {
        return RunProgram(recordingtest::CliPath(),
                          {"screenshot", "--region", "0,0,64x48", "--output", Out() + "/" + name}, env, 60);
    }

    static int RestoredSessions() {
        const std::string log = testdesktop::WaylandWork() + "/portal-wlr.log";
        std::error_code ec;
        if (!fs::exists(log, ec)) return -1;
        const std::string text = ReadTextFile(log);
        int n = 0;
        for (size_t at = text.find(kRestoredLine); at != std::string::npos; at = text.find(kRestoredLine, at + 1)) ++n;
        return n;
    }
    // The portal writes its log as it goes: wait a moment for a line that is due.
    static int RestoredSessionsOnceAtLeast(int count) {
        int n = RestoredSessions();
        for (int i = 0; i < 50 && n < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            n = RestoredSessions();
        }
        return n;
    }

    settingstest::TSettingsSandbox sandbox;
};

}  // namespace

TEST_F(PortalTokenCli, TheSecondScreenshotRestoresTheFirstSession) {
    ASSERT_EQ(StoredToken(), "(none)");
    const recordingtest::TRunResult first = Screenshot("first.png");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string token = StoredToken();
    EXPECT_TRUE(IsUuid(token)) << "portalrestoretoken=" << token;

    const int restoredBefore = RestoredSessions();
    ASSERT_GE(restoredBefore, 0) << "no portal-wlr.log in " << testdesktop::WaylandWork();
    const recordingtest::TRunResult second = Screenshot("second.png");
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(StoredToken(), token);
    EXPECT_EQ(RestoredSessionsOnceAtLeast(restoredBefore + 1), restoredBefore + 1);
    EXPECT_TRUE(QImage(QString::fromStdString(Out() + "/second.png")).size() == QSize(64, 48));
}

TEST_F(PortalTokenCli, ATokenThePortalRefusesIsReplaced) {
    ASSERT_TRUE(settings::TIniFile(OptionsFile()).WriteString("Options", "portalrestoretoken", "not-a-uuid"));
    const recordingtest::TRunResult run = Screenshot("refused.png");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QImage picture(QString::fromStdString(Out() + "/refused.png"));
    EXPECT_EQ(picture.width(), 64);
    EXPECT_EQ(picture.height(), 48);
    const std::string token = StoredToken();
    EXPECT_TRUE(IsUuid(token)) << "portalrestoretoken=" << token;
}

TEST_F(PortalTokenCli, ACaptureChoiceThatNamesNoWayIsRefusedBeforeAnything) {
    platform::TDisplayEnvironment env;
    env.capture = "bogus";
    const std::string refusal = platform::ChooseDisplayBackend(env).error;
    ASSERT_FALSE(refusal.empty());
    const std::string settingsBefore = ReadTextFile(OptionsFile());

    const recordingtest::TRunResult run = Screenshot("bogus.png", {{"VISTREL_CAPTURE", "bogus"}});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err, "vistrel-cli: " + refusal + "\n");
    EXPECT_FALSE(settingstest::PathExists(Out() + "/bogus.png"));
    EXPECT_EQ(ReadTextFile(OptionsFile()), settingsBefore);
    EXPECT_EQ(recordingtest::AppLogIn(sandbox.Home()), "");
}
