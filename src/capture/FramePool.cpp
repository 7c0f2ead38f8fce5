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
    size_t fewest_free = 0;

    // Caller holds `lock`.
    void Destroy(platform::IScreenImage* image) {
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
    : state_(std::make_shared<State>()) {
    state_->grab = grab;
    state_->width = width;
    state_->height = height;
    state_->trim_period = trim_period;
}

TFramePool::~TFramePool() { Close(); }

platform::IScreenImage* TFramePool::Get(std::string* error) {
    std::lock_guard<std::mutex> lock(state_->lock);
    if (state_->closed) {
        *error = "frame pool closed";
        return nullptr;
    }
    std::vector<platform::IScreenImage*>& free = state_->free;
    const auto now = std::chrono::steady_clock::now();
    if (now - state_->period_start >= state_->trim_period) {
        // Free images are taken from the back, so the front ones are those that
        // lay unused the longest.
        const size_t surplus = state_->fewest_free > 1 ? state_->fewest_free - 1 : 0;
        for (size_t i = 0; i < surplus; ++i)
            state_->Destroy(free[i]);
        free.erase(free.begin(), free.begin() + static_cast<std::ptrdiff_t>(surplus));
        state_->period_start = now;
        state_->fewest_free = free.size();
    }
    if (!free.empty()) {
        platform::IScreenImage* image = free.back();
        free.pop_back();
        state_->fewest_free = std::min(state_->fewest_free, free.size());
        return image;
    }
    state_->fewest_free = 0;
    platform::IScreenImage* image =
        state_->grab->MakeImage(state_->width, state_->height, AV_INPUT_BUFFER_PADDING_SIZE, error).release();
    if (!image)
        return nullptr;
    ++state_->live;
    return image;
}

void TFramePool::Put(platform::IScreenImage* image) {
    std::lock_guard<std::mutex> lock(state_->lock);
    if (state_->closed)
        state_->Destroy(image);
    else
        state_->free.push_back(image);
}

AVBufferRef* TFramePool::Wrap(platform::IScreenImage* image, int size) {
    auto* loan = new (std::nothrow) Loan{state_, image};
    if (!loan)
        return nullptr;
    AVBufferRef* buffer =
        av_buffer_create(image->Pixels(), static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE, &TFramePool::Return,
                         loan, 0);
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
    delete loan;
}

void TFramePool::Close() {
    std::lock_guard<std::mutex> lock(state_->lock);
    if (state_->closed)
        return;
    for (platform::IScreenImage* image : state_->free)
        state_->Destroy(image);
    state_->free.clear();
    state_->closed = true;
}

int TFramePool::LiveImages() const {
    std::lock_guard<std::mutex> lock(state_->lock);
    return state_->live;
}
