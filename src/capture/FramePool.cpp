#include "capture/FramePool.h"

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

TFramePool::TFramePool(platform::IScreenGrab* grab, int width, int height) : state_(std::make_shared<State>()) {
    state_->grab = grab;
    state_->width = width;
    state_->height = height;
}

TFramePool::~TFramePool() { Close(); }

platform::IScreenImage* TFramePool::Get(std::string* error) {
    std::lock_guard<std::mutex> lock(state_->lock);
    if (state_->closed) {
        *error = "frame pool closed";
        return nullptr;
    }
    if (!state_->free.empty()) {
        platform::IScreenImage* image = state_->free.back();
        state_->free.pop_back();
        return image;
    }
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
