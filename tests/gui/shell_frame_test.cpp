// The real program on the test desktop's X server (no window manager): the frame's
// place and shape, clicks through its hole, the size menu, screenshots by hotkey,
// and Escape.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <string>
#include <thread>

#include "support/GuiTestSupport.h"
#include "support/TestDesktop.h"

using namespace guitest;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kRingRgb = 0x3F7FA0;
constexpr uint32_t kRootRgb = 0x123456;

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DISPLAY();
        display.SetRootColor(kRootRgb);
    }
    void Start(const std::string& imgFormat = "PNG") {
        home = std::make_unique<TTempHome>(imgFormat);
        program = std::make_unique<TProgram>(*home);
        frameWindow = WaitForMainWindow(display, program->Pid(), 15s);
        ASSERT_NE(frameWindow, 0u) << program->Output();
        frame = display.Geometry(frameWindow);
        std::this_thread::sleep_for(300ms);  // first paint
    }
    std::string Xdo(const std::string& args) {
        std::string out;
        guitest::RunCommand("xdotool " + args + " 2>&1", &out);
        return out;
    }
    void ClickAt(int x, int y) { Xdo("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1"); }
    TRectI Region() const { return TRectI{frame.x + 5, frame.y + 25, frame.width - 10, frame.height - 30}; }

    TDisplay display;
    std::unique_ptr<TTempHome> home;
    std::unique_ptr<TProgram> program;
    uint32_t frameWindow = 0;
    TRectI frame;
};

TEST_F(FrameTest, MappedCentredWithRingColourAndAHole) {
    Start();
    EXPECT_EQ(frame.width, 702);
    EXPECT_EQ(frame.height, 407);
    EXPECT_EQ(frame.x, (display.Width() - 702) / 2);
    EXPECT_EQ(frame.y, (display.Height() - 407) / 2);

    const int L = frame.x, T = frame.y, W = frame.width, H = frame.height;
    struct Probe {
        int x, y;
        uint32_t rgb;
        const char* what;
    } probes[] = {
        {L + 2, T + 200, kRingRgb, "left band"},
        {L + W - 3, T + 200, kRingRgb, "right band"},
        {L + 350, T + H - 3, kRingRgb, "bottom band"},
        {L + 350, T + 22, kRingRgb, "band below the header"},
        {L + 350, T + 200, kRootRgb, "middle of the hole"},
        {L + 5, T + 25, kRootRgb, "hole's top-left pixel"},
        {L + W - 6, T + H - 6, kRootRgb, "hole's bottom-right pixel"},
    };
    for (const Probe& p : probes) EXPECT_EQ(display.Pixel(p.x, p.y), p.rgb) << p.what;
    // The header is drawn, neither hole nor ring.
    const uint32_t header = display.Pixel(L + 200, T + 10);
    EXPECT_NE(header, kRootRgb);
    EXPECT_NE(header, kRingRgb);
}

TEST_F(FrameTest, ClickInTheHoleReachesTheWindowBelow) {
    const int L = (display.Width() - 702) / 2, T = (display.Height() - 407) / 2;
    const uint32_t below = display.CreatePatternWindow(TRectI{L - 50, T - 50, 802, 507});
    Start();
    display.TakeButtonPresses(below);
    ClickAt(frame.x + 350, frame.y + 200);
    EXPECT_TRUE(WaitUntil([&] { return display.TakeButtonPresses(below) > 0; }, 3s));
    // A click on the ring belongs to the frame.
    ClickAt(frame.x + 2, frame.y + 200);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(display.TakeButtonPresses(below), 0);
    display.Destroy(below);
}

