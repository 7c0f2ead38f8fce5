// What the main window does about the screen-sharing permission. When the user
// does not allow the desktop to share the screen, the recording's start fails
// with the capture device's words around platform::kScreenSharingRefused: the
// header then says exactly "Screen sharing was not allowed", with no error box.
// (This machine's portal never asks, so it cannot refuse: the host is handed the
// device's failure as the recording control hands it.) And on an X11 session a
// screenshot leaves Options.ini without any portalrestoretoken=.
#include <QLabel>

#include <filesystem>

#include "platform/ScreenCastPermission.h"
#include "recording/RecordingControl.h"
#include "support/InProcessShell.h"

namespace {

class ScreenSharingTest : public guitest::TInProcessShellTest {
protected:
    static void SetUpTestSuite() {
        if (testdesktop::HasDisplay()) StartApplication("shell_screen_sharing_test");
    }
    static void TearDownTestSuite() { StopApplication(); }
};

}  // namespace

TEST_F(ScreenSharingTest, ARefusalIsSaidInTheHeaderWithoutABox) {
    VISTREL_NEEDS_DISPLAY();
    Start();
    // The recording control's text for an input that could not be opened.
    const std::string failure = recording::InputOpenFailure(
        std::string("Could not get window DC: GetDC() or GetWindowDC() error 5.\n(") +
        platform::kScreenSharingRefused + ")");
    RunUser([&] {
        QMetaObject::invokeMethod(qApp, [&] { w->ShowSkinMessage(failure); }, Qt::QueuedConnection);
        EXPECT_TRUE(WaitOnGui([&] {
            return w->lbHint->isVisible() && w->lbHint->text() == QLatin1String("Screen sharing was not allowed");
        })) << OnGui([&] { return w->lbHint->text().toStdString(); });
        EXPECT_EQ(OnGui([] { return QApplication::activeModalWidget(); }), nullptr);
        EXPECT_FALSE(OnGui([&] { return w->bRecord(); }));
    });
}

TEST_F(ScreenSharingTest, OtherFailuresStillOpenTheirBox) {
    VISTREL_NEEDS_DISPLAY();
    Start();
    RunUser([&] {
        QMetaObject::invokeMethod(qApp, [&] { w->ShowSkinMessage("Record Failed:the disk is full"); },
                                  Qt::QueuedConnection);
        EXPECT_TRUE(WaitOnGui([] { return QApplication::activeModalWidget() != nullptr; }));
    });
}

TEST_F(ScreenSharingTest, AScreenshotOnX11KeepsNoToken) {
    VISTREL_NEEDS_DISPLAY();
    Start();
    namespace fs = std::filesystem;
    const fs::path images = fs::path(home) / "out" / "Images";
    w->btnCaptureClick();  // on this, the GUI thread
    std::error_code ec;
    bool written = false;
    for (const auto& entry : fs::directory_iterator(images, ec)) written |= entry.path().extension() == ".png";
    EXPECT_TRUE(written) << "no picture in " << images;
    EXPECT_EQ(IniValue("portalrestoretoken"), "<missing>") << ReadIni();
}
