#pragma once
// Images that the display fills in place (SHM images under X11), which the screen
// thread grabs straight into and hands out as packet payloads, so a frame is never
// copied on its way to the reader (the way libavdevice's xcbgrab does it). A
// packet's buffer returns its image to the pool when the reader frees it; an image
// that comes back after the pool has closed is freed on our side only (the display
// let go of it when the connection closed).
//
// The pool grows while the reader falls behind (every queued frame holds an
// image). Images that lie unused through a whole trim period are more than the
// steady flow needs: Get frees them, keeping one spare, so that memory comes back
// down after a burst instead of staying at its high-water mark.
//
// Threads. Get runs on the screen thread (the only user of the connection);
// images come back from whichever thread frees the packet. All methods are
// thread-safe. Close() runs while the connection is still open.
#include <chrono>
#include <cstddef>
#include <string>
#include <memory>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
}

namespace platform {
class IScreenGrab;
class IScreenImage;
}  // namespace platform

class TFramePool {
public:
    TFramePool(platform::IScreenGrab* grab, int width, int height,
               std::chrono::milliseconds trim_period = std::chrono::seconds(5));
    ~TFramePool();  // Close()

    // A free image of the pool's size, or a new one; null with `error` set.
    platform::IScreenImage* Get(std::string* error);
    // Gives an unused image back (a dropped frame).
    void Put(platform::IScreenImage* image);
    // Wraps `image` as a packet buffer of `size` bytes (plus the zeroed padding a
    // decoder may read); freeing the buffer gives the image back. Null when no
    // buffer can be made; the image then stays with the caller.
    AVBufferRef* Wrap(platform::IScreenImage* image, int size);
    // Frees the free images and makes late returns free theirs on our side only.
    void Close();

    // Images made and not yet freed (free or out in packets).
    int LiveImages() const;

private:
    struct State;
    struct Loan;
    static void Return(void* opaque, uint8_t* data);
    std::shared_ptr<State> FState;
};
