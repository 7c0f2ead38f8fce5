// vistrel-cli end to end on the test desktop: real X server, real sound server,
// real capture device and encoder; the written files opened with libavformat.
#include <gtest/gtest.h>

#include <QImage>

#include <unistd.h>

#include <xcb/xcb.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <regex>

#include "support/AudioTestSupport.h"
#include "support/CaptureTestSupport.h"
#include "support/MediaProbe.h"
#include "support/RecordingCli.h"
#include "support/TestDesktop.h"

namespace fs = std::filesystem;
using recordingtest::CliPath;
using recordingtest::RunProgram;
using recordingtest::WriteOptionsFile;

namespace {

// The scene: the root window painted one known colour.
constexpr int kSceneR = 0x20, kSceneG = 0x80, kSceneB = 0xC0;

// ASSERT_TRUE leaves just this function when painting fails, so the caller runs on. SetUp calls it
// last, and GoogleTest skips the test body after a fatal failure in SetUp.
void PaintScene() { ASSERT_TRUE(recordingtest::PaintRootColour(kSceneR, kSceneG, kSceneB)); }

// The bytes lie blue, green, red, so index 2 is compared with kSceneR; the fourth byte is not
// looked at. With a tolerance of 12, red may be 20 to 44 round 0x20 (32).
bool NearScene(const uint8_t* bgra, int tolerance) {
    return std::abs(bgra[2] - kSceneR) <= tolerance && std::abs(bgra[1] - kSceneG) <= tolerance &&
           std::abs(bgra[0] - kSceneB) <= tolerance;
}

// A scene for regions that reach past the screen's edges: the root in the scene's
// colour with a block of its own colour in the top-left and the bottom-right
// corner, windows whose backgrounds repaint themselves.
class TEdgeScene {
public:
    // Each differs from the scene's colour, and from the other, by 192 in at least one channel,
    // far beyond the tolerance of 16 used on video, so one area can't pass for another.
    static constexpr uint32_t kTopLeft = 0xE02080, kBottomRight = 0xE0E020;
    // Smaller than the 320x240 of a region that stays on the screen, so a picture shows block,
    // scene and black together. For the bottom-right region the block fills picture columns 160 to
    // 319 and rows 120 to 239.
    static constexpr int kBlockWidth = 160, kBlockHeight = 120;

    // Adds the two corner windows to a root that the fixture has already painted. Without a
    // connection it returns early and leaves the sizes and window ids at 0, so a test must assert
    // ok() before it uses the scene.
    TEdgeScene() {
        if (!client.ok()) return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(client.connection())).data;
        width = screen->width_in_pixels;
        height = screen->height_in_pixels;
        topLeft = client.CreateWindow(0, 0, kBlockWidth, kBlockHeight, kTopLeft);
        bottomRight =
            client.CreateWindow(width - kBlockWidth, height - kBlockHeight, kBlockWidth, kBlockHeight, kBottomRight);
        client.WarpPointer(width / 2, height / 2);  // the cursor away from the corners
    }
    // The body runs before the members are destroyed, so the client's connection still exists when
    // the windows are taken down.
    ~TEdgeScene() {
        if (!client.ok()) return;
        client.Destroy(topLeft);
        client.Destroy(bottomRight);
    }
    bool ok() const { return client.ok(); }
    // 0xRRGGBB at a root point; black off the screen.
    uint32_t ColourAt(int x, int y) const {
        // This test has to come first: a point at x = -5 would also pass the `x < kBlockWidth`
        // test below and be taken for the top-left block.
        if (x < 0 || y < 0 || x >= width || y >= height) return 0;
        if (x < kBlockWidth && y < kBlockHeight) return kTopLeft;
        if (x >= width - kBlockWidth && y >= height - kBlockHeight) return kBottomRight;
        return (kSceneR << 16) | (kSceneG << 8) | kSceneB;
    }
    // Whether every point within `margin` of (x, y) has its colour: lossy pictures
    // blur the borders between colours.
    bool AwayFromBorders(int x, int y, int margin) const {
        // Four corners of the square round the point are enough, because the blocks are much
        // larger than the square and cannot slip between them. With a margin of 6, the point (158,
        // 50) lies in the top-left block, but its right-hand corners at x = 164 do not, so it is
        // left out.
        const uint32_t colour = ColourAt(x, y);
        for (int dy : {-margin, margin})
            for (int dx : {-margin, margin})
                if (ColourAt(x + dx, y + dy) != colour) return false;
        return true;
    }
    // Regions of kRegionWidth x kRegionHeight that reach past two edges each:
    // where they lie, and as --region wants them.
    static constexpr int kRegionWidth = 640, kRegionHeight = 480;
    // The tests unpack this by position as [what, x, y, region], so a change in the order of the
    // members must be made there too.
    struct TRegion {
        const char* what;
        // The region's top-left corner in root coordinates, possibly negative: picture pixel (fx,
        // fy) shows the root point (x + fx, y + fy).
        int x, y;
        std::string argument;
    };
    // Puts a quarter of each region, 320x240, on the screen, given a screen at least that large.
    // The argument is filled in afterwards from the numbers: on a 1920x1080 screen the first
    // region becomes "1600,840,640x480" and the second "-320,-240,640x480".
    std::vector<TRegion> RegionsPastTheEdges() const {
        std::vector<TRegion> regions{{"past the right and bottom edges", width - 320, height - 240, ""},
                                     {"past the top and left edges", -320, -240, ""}};
        for (TRegion& r : regions)
            r.argument = std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(kRegionWidth) + "x" +
                         std::to_string(kRegionHeight);
        return regions;
    }
    // The root's size in pixels. Both stay 0 without a connection, and ColourAt then answers black
    // for any point.
    int width = 0, height = 0;

private:
    capturetest::TTestClient client;
    uint32_t topLeft = 0, bottomRight = 0;
};

