// The capture device on a still screen: once nothing in the region changes, each
// frame is the previous picture again, marked as a repeat and sharing its payload;
// the smallest change in the region (one pixel, or the drawn cursor moving) brings
// a freshly grabbed picture with it at the next frame.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "encoder/Registry.h"
#include "support/CaptureTestSupport.h"
#include "support/TestDesktop.h"

using namespace capturetest;

namespace {

constexpr uint32_t kWhite = 0xFFFFFF, kMark = 0x123456;
constexpr int kLeft = 600, kTop = 400, kSize = 200;

struct TPacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using TPacket = std::unique_ptr<AVPacket, TPacketDeleter>;

bool IsRepeat(const AVPacket* p) { return (p->flags & encoder::kPacketFlagRepeat) != 0; }

struct TChange {
    const char* what;
    const char* flags;  // the device's capture_flags
    std::function<void(TTestClient&, uint32_t window)> make;
};

class CaptureRepeat : public ::testing::TestWithParam<TChange> {
protected:
    void SetUp() override { VISTREL_NEEDS_DISPLAY(); }
    void TearDown() override { CloseDevice(&device); }
    TPacket Read() {
        TPacket p(av_packet_alloc());
        EXPECT_EQ(ReadPacket(device, p.get()), 0);
        return p;
    }
    TTestClient client;
    AVFormatContext* device = nullptr;
};

}  // namespace

TEST_P(CaptureRepeat, StillRegionRepeatsUntilTheChangeShowsAtTheNextFrame) {
    ASSERT_TRUE(client.ok());
    const uint32_t backdrop = client.CreateWindow(kLeft, kTop, kSize, kSize, kWhite);
    client.WarpPointer(kLeft + 100, kTop + 100);
    TOpenResult open = OpenDevice("video=0", {{"framerate", "20"},
                                              {"capture_offset", std::to_string(kLeft) + "," + std::to_string(kTop)},
                                              {"video_size", std::to_string(kSize) + "x" + std::to_string(kSize)},
                                              {"capture_flags", GetParam().flags}});
    ASSERT_EQ(open.result, 0);
    device = open.context;

    // Settled: the picture repeats, the same payload handed on without a copy.
    TPacket before = Read();
    TPacket next = Read();
    for (int i = 0; i < 20 && !IsRepeat(next.get()); ++i) {
        before = std::move(next);
        next = Read();
    }
    ASSERT_TRUE(IsRepeat(next.get())) << "a still region gives repeats";
    EXPECT_EQ(next->data, before->data) << "a repeat shares the previous frame's payload";
    EXPECT_GT(next->pts, before->pts) << "and has a time of its own";
    const std::vector<uint8_t> still(before->data, before->data + before->size);

    GetParam().make(client, backdrop);
    // The change comes at the next frame, or the one after when it fell on a grab.
    TPacket changed = Read();
    if (IsRepeat(changed.get())) changed = Read();
    EXPECT_FALSE(IsRepeat(changed.get()));
    ASSERT_EQ(changed->size, static_cast<int>(still.size()));
    EXPECT_NE(std::vector<uint8_t>(changed->data, changed->data + changed->size), still)
        << GetParam().what << " shows in the frame";
    TPacket after = Read();
    EXPECT_TRUE(IsRepeat(after.get())) << "still again";
    EXPECT_EQ(std::vector<uint8_t>(after->data, after->data + after->size),
              std::vector<uint8_t>(changed->data, changed->data + changed->size));
    client.Destroy(backdrop);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, CaptureRepeat,
    ::testing::Values(
        TChange{"one pixel", "-showframe-cursor",
                [](TTestClient& c, uint32_t window) { c.Fill(window, 57, 63, 1, 1, kMark); }},
        TChange{"the drawn cursor moving", "-showframe+cursor",
                [](TTestClient& c, uint32_t) { c.WarpPointer(kLeft + 40, kTop + 30); }}),
    [](const auto& info) { return info.index == 0 ? std::string("OnePixel") : std::string("CursorMoves"); });

TEST_F(CaptureRepeat, PointerMovingOverAnUndrawnCursorChangesNothing) {
    ASSERT_TRUE(client.ok());
    const uint32_t backdrop = client.CreateWindow(kLeft, kTop, kSize, kSize, kWhite);
    TOpenResult open = OpenDevice("video=0", {{"framerate", "20"},
                                              {"capture_offset", std::to_string(kLeft) + "," + std::to_string(kTop)},
                                              {"video_size", std::to_string(kSize) + "x" + std::to_string(kSize)},
                                              {"capture_flags", "-showframe-cursor"}});
    ASSERT_EQ(open.result, 0);
    device = open.context;
    TPacket first = Read();
    for (int i = 0; i < 20 && !IsRepeat(Read().get()); ++i) {
    }
    for (int i = 0; i < 4; ++i) {
        client.WarpPointer(kLeft + 20 + 30 * i, kTop + 50);
        EXPECT_TRUE(IsRepeat(Read().get())) << "move " << i;
    }
    client.Destroy(backdrop);
}
