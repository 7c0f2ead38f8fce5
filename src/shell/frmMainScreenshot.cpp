// TFrmMain: screenshots of the recorded region (or the whole screen).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "base/LocalTime.h"
#include "platform/X11ScreenGrab.h"
#include "settings/Options.h"
#include "app/ScreenshotNames.h"
#include "app/ScreenshotWriter.h"
#include "shell/UIUtils.h"
#include "shell/frmMain.h"

namespace {

// Lets the server unmap a window and the clients below repaint what it covered.
void LetScreenSettle() {
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        if (xcb_connection_t* c = x11->connection()) {
            xcb_flush(c);
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        }
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 150) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

void TFrmMain::btnCaptureClick() {
    try {
        const std::tm local = base::LocalTimeNow();
        TOptions& options = GetAppOptions();
        const std::string path =
            screenshot::FilePath(options.GetCaptureFolder(), screenshot::FileName(local, options.ImgFormat));
        const recording::TRect r = RecordRegion();
        // Our own bar would show in a full-screen picture: it steps aside while grabbing.
        const bool hideBar = bFullScreen && isVisible();
        if (hideBar) {
            hide();
            LetScreenSettle();
        }
        try {
            SaveScreenImage(r.x, r.y, r.x + r.width, r.y + r.height, path);
        } catch (...) {
            if (hideBar) show();
            throw;
        }
        if (hideBar) show();
    } catch (const std::exception& e) {
        ::ShowSkinMessage(TMsgDlgType::mtError, this, QString::fromStdString(e.what()));
    }
}

void TFrmMain::SaveScreenImage(int x1, int y1, int x2, int y2, const std::string& path) {
    const int width = x2 - x1, height = y2 - y1;
    if (width <= 0 || height <= 0)
        throw std::runtime_error("Nothing to capture: the region is " + std::to_string(width) + " x " +
                                 std::to_string(height));
    platform::TX11ScreenGrab grab;
    if (!grab.Open(nullptr)) throw std::runtime_error("Cannot open the display: " + grab.LastError());
    // The X server refuses a grab that leaves the screen: take the part on screen
    // and leave the rest black, so the picture always has the region's size.
    const int sx1 = std::max(x1, 0), sy1 = std::max(y1, 0);
    const int sx2 = std::min(x2, grab.ScreenWidth()), sy2 = std::min(y2, grab.ScreenHeight());
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 0);
    const int stride = width * 4;
    if (sx2 > sx1 && sy2 > sy1) {
        platform::TX11ShmImage image;
        if (!image.Create(&grab, sx2 - sx1, sy2 - sy1))
            throw std::runtime_error("Cannot capture the screen: " + image.LastError());
        if (!image.Grab(grab.RootWindow(), sx1, sy1))
            throw std::runtime_error("Cannot capture the screen: " + image.LastError());
        for (int y = 0; y < image.Height(); ++y)
            std::memcpy(pixels.data() + static_cast<size_t>(y + sy1 - y1) * stride + (sx1 - x1) * 4,
                        image.Pixels() + static_cast<size_t>(y) * image.Stride(), static_cast<size_t>(image.Width()) * 4);
        image.Release();
    }
    grab.Close();
    if (screenshot::IsJpegPath(path))
        screenshot::WriteJpeg(path, pixels.data(), width, height, stride);
    else
        screenshot::WritePng(path, pixels.data(), width, height, stride);
}
