// Recording a screen that mostly stands still, through vistrel-cli on the test
// desktop: the device repeats the still picture instead of grabbing it and the
// encoder does not convert it again, and yet what does move shows in the file (the
// timestamp that ticks every second, the pointer drawn with the picture), and the
// file lasts as long as the recording at its rate.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <future>
#include <thread>

#include "support/CaptureTestSupport.h"
#include "support/MediaProbe.h"
#include "support/RecordingCli.h"
#include "support/TestDesktop.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kSceneR = 0x20, kSceneG = 0x80, kSceneB = 0xC0;

bool NearScene(const uint8_t* bgra, int tolerance) {
    return std::abs(bgra[2] - kSceneR) <= tolerance && std::abs(bgra[1] - kSceneG) <= tolerance &&
           std::abs(bgra[0] - kSceneB) <= tolerance;
}

class CliStillScreen : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DESKTOP();
        folder = fs::temp_directory_path() /
                 ("vistrel-still-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                  "-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        ASSERT_TRUE(recordingtest::PaintRootColour(kSceneR, kSceneG, kSceneB));
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(folder);
    }
    recordingtest::TRunResult Record(const std::string& output, int seconds,
                                     const std::map<std::string, std::string>& keys) {
        const std::string options =
            recordingtest::WriteOptionsFile((folder / "Options.ini").string(), folder.string(), keys);
        return recordingtest::RunProgram(recordingtest::CliPath(),
                                         {"record", "--region", "0,0,640x360", "--seconds", std::to_string(seconds),
                                          "--output", output, "--options", options},
                                         {}, 60);
    }
    fs::path folder;
};

// The bounding box of the pixels that are not the scene's colour.
struct TBox {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    bool Empty() const { return right < 0; }
    double CentreX() const { return (left + right) / 2.0; }
    double CentreY() const { return (top + bottom) / 2.0; }
};
TBox OffScene(const media::BgraFrame& frame) {
    TBox box;
    for (int y = 0; y < frame.Height; ++y)
        for (int x = 0; x < frame.Width; ++x)
            if (!NearScene(frame.At(x, y), 40)) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

}  // namespace

TEST_F(CliStillScreen, StillScreenGivesAFileOfTheRecordingsLengthAndRate) {
    const std::string output = (folder / "still.mp4").string();
    const auto run = Record(output, 13, {{"allowAudio", "1"}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const media::MediaInfo info = media::ProbeMedia(output);
    ASSERT_TRUE(info.Opened) << info.Error;
    const media::StreamInfo* video = info.Video();
    ASSERT_NE(video, nullptr);
    EXPECT_NEAR(info.Duration, 13.0, 0.6);
    EXPECT_NEAR(video->Duration, 13.0, 0.6);
    // The rate a player reads from the container is the recording's: every
    // frame keeps to its grid, however few a still screen needs.
    EXPECT_NEAR(video->RealFrameRate, 29.95, 0.01);
    const auto frames = media::DecodeVideoFrames(output);
    ASSERT_FALSE(frames.empty());
    for (const media::BgraFrame& f : frames)
        EXPECT_NEAR(f.Time * 29.95, std::round(f.Time * 29.95), 0.05) << "a frame off the grid at " << f.Time << " s";
    EXPECT_TRUE(NearScene(frames.back().At(320, 180), 12)) << "the last frame shows the screen";
    // Seeking stays quick: keyframes at most ten seconds apart, however still.
    ASSERT_FALSE(video->KeyframeTimes.empty());
    EXPECT_LT(video->KeyframeTimes.front(), 0.1);
    std::vector<double> keys = video->KeyframeTimes;
    keys.push_back(video->StartTime + video->Duration);
    for (size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i] - keys[i - 1], 10.0) << "keyframe " << i;
    EXPECT_TRUE(media::PlayInMpv(output).Played);
}

TEST_F(CliStillScreen, TimestampTicksEverySecond) {
    const std::string output = (folder / "stamp.mp4").string();
    const auto run = Record(output, 5, {{"addtimestample", "1"}, {"allowAudio", "0"}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto frames = media::DecodeVideoFrames(output);
    ASSERT_FALSE(frames.empty());
    // The bottom-right corner, where the stamp is drawn: each new picture of it
    // is a tick of the clock.
    auto corner = [](const media::BgraFrame& f) {
        std::vector<uint8_t> bits;
        for (int y = f.Height * 3 / 4; y < f.Height; ++y)
            for (int x = f.Width / 2; x < f.Width; ++x) bits.push_back(f.At(x, y)[1]);
        return bits;
    };
    std::vector<double> ticks;
    std::vector<uint8_t> shown = corner(frames.front());
    for (const media::BgraFrame& f : frames) {
        std::vector<uint8_t> now = corner(f);
        int differing = 0;
        for (size_t i = 0; i < now.size(); ++i) differing += std::abs(now[i] - shown[i]) > 30;
        if (differing > 4) {
            ticks.push_back(f.Time);
            shown = std::move(now);
        }
    }
    ASSERT_GE(ticks.size(), 3u) << "the stamp changes every second of 5";
    for (size_t i = 1; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i] - ticks[i - 1], 1.0, 0.25) << "tick " << i;
}

TEST_F(CliStillScreen, DrawnPointerShowsWhereItMoved) {
    capturetest::TTestClient pointer;
    ASSERT_TRUE(pointer.ok());
    pointer.WarpPointer(900, 700);  // away from the region
    const std::string output = (folder / "pointer.mp4").string();
    auto recording = std::async(std::launch::async, [&] { return Record(output, 5, {{"hidemouse", "0"}, {"allowAudio", "0"}}); });
    struct TPlace {
        int x, y;
    };
    const TPlace places[] = {{120, 100}, {420, 240}};
    std::this_thread::sleep_for(1500ms);
    pointer.WarpPointer(places[0].x, places[0].y);
    std::this_thread::sleep_for(1500ms);
    pointer.WarpPointer(places[1].x, places[1].y);
    const auto run = recording.get();
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const auto frames = media::DecodeVideoFrames(output);
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(OffScene(frames.front()).Empty()) << "no pointer in the region at first";
    // Each place is shown, in order: a frame whose only foreign pixels (the
    // cursor) lie round the pointer.
    size_t next = 0;
    for (const media::BgraFrame& f : frames) {
        if (next == std::size(places)) break;
        const TBox box = OffScene(f);
        if (!box.Empty() && std::abs(box.CentreX() - places[next].x) < 24 && std::abs(box.CentreY() - places[next].y) < 24)
            ++next;
    }
    EXPECT_EQ(next, std::size(places)) << "the pointer was shown at " << next << " of its places";
}
