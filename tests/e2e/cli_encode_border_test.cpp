// The capture device's region border as a user of "vistrel-cli encode
// -f gdicapture" meets it: screenshots taken while the program records show the
// ring just outside the region and nothing inside it, the file never holds it,
// "-capture_flags -showframe" shows none, nothing is left after the run, and the
// ring follows a captured window that moves. tests/x11/capture_border_test.cpp
// checks the same window through the device itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/BorderTestSupport.h"
#include "support/MediaFiles.h"
#include "support/MediaProbe.h"
#include "support/RecordingCli.h"
#include "support/TestDesktop.h"

using namespace bordertest;
using guitest::TRectI;
using recordingtest::TRunResult;

namespace {

class CliEncodeBorder : public BorderTest {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DESKTOP();
        BorderTest::SetUp();
    }

    // Starts "vistrel-cli encode" with `args` (after the verb) in the background.
    std::future<TRunResult> Start(const std::vector<std::string>& args) {
        std::vector<std::string> words = {"encode"};
        words.insert(words.end(), args.begin(), args.end());
        return std::async(std::launch::async,
                          [words] { return recordingtest::RunProgram(recordingtest::CliPath(), words); });
    }
    static bool Running(const std::future<TRunResult>& run) {
        return run.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    }

    // Every pixel of every decoded frame is near one of `colours` (0xRRGGBB).
    static void ExpectEveryPixelNear(const std::string& file, std::vector<uint32_t> colours, int width, int height) {
        const std::vector<media::BgraFrame> frames = media::DecodeVideoFrames(file);
        ASSERT_FALSE(frames.empty()) << file;
        int worst = 0;
        for (const media::BgraFrame& frame : frames) {
            ASSERT_EQ(frame.Width, width);
            ASSERT_EQ(frame.Height, height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const uint8_t* p = frame.At(x, y);
                    int nearest = 255;
                    for (uint32_t rgb : colours)
                        nearest = std::min(nearest, std::max({std::abs(p[2] - static_cast<int>((rgb >> 16) & 0xFF)),
                                                              std::abs(p[1] - static_cast<int>((rgb >> 8) & 0xFF)),
                                                              std::abs(p[0] - static_cast<int>(rgb & 0xFF))}));
                    worst = std::max(worst, nearest);
                }
        }
        // A red or blue line at an edge would be over 100 away; H.264's rounding is a few.
        EXPECT_LE(worst, 12) << "largest difference from the scene in " << frames.size() << " frames";
    }

    media::TempDir dir;
};

const TRectI kRegion{100, 50, 320, 240};
const std::vector<std::string> kRegionInput = {"-f", "gdicapture", "-framerate", "10", "-video_size", "320x240",
                                               "-capture_offset", "100,50"};

TEST_F(CliEncodeBorder, ARegionIsMarkedJustOutsideWhileItRecordsAndNeverInTheFile) {
    const std::string out = dir.File("region.mp4");
    std::vector<std::string> args = kRegionInput;
    args.insert(args.end(), {"-i", "video=0", "-t", "3", "-c:v", "libx264", out});
    std::future<TRunResult> run = Start(args);

    const TRingLook first = WaitForLook(kRegion, [](const TRingLook& l) { return l.Solid(); }, 15000);
    ASSERT_TRUE(first.Solid()) << "no border while recording: " << first.Describe();
    // Every look until the end: the whole ring in one of the two colours, nothing
    // inside the region, nothing beyond the ring; the colour flashes.
    int looks = 0, red = 0, blue = 0;
    while (Running(run)) {
        const TRingLook look = LookAround(*display, kRegion);
        if (look.None()) break;  // the run has just ended
        ++looks;
        EXPECT_TRUE(look.Solid()) << look.Describe();
        red += look.Colour() == kRed;
        blue += look.Colour() == kBlue;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const TRunResult result = run.get();
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_GT(looks, 20);
    EXPECT_GT(red, 0);
    EXPECT_GT(blue, 0) << "flashing red and blue while it records";

    // Gone with the program.
    EXPECT_EQ(display->FindMappedByTitle(kBorderTitle), 0u);
    EXPECT_EQ(MarkedPixelsOnScreen(*display), 0);
    // The file holds the scene, edges and all.
    ExpectEveryPixelNear(out, {kScene}, 320, 240);
}

TEST_F(CliEncodeBorder, WithoutShowframeThereIsNone) {
    const std::string out = dir.File("plain.mp4");
    std::vector<std::string> args = kRegionInput;
    args.insert(args.end(), {"-capture_flags", "-showframe", "-i", "video=0", "-t", "2", "-c:v", "libx264", out});
    std::future<TRunResult> run = Start(args);
    // Looked at all through the run, from the start to the end of the program.
    int looks = 0;
    while (Running(run)) {
        ++looks;
        const TRingLook look = LookAround(*display, kRegion);
        EXPECT_TRUE(look.None()) << look.Describe();
        EXPECT_EQ(display->FindMappedByTitle(kBorderTitle), 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const TRunResult result = run.get();
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_GT(looks, 20);
    EXPECT_EQ(MarkedPixelsOnScreen(*display), 0);
    ExpectEveryPixelNear(out, {kScene}, 320, 240);
}

TEST_F(CliEncodeBorder, FollowsACapturedWindowThatMoves) {
    constexpr uint32_t kWindowColour = 0x406080;
    const uint32_t window = client.CreateWindow(300, 300, 200, 150, kWindowColour);
    const std::string out = dir.File("window.mp4");
    std::future<TRunResult> run =
        Start({"-f", "gdicapture", "-framerate", "10", "-i", "video=" + std::to_string(window), "-t", "4", "-c:v",
               "libx264", out});

    TRectI region{300, 300, 200, 150};
    TRingLook look = WaitForLook(region, [](const TRingLook& l) { return l.Solid(); }, 15000);
    ASSERT_TRUE(look.Solid()) << look.Describe();
    // Far each time: the ring's old place never touches the window's new one.
    for (const auto& [x, y] : {std::pair{800, 500}, std::pair{1300, 700}, std::pair{60, 700}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        ASSERT_TRUE(Running(run)) << "the run ended too early for this test";
        const TRectI before = region;
        client.Move(window, x, y);
        region = TRectI{x, y, 200, 150};
        look = WaitForLook(region, [](const TRingLook& l) { return l.Solid(); }, 2000);
        EXPECT_TRUE(look.Solid()) << look.Describe();
        const TRingLook left = LookAround(*display, before);
        EXPECT_EQ(left.ringRed + left.ringBlue, 0) << "nothing left at the old place: " << left.Describe();
    }
    const TRunResult result = run.get();
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(MarkedPixelsOnScreen(*display), 0);
    // The ring never came over the window. (A frame grabbed just as the window
    // moved may show the place it left, which is the scene.)
    ExpectEveryPixelNear(out, {kWindowColour, kScene}, 200, 150);
    client.Destroy(window);
}

}  // namespace
