// An X11 session's screen capture has no screen-sharing permission to keep: the
// programs never read or write Options.ini's portalrestoretoken=, whatever the
// platform holds, and say nothing of Wayland's limits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/ScreenCastSession.h"
#include "platform/Platform.h"
#include "platform/ScreenCastPermission.h"
#include "support/SettingsSandbox.h"

using settingstest::ReadTextFile;
using settingstest::WriteTextFile;

namespace {

class X11TokenTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"VISTREL_CAPTURE", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) ::unsetenv(name);
        ASSERT_EQ(platform::SessionDisplayBackend().capture, platform::EScreenCapture::X11)
            << "the capture was chosen before this test could clear the environment";
    }
    settingstest::TSettingsSandbox sandbox;
    std::string UserOptionsFile() const { return sandbox.UserDataFolder() + "Options.ini"; }
};

}  // namespace

TEST_F(X11TokenTest, TheKeyIsNeitherReadNorWritten) {
    const std::string file = "[Options]\nportalrestoretoken=0b7e4c1d-2f3a-4b5c-8d9e-a1b2c3d4e5f6\n";
    WriteTextFile(UserOptionsFile(), file);
    platform::SetScreenCastRestoreToken("held-by-the-platform");
    screencast::TRestoreTokenFile token;
    token.HandIn();
    EXPECT_EQ(platform::ScreenCastRestoreToken(), "held-by-the-platform");
    std::string why;
    EXPECT_TRUE(token.KeepChanged(&why)) << why;
    EXPECT_EQ(ReadTextFile(UserOptionsFile()), file);
    EXPECT_FALSE(screencast::ChangedRestoreToken("").has_value());
}

TEST_F(X11TokenTest, NoWaylandNotices) {
    // Not even when the hotkeys say they miss other windows' keys.
    EXPECT_EQ(screencast::TakeHotKeysNotice(false), "");
    EXPECT_EQ(screencast::TakePickerNotice(), "");
    EXPECT_EQ(screencast::TakeStepsNotice(), "");
}
