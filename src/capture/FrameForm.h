#pragma once
// The region border window of the capture device: a hollow frame
// FBorder pixels wide whose inner edge touches the captured region, so it marks
// the region on the screen without ever being in the picture. Red until the first
// read, then flashing red and blue every half second; it follows a captured window
// when that window moves.
//
// Threads. The window itself is a platform::IRegionBorder (MakeRegionBorder),
// which makes and destroys it on a thread of its own that runs the event loop,
// over a display connection of its own. Of the Part's two choices for an opener
// without an event loop, this is the one taken for every opener: the GUI's main
// thread and the command line's thread alike open the device without the window
// depending on their loop, and the close on the encoder's worker needs no hand-over.
// TFrameForm is made by the device's open (opener's thread) and destroyed by its
// release (reader's or opener's thread); the flash thread calls AdjustPosition and
// Flash and nothing else does. The destructor stops and joins the flash thread
// first, then lets the window go.
#include <atomic>
#include <cstdint>
#include <memory>

#include "capture/CaptureThread.h"

struct Tgdi_capture;
namespace platform {
class IRegionBorder;
}

// The two colours of the border, 0xRRGGBB: entry 0 red, entry 1 blue.
extern const uint32_t FlashColors[2];
// The entry the next flash paints; one for the whole process, 1 at start and
// never reset, so a later recording may begin its flashing with either colour.
extern std::atomic<int> FlashIndex;

class TFrameForm;

// Every 10 ms looks where the border belongs (AdjustPosition); every 50th time it
// also flashes (Flash). Terminate() is thread-safe (TCaptureThread).
class TFlashThread final : public TCaptureThread {
public:
    // Runs at once. Throws std::system_error when no thread can be made.
    explicit TFlashThread(TFrameForm* AOwner);
    ~TFlashThread() override;  // Terminate() and WaitFor()

private:
    void Execute() override;

    TFrameForm* FOwner;
};

class TFrameForm {
public:
    // Builds, places and shows the border round the record's region, red, and
    // starts the flash thread. Throws std::runtime_error with the reason when the
    // display cannot show it (std::system_error when no thread can be made).
    explicit TFrameForm(Tgdi_capture* Agdi_capture);
    // Stops and joins the flash thread, then destroys the window.
    ~TFrameForm();
    TFrameForm(const TFrameForm&) = delete;
    TFrameForm& operator=(const TFrameForm&) = delete;

    // Flash thread only: moves the border to where the region is now, or only
    // keeps it on top when it is there already.
    void AdjustPosition();
    // Flash thread only: once reading has begun, paints the next colour; always
    // puts the border back on top.
    void Flash();

    // The window, for tests.
    platform::IRegionBorder* Window() const { return FWindow.get(); }
    int Border() const { return FBorder; }

private:
    Tgdi_capture* Fgdi_capture;
    int FBorder = 2;
    std::unique_ptr<platform::IRegionBorder> FWindow;
    std::unique_ptr<TFlashThread> FThread;
    // Set while a repositioning runs; a second one meanwhile is skipped.
    std::atomic<int32_t> FLock{0};
};
