// The screen-sharing stream's reader against the real PipeWire of the Wayland
// test desktop: a producer that offers only GPU (DMA-BUF) buffers is told apart
// from a still screen, and the portal's stream of the real compositor gives the
// output's picture after the kick, its colours where the windows are, and damage
// where the screen changed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/PipeWireStream.h"
#include "platform/ScreenCastPortal.h"
#include "support/WaylandClients.h"
#include "support/WaylandDesktop.h"
#include "support/WaylandScene.h"

namespace {

using base::TRect;
using platform::TPipeWireStream;
using waylandtest::TArea;
using waylandtest::TClient;
using waylandtest::TXColourWindow;

// Generous: a busy machine is only slow. The DMA-BUF timer is 2 s after the format.
constexpr int kStartTimeoutMs = 10000;
constexpr int kPictureTimeoutMs = 5000;
constexpr uint32_t kBackground = 0x336699;  // the output's, where no window is
constexpr int kOutputWidth = 1920, kOutputHeight = 1080;

TEST(PipeWireStream, AProducerOfferingOnlyDmaBufIsAnErrorNotASilentScreen) {
    VISTREL_NEEDS_WAYLAND();
    TClient source(waylandtest::kDmabufSource, {});
    std::string line;
    ASSERT_TRUE(source.WaitForLine("node ", &line)) << source.Output();
    const uint32_t node = static_cast<uint32_t>(std::strtoul(line.c_str() + 5, nullptr, 10));

    TPipeWireStream stream;
    std::string error;
    ASSERT_TRUE(stream.Open(-1, node, &error)) << error;
    EXPECT_FALSE(stream.WaitFirstPicture(kStartTimeoutMs, &error));
    EXPECT_EQ(error, platform::kStreamOnlyDmaBuf);
    std::string why;
    EXPECT_TRUE(stream.Ended(&why));
    EXPECT_EQ(why, platform::kStreamOnlyDmaBuf);
    EXPECT_EQ(stream.Pictures(), 0u);
    stream.Close();
    stream.Close();  // safe twice
}

// The portal's session with its stream open; the portal must outlive the stream.
struct TPortalStream {
    platform::TScreenCastPortal portal;
    TPipeWireStream stream;
    platform::TScreenCastStream source;

    ::testing::AssertionResult Open() {
        std::string error;
        platform::TScreenCastStart start;
        if (!portal.Open(&error)) return ::testing::AssertionFailure() << "portal: " << error;
        if (!portal.StartMonitorCast(false, "", kStartTimeoutMs, &start, &error) || start.streams.empty())
            return ::testing::AssertionFailure() << "portal's Start: " << error;
        source = start.streams.front();
        const int fd = portal.OpenPipeWireRemote(&error);
        if (fd < 0) return ::testing::AssertionFailure() << "OpenPipeWireRemote: " << error;
        if (!stream.Open(fd, source.node, &error)) return ::testing::AssertionFailure() << "stream: " << error;
        if (!stream.WaitStreaming(kStartTimeoutMs, &error)) return ::testing::AssertionFailure() << error;
        TPipeWireStream::KickCompositor(std::getenv("DISPLAY"));
        if (!stream.WaitFirstPicture(kPictureTimeoutMs, &error)) return ::testing::AssertionFailure() << error;
        return ::testing::AssertionSuccess();
    }
};

// The held picture's colour at output point (x, y), as 0xRRGGBB, with its 4th byte.
uint32_t ColourAt(TPipeWireStream& stream, int x, int y, uint8_t* fourth = nullptr) {
    uint8_t pixel[4] = {0x55, 0x55, 0x55, 0x55};
    if (!stream.CopyRegion({x, y, 1, 1}, pixel, 1, 1, 4)) return 0xFFFFFFFF;
    if (fourth) *fourth = pixel[3];
    return uint32_t{pixel[2]} << 16 | uint32_t{pixel[1]} << 8 | pixel[0];
}

// Waits until the held picture shows `rgb` at (x, y): a new buffer has come.
::testing::AssertionResult WaitForColour(TPipeWireStream& stream, int x, int y, uint32_t rgb) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPictureTimeoutMs);
    uint32_t seen = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        seen = ColourAt(stream, x, y);
        if (seen == rgb) return ::testing::AssertionSuccess();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ::testing::AssertionFailure() << "the stream showed " << std::hex << seen << " at " << std::dec << x << ","
                                         << y << ", not " << std::hex << rgb;
}

const TArea kWindow{300, 200, 400, 300};
constexpr uint32_t kWindowColour = 0x22CC44;

