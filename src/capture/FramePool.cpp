/*
 * Lends screen images out and takes them back under one mutex. Get hands out a free image or makes
 * one; Wrap ties it to a packet buffer through a Loan, and freeing that buffer runs Return, which
 * puts the image back on the free list. After Close, a returning image is destroyed instead. The
 * shared State lives until the pool and the last loan are gone.
 */
#include "capture/FramePool.h"

#include <algorithm>
#include <new>
#include <string>

extern "C" {
#include <libavcodec/packet.h>
#include <libavcodec/defs.h>
}

#include "platform/ScreenGrab.h"

struct TFramePool::State {
    std::mutex lock;
    std::vector<platform::IScreenImage*> free;
    platform::IScreenGrab* grab = nullptr;
    int width = 0;
    int height = 0;
    int live = 0;
    bool closed = false;
    // Trimming: the fewest images that were free at any Get since the period began.
    std::chrono::steady_clock::duration trim_period{};
    std::chrono::steady_clock::time_point period_start = std::chrono::steady_clock::now();
    // Starts at 0, so the first period's end trims nothing. It never exceeds the length of the
    // free list: each Get lowers it as needed, and returns only lengthen the list.
    size_t fewest_free = 0;

    // Caller holds `lock`.
    void Destroy(platform::IScreenImage* image) {
        // After Close the connection may be gone, so the image first drops its local side; the
        // delete follows in either case.
        if (closed)
            image->ReleaseLocal();
        delete image;
        --live;
    }
};

// What a packet buffer carries back to the pool: the pool's state kept alive by
// the loan itself, so a packet may outlive the device.
struct TFramePool::Loan {
    std::shared_ptr<State> state;
    platform::IScreenImage* image;
};

TFramePool::TFramePool(platform::IScreenGrab* grab, int width, int height, std::chrono::milliseconds trim_period)
    : FState(std::make_shared<State>()) {
    FState->grab = grab;
    FState->width = width;
    FState->height = height;
    FState->trim_period = trim_period;
}

TFramePool::~TFramePool() { Close(); }

platform::IScreenImage* TFramePool::Get(std::string* error) {
    std::lock_guard<std::mutex> lock(FState->lock);
    if (FState->closed) {
        *error = "frame pool closed";
        return nullptr;
    }
    std::vector<platform::IScreenImage*>& free = FState->free;
    const auto now = std::chrono::steady_clock::now();
    if (now - FState->period_start >= FState->trim_period) {
        // Free images are taken from the back, so the front ones are those that
        // lay unused the longest.
        const size_t surplus = FState->fewest_free > 1 ? FState->fewest_free - 1 : 0;
        // If at least 3 images stayed free throughout the period, the 2 at the front are destroyed
        // and one spare is kept.
        for (size_t i = 0; i < surplus; ++i)
            FState->Destroy(free[i]);
        free.erase(free.begin(), free.begin() + static_cast<std::ptrdiff_t>(surplus));
        FState->period_start = now;
        FState->fewest_free = free.size();
    }
    if (!free.empty()) {
        platform::IScreenImage* image = free.back();
        free.pop_back();
        FState->fewest_free = std::min(FState->fewest_free, free.size());
        return image;
    }
    // An empty list means that this period has no surplus.
    FState->fewest_free = 0;
    platform::IScreenImage* image =
        FState->grab->MakeImage(FState->width, FState->height, AV_INPUT_BUFFER_PADDING_SIZE, error).release();
    if (!image)
        return nullptr;
    ++FState->live;
    return image;
}

void TFramePool::Put(platform::IScreenImage* image) {
    std::lock_guard<std::mutex> lock(FState->lock);
    if (FState->closed)
        FState->Destroy(image);
    else
        FState->free.push_back(image);
}

AVBufferRef* TFramePool::Wrap(platform::IScreenImage* image, int size) {
    auto* loan = new (std::nothrow) Loan{FState, image};
    if (!loan)
        return nullptr;
    AVBufferRef* buffer =
        av_buffer_create(image->Pixels(), static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE, &TFramePool::Return,
                         loan, 0);
    // Without a buffer Return will never run, so the loan has to be freed here.
    if (!buffer)
        delete loan;
    return buffer;
}

void TFramePool::Return(void* opaque, uint8_t*) {
    auto* loan = static_cast<Loan*>(opaque);
    {
        std::lock_guard<std::mutex> lock(loan->state->lock);
        if (loan->state->closed)
            loan->state->Destroy(loan->image);
        else
            loan->state->free.push_back(loan->image);
    }
    // Outside the lock's scope, because this may drop the last reference to State and destroy the
    // mutex with it.
    delete loan;
}

void TFramePool::Close() {
    std::lock_guard<std::mutex> lock(FState->lock);
    if (FState->closed)
        return;
    // Runs while closed is still false, so Destroy deletes these images in full; setting the flag
    // first would release them on the local side only. Images out in packets are left to Return.
    for (platform::IScreenImage* image : FState->free)
        FState->Destroy(image);
    FState->free.clear();
    FState->closed = true;
}

int TFramePool::LiveImages() const {
    std::lock_guard<std::mutex> lock(FState->lock);
    return FState->live;
}
