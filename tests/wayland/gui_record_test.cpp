// The real program end to end on the Wayland test desktop, over a native window
// of one colour: a recording started, paused, resumed and stopped with the
// header's buttons lasts the time that was not paused, plays, and shows the
// native window inside the ring in every frame (not black, not our ring); the
// Capture button's picture shows it too; and a full-screen recording shows the
// native window over the whole screen but where the bar stays (no tray here).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "support/GuiTestSupport.h"
#include "support/MediaProbe.h"
#include "support/RunningProgram.h"
#include "support/WaylandClients.h"
#include "support/WaylandDesktop.h"
#include "support/WaylandProgram.h"
#include "support/WaylandScene.h"

using namespace guitest;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kNativeRgb = 0x20C040;  // neither the ring, the header nor the background
constexpr int kHeader = 20, kRing = 5;      // the frame's header bar and ring
constexpr int kFullScreenBar = 600;         // the header alone, when the whole screen is recorded
constexpr int kTolerance = 24;              // what the encoder may change of a flat colour

// The header's buttons at the frame's first width (702), centre points.
struct TButtonAt {
    int x, y;
};
constexpr TButtonAt kStart{649, 10}, kPause{635, 10}, kResume{635, 10}, kStop{659, 10}, kCapture{615, 10},
    kFullScreen{40, 9};

class GuiRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_WAYLAND();
        ASSERT_TRUE(waylandtest::ShowColourWindow(&native, kNativeRgb));
        ASSERT_TRUE(waylandtest::WaitUntilShown(20, 20, kNativeRgb));
        program = std::make_unique<waylandtest::TWaylandProgram>(display, "allowaudio=0\naddtimestample=0\ndelaytime=0\n");
        ASSERT_TRUE(program->Start());
        header = display.Geometry(program->Frame());
    }

    // An XTest click: our buttons are X windows, and Xwayland hands them the press itself.
    void Click(const TButtonAt& b) {
        const std::string at = std::to_string(header.x + b.x) + " " + std::to_string(header.y + b.y);
        // No --sync: it would wait for a move that never comes when the pointer is there already.
        EXPECT_EQ(RunCommand("xdotool mousemove " + at + " sleep 0.1 click 1"), 0) << at;
    }
    // The one finished recording: an ordinary MP4 that opens with a video stream.
    std::string WaitForFinishedRecording() {
        std::string found;
        WaitUntil(
            [&] {
                for (const std::string& name : program->Outputs()) {
                    const std::string path = program->OutputPath(name);
                    if (!media::IsOrdinaryMp4(path)) continue;
                    const media::MediaInfo info = media::ProbeMedia(path);
                    if (info.Opened && info.Video()) found = path;
                }
                return !found.empty();
            },
            20s);
        return found;
    }
    // Whether every frame shows the native colour at a comb of points over all
    // of it (every 8th pixel each way) but inside `leftOut`; the first wrong point when not.
    static ::testing::AssertionResult AllNative(const std::vector<media::BgraFrame>& frames,
                                                const TRectI& leftOut = {}) {
        if (frames.empty()) return ::testing::AssertionFailure() << "no frames";
        const auto inside = [&](int x, int y) {
            return x >= leftOut.x && x < leftOut.x + leftOut.width && y >= leftOut.y && y < leftOut.y + leftOut.height;
        };
        for (const media::BgraFrame& f : frames)
            for (int y = 0; y < f.Height; y += 8)
                for (int x = 0; x < f.Width; x += 8)
                    if (!inside(x, y) && !waylandtest::NearColour(kNativeRgb, f.At(x, y), kTolerance))
                        return ::testing::AssertionFailure()
                               << "the frame at " << f.Time << " s (" << f.Width << "x" << f.Height << ") shows "
                               << waylandtest::DescribePixel(f.At(x, y)) << " at " << x << "," << y
                               << ", not the native window's colour";
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<waylandtest::TClient> native;
    TDisplay display;
    std::unique_ptr<waylandtest::TWaylandProgram> program;
    TRectI header;
};

TEST_F(GuiRecordTest, StartPauseResumeStopRecordsTheNativeWindowForTheTimeNotPaused) {
    // The pointer on a button is drawn by nobody here, but it is kept off the hole anyway.
    Click(kStart);
    ASSERT_TRUE(program->WaitForRecordingData()) << program->Output();
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1500ms);
    Click(kPause);
    const auto paused = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1500ms);
    Click(kResume);
    const auto resumed = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1500ms);
    Click(kStop);
    const auto stopped = std::chrono::steady_clock::now();
    const std::string file = WaitForFinishedRecording();
    ASSERT_FALSE(file.empty()) << "no finished recording\n" << program->Output();

    const media::MediaInfo info = media::ProbeMedia(file);
    const double recorded = std::chrono::duration<double>((paused - started) + (stopped - resumed)).count();
    // The clicks' own latency stands on both sides of each edge.
    EXPECT_NEAR(info.Duration, recorded, 0.8) << "the file lasts " << info.Duration << " s, recorded " << recorded;
    const std::vector<media::BgraFrame> frames = media::DecodeVideoFrames(file);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().Width, header.width - 2 * kRing);
    // The encoder wants an even height: the hole's odd one gains a row.
    EXPECT_EQ(frames.front().Height, (407 - kHeader - 2 * kRing + 1) / 2 * 2);
    EXPECT_TRUE(AllNative(frames));
}

TEST_F(GuiRecordTest, TheCaptureButtonsPictureShowsTheNativeWindow) {
    Click(kCapture);
    ASSERT_TRUE(program->WaitForPictures(1)) << program->Output();
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    const std::string path = program->PicturePath(program->Pictures().front());
    ASSERT_TRUE(LoadImage(path, &width, &height, &pixels)) << path;
    EXPECT_EQ(width, header.width - 2 * kRing);
    EXPECT_EQ(height, 407 - kHeader - 2 * kRing);
    size_t wrong = 0;
    for (uint32_t p : pixels) wrong += p != kNativeRgb;
    EXPECT_EQ(wrong, 0u) << "pixels of the picture that are not the native window's";
}

// Without a tray (sway has none, nor has GNOME) the program cannot hide the bar
// it is stopped from, as on X11 without a tray: the bar stays on screen and is
// in the picture; everything else is the native window, with no marker band.
TEST_F(GuiRecordTest, AFullScreenRecordingShowsTheNativeWindowAroundTheBarLeftWithoutATray) {
    Click(kFullScreen);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const TRectI bar = display.Geometry(program->Frame());
            return bar.width == kFullScreenBar && bar.height == kHeader;
        },
        kShowTimeout))
        << "the frame did not turn into the full-screen bar";
    header = display.Geometry(program->Frame());
    // The bar keeps the start button where the frame's right end puts it.
    Click({header.width - (702 - kStart.x), kStart.y});
    ASSERT_TRUE(program->WaitForRecordingData()) << program->Output();
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(display.IsViewable(program->Frame())) << "the bar was hidden with no tray to bring it back";
    ASSERT_TRUE(program->Stop());
    const std::string file = WaitForFinishedRecording();
    ASSERT_FALSE(file.empty()) << program->Output();
    const std::vector<media::BgraFrame> frames = media::DecodeVideoFrames(file);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().Width, display.Width());
    EXPECT_EQ(frames.front().Height, display.Height());
    // A lossy picture blurs the bar's edge into a few pixels round it.
    EXPECT_TRUE(AllNative(frames, {header.x - 8, header.y - 8, header.width + 16, header.height + 16}));
}

}  // namespace