TEST_F(FrameTest, PresetFromTheSizeMenuSetsTheWindowSize) {
    Start();
    const size_t before = display.MappedWindowsOf(program->Pid()).size();
    ClickAt(frame.x + 58 + 10, frame.y + 9);  // lbResolution
    ASSERT_TRUE(WaitUntil([&] { return display.MappedWindowsOf(program->Pid()).size() > before; }, 3s))
        << "the size menu did not open";
    // Full screen, 320 x 240, 400 x 300, 480 x 360, 640 x 360, 640 x 480.
    Xdo("key Down Down Down Down Down Down Return");
    EXPECT_TRUE(WaitUntil(
        [&] {
            const TRectI g = display.Geometry(frameWindow);
            return g.width == 650 && g.height == 510;
        },
        3s));
    const TRectI g = display.Geometry(frameWindow);
    EXPECT_EQ(g.x, frame.x);
    EXPECT_EQ(g.y, frame.y);
    // The new hole is exactly 640 x 480.
    EXPECT_EQ(display.Pixel(g.x + 5, g.y + 25), kRootRgb);
    EXPECT_EQ(display.Pixel(g.x + 4, g.y + 25), kRingRgb);
    EXPECT_EQ(display.Pixel(g.x + 5 + 639, g.y + 25 + 479), kRootRgb);
    EXPECT_EQ(display.Pixel(g.x + 5 + 640, g.y + 25 + 479), kRingRgb);
    EXPECT_EQ(display.Pixel(g.x + 5 + 639, g.y + 25 + 480), kRingRgb);
}

TEST_F(FrameTest, CtrlF7WhileAnotherWindowHasTheFocusSavesTheRegion) {
    const int L = (display.Width() - 702) / 2, T = (display.Height() - 407) / 2;
    const uint32_t below = display.CreatePatternWindow(TRectI{L - 50, T - 50, 802, 507});
    Start();
    display.Focus(below);

    // Ctrl+Shift+F7 is not the hotkey.
    Xdo("key ctrl+shift+F7");
    std::this_thread::sleep_for(800ms);
    EXPECT_TRUE(home->Images().empty());

    Xdo("key ctrl+F7");
    ASSERT_TRUE(WaitUntil([&] { return !home->Images().empty(); }, 5s)) << program->Output();
    const std::string name = home->Images().front();
    EXPECT_EQ(name.size(), std::string("20240305_140709.png").size()) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".png");
    std::this_thread::sleep_for(300ms);  // let the writer finish the file
    int w = 0, h = 0;
    std::vector<uint32_t> saved;
    ASSERT_TRUE(LoadImage(home->ImagesFolder() + "/" + name, &w, &h, &saved));
    const TRectI region = Region();
    ASSERT_EQ(w, region.width);
    ASSERT_EQ(h, region.height);
    const std::vector<uint32_t> screen = display.Pixels(region);
    ASSERT_EQ(screen.size(), saved.size());
    size_t differing = 0;
    for (size_t i = 0; i < saved.size(); ++i) differing += saved[i] != screen[i];
    EXPECT_EQ(differing, 0u);
    // And what is on screen there is the pattern window, not the frame.
    EXPECT_EQ(screen[0], TDisplay::PatternColor(region.x - (L - 50), region.y - (T - 50)));
    display.Destroy(below);
}

TEST_F(FrameTest, HotkeyWorksWithNumLockOn) {
    Start();
    Xdo("key Num_Lock");
    // The lock must really be on, or this test proves nothing.
    xcb_query_pointer_reply_t* p =
        xcb_query_pointer_reply(display.Conn(), xcb_query_pointer(display.Conn(), display.Root()), nullptr);
    const bool numLock = p && (p->mask & XCB_MOD_MASK_2);
    free(p);
    Xdo("key ctrl+F7");
    const bool saved = WaitUntil([&] { return !home->Images().empty(); }, 5s);
    Xdo("key Num_Lock");
    ASSERT_TRUE(numLock) << "NumLock did not turn on";
    EXPECT_TRUE(saved);
}

