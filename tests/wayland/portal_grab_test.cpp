// The screen grab on a Wayland desktop, against the real portal and PipeWire of
// the Wayland test desktop: a native window (red, the whole output) and an X11
// window under Xwayland (green) in one picture, a still screen reported unchanged
// until the X window repaints, the restore token coming back the same when the
// session starts again, a stream of GPU buffers only refused, and the X11 grab
// (VISTREL_CAPTURE=x11), which under Xwayland run by another user cannot use
// shared memory and takes its pictures by GetImage.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Platform.h"
#include "platform/ScreenCastPermission.h"
#include "platform/X11ScreenGrab.h"
#include "support/MediaProbe.h"
#include "support/RecordingCli.h"
#include "support/WaylandClients.h"
#include "support/WaylandDesktop.h"
#include "support/WaylandScene.h"

namespace {

using waylandtest::TArea;
using waylandtest::TSeamScene;

constexpr int kTolerance = 8;
constexpr auto kChangeTimeout = std::chrono::seconds(5);
constexpr const char* kRestoredLine = "restoring session from data";

base::TRect AsRect(const TArea& area) { return base::TRect{area.x, area.y, area.width, area.height}; }

// The image's pixels as a decoded frame is, for the scene's checks.
media::BgraFrame AsFrame(const platform::IScreenImage& image) {
    media::BgraFrame frame;
    frame.Width = image.Width();
    frame.Height = image.Height();
    frame.Bits.resize(static_cast<size_t>(frame.Width) * frame.Height * 4);
    for (int y = 0; y < frame.Height; ++y)
        std::memcpy(frame.Bits.data() + static_cast<size_t>(y) * frame.Width * 4,
                    image.Pixels() + static_cast<size_t>(y) * image.Stride(), static_cast<size_t>(frame.Width) * 4);
    return frame;
}

// One grab of `area` through `grab`.
::testing::AssertionResult GrabArea(platform::IScreenGrab& grab, const TArea& area, media::BgraFrame* frame) {
    std::string error;
    const std::unique_ptr<platform::IScreenImage> image = grab.MakeImage(area.width, area.height, 0, &error);
    if (!image) return ::testing::AssertionFailure() << "MakeImage: " << error;
    if (!image->GrabScreen(area.x, area.y))
        return ::testing::AssertionFailure() << "GrabScreen: " << image->LastError();
    *frame = AsFrame(*image);
    return ::testing::AssertionSuccess();
}

// Grabs `area` until its pixel (x, y) shows `rgb`: the stream's next picture
// comes a frame after the X server painted.
::testing::AssertionResult WaitForColour(platform::IScreenGrab& grab, const TArea& area, int x, int y, uint32_t rgb) {
    const auto deadline = std::chrono::steady_clock::now() + kChangeTimeout;
    media::BgraFrame frame;
    do {
        const ::testing::AssertionResult grabbed = GrabArea(grab, area, &frame);
        if (!grabbed) return grabbed;
        if (waylandtest::NearColour(rgb, frame.At(x, y), kTolerance)) return ::testing::AssertionSuccess();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return ::testing::AssertionFailure() << "pixel " << x << "," << y << " stayed "
                                         << waylandtest::DescribePixel(frame.At(x, y));
}

// Asks RegionChanged until it answers true.
bool ReportedWithin(platform::IScreenGrab& grab, const base::TRect& region) {
    const auto deadline = std::chrono::steady_clock::now() + kChangeTimeout;
    do {
        if (grab.RegionChanged(region)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Xwayland's screen, as the X server itself tells it: the scene and the portal
// grab's coordinates follow it (the output's size / its scale).
::testing::AssertionResult XScreenSize(int* width, int* height) {
    platform::TX11ScreenGrab x11;
    if (!x11.Open(nullptr)) return ::testing::AssertionFailure() << "the X display: " << x11.LastError();
    *width = x11.ScreenWidth();
    *height = x11.ScreenHeight();
    return ::testing::AssertionSuccess();
}

// Inside the X window, away from its edges (it is at least 200x150, on an output scaled by 2).
TArea InsideXWindow(const TSeamScene& scene) {
    const TArea& window = scene.XWindowArea();
    return TArea{window.x + 50, window.y + 50, 100, 80};
}

int CountRestoredSessions() {
    std::ifstream log(testdesktop::WaylandWork() + "/portal-wlr.log");
    std::string line;
    int count = 0;
    while (std::getline(log, line))
        if (line.find(kRestoredLine) != std::string::npos) ++count;
    return count;
}

std::unique_ptr<platform::IScreenGrab> MakeGrab(bool pointerInPicture, std::string* error) {
    platform::TScreenGrabOptions options;
    options.pointer_in_picture = pointerInPicture;
    return platform::MakeScreenGrab(nullptr, error, options);
}

class PortalGrab : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_WAYLAND();
        ASSERT_TRUE(scene_.Show());
    }
    // Each test starts its own session, as a program does after the last one.
    void TearDown() override { platform::ShutdownScreenCast(); }

    TSeamScene scene_;
};

TEST_F(PortalGrab, TheRegionShowsTheNativeWindowAndTheXWindowAtTheirPlaces) {
    ASSERT_EQ(platform::SessionDisplayBackend().capture, platform::EScreenCapture::Portal)
        << platform::DescribeScreenCapture();
    std::string error;
    const std::unique_ptr<platform::IScreenGrab> grab = MakeGrab(false, &error);
    ASSERT_TRUE(grab) << error;
    // In X coordinates, as every region the programs are given.
    int xWidth = 0, xHeight = 0;
    ASSERT_TRUE(XScreenSize(&xWidth, &xHeight));
    EXPECT_EQ(grab->ScreenWidth(), xWidth);
    EXPECT_EQ(grab->ScreenHeight(), xHeight);
    EXPECT_EQ(grab->BitsPerPixel(), 32);

    // No waiting: the grab's first picture is already the screen, not black.
    media::BgraFrame frame;
    ASSERT_TRUE(GrabArea(*grab, scene_.Region(), &frame));
    EXPECT_TRUE(scene_.ShowsTheSeam(frame, 2, kTolerance));

    // Half of this region lies right of the output, the other over the native window
    // (right of the X window): that half red, this one black.
    const TArea edge{xWidth - 100, 100, 200, 50};
    ASSERT_GE(edge.x, scene_.XWindowArea().x + scene_.XWindowArea().width);
    ASSERT_TRUE(GrabArea(*grab, edge, &frame));
    EXPECT_TRUE(waylandtest::NearColour(TSeamScene::kNativeColour, frame.At(50, 25), kTolerance))
        << waylandtest::DescribePixel(frame.At(50, 25));
    EXPECT_TRUE(waylandtest::NearColour(0x000000, frame.At(150, 25), 0))
        << waylandtest::DescribePixel(frame.At(150, 25));

    // The pointer is the desktop's to draw: nothing for the device to add.
    platform::TCursorImage cursor;
    ASSERT_TRUE(grab->GetCursorImage(&cursor));
    EXPECT_EQ(cursor.width * cursor.height, 0);
    EXPECT_FALSE(grab->DisplayLost()) << grab->LostText();
    // This desktop's portal has no GlobalShortcuts interface.
    EXPECT_FALSE(platform::GlobalShortcutsOffered());
}

TEST_F(PortalGrab, AStillScreenIsUnchangedUntilTheXWindowRepaints) {
    std::string error;
    const std::unique_ptr<platform::IScreenGrab> grab = MakeGrab(false, &error);
    ASSERT_TRUE(grab) << error;
    ASSERT_TRUE(grab->WatchChanges());
    const TArea& area = scene_.Region();
    const base::TRect region = AsRect(area);
    // The first looks report what came before, and the stream's first pictures
    // (the start's own, the kick's) may each come damaged all over.
    const auto settle = std::chrono::steady_clock::now() + kChangeTimeout;
    while (grab->RegionChanged(region) && std::chrono::steady_clock::now() < settle)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int look = 0; look < 3; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(grab->RegionChanged(region)) << "a still screen reported a change, look " << look;
    }

    // In the region, halfway between the seam and its right edge: on the X window.
    const int seam = scene_.XWindowArea().x - area.x;
    const int insideX = seam + (area.width - seam) / 2, insideY = area.height / 2;
    ASSERT_EQ(scene_.ColourAt(insideX), TSeamScene::kXColour);
    scene_.XWindow().Repaint(0x0000FF);
    EXPECT_TRUE(ReportedWithin(*grab, region)) << "the X window's repaint was not reported";
    EXPECT_TRUE(WaitForColour(*grab, area, insideX, insideY, 0x0000FF));

    // A change elsewhere leaves a region over the native window unchanged.
    scene_.XWindow().Repaint(0xFFFF00);
    ASSERT_TRUE(WaitForColour(*grab, area, insideX, insideY, 0xFFFF00));
    EXPECT_FALSE(grab->RegionChanged(base::TRect{100, 100, 300, 200}))
        << "a region away from the X window reported its repaint";
}

bool IsUuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (text[i] == '-')) return false;
        if (!dash && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

TEST_F(PortalGrab, TheRestoreTokenComesBackTheSameWhenTheSessionStartsAgain) {
    platform::SetScreenCastRestoreToken("");
    std::string error;
    std::unique_ptr<platform::IScreenGrab> grab = MakeGrab(false, &error);
    ASSERT_TRUE(grab) << error;
    const std::string token = platform::ScreenCastRestoreToken();
    ASSERT_TRUE(IsUuid(token)) << "'" << token << "'";
    const int restoredBefore = CountRestoredSessions();

    // A second grab on the running session: nothing asked again.
    std::unique_ptr<platform::IScreenGrab> second = MakeGrab(false, &error);
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(CountRestoredSessions(), restoredBefore);
    second.reset();

    // The pointer drawn the other way needs a session of its own, restored from
    // the token; the grab made before goes on, on the new stream.
    second = MakeGrab(true, &error);
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(platform::ScreenCastRestoreToken(), token);
    EXPECT_EQ(CountRestoredSessions(), restoredBefore + 1);
    media::BgraFrame frame;
    ASSERT_TRUE(GrabArea(*grab, scene_.Region(), &frame));
    EXPECT_TRUE(scene_.ShowsTheSeam(frame, 2, kTolerance));
    second.reset();
    grab.reset();

    // A program's next run: the session ended, the token starts the next one.
    platform::ShutdownScreenCast();
    EXPECT_EQ(platform::CountScreenGrabResources().connections, 0);
    grab = MakeGrab(false, &error);
    ASSERT_TRUE(grab) << error;
    EXPECT_EQ(platform::ScreenCastRestoreToken(), token);
    EXPECT_EQ(CountRestoredSessions(), restoredBefore + 2);
    ASSERT_TRUE(GrabArea(*grab, scene_.Region(), &frame));
    EXPECT_TRUE(scene_.ShowsTheSeam(frame, 2, kTolerance));

    grab.reset();
    platform::ShutdownScreenCast();
    const platform::TScreenGrabResources left = platform::CountScreenGrabResources();
    EXPECT_EQ(left.connections, 0);
    EXPECT_EQ(left.images, 0);
}

TEST_F(PortalGrab, AStreamOfGpuBuffersOnlyIsRefused) {
    waylandtest::TClient source(waylandtest::kDmabufSource, {});
    std::string line;
    ASSERT_TRUE(source.WaitForLine("node ", &line)) << source.Output();
    const std::string node = line.substr(std::strlen("node "));
    ASSERT_EQ(setenv("VISTREL_TEST_PIPEWIRE_NODE", node.c_str(), 1), 0);
    std::string error;
    const std::unique_ptr<platform::IScreenGrab> grab = MakeGrab(false, &error);
    unsetenv("VISTREL_TEST_PIPEWIRE_NODE");
    EXPECT_FALSE(grab);
    EXPECT_EQ(error,
              "the screen-sharing stream offers only GPU (DMA-BUF) buffers, which Vistrel Desk cannot read");
    EXPECT_EQ(platform::CountScreenGrabResources().connections, 0);
}

TEST_F(PortalGrab, TheX11GrabTakesXwaylandsPicturesWithoutSharedMemory) {
    const TArea inside = InsideXWindow(scene_);
    platform::TX11ScreenGrab x11;
    ASSERT_TRUE(x11.Open(nullptr)) << x11.LastError();
    std::string error;
    const std::unique_ptr<platform::IScreenImage> image =
        x11.MakeImage(inside.width, inside.height, 0, &error);
    ASSERT_TRUE(image) << error;
    // Xwayland runs as sway's user and may not attach our segment.
    EXPECT_FALSE(image->FilledInPlace());
    ASSERT_TRUE(image->GrabScreen(inside.x, inside.y)) << image->LastError();
    const media::BgraFrame frame = AsFrame(*image);
    EXPECT_TRUE(waylandtest::NearColour(TSeamScene::kXColour, frame.At(10, 10), 0))
        << waylandtest::DescribePixel(frame.At(10, 10));
    EXPECT_TRUE(waylandtest::NearColour(TSeamScene::kXColour, frame.At(90, 70), 0))
        << waylandtest::DescribePixel(frame.At(90, 70));
}

// What vistrel-cli screenshot does with VISTREL_CAPTURE: the X11 grab on this
// desktop, and a word it does not know.
TEST_F(PortalGrab, TheCaptureOverrideReachesTheProgram) {
    const std::filesystem::path folder = recordingtest::FreshTestFolder("portal_grab");
    const std::string png = (folder / "shot.png").string();
    const std::string options = recordingtest::WriteOptionsFile((folder / "Options.ini").string(), folder.string());
    const TArea inside = InsideXWindow(scene_);
    const std::vector<std::string> args{"screenshot", "--region", inside.RegionArgument(), "--output", png,
                                        "--options", options};

    const recordingtest::TRunResult x11 =
        recordingtest::RunProgram(recordingtest::CliPath(), args, {{"VISTREL_CAPTURE", "x11"}});
    ASSERT_EQ(x11.exitCode, 0) << x11.out << x11.err;
    EXPECT_EQ(x11.err.find("ShmAttach"), std::string::npos) << x11.err;
    const std::vector<media::BgraFrame> frames = media::DecodeVideoFrames(png, 1);
    ASSERT_EQ(frames.size(), 1u) << png;
    ASSERT_EQ(frames[0].Width, inside.width);
    ASSERT_EQ(frames[0].Height, inside.height);
    EXPECT_TRUE(waylandtest::NearColour(TSeamScene::kXColour, frames[0].At(50, 40), 0))
        << waylandtest::DescribePixel(frames[0].At(50, 40));

    std::filesystem::remove(png);
    const recordingtest::TRunResult bad =
        recordingtest::RunProgram(recordingtest::CliPath(), args, {{"VISTREL_CAPTURE", "wayland"}});
    EXPECT_NE(bad.exitCode, 0);
    EXPECT_NE((bad.out + bad.err).find("VISTREL_CAPTURE must be x11 or portal, not 'wayland'"), std::string::npos)
        << bad.out << bad.err;
    EXPECT_FALSE(std::filesystem::exists(png));
}

}  // namespace