// The same comparison as NearScene for any 0xRRGGBB colour. The casts to int matter: a byte minus
// a uint32_t would be computed unsigned, and a small negative difference would turn into a huge
// one.
bool Near(uint32_t rgb, const uint8_t* bgra, int tolerance) {
    return std::abs(bgra[2] - int(rgb >> 16 & 0xFF)) <= tolerance &&
           std::abs(bgra[1] - int(rgb >> 8 & 0xFF)) <= tolerance && std::abs(bgra[0] - int(rgb & 0xFF)) <= tolerance;
}

// Gives each test a folder of its own with Options.ini at the top and out/ as the output folder
// the options name. Files asked for with --output mostly go to the top, outside out/. A failed
// test leaves its folder behind for inspection.
class CliRecord : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DESKTOP();
        folder = recordingtest::FreshTestFolder("vistrel-e2e-");
        fs::create_directories(folder / "out");
        PaintScene();
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(folder);
    }
    // Writes the file when called and returns its path for --options. The tests call it inside the
    // argument list, so the file exists before the program starts.
    std::string Options(const std::map<std::string, std::string>& keys = {}) {
        return WriteOptionsFile((folder / "Options.ini").string(), (folder / "out").string(), keys);
    }
    // Lists out/ alone, not the folder above it, so a file written to an --output path at the top
    // does not show here. The order of the entries is unspecified.
    std::vector<fs::path> Written() {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder / "out")) files.push_back(entry.path());
        return files;
    }
    fs::path folder;
};

}  // namespace