TEST_F(FrameTest, FullScreenPictureIsTheWholeScreenWithoutTheBar) {
    Start("JPG");
    ClickAt(frame.x + 30 + 10, frame.y + 9);  // btnFullScreen
    ASSERT_TRUE(WaitUntil(
        [&] {
            const TRectI g = display.Geometry(frameWindow);
            return g.width == 600 && g.height == 20;
        },
        3s));
    Xdo("key ctrl+F7");
    ASSERT_TRUE(WaitUntil([&] { return !home->Images().empty(); }, 5s)) << program->Output();
    const std::string name = home->Images().front();
    EXPECT_EQ(name.substr(name.size() - 4), ".jpg");
    std::this_thread::sleep_for(300ms);
    int w = 0, h = 0;
    std::vector<uint32_t> saved;
    ASSERT_TRUE(LoadImage(home->ImagesFolder() + "/" + name, &w, &h, &saved));
    EXPECT_EQ(w, display.Width());
    EXPECT_EQ(h, display.Height());
    // Where the bar sits the picture shows the root's colour (JPEG: nearly).
    const uint32_t p = saved[static_cast<size_t>(frame.y + 10) * w + frame.x + 300];
    auto near = [](uint32_t a, uint32_t b) {
        for (int s = 0; s < 24; s += 8)
            if (std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF)) > 12) return false;
        return true;
    };
    EXPECT_TRUE(near(p, kRootRgb)) << std::hex << p;
    // The bar is back afterwards.
    EXPECT_TRUE(WaitUntil([&] { return display.IsViewable(frameWindow); }, 3s));
}

// The GUI takes its pictures the way vistrel-cli does: the region's size, black
// where the region reaches past the screen.
TEST_F(FrameTest, PictureOfARegionPastTheScreensCornerHasTheRegionsSize) {
    const uint32_t below = display.CreatePatternWindow(
        TRectI{display.Width() - 400, display.Height() - 200, 400, 200});
    Start();
    // Dragged by the header until the region sticks out past the bottom-right corner.
    const int dx = display.Width() - 300 - frame.x, dy = display.Height() - 120 - frame.y - 25;
    Xdo("mousemove --sync " + std::to_string(frame.x + 200) + " " + std::to_string(frame.y + 10) +
        " mousedown 1 sleep 0.2 mousemove --sync " + std::to_string(frame.x + 200 + dx / 2) + " " +
        std::to_string(frame.y + 10 + dy / 2) + " sleep 0.2 mousemove --sync " + std::to_string(frame.x + 200 + dx) +
        " " + std::to_string(frame.y + 10 + dy) + " sleep 0.2 mouseup 1");
    ASSERT_TRUE(WaitUntil([&] { return display.Geometry(frameWindow).x == frame.x + dx; }, 3s));
    frame = display.Geometry(frameWindow);
    const TRectI region = Region();
    const TRectI visible{region.x, region.y, display.Width() - region.x, display.Height() - region.y};
    ASSERT_GT(visible.width, 0);
    ASSERT_LT(visible.width, region.width);
    ASSERT_LT(visible.height, region.height);

    Xdo("key ctrl+F7");
    ASSERT_TRUE(WaitUntil([&] { return !home->Images().empty(); }, 5s)) << program->Output();
    std::this_thread::sleep_for(300ms);  // let the writer finish the file
    int w = 0, h = 0;
    std::vector<uint32_t> saved;
    ASSERT_TRUE(LoadImage(home->ImagesFolder() + "/" + home->Images().front(), &w, &h, &saved));
    ASSERT_EQ(w, region.width);
    ASSERT_EQ(h, region.height);
    const std::vector<uint32_t> screen = display.Pixels(visible);
    size_t wrong = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool onScreen = x < visible.width && y < visible.height;
            const uint32_t expected = onScreen ? screen[static_cast<size_t>(y) * visible.width + x] : 0u;
            wrong += saved[static_cast<size_t>(y) * w + x] != expected;
        }
    EXPECT_EQ(wrong, 0u);
    display.Destroy(below);
}

