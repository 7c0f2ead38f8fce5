// "vistrel-cli encode" end to end: a generated clip through the extra filters into
// lossless files, checked sample by sample against the filters' formulas; the
// failures a user can cause; and the screen of the test desktop into a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "support/EqualizerFormulas.h"
#include "support/MediaFiles.h"
#include "support/MediaProbe.h"
#include "support/RecordingCli.h"
#include "support/TestDesktop.h"

using recordingtest::CliPath;
using recordingtest::RunProgram;

namespace {

// Tests that run the command-line program as a separate process and judge it by its exit code, its
// error text and the file it leaves. The fixture has ffmpeg generate a small lossless clip and
// decodes it once into packed planes. The filter test alters copies of those source pictures with
// the expected formulas and compares them with the program's output, read back by the same
// decoder. The refusal and length tests reuse the clip, while the screen test needs a desktop and
// looks for a colour it painted there itself.
constexpr int kWidth = 96, kHeight = 64;

// One decoded yuv420p picture, its planes packed without padding.
struct YuvPicture {
    std::array<std::vector<uint8_t>, 3> planes;
    // Planes 1 and 2 hold chroma at half size both ways, so 48x32 against 96x64 for luma. Both
    // dimensions are even, so the halving loses nothing.
    static int Width(int p) { return p == 0 ? kWidth : kWidth / 2; }
    static int Height(int p) { return p == 0 ? kHeight : kHeight / 2; }
    uint8_t& At(int p, int x, int y) { return planes[p][static_cast<size_t>(y) * Width(p) + x]; }
};

// Every picture of the file's video, which must be yuv420p of kWidth x kHeight.
std::vector<YuvPicture> DecodeYuv(const std::string& path) {
    std::vector<YuvPicture> pictures;
    AVFormatContext* raw = nullptr;
    // A file that cannot be opened or read gives an empty list, which the callers' checks on the
    // picture count turn into a failure.
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return pictures;
    // From here every return closes the file. avformat_close_input wants the address of a pointer,
    // so the deleter passes that of its own parameter.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> in(raw, [](AVFormatContext* c) { avformat_close_input(&c); });
    if (avformat_find_stream_info(in.get(), nullptr) < 0) return pictures;
    const int index = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return pictures;
    media::DecodeStreamFrames(in.get(), index, [&](AVFrame* frame) {
        EXPECT_EQ(frame->format, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(frame->width, kWidth);
        EXPECT_EQ(frame->height, kHeight);
        // The EXPECT lines above only record a mismatch and carry on, so this check is what keeps
        // the copy below from reading planes of another layout or size.
        if (frame->format != AV_PIX_FMT_YUV420P || frame->width != kWidth || frame->height != kHeight) return false;
        YuvPicture picture;
        // Rows are copied one at a time because linesize may be larger than the visible width;
        // copying a plane in one go would bring the padding along.
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < YuvPicture::Height(p); ++y)
                picture.planes[p].insert(picture.planes[p].end(), frame->data[p] + y * frame->linesize[p],
                                         frame->data[p] + y * frame->linesize[p] + YuvPicture::Width(p));
        pictures.push_back(std::move(picture));
        return true;
    });
    return pictures;
}

class CliEncode : public ::testing::Test {
protected:
    void SetUp() override {
        clip = dir.File("clip.mkv");
        // FFV1 is lossless, so the pictures decoded here are exactly those the program will read.
        // One second at 10 frames per second gives the ten pictures asserted below.
        const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=" + std::to_string(kWidth) + "x" +
                                    std::to_string(kHeight) + ":rate=10:duration=1 -pix_fmt yuv420p -c:v ffv1 '" + clip + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        source = DecodeYuv(clip);
        ASSERT_EQ(source.size(), 10u);
    }