TEST(PipeWireStream, ThePortalsFirstPictureAfterTheKickIsTheOutputAsShown) {
    VISTREL_NEEDS_WAYLAND();
    TXColourWindow window(kWindow, kWindowColour);
    ASSERT_TRUE(window.Ready());
    ASSERT_TRUE(waylandtest::WaitUntilShown(kWindow.x + 10, kWindow.y + 10, kWindowColour));

    TPortalStream cast;
    ASSERT_TRUE(cast.Open());
    EXPECT_EQ(cast.stream.Width(), kOutputWidth);
    EXPECT_EQ(cast.stream.Height(), kOutputHeight);
    EXPECT_GE(cast.stream.Pictures(), 1u);
    uint8_t fourth = 0;
    // A depth-24 X window's 4th byte is 0 in the stream: the copy makes it opaque.
    EXPECT_EQ(ColourAt(cast.stream, kWindow.x + 200, kWindow.y + 150, &fourth), kWindowColour);
    EXPECT_EQ(fourth, 0xff);
    EXPECT_EQ(ColourAt(cast.stream, 1500, 900), kBackground);
    EXPECT_EQ(ColourAt(cast.stream, kWindow.x + kWindow.width, kWindow.y + kWindow.height), kBackground);
    std::string why;
    EXPECT_FALSE(cast.stream.Ended(&why)) << why;
}

TEST(PipeWireStream, AChangeComesAsANewPictureWithDamageWhereItChanged) {
    VISTREL_NEEDS_WAYLAND();
    TXColourWindow window(kWindow, kWindowColour);
    ASSERT_TRUE(window.Ready());
    ASSERT_TRUE(waylandtest::WaitUntilShown(kWindow.x + 10, kWindow.y + 10, kWindowColour));
    TPortalStream cast;
    ASSERT_TRUE(cast.Open());
    const TRect inWindow{kWindow.x + 50, kWindow.y + 50, 20, 20};
    const TRect farAway{1500, 800, 100, 100};
    EXPECT_TRUE(cast.stream.TakeDamage(farAway));  // nothing known before the first question
    EXPECT_FALSE(cast.stream.TakeDamage(farAway)); // the answer cleared what was gathered

    struct TChange {
        uint32_t colour;
        TRect asked;
        bool damaged;
    };
    const TChange changes[] = {{0xCC2222, farAway, false}, {0x2222CC, inWindow, true}};
    for (const TChange& change : changes) {
        const uint64_t before = cast.stream.Pictures();
        window.Repaint(change.colour);
        ASSERT_TRUE(WaitForColour(cast.stream, inWindow.x, inWindow.y, change.colour));
        EXPECT_GT(cast.stream.Pictures(), before);
        EXPECT_EQ(cast.stream.TakeDamage(change.asked), change.damaged) << std::hex << change.colour;
    }
    EXPECT_EQ(ColourAt(cast.stream, 1500, 900), kBackground);
}

// The output at another size for the test's life, and back at its own after.
class TOutputResolution {
public:
    explicit TOutputResolution(const char* mode) { ok_ = SetMode(mode); }
    ~TOutputResolution() { SetMode("1920x1080"); }
    TOutputResolution(const TOutputResolution&) = delete;
    TOutputResolution& operator=(const TOutputResolution&) = delete;
    bool Ok() const { return ok_; }

private:
    static bool SetMode(const char* mode) {
        const std::string command = std::string("swaymsg -q output HEADLESS-1 resolution ") + mode;
        return std::system(command.c_str()) == 0;
    }
    bool ok_ = false;
};

// The stream pauses for a moment while the producer renegotiates the size; that
// is not the source's end, and the new size damages everything.
TEST(PipeWireStream, AResizedOutputGoesOnAtItsNewSizeAllDamaged) {
    VISTREL_NEEDS_WAYLAND();
    TPortalStream cast;
    ASSERT_TRUE(cast.Open());
    const TRect corner{1000, 600, 10, 10};
    cast.stream.TakeDamage(corner);
    {
        TOutputResolution smaller("1280x720");
        ASSERT_TRUE(smaller.Ok());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPictureTimeoutMs);
        while (cast.stream.Width() != 1280 && std::chrono::steady_clock::now() < deadline) {
            TPipeWireStream::KickCompositor(std::getenv("DISPLAY"));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(cast.stream.Width(), 1280);
        EXPECT_EQ(cast.stream.Height(), 720);
        EXPECT_TRUE(cast.stream.TakeDamage(corner));
        EXPECT_EQ(ColourAt(cast.stream, 1000, 600), kBackground);
        // Longer than a pause may last before it counts as the end.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::string why;
        EXPECT_FALSE(cast.stream.Ended(&why)) << why;
    }
    std::string why;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(cast.stream.Ended(&why)) << why;
}

}  // namespace