TEST_F(FrameTest, WithoutAWindowManagerTheFrameMovesAndSizesItself) {
    Start();
    auto drag = [&](int x, int y, int dx, int dy) {
        Xdo("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1 sleep 0.2" +
            " mousemove --sync " + std::to_string(x + dx / 2) + " " + std::to_string(y + dy / 2) + " sleep 0.2" +
            " mousemove --sync " + std::to_string(x + dx) + " " + std::to_string(y + dy) + " sleep 0.2 mouseup 1");
    };
    // By the header.
    drag(frame.x + 200, frame.y + 10, -120, -80);
    EXPECT_TRUE(WaitUntil([&] { return display.Geometry(frameWindow).x == frame.x - 120; }, 3s));
    TRectI g = display.Geometry(frameWindow);
    EXPECT_EQ(g.y, frame.y - 80);
    EXPECT_EQ(g.width, 702);
    EXPECT_EQ(g.height, 407);
    // By the bottom-right corner of the ring: both edges follow.
    drag(g.x + g.width - 3, g.y + g.height - 3, 50, 40);
    EXPECT_TRUE(WaitUntil([&] { return display.Geometry(frameWindow).width == 752; }, 3s));
    g = display.Geometry(frameWindow);
    EXPECT_EQ(g.height, 447);
    EXPECT_EQ(g.x, frame.x - 120);
    // By the left band: the right edge stays.
    drag(g.x + 2, g.y + 200, 30, 0);
    EXPECT_TRUE(WaitUntil([&] { return display.Geometry(frameWindow).width == 722; }, 3s));
    const TRectI h = display.Geometry(frameWindow);
    EXPECT_EQ(h.x + h.width, g.x + g.width);
    EXPECT_EQ(h.height, 447);
}

TEST_F(FrameTest, WhileRecordingTheFrameIsLocked) {
    home = std::make_unique<TTempHome>("PNG", "allowaudio=0\n");
    program = std::make_unique<TProgram>(*home);
    frameWindow = WaitForMainWindow(display, program->Pid(), 15s);
    ASSERT_NE(frameWindow, 0u) << program->Output();
    frame = display.Geometry(frameWindow);
    std::this_thread::sleep_for(300ms);
    Xdo("key ctrl+F5");
    std::this_thread::sleep_for(1500ms);
    const size_t windows = display.MappedWindowsOf(program->Pid()).size();

    Xdo("mousemove --sync " + std::to_string(frame.x + 200) + " " + std::to_string(frame.y + 10) +
        " mousedown 1 sleep 0.2 mousemove --sync " + std::to_string(frame.x + 300) + " " +
        std::to_string(frame.y + 100) + " sleep 0.2 mouseup 1");
    Xdo("mousemove --sync " + std::to_string(frame.x + frame.width - 3) + " " +
        std::to_string(frame.y + frame.height - 3) + " mousedown 1 sleep 0.2 mousemove --sync " +
        std::to_string(frame.x + frame.width + 60) + " " + std::to_string(frame.y + frame.height + 60) +
        " sleep 0.2 mouseup 1");
    ClickAt(frame.x + 58 + 10, frame.y + 9);  // lbResolution: no size menu now
    std::this_thread::sleep_for(500ms);
    const TRectI g = display.Geometry(frameWindow);
    EXPECT_EQ(g.x, frame.x);
    EXPECT_EQ(g.y, frame.y);
    EXPECT_EQ(g.width, frame.width);
    EXPECT_EQ(g.height, frame.height);
    EXPECT_EQ(display.MappedWindowsOf(program->Pid()).size(), windows);

    Xdo("key ctrl+F5");
    EXPECT_TRUE(WaitUntil([&] { return home->Outputs().size() == 1; }, 10s));
}

TEST_F(FrameTest, HideWithoutATrayDoesNotStrandTheWindow) {
    Start();
    ClickAt(frame.x + 677 + 10, frame.y + 9);  // btnMenu
    std::this_thread::sleep_for(500ms);
    Xdo("key Down Return");  // "Hide"
    std::this_thread::sleep_for(1s);
    // No tray here: the frame stays on screen (minimising needs a window manager).
    EXPECT_TRUE(display.IsViewable(frameWindow));
    EXPECT_TRUE(program->Running());
}

