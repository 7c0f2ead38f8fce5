// TFrmMain: screenshots of the recorded region (or the whole screen).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <ctime>
#include <memory>
#include <stdexcept>

#include "base/LocalTime.h"
#include "platform/Platform.h"
#include "settings/Options.h"
#include "app/ScreenCastSession.h"
#include "app/ScreenshotNames.h"
#include "app/ScreenshotWriter.h"
#include "shell/UIUtils.h"
#include "shell/frmMain.h"

namespace {

// Lets the server unmap a window and the clients below repaint what it covered.
void LetScreenSettle() {
    // Null when Qt is not running on X11; then only the timed wait below applies.
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        platform::SyncGuiConnection(x11->connection());
    // The wait pumps events instead of sleeping, so our own windows repaint too. Other handlers
    // can therefore run inside this call.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 150) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

// The file name's time and the region are fixed before the bar is hidden, so the settling delay
// changes neither. A bar that was already hidden is not shown afterwards.
void TFrmMain::btnCaptureClick() {
    try {
        const std::tm local = base::LocalTimeNow();
        TOptions& options = GetAppOptions();
        const std::string path =
            screenshot::FilePath(options.GetCaptureFolder(), screenshot::FileName(local, options.ImgFormat));
        const base::TRect r = RecordRegion();
        // Our own bar would show in a full-screen picture: it steps aside while grabbing.
        const bool hideBar = bFullScreen && isVisible();
        if (hideBar) {
            hide();
            LetScreenSettle();
        }
        // The inner handler only brings the bar back and rethrows; the outer one reports, by which
        // time the window is visible again.
        try {
            SaveScreenImage(r, path);
        } catch (...) {
            if (hideBar) show();
            throw;
        }
        if (hideBar) show();
    } catch (const std::exception& e) {
        // A refusal is recognised by the exception's text alone, so SaveScreenImage must keep the
        // grabber's own error in what it throws.
        if (screencast::IsScreenSharingRefusal(e.what()))
            ShowScreenSharingRefused("Screenshot: " + std::string(e.what()));
        else
            ::ShowSkinMessage(TMsgDlgType::mtError, this, QString::fromStdString(e.what()));
    }
}

// Every failure leaves as a std::runtime_error, which btnCaptureClick turns into a message.
void TFrmMain::SaveScreenImage(const base::TRect& region, const std::string& path) {
    std::string error;
    const std::unique_ptr<platform::IScreenGrab> grab = platform::MakeScreenGrab(nullptr, &error);
    if (!grab) throw std::runtime_error("Cannot open the display: " + error);
    // Kept before the region is grabbed, so a changed permission is saved even when the capture or
    // the file write then fails.
    KeepScreenCastToken();
    const std::unique_ptr<platform::IScreenImage> image =
        platform::GrabScreenRegion(*grab, {region.x, region.y, region.width, region.height}, &error);
    if (!image) throw std::runtime_error("Cannot capture the screen: " + error);
    std::string written;
    if (!screenshot::WriteImage(path, image->Pixels(), image->Width(), image->Height(), image->Stride(), written, error))
        throw std::runtime_error(error);
}
