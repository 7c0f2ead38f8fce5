// What vistrel-cli records on a Wayland desktop, through the screen-sharing
// portal: a native Wayland window (red, tiled over the whole output) and an X11
// window under Xwayland (green) side by side. A recording, a screenshot and an
// encode of a region across the seam between them show red left of it and green
// right of it, at the region's size, in every frame: not the black that grabbing
// Xwayland's root gives where a native window is. The scene shrinks with
// Xwayland's screen, so the same cases check the mapping of X coordinates to the
// stream's pixels on a scaled output (scripts/test-env.sh --wayland --scale 2).
#include <gtest/gtest.h>

#include <QImage>

#include <cstring>
#include <filesystem>
#include <functional>

#include "support/MediaProbe.h"
#include "support/RecordingCli.h"
#include "support/WaylandDesktop.h"
#include "support/WaylandScene.h"

namespace fs = std::filesystem;
using waylandtest::TArea;
using waylandtest::TSeamScene;

namespace {

// What one program wrote, as decoded frames (a picture file is one frame).
struct TWritten {
    recordingtest::TRunResult run;
    std::vector<media::BgraFrame> frames;
    std::string file;
};

media::BgraFrame FrameOfImage(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    media::BgraFrame frame;
    frame.Width = argb.width();
    frame.Height = argb.height();
    frame.Bits.resize(size_t(frame.Width) * frame.Height * 4);
    // ARGB32 is B, G, R, A in memory on this little-endian machine.
    for (int y = 0; y < frame.Height; ++y)
        memcpy(frame.Bits.data() + size_t(y) * frame.Width * 4, argb.constScanLine(y), size_t(frame.Width) * 4);
    return frame;
}

struct TCaptureCase {
    const char* name;
    // Runs the program over `region` into `folder`.
    std::function<TWritten(const fs::path& folder, const TArea& region)> write;
    int margin;     // pixels either side of the seam not asked (a lossy picture blurs the edge)
    int tolerance;  // per channel
    double fewestSeconds;  // of video; 0 for a picture
};
void PrintTo(const TCaptureCase& c, std::ostream* out) { *out << c.name; }

std::string Options(const fs::path& folder) {
    return recordingtest::WriteOptionsFile((folder / "Options.ini").string(), folder.string(), {{"allowAudio", "0"}});
}

TWritten Record(const fs::path& folder, const TArea& region) {
    TWritten w;
    w.file = (folder / "record.mp4").string();
    w.run = recordingtest::RunProgram(recordingtest::CliPath(),
                                      {"record", "--region", region.RegionArgument(), "--seconds", "2",
                                       "--output", w.file, "--options", Options(folder)},
                                      {}, 60);
    w.frames = media::DecodeVideoFrames(w.file);
    return w;
}

TWritten Screenshot(const fs::path& folder, const TArea& region) {
    TWritten w;
    w.file = (folder / "shot.png").string();
    w.run = recordingtest::RunProgram(recordingtest::CliPath(),
                                      {"screenshot", "--region", region.RegionArgument(), "--output",
                                       w.file, "--options", Options(folder)},
                                      {}, 60);
    const QImage image(QString::fromStdString(w.file));
    if (!image.isNull()) w.frames.push_back(FrameOfImage(image));
    return w;
}

TWritten Encode(const fs::path& folder, const TArea& r) {
    TWritten w;
    w.file = (folder / "encode.mp4").string();
    w.run = recordingtest::RunProgram(
        recordingtest::CliPath(),
        {"encode", "-f", "gdicapture", "-framerate", "10", "-video_size",
         std::to_string(r.width) + "x" + std::to_string(r.height), "-capture_offset",
         std::to_string(r.x) + "," + std::to_string(r.y), "-i", "video=0", "-t", "2", "-c:v", "libx264", w.file},
        {}, 60);
    w.frames = media::DecodeVideoFrames(w.file);
    return w;
}

class PortalCapture : public ::testing::TestWithParam<TCaptureCase> {
protected:
    void SetUp() override {
        VISTREL_NEEDS_WAYLAND();
        folder = recordingtest::FreshTestFolder("vistrel-wl-capture-");
        ASSERT_TRUE(scene.Show());
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(folder);
    }
    fs::path folder;
    TSeamScene scene;
};

}  // namespace

TEST_P(PortalCapture, RegionOverTheSeamShowsTheNativeAndTheX11Window) {
    const TCaptureCase& c = GetParam();
    const TWritten written = c.write(folder, scene.Region());
    ASSERT_EQ(written.run.exitCode, 0) << written.run.out << written.run.err;
    ASSERT_FALSE(written.frames.empty()) << "nothing decodes in " << written.file;
    if (c.fewestSeconds > 0) {
        const double span = written.frames.back().Time - written.frames.front().Time;
        EXPECT_GE(span, c.fewestSeconds) << written.frames.size() << " frames";
    }
    int wrongFrames = 0;
    for (const media::BgraFrame& frame : written.frames) {
        const ::testing::AssertionResult shows = scene.ShowsTheSeam(frame, c.margin, c.tolerance);
        if (!shows && wrongFrames++ < 3) ADD_FAILURE() << shows.message();
    }
    EXPECT_EQ(wrongFrames, 0) << "of " << written.frames.size() << " frames";
}

// The picture is lossless, so its colours are the windows' own; H.264 in 4:2:0
// keeps the seam (it falls on an even column) to a pixel or two.
INSTANTIATE_TEST_SUITE_P(Programs, PortalCapture,
                         ::testing::Values(TCaptureCase{"record", Record, 2, 24, 1.5},
                                           TCaptureCase{"screenshot", Screenshot, 0, 0, 0},
                                           TCaptureCase{"encode", Encode, 2, 24, 1.5}),
                         [](const auto& info) { return std::string(info.param.name); });