TEST_F(CliRecord, FiveSecondsOfRegionAndSoundToMp4) {
    const std::string output = (folder / "five.mp4").string();
    const auto run = RunProgram(CliPath(),
                                {"record", "--region", "100,100,321x241", "--seconds", "5", "--output", output,
                                 "--options", Options()},
                                {}, 60);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Wrote " + output), std::string::npos) << run.out;
    // The text stops before the last digit of the seconds, so progress at any second from 0 to 9
    // matches.
    EXPECT_NE(run.out.find("Recording[00:00:0"), std::string::npos) << "progress shown: " << run.out;

    const media::MediaInfo info = media::ProbeMedia(output);
    ASSERT_TRUE(info.Opened) << info.Error;
    EXPECT_NE(info.Format.find("mp4"), std::string::npos) << info.Format;
    const media::StreamInfo* video = info.Video();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Codec, "h264");
    // 321 x 241 is odd; 4:2:0 needs even sizes, which the encoder makes by one pixel.
    EXPECT_TRUE(video->Width == 320 || video->Width == 322) << video->Width;
    EXPECT_TRUE(video->Height == 240 || video->Height == 242) << video->Height;
    EXPECT_EQ(video->PixelFormat, "yuv420p");
    EXPECT_NEAR(video->Duration, 5.0, 0.6);
    // A clean stop leaves an ordinary MP4, its index in front, and nothing beside it.
    EXPECT_TRUE(media::IsOrdinaryMp4(output));
    // Counts the entries of the top folder without going into out/, so a temporary or index file
    // left beside the video would make it four.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3) << "Options.ini, out/, five.mp4 only";
    // A still screen gives a few frames half a second apart. From as few as five
    // seconds of them FFmpeg guesses the nearest standard rate, 29.97; from a
    // longer still file it reads the grid's own (CliStillScreen).
    EXPECT_NEAR(video->RealFrameRate, 29.95, 0.03);

    const media::StreamInfo* audio = info.Audio();
    // The fatal checks here guard what follows: the stream pointer is dereferenced, and the first
    // plane is read below.
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->Codec, "aac");
    EXPECT_EQ(audio->SampleRate, 44100);
    const media::AudioSamples sound = media::DecodeAudio(output);
    ASSERT_FALSE(sound.Planes.empty());
    // The tone is measured on the first channel. The 1000 Hz share below is the control: a measure
    // that answered high for any frequency, or a recording of plain noise, would not pass both.
    const double tone = recordingtest::ToneShare(sound.Planes[0], sound.SampleRate, 440);
    EXPECT_GT(tone, 0.5) << "the 440 Hz source";
    EXPECT_LT(recordingtest::ToneShare(sound.Planes[0], sound.SampleRate, 1000), 0.05);

    const auto frames = media::DecodeVideoFrames(output);
    ASSERT_FALSE(frames.empty());
    const media::BgraFrame& frame = frames.back();
    // The points are the centre and two near opposite corners, all inside the smaller of the
    // accepted sizes, 320x240. The tolerance of 12 leaves room for the colour conversion and the
    // lossy encoder.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{160, 120}, {10, 10}, {300, 220}})
        EXPECT_TRUE(NearScene(frame.At(x, y), 12))
            << "(" << x << "," << y << ") = " << int(frame.At(x, y)[2]) << "," << int(frame.At(x, y)[1]) << ","
            << int(frame.At(x, y)[0]);
}

TEST_F(CliRecord, TimestampChangesOnlyTheBottomRightCorner) {
    const std::string output = (folder / "stamp.mp4").string();
    const auto run = RunProgram(CliPath(),
                                {"record", "--region", "0,0,640x360", "--seconds", "2", "--output", output,
                                 "--options", Options({{"addtimestample", "1"}, {"allowAudio", "0"}})},
                                {}, 60);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto frames = media::DecodeVideoFrames(output);
    ASSERT_FALSE(frames.empty());
    const media::BgraFrame& frame = frames.back();
    ASSERT_EQ(frame.Width, 640);
    // Pixels that differ from the scene are sorted by place: the corner is the right half of the
    // lowest quarter, here x from 320 and y from 270. The tolerance of 40 keeps the encoder's blur
    // round the stamp from counting as a change.
    int inCorner = 0, elsewhere = 0;
    for (int y = 0; y < frame.Height; ++y)
        for (int x = 0; x < frame.Width; ++x) {
            if (NearScene(frame.At(x, y), 40)) continue;
            const bool corner = x >= frame.Width / 2 && y >= frame.Height * 3 / 4;
            (corner ? inCorner : elsewhere)++;
        }
    EXPECT_GT(inCorner, 100) << "the stamp shows";
    EXPECT_EQ(elsewhere, 0) << "nothing else changes";
}