    media::TempDir dir;
    std::string clip;
    std::vector<YuvPicture> source;
};

// Brightness and contrast change luma only; both chroma planes must come through untouched.
void Equalize(YuvPicture& picture, int brightness, int contrast) {
    for (uint8_t& y : picture.planes[0]) y = static_cast<uint8_t>(equalizer::Luma(y, brightness, contrast));
}

void Rehue(YuvPicture& picture, int hue, int saturation) {
    for (size_t i = 0; i < picture.planes[1].size(); ++i) {
        // Each new U and V depends on both old values, so the pair is computed before either is
        // written back.
        const auto [u, v] = equalizer::Chroma(picture.planes[1][i], picture.planes[2][i], hue, saturation);
        picture.planes[1][i] = static_cast<uint8_t>(u);
        picture.planes[2][i] = static_cast<uint8_t>(v);
    }
}

// With no padding between rows, reversing a whole plane turns it by 180 degrees, the same as a
// horizontal and a vertical flip. Luma sample (0,0) at index 0 lands at index 6143, which is
// (95,63).
void Rotate180(YuvPicture& picture) {
    for (auto& plane : picture.planes) std::reverse(plane.begin(), plane.end());
}

TEST_F(CliEncode, FiltersMatchTheirFormulasSampleForSample) {
    struct Case {
        const char* vf;
        std::function<void(YuvPicture&)> expect;  // turns a source picture into the expected one
        const char* message;                      // a line the run must print, or null
    };
    const Case cases[] = {
        {"nativeeq=0:0", [](YuvPicture&) {}, nullptr},
        {"nativehue=0:-100",
         [](YuvPicture& p) {
             // At saturation -100 no colour is left: every chroma sample becomes the neutral 128,
             // and luma stays as it was.
             for (int plane : {1, 2}) std::fill(p.planes[plane].begin(), p.planes[plane].end(), 128);
         },
         nullptr},
        {"nativeeq= 20 : 10 ", [](YuvPicture& p) { Equalize(p, 20, 10); }, nullptr},
        {"nativeeq=-60:45", [](YuvPicture& p) { Equalize(p, -60, 45); }, nullptr},
        {"nativeeq=0:-100", [](YuvPicture& p) { Equalize(p, 0, -100); }, nullptr},
        {"nativeeq=150:0", [](YuvPicture& p) { Equalize(p, 100, 0); }, "Invalid brightness value 150, force to 100"},
        {"nativehue=30:20", [](YuvPicture& p) { Rehue(p, 30, 20); }, nullptr},
        {"nativehue=-75:-40", [](YuvPicture& p) { Rehue(p, -75, -40); }, nullptr},
        {"nativehue=100:-130", [](YuvPicture& p) { Rehue(p, 100, -100); }, "Invalid saturation value -130, force to -100"},
        {"hflip,nativeeq=20:10,vflip,nativehue=-30:50",
         [](YuvPicture& p) {
             // The filter string has the equalizer between the two flips, but it works on each
             // sample regardless of position, so both flips can be applied first as one rotation.
             Rotate180(p);
             Equalize(p, 20, 10);
             Rehue(p, -30, 50);
         },
         nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vf);
        const std::string out = dir.File("out" + std::to_string(n++) + ".mkv");
        // Lossless output in yuv420p adds no coding error of its own, and it is the one format
        // DecodeYuv accepts.
        const auto run = RunProgram(CliPath(), {"encode", "-i", clip, "-vf", c.vf, "-c:v", "ffv1", "-pix_fmt", "yuv420p", out});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        if (c.message) {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        }
        const std::vector<YuvPicture> got = DecodeYuv(out);
        // Must stop the test on a mismatch, because the loop below indexes source by the output's
        // picture number.
        ASSERT_EQ(got.size(), source.size());
        // One maximum is kept for the whole file, so a wrong formula gives a single failure per
        // case instead of up to 92160, ten pictures of 9216 samples each.
        int worst = 0;
        for (size_t f = 0; f < got.size(); ++f) {
            // A copy, because expect changes the picture in place and the later cases need the
            // source unaltered.
            YuvPicture expected = source[f];
            c.expect(expected);
            for (int p = 0; p < 3; ++p)
                for (size_t i = 0; i < expected.planes[p].size(); ++i)
                    worst = std::max(worst, std::abs(expected.planes[p][i] - got[f].planes[p][i]));
        }
        EXPECT_LE(worst, 1) << "largest difference from the formula";
    }
}

TEST_F(CliEncode, WhatTheUserGetsWrongFailsWithTheEncodersMessage) {
    struct Case {
        std::vector<std::string> args;  // before the output file
        const char* message;
    };
    const Case cases[] = {
        {{"-i", clip, "-vf", "nativeeq=abc:0"}, "failed to parsing parameters: 'abc' is not a valid integer value"},
        {{"-i", clip, "-vf", "nativehue=0:0:4096"}, "Refused hue address 4096: the program registered no value cell there"},
        {{"-f", "gdicapture", "-pause_pointer", "4096", "-i", "video=0"},
         "Refused pause_pointer 4096: the program registered no value cell there"},
        {{"-i", clip, "-vf", "nosuchfilter"}, "no filter named 'nosuchfilter'"},
        {{"-i", clip, "-t", "0"}, "Invalid value '0' for option 't'"},
        {{"-i", clip, "-c:v", "libx264", "-pix_fmt", "pal8"},
         "Pixel format 'pal8' (option 'pix_fmt') is not supported by encoder libx264"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"encode"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(dir.File("failed.mkv"));
        const auto run = RunProgram(CliPath(), args);
        // The code must be exactly 1, not just any failure, and the message may stand anywhere in
        // the error output.
        EXPECT_EQ(run.exitCode, 1) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

TEST_F(CliEncode, LengthLimitsAFile) {
    const std::string out = dir.File("short.mkv");
    const auto run = RunProgram(CliPath(), {"encode", "-i", clip, "-t", "0.5", "-c:v", "ffv1", out});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Half a second at 10 frames per second is 5 of the clip's 10 pictures. No pixel format was
    // asked for, so DecodeYuv also checks that the source's yuv420p was kept.
    EXPECT_EQ(DecodeYuv(out).size(), 5u);
}

TEST(CliEncodeScreen, ARegionForTwoSecondsOrUntilTerminated) {
    VISTREL_NEEDS_DESKTOP();
    // Gives the captured region one known colour, which the pixel check at the end compares with.
    ASSERT_TRUE(recordingtest::PaintRootColour(0x20, 0x80, 0xC0));
    media::TempDir dir;
    struct Case {
        const char* what;
        std::vector<std::string> length;  // -t and its value, or nothing
        int sigtermAfterMs;
        // With -t 2 the margin is 0.1 s, one frame at 10 per second. With the signal at 2.5 s, the
        // lower bound of 1.0 leaves up to 1.5 s for starting up, and the upper bound is one frame
        // past the signal.
        double fewestSeconds, mostSeconds;
    };
    // The signal comes that long after the program started, and the recording
    // begins a little after the start.
    const Case cases[] = {{"-t 2", {"-t", "2"}, 0, 1.9, 2.1}, {"until SIGTERM", {}, 2500, 1.0, 2.6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir.File("screen.mp4");
        std::vector<std::string> args = {"encode", "-f", "gdicapture", "-framerate", "10", "-video_size", "320x240",
                                         "-capture_offset", "100,50", "-i", "video=0"};
        args.insert(args.end(), c.length.begin(), c.length.end());
        args.insert(args.end(), {"-c:v", "libx264", out});
        const auto run = RunProgram(CliPath(), args, {}, 60, c.sigtermAfterMs);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const media::MediaInfo info = media::ProbeMedia(out);
        // Video() is dereferenced next, so a file without a video stream has to end the test here.
        ASSERT_TRUE(info.Opened && info.Video()) << info.Error;
        const media::StreamInfo& video = *info.Video();
        EXPECT_EQ(video.Codec, "h264");
        EXPECT_EQ(video.Width, 320);
        EXPECT_EQ(video.Height, 240);
        EXPECT_GE(video.Duration, c.fewestSeconds);
        EXPECT_LE(video.Duration, c.mostSeconds);
        EXPECT_NEAR(video.RealFrameRate, 10, 0.01);
        const auto frames = media::DecodeVideoFrames(out, 1);
        ASSERT_FALSE(frames.empty());
        // The centre of the 320x240 picture. Its bytes run blue, green, red, so index 2 is
        // compared with the red 0x20; the margin of 8 allows for YUV conversion and lossy H.264.
        const uint8_t* pixel = frames[0].At(160, 120);
        EXPECT_NEAR(pixel[2], 0x20, 8);
        EXPECT_NEAR(pixel[1], 0x80, 8);
        EXPECT_NEAR(pixel[0], 0xC0, 8);
    }
}

}  // namespace
