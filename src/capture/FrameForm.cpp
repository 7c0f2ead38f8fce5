#include "capture/FrameForm.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "capture/GDICapture.h"
#include "platform/Platform.h"

const uint32_t FlashColors[2] = {0xFF0000u /* red */, 0x0000FFu /* blue */};
std::atomic<int> FlashIndex{1};

namespace {
constexpr int kTickMilliseconds = 10;
constexpr int kTicksPerFlash = 50;  // 50 x 10 ms: a colour change every half second

// Where the record's window is, asked on the border's own connection.
TWindowLocator LocatorOf(platform::IRegionBorder* window) {
    return [window](uint32_t handle, bool client, base::TRect* rect) {
        return window->GetWindowRect(handle, client, rect);
    };
}
}  // namespace

TFlashThread::TFlashThread(TFrameForm* AOwner) : FOwner(AOwner) { Start(); }

TFlashThread::~TFlashThread() {
    Terminate();
    WaitFor();
}

void TFlashThread::Execute() {
    // The border is a marker: a failure here leaves it where it is and ends the
    // thread, never the recording.
    try {
        int counter = 0;
        while (!Terminated()) {
            if (++counter == kTicksPerFlash) {
                FOwner->Flash();
                counter = 0;
            }
            FOwner->AdjustPosition();
            Sleep(std::chrono::milliseconds(kTickMilliseconds));
        }
    } catch (const std::exception& e) {
        av_log(nullptr, AV_LOG_WARNING, "The region border stopped flashing: %s\n", e.what());
    } catch (...) {
        av_log(nullptr, AV_LOG_WARNING, "The region border stopped flashing after an unknown error\n");
    }
}

TFrameForm::TFrameForm(Tgdi_capture* Agdi_capture) : Fgdi_capture(Agdi_capture) {
    // Made hidden where a fixed region's border goes; a captured window's border is
    // moved to the window first, asked on the border's own connection (the
    // capture's belongs to its screen thread), and only then shown.
    // In 64 bits: an offset the open let through may still lie near the ends of
    // int, and the backend refuses what the display cannot carry anyway.
    auto clamp = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); };
    const base::TRect outer{clamp(int64_t{Fgdi_capture->x_off} - FBorder),
                                      clamp(int64_t{Fgdi_capture->y_off} - FBorder),
                                      clamp(int64_t{Fgdi_capture->width} + 2 * FBorder),
                                      clamp(int64_t{Fgdi_capture->height} + 2 * FBorder)};
    std::string error;
    FWindow = platform::MakeRegionBorder(nullptr, outer, FBorder, FlashColors[0], &error);
    if (!FWindow) throw std::runtime_error(error);
    int x = 0, y = 0;
    if (gdicapture_border_origin(Fgdi_capture, FBorder, LocatorOf(FWindow.get()), &x, &y) &&
        (x != outer.x || y != outer.y))
        FWindow->MoveTo(x, y);
    FWindow->Show();
    FLock = 0;
    FThread = std::make_unique<TFlashThread>(this);
}

TFrameForm::~TFrameForm() {
    // The flash thread uses the window and reads the record: it ends first.
    FThread.reset();
    FWindow.reset();
}

void TFrameForm::AdjustPosition() {
    int32_t unlocked = 0;
    if (!FLock.compare_exchange_strong(unlocked, 1)) return;
    struct TUnlock {
        std::atomic<int32_t>& lock;
        ~TUnlock() { lock.store(0); }
    } unlock{FLock};
    int x = 0, y = 0;
    // A window that is gone leaves the border where it was; the screen thread
    // reports the end of the capture.
    if (!gdicapture_border_origin(Fgdi_capture, FBorder, LocatorOf(FWindow.get()), &x, &y)) return;
    int left = 0, top = 0;
    FWindow->Origin(&left, &top);
    if (left == x && top == y)
        FWindow->StayOnTop();
    else
        FWindow->MoveTo(x, y);
}

void TFrameForm::Flash() {
    if (gdicapture_get_flag(&Fgdi_capture->Started)) {
        FWindow->SetColour(FlashColors[FlashIndex.fetch_xor(1) & 1]);
    }
    FWindow->StayOnTop();
}