TEST_F(CliRecord, PowerPointGivesMpeg4InAviNamedByTheClock) {
    const auto run = RunProgram(CliPath(),
                                {"record", "--region", "50,60,320x240", "--seconds", "2", "--options",
                                 Options({{"present", "powerpoint"}})},
                                {}, 60);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // No --output is given, so the program picks folder and name itself. regex_match needs the
    // whole name to fit: eight digits, an underscore, six digits, then "_rec.avi".
    const auto files = Written();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(\d{8}_\d{6}_rec\.avi)")))
        << files[0];
    const media::MediaInfo info = media::ProbeMedia(files[0].string());
    ASSERT_TRUE(info.Opened) << info.Error;
    EXPECT_EQ(info.Format, "avi");
    ASSERT_NE(info.Video(), nullptr);
    EXPECT_EQ(info.Video()->Codec, "mpeg4");
    EXPECT_EQ(info.Video()->Width, 320);
    ASSERT_NE(info.Audio(), nullptr);
    EXPECT_EQ(info.Audio()->Codec, "aac");
    // The screen stands still, and the file still has a frame in every slot of its rate.
    const double rate = info.Video()->AvgFrameRate;
    // A rate of 0 would make the grid check below pass for any frame, since each time multiplied
    // by 0 is a whole number.
    ASSERT_GT(rate, 0);
    const auto frames = media::DecodeVideoFrames(files[0].string());
    // For example, 2 s at 30 frames a second should decode to 60 frames, and 58 to 62 are
    // accepted.
    EXPECT_NEAR(static_cast<double>(frames.size()), info.Video()->Duration * rate, 2);
    int offGrid = 0;
    // Time multiplied by rate is the slot number and should be whole. At 30 a second a frame at
    // 0.1 s is slot 3, while one at 0.11 s gives 3.3 and counts as off the grid.
    for (const media::BgraFrame& f : frames)
        if (std::abs(f.Time * rate - std::round(f.Time * rate)) > 0.05) ++offGrid;
    EXPECT_EQ(offGrid, 0) << frames.size() << " frames at " << rate << " a second";
}

TEST_F(CliRecord, MissingSoundSourceIsFileOpenErrorAndNoFile) {
    // PULSE_SERVER points at a socket that does not exist, for this run alone, so the desktop's
    // own sound server is left untouched.
    const auto run = RunProgram(CliPath(),
                                {"record", "--region", "0,0,320x240", "--seconds", "2", "--options", Options()},
                                {{"PULSE_SERVER", "unix:/nonexistent/vistrel-no-sound"}}, 60);
    EXPECT_EQ(run.exitCode, 1);
    const auto at = run.err.find("File open error:");
    // Cuts out the one line that starts at the prefix. If no newline follows, the length comes out
    // too large and substr stops at the end of the text.
    ASSERT_NE(at, std::string::npos) << run.err;
    // The message itself names the cause, not only the device's log above it.
    const std::string message = run.err.substr(at, run.err.find('\n', at) - at);
    EXPECT_NE(message.find("No wave audio recording devices found."), std::string::npos) << message;
    // And says in plain words what to do.
    EXPECT_NE(run.err.find("There is no sound input to record from."), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\"Recod Sound\""), std::string::npos) << run.err;
    EXPECT_TRUE(Written().empty());
}

// The sound server dies during a recording: the recording ends as a failure that
// says so, and what was recorded plays.
TEST_F(CliRecord, LostSoundServerEndsTheRecordingAsAFailureThatSaysWhy) {
    // A server of the test's own, because it is killed below and the other tests still need the
    // shared one.
    audiotest::TPrivateSoundServer server({"module-sine-source source_name=tone frequency=440"});
    ASSERT_TRUE(server.Running()) << server.Error();
    const std::string output = (folder / "lost.mp4").string();
    // RunProgram returns when the program has ended, so it runs on another thread while this one
    // kills the server. The lambda holds references to server and output, which both outlive the
    // get() below.
    auto child = std::async(std::launch::async, [&] {
        return RunProgram(CliPath(),
                          {"record", "--region", "0,0,320x240", "--seconds", "12", "--output", output, "--options",
                           Options({{"audioquality", "Best Quality"}})},
                          {{"PULSE_SERVER", server.Address()}}, 60);
    });
    // The 4 s include the program's start, hence the lower bound of 2.5 s on the duration below.
    // The kill lands well inside the 12 s asked for, so the recording cannot have ended by itself.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    server.Kill();
    const auto run = child.get();
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_EQ(run.out.find("Wrote"), std::string::npos) << run.out;
    const auto at = run.err.find("Record Failed:");
    ASSERT_NE(at, std::string::npos) << run.err;
    const std::string message = run.err.substr(at, run.err.find('\n', at) - at);
    EXPECT_NE(message.find("sound"), std::string::npos) << message;
    const media::MediaInfo info = media::ProbeMedia(output);
    ASSERT_TRUE(info.Opened) << info.Error;
    ASSERT_NE(info.Video(), nullptr);
    EXPECT_GT(info.Video()->Duration, 2.5) << "what came before the loss plays";
}

