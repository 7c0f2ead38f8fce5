// The screen-sharing permission of a command-line run when the screen is captured
// through the portal on a Wayland session (VISTREL_CAPTURE=portal and
// XDG_SESSION_TYPE=wayland, set before this process first asks how it captures): the token stored in the user's Options.ini goes to the
// platform before the first grab, and the one the platform holds after a grab is
// written back, that key alone, only when it changed. No portal is asked here: the
// token a portal session would leave is handed to the platform as the portal
// path does (platform::SetScreenCastRestoreToken).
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

constexpr const char* kStored = "0b7e4c1d-2f3a-4b5c-8d9e-a1b2c3d4e5f6";
constexpr const char* kGiven = "9a8b7c6d-5e4f-4a3b-9c2d-1e0f2a3b4c5d";

class PortalTokenFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VISTREL_CAPTURE", "portal", 1);
        ::setenv("XDG_SESSION_TYPE", "wayland", 1);
        ASSERT_EQ(platform::SessionDisplayBackend().capture, platform::EScreenCapture::Portal)
            << "the capture was chosen before this test could set VISTREL_CAPTURE";
        platform::SetScreenCastRestoreToken("");
    }
    settingstest::TSettingsSandbox sandbox;
    std::string UserOptionsFile() const { return sandbox.UserDataFolder() + "Options.ini"; }
    const std::string kFile = std::string("[Options]\r\nlanguage=en\r\nportalrestoretoken=") + kStored +
                              "\r\nhidemouse=1\r\n\r\n[ProductHelp]\r\nhomepage=Zz==\r\n";
};

}  // namespace

TEST_F(PortalTokenFileTest, TheStoredTokenIsHandedInAndANewOneWrittenBack) {
    WriteTextFile(UserOptionsFile(), kFile);
    screencast::TRestoreTokenFile token;
    token.HandIn();
    EXPECT_EQ(platform::ScreenCastRestoreToken(), kStored);

    // The session went on with the same token: nothing to write.
    std::string why;
    ASSERT_TRUE(token.KeepChanged(&why)) << why;
    EXPECT_EQ(ReadTextFile(UserOptionsFile()), kFile);

    // The portal gave another: that line changes, and nothing else.
    platform::SetScreenCastRestoreToken(kGiven);
    ASSERT_TRUE(token.KeepChanged(&why)) << why;
    std::string expected = kFile;
    expected.replace(expected.find(kStored), std::string(kStored).size(), kGiven);
    EXPECT_EQ(ReadTextFile(UserOptionsFile()), expected);
}

TEST_F(PortalTokenFileTest, ARefusedTokenThatBroughtNoNewOneIsDropped) {
    WriteTextFile(UserOptionsFile(), kFile);
    screencast::TRestoreTokenFile token;
    token.HandIn();
    platform::SetScreenCastRestoreToken("");
    std::string why;
    ASSERT_TRUE(token.KeepChanged(&why)) << why;
    std::string expected = kFile;
    expected.erase(expected.find(kStored), std::string(kStored).size());
    EXPECT_EQ(ReadTextFile(UserOptionsFile()), expected);
}

TEST_F(PortalTokenFileTest, AFirstTokenGoesIntoAFileThatHadNone) {
    const std::string before = "[Options]\nlanguage=en\n";
    WriteTextFile(UserOptionsFile(), before);
    screencast::TRestoreTokenFile token;
    token.HandIn();
    EXPECT_EQ(platform::ScreenCastRestoreToken(), "");
    platform::SetScreenCastRestoreToken(kGiven);
    std::string why;
    ASSERT_TRUE(token.KeepChanged(&why)) << why;
    EXPECT_EQ(ReadTextFile(UserOptionsFile()), before + "portalrestoretoken=" + kGiven + "\n");
}

TEST_F(PortalTokenFileTest, EachWaylandNoticeIsGivenOncePerRun) {
    EXPECT_EQ(screencast::TakePickerNotice(), "On Wayland only X11 windows can be picked");
    EXPECT_EQ(screencast::TakeStepsNotice(), "On Wayland the steps recorder sees only clicks on X11 windows");
    EXPECT_EQ(screencast::TakePickerNotice(), "");
    EXPECT_EQ(screencast::TakeStepsNotice(), "");
    // The hotkeys' notice only when they say they miss other windows' keys.
    EXPECT_EQ(screencast::TakeHotKeysNotice(true), "");
    EXPECT_EQ(screencast::TakeHotKeysNotice(false),
              "On this Wayland desktop the hotkeys work only while Vistrel Desk has the focus");
    EXPECT_EQ(screencast::TakeHotKeysNotice(false), "");
}
