// The screen thread's image pool on a real display: images made while the reader
// fell behind are freed once they have lain unused through a trim period, one
// spare kept, and an image still out in a packet is never touched.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
}

#include "capture/FramePool.h"
#include "platform/Platform.h"
#include "platform/ScreenGrab.h"
#include "support/TestDesktop.h"

using namespace std::chrono_literals;

namespace {

constexpr int kWidth = 64, kHeight = 48;

// Takes an image and gives it back, as the screen thread does at every frame
// while the reader keeps up, for the given time or until the pool holds `until`
// images.
void SteadyFlow(TFramePool& pool, std::chrono::milliseconds length, int until = -1) {
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end && pool.LiveImages() != until) {
        std::string error;
        platform::IScreenImage* image = pool.Get(&error);
        ASSERT_NE(image, nullptr) << error;
        pool.Put(image);
        std::this_thread::sleep_for(5ms);
    }
}

// Takes `count` images at once, as a backlog does.
std::vector<platform::IScreenImage*> TakeImages(TFramePool& pool, int count) {
    std::vector<platform::IScreenImage*> images;
    for (int i = 0; i < count; ++i) {
        std::string error;
        platform::IScreenImage* image = pool.Get(&error);
        EXPECT_NE(image, nullptr) << error;
        if (image) images.push_back(image);
    }
    return images;
}

}  // namespace

TEST(FramePool, ImagesLeftOverFromABurstAreFreedKeepingOneSpare) {
    VISTREL_NEEDS_DISPLAY();
    std::string error;
    auto grab = platform::MakeScreenGrab(nullptr, &error);
    ASSERT_TRUE(grab) << error;
    TFramePool pool(grab.get(), kWidth, kHeight, 100ms);

    // A burst: six images out at once, as in a backlog. One of them stays out in
    // a packet; the others come back.
    const std::vector<platform::IScreenImage*> out = TakeImages(pool, 6);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(pool.LiveImages(), 6);
    const int size = kWidth * kHeight * 4;
    AVBufferRef* held = pool.Wrap(out[0], size);
    ASSERT_NE(held, nullptr);
    std::memset(held->data, 0x5A, size);
    for (size_t i = 1; i < out.size(); ++i) pool.Put(out[i]);

    // Kept through the first period (the burst may go on), then trimmed to the
    // one in use, one spare and the one in the packet.
    SteadyFlow(pool, 50ms);
    EXPECT_EQ(pool.LiveImages(), 6);
    SteadyFlow(pool, 3000ms, 3);
    EXPECT_EQ(pool.LiveImages(), 3);
    SteadyFlow(pool, 300ms);
    EXPECT_EQ(pool.LiveImages(), 3) << "the spare is kept";
    for (int i = 0; i < size; ++i) ASSERT_EQ(held->data[i], 0x5A) << "the packet's image was touched at byte " << i;

    // The packet's image comes back and is trimmed in its turn; a new burst
    // still gets its images.
    av_buffer_unref(&held);
    SteadyFlow(pool, 3000ms, 2);
    EXPECT_EQ(pool.LiveImages(), 2);
    const std::vector<platform::IScreenImage*> again = TakeImages(pool, 4);
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(pool.LiveImages(), 4);
    for (platform::IScreenImage* image : again) pool.Put(image);
}