// A recorder killed outright leaves an AVI (the PowerPoint preset) whose picture
// and sound decode and play in mpv, even without the index a clean stop writes. An AVI keeps its
// streams interleaved, so the picture waits in the muxer for the sound, which
// comes a block and the sound's settling behind: 5 s in, 2.5 s of each is on disk.
TEST_F(CliRecord, KilledAviRecordingStillDecodes) {
    const std::string output = (folder / "killed.avi").string();
    // The kill comes after 5000 ms, long before the 20 s are up, so the program gets no chance to
    // close the file.
    const auto run = RunProgram(CliPath(),
                                {"record", "--region", "0,0,320x240", "--seconds", "20", "--output", output,
                                 "--options", Options({{"present", "powerpoint"}})},
                                {}, 60, 5000, SIGKILL);
    EXPECT_EQ(run.exitCode, -1) << "the recorder was killed";
    const std::vector<media::BgraFrame> frames = media::DecodeVideoFrames(output);
    ASSERT_FALSE(frames.empty()) << "nothing of the picture decodes";
    // The length is taken from the decoded frames' own times, not from a duration in the
    // container, which a killed recorder had no chance to complete.
    EXPECT_GE(frames.back().Time - frames.front().Time, 2.5) << frames.size() << " frames";
    const media::AudioSamples sound = media::DecodeAudio(output);
    // Guards the division below, which turns samples per channel into seconds: 88200 samples at
    // 44100 Hz are the 2.0 s asked for.
    ASSERT_GT(sound.SampleRate, 0);
    EXPECT_GE(static_cast<double>(sound.Planes.at(0).size()) / sound.SampleRate, 2.0);
    const media::PlayerReport player = media::PlayInMpv(output);
    EXPECT_TRUE(player.Played) << player.Output;
}

// A stop signal (a kill by name, Ctrl+C, a closed terminal) finishes the file.
TEST_F(CliRecord, StopSignalsFinishTheFile) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        // The signal's number in the name gives each pass a file of its own, so a later pass can't
        // be judged by an earlier one's video.
        const std::string output = (folder / ("signal" + std::to_string(signal) + ".mp4")).string();
        // Without --seconds there is no set end: the signal sent after 3000 ms is what stops the
        // recording. The bounds of 1.5 and 3.5 s below allow for the time the program takes to
        // start.
        const auto run = RunProgram(CliPath(),
                                    {"record", "--region", "0,0,320x240", "--output", output, "--options",
                                     Options({{"allowAudio", "0"}})},
                                    {}, 60, 3000, signal);
        ASSERT_FALSE(run.timedOut);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(media::IsOrdinaryMp4(output));
        const media::MediaInfo info = media::ProbeMedia(output);
        ASSERT_TRUE(info.Opened) << info.Error;
        ASSERT_NE(info.Video(), nullptr);
        EXPECT_GT(info.Video()->Duration, 1.5);
        EXPECT_LT(info.Video()->Duration, 3.5);
    }
}