TEST_F(FrameTest, ScreenshotThatCannotBeWrittenShowsTheReason) {
    home = std::make_unique<TTempHome>();
    // A plain file where the screenshot folder belongs.
    { std::ofstream(home->ImagesFolder()) << "x"; }
    program = std::make_unique<TProgram>(*home);
    frameWindow = WaitForMainWindow(display, program->Pid(), 15s);
    ASSERT_NE(frameWindow, 0u) << program->Output();
    std::this_thread::sleep_for(300ms);
    Xdo("key ctrl+F7");
    uint32_t box = 0;
    ASSERT_TRUE(WaitUntil([&] { return (box = display.FindMappedByTitle("Error")) != 0; }, 5s))
        << "no error box; " << program->Output();
    Xdo("windowfocus --sync " + std::to_string(box) + " key Return");
    EXPECT_TRUE(WaitUntil([&] { return display.FindMappedByTitle("Error") == 0; }, 3s));
    EXPECT_TRUE(program->Running());
    EXPECT_TRUE(display.IsViewable(frameWindow));
}

TEST_F(FrameTest, AHotkeyHeldByAnotherClientIsNoError) {
    // Ctrl+F7 taken first by another client: the program starts all the same,
    // without an error box, and the key stays with its holder.
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(display.Conn());
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 0xFFC4);  // XK_F7
    const int keycode = codes ? codes[0] : 0;
    free(codes);
    xcb_key_symbols_free(symbols);
    ASSERT_NE(keycode, 0) << "no keycode for F7";
    xcb_grab_key(display.Conn(), 1, display.Root(), XCB_MOD_MASK_CONTROL, static_cast<xcb_keycode_t>(keycode),
                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_flush(display.Conn());
    Start();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(display.FindMappedByTitle("Error"), 0u);
    Xdo("key ctrl+F7");
    std::this_thread::sleep_for(800ms);
    EXPECT_TRUE(home->Images().empty());
    xcb_ungrab_key(display.Conn(), static_cast<xcb_keycode_t>(keycode), display.Root(), XCB_MOD_MASK_CONTROL);
    xcb_flush(display.Conn());
    EXPECT_TRUE(program->Running());
}

TEST_F(FrameTest, EscapeWhileRecordingAsksFirst) {
    home = std::make_unique<TTempHome>("PNG", "allowaudio=0\n");
    program = std::make_unique<TProgram>(*home);
    frameWindow = WaitForMainWindow(display, program->Pid(), 15s);
    ASSERT_NE(frameWindow, 0u) << program->Output();
    std::this_thread::sleep_for(300ms);
    Xdo("key ctrl+F5");
    std::this_thread::sleep_for(1500ms);

    Xdo("windowfocus --sync " + std::to_string(frameWindow) + " key Escape");
    uint32_t box = 0;
    ASSERT_TRUE(WaitUntil([&] { return (box = display.FindMappedByTitle("Confirm")) != 0; }, 5s))
        << program->Output();
    Xdo("windowfocus --sync " + std::to_string(box) + " key n");  // No
    EXPECT_TRUE(WaitUntil([&] { return display.FindMappedByTitle("Confirm") == 0; }, 3s));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(program->Running());
    EXPECT_TRUE(home->Outputs().empty() || home->Outputs().size() == 1);  // still being written

    Xdo("windowfocus --sync " + std::to_string(frameWindow) + " key Escape");
    ASSERT_TRUE(WaitUntil([&] { return (box = display.FindMappedByTitle("Confirm")) != 0; }, 5s));
    Xdo("windowfocus --sync " + std::to_string(box) + " key y");  // Yes
    const int status = program->WaitExit(15s);
    ASSERT_NE(status, -1) << "still running";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The recording was finished before the end: a playable file is there.
    ASSERT_EQ(home->Outputs().size(), 1u);
    EXPECT_NE(home->Outputs().front().find("_rec.mp4"), std::string::npos);
    EXPECT_GT(std::filesystem::file_size(home->OutputFolder() + "/" + home->Outputs().front()), 1000u);
}

TEST_F(FrameTest, EscapeClosesTheProgram) {
    Start();
    Xdo("windowfocus --sync " + std::to_string(frameWindow));
    Xdo("key Escape");
    const int status = program->WaitExit(5s);
    ASSERT_NE(status, -1) << "still running";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