TEST_F(CliRecord, ScreenshotPngAndJpegOfTheRegion) {
    // PNG is lossless, so its colour must match exactly; JPEG may be off by up to 10 in each
    // channel.
    const struct {
        const char* name;
        int tolerance;
    } cases[] = {{"shot.png", 0}, {"shot.jpg", 10}};
    for (const auto& c : cases) {
        const std::string output = (folder / c.name).string();
        const auto run = RunProgram(CliPath(), {"screenshot", "--region", "10,20,200x100", "--output", output,
                                                "--options", Options()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        QImage image(QString::fromStdString(output));
        ASSERT_FALSE(image.isNull()) << c.name;
        EXPECT_EQ(image.size(), QSize(200, 100)) << c.name;
        const QRgb centre = image.pixel(100, 50);
        EXPECT_NEAR(qRed(centre), kSceneR, c.tolerance) << c.name;
        EXPECT_NEAR(qGreen(centre), kSceneG, c.tolerance) << c.name;
        EXPECT_NEAR(qBlue(centre), kSceneB, c.tolerance) << c.name;
    }
}

// The device keeps the region's size: the part on the screen 1:1 at its place,
// black round it, never the visible part stretched over the frame.
TEST_F(CliRecord, RegionPastTheScreensEdgesIsRecordedUnscaledWithBlackOffTheScreen) {
    TEdgeScene scene;
    ASSERT_TRUE(scene.ok());
    for (const auto& [what, x, y, region] : scene.RegionsPastTheEdges()) {
        SCOPED_TRACE(what);
        const std::string output = (folder / "edge.mp4").string();
        const auto run = RunProgram(CliPath(),
                                    {"record", "--region", region, "--seconds", "2", "--output", output, "--options",
                                     Options({{"allowAudio", "0"}})},
                                    {}, 60);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto frames = media::DecodeVideoFrames(output);
        ASSERT_FALSE(frames.empty());
        const media::BgraFrame& frame = frames.back();
        // A frame of another size would make the pixel positions below meaningless, so the test
        // stops here.
        ASSERT_EQ(frame.Width, TEdgeScene::kRegionWidth);
        ASSERT_EQ(frame.Height, TEdgeScene::kRegionHeight);
        int checked = 0, wrong = 0;
        // Takes a point every 8 pixels, starting at 4: 80 across and 60 down make 4800. Points
        // within 6 pixels of a colour border drop out, and the check for more than 4000 proves
        // that the comparison really ran.
        for (int fy = 4; fy < frame.Height; fy += 8)
            for (int fx = 4; fx < frame.Width; fx += 8) {
                if (!scene.AwayFromBorders(x + fx, y + fy, 6)) continue;
                ++checked;
                if (!Near(scene.ColourAt(x + fx, y + fy), frame.At(fx, fy), 16)) {
                    // Details are printed for the first five wrong points; the total is reported
                    // after the loop.
                    if (wrong++ < 5)
                        ADD_FAILURE() << "(" << fx << "," << fy << ") = " << int(frame.At(fx, fy)[2]) << ","
                                      << int(frame.At(fx, fy)[1]) << "," << int(frame.At(fx, fy)[0]) << ", not "
                                      << std::hex << scene.ColourAt(x + fx, y + fy);
                }
            }
        EXPECT_GT(checked, 4000);
        EXPECT_EQ(wrong, 0) << "of " << checked;
        // Both regions use the same name, so without this the second pass could find the first
        // one's video.
        fs::remove(output);
    }
}

TEST_F(CliRecord, ScreenshotPastTheScreensEdgesHasTheRegionsSize) {
    TEdgeScene scene;
    ASSERT_TRUE(scene.ok());
    for (const auto& [what, x, y, region] : scene.RegionsPastTheEdges()) {
        SCOPED_TRACE(what);
        const std::string output = (folder / "edge.png").string();
        const auto run =
            RunProgram(CliPath(), {"screenshot", "--region", region, "--output", output, "--options", Options()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const QImage image(QString::fromStdString(output));
        ASSERT_EQ(image.size(), QSize(TEdgeScene::kRegionWidth, TEdgeScene::kRegionHeight));
        int wrong = 0;
        // A PNG has no blur, so all 307200 pixels are compared, borders included. The mask drops
        // the alpha byte of the QRgb, as ColourAt has none.
        for (int fy = 0; fy < image.height(); ++fy)
            for (int fx = 0; fx < image.width(); ++fx)
                wrong += (image.pixel(fx, fy) & 0xFFFFFF) != scene.ColourAt(x + fx, y + fy);
        EXPECT_EQ(wrong, 0);
        fs::remove(output);  // the next region's picture would take the next free name
    }
    // Nothing of it on the screen: nothing to take, and it is said plainly.
    const auto run = RunProgram(CliPath(), {"screenshot", "--region", std::to_string(scene.width) + ",0,200x100",
                                            "--output", (folder / "none.png").string(), "--options", Options()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("vistrel-cli: the region " + std::to_string(scene.width) +
                           ",0,200x100 lies outside the screen"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(folder / "none.png"));
}

// A plain TEST, as no scene or folder is needed here. Wrong usage must give exit code 2, the
// reason and the usage text on stderr, while --help counts as success and prints to stdout.
TEST(CliArguments, BadArgumentsAreRefusedClearly) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{}, "no command"},
        {{"film"}, "unknown command"},
        {{"record", "--region", "1,2,3"}, "--region wants X,Y,WxH"},
        {{"record", "--region", "1,2,0x10"}, "--region wants"},
        {{"record", "--region", "a,b,cxd"}, "--region wants"},
        {{"record", "--region"}, "--region needs a value"},
        {{"record", "--seconds", "-3"}, "--seconds wants a positive number"},
        {{"record", "--seconds", "ten"}, "--seconds wants"},
        {{"record", "--region", "0,0,10x10", "--fullscreen"}, "exclude each other"},
        {{"record", "--options", "/nonexistent/Options.ini"}, "does not exist"},
        {{"screenshot", "--seconds", "3"}, "unknown option"},
        {{"record", "--frobnicate"}, "unknown option"},
    };
    for (const auto& c : cases) {
        const auto run = RunProgram(CliPath(), c.args);
        std::string line;
        // The arguments joined together label a failure, since the loop has no SCOPED_TRACE.
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(run.exitCode, 2) << line;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << line << ": " << run.err;
        EXPECT_NE(run.err.find("Usage:"), std::string::npos) << line;
    }
    const auto help = RunProgram(CliPath(), {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("vistrel-cli record"), std::string::npos);
}

TEST_F(CliRecord, BadInputIsRefusedPlainlyAndWritesNothing) {
    // A folder nobody but its owner may write to; a superuser ignores that, so the
    // rows that need it run the program as the unprivileged user "nobody" then.
    const fs::path readOnly = folder / "read-only";
    fs::create_directories(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(folder / "options-folder");
    // The other user must be able to pass through this folder and, below, read Options.ini.
    // Otherwise those runs would fail for that reason and never reach the read-only folder.
    fs::permissions(folder, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
    const std::string options = Options({{"allowAudio", "0"}});
    fs::permissions(options, fs::perms::others_read, fs::perm_options::add);
    const std::string output = (folder / "out" / "bad.mp4").string();

    // The rows add to or override the default arguments built in the loop. Exit code 2 stands for
    // input refused up front, 1 for a recording that failed: 1e-9 s is a positive number and so
    // gets past the argument check, but it ends before a first frame.
    const struct {
        std::vector<std::string> args;
        bool needsUnprivileged;
        std::string says;
        int exitCode;
    } cases[] = {
        {{"--region", "0,0,2147483647x2147483647"}, false,
         "vistrel-cli: the region 2147483647x2147483647 at 0,0 is larger than the screen, which is ", 2},
        {{"--region", "0,0,99999x99999"}, false,
         "vistrel-cli: the region 99999x99999 at 0,0 is larger than the screen, which is ", 2},
        {{"--region", "2147483647,0,10x10"}, false, "reaches beyond the coordinates a screen can have", 2},
        {{"--region", "0,0,320x240", "--seconds", "1e-9"}, false,
         "vistrel-cli: Record Failed:the recording ended before its first video frame", 1},
        {{"--region", "0,0,320x240", "--options", (folder / "options-folder").string()}, false,
         "is a folder, not a file", 2},
        {{"--region", "0,0,320x240", "--output", (folder / "no-such-folder" / "x.mp4").string()}, false,
         "Create output file failed:the folder \"" + (folder / "no-such-folder").string() + "\" does not exist", 1},
        {{"--region", "0,0,320x240", "--output", (readOnly / "x.mp4").string()}, true,
         "Create output file failed:the output folder \"" + readOnly.string() + "\" is read-only", 1},
        {{"--region", "0,0,320x240", "--output", (readOnly / "sub" / "x.mp4").string()}, true,
         "does not exist and cannot be made: \"" + readOnly.string() + "\" is read-only", 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"record", "--seconds", "2", "--output", output, "--options", options};
        args.insert(args.end(), c.args.begin(), c.args.end());  // a later option wins
        std::string program = CliPath();
        if (c.needsUnprivileged && geteuid() == 0) {
            // The program's path goes into the arguments, after setpriv's own options, before
            // `program` is overwritten on the next line. The order matters: swapped, setpriv would
            // be told to start itself.
            args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program});
            program = "/usr/bin/setpriv";
        }
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        const auto run = RunProgram(program, args, {}, 60);
        EXPECT_EQ(run.exitCode, c.exitCode) << line << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << line << ": " << run.err;
        EXPECT_EQ(run.out.find("Wrote"), std::string::npos) << line << ": " << run.out;
        // Covers both places: a file under a name the program chose in out/, and the default
        // output path. The row's own --output, where it has one, is not looked at.
        EXPECT_TRUE(Written().empty()) << line;
        EXPECT_FALSE(fs::exists(output)) << line;
    }
    // Gives the owner write permission again, without which anyone but root is refused when
    // deleting entries inside the folder.
    fs::permissions(readOnly, fs::perms::owner_all);
}
