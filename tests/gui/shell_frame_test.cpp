// The real program on the test desktop's X server (no window manager): the frame's
// place and shape, clicks through its hole, the size menu, screenshots by hotkey,
// and Escape.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/GuiTestSupport.h"
#include "support/MediaProbe.h"
#include "support/RunningProgram.h"
#include "support/TestDesktop.h"

using namespace guitest;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kRingRgb = kIdleRingRgb;
constexpr uint32_t kRootRgb = 0x123456;

// The events of one type that reached the display's own connection (where its
// pattern windows select theirs), oldest first.
std::vector<xcb_generic_event_t> TakeEvents(TDisplay& display, uint8_t type) {
    free(xcb_get_input_focus_reply(display.Conn(), xcb_get_input_focus(display.Conn()), nullptr));
    std::vector<xcb_generic_event_t> taken;
    while (xcb_generic_event_t* e = xcb_poll_for_event(display.Conn())) {
        if ((e->response_type & 0x7F) == type) taken.push_back(*e);
        free(e);
    }
    return taken;
}

// One event as its own type (no core event is longer than the generic one).
template <typename T>
T As(const xcb_generic_event_t& e) {
    static_assert(sizeof(T) <= sizeof e);
    T typed;
    std::memcpy(&typed, &e, sizeof typed);
    return typed;
}

// Puts a window of ours beneath every other one, so the frame covers it.
void LowerToBottom(TDisplay& display, uint32_t window) {
    const uint32_t below = XCB_STACK_MODE_BELOW;
    xcb_configure_window(display.Conn(), window, XCB_CONFIG_WINDOW_STACK_MODE, &below);
    free(xcb_get_input_focus_reply(display.Conn(), xcb_get_input_focus(display.Conn()), nullptr));
}

struct Probe {
    int x, y;
    uint32_t rgb;
    const char* what;
};

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DISPLAY();
        display.SetRootColor(kRootRgb);
    }
    // The program in a home with these settings; Run starts it.
    void Prepare(const std::string& imgFormat = "PNG", const std::string& extraOptions = "") {
        program = std::make_unique<TRunningProgram>(display, imgFormat, extraOptions);
    }
    ::testing::AssertionResult Run() {
        ::testing::AssertionResult started = program->Start();
        if (!started) return started;
        frameWindow = program->Frame();
        frame = display.Geometry(frameWindow);
        return started;
    }
    ::testing::AssertionResult Start(const std::string& imgFormat = "PNG", const std::string& extraOptions = "") {
        Prepare(imgFormat, extraOptions);
        return Run();
    }

    std::string Xdo(const std::string& args) {
        std::string out;
        guitest::RunCommand("xdotool " + args + " 2>&1", &out);
        return out;
    }
    void ClickAt(int x, int y) { Xdo("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1"); }
    // Press, move there in two steps, release. Without a window manager the frame
    // follows the pointer's root position itself, so the steps need no pauses.
    void Drag(int x, int y, int dx, int dy) {
        auto at = [](int px, int py) { return " mousemove --sync " + std::to_string(px) + " " + std::to_string(py); };
        Xdo(at(x, y) + " mousedown 1" + at(x + dx / 2, y + dy / 2) + at(x + dx, y + dy) + " mouseup 1");
    }
    TRectI Region() const { return TRectI{frame.x + 5, frame.y + 25, frame.width - 10, frame.height - 30}; }
    // A repaint follows a change of size: the probes are read once it has shown.
    void ExpectPixels(const std::vector<Probe>& probes) {
        WaitUntil(
            [&] {
                for (const Probe& p : probes)
                    if (display.Pixel(p.x, p.y) != p.rgb) return false;
                return true;
            },
            kShowTimeout);
        for (const Probe& p : probes) EXPECT_EQ(display.Pixel(p.x, p.y), p.rgb) << p.what;
    }
    bool LoadPicture(const std::string& name, int* w, int* h, std::vector<uint32_t>* pixels) {
        return LoadImage(program->PicturePath(name), w, h, pixels);
    }

    TDisplay display;
    std::unique_ptr<TRunningProgram> program;
    uint32_t frameWindow = 0;
    TRectI frame;
};

TEST_F(FrameTest, MappedCentredWithRingColourAndAHole) {
    ASSERT_TRUE(Start());
    EXPECT_EQ(frame.width, 702);
    EXPECT_EQ(frame.height, 407);
    EXPECT_EQ(frame.x, (display.Width() - 702) / 2);
    EXPECT_EQ(frame.y, (display.Height() - 407) / 2);

    const int L = frame.x, T = frame.y, W = frame.width, H = frame.height;
    ExpectPixels({
        {L + 2, T + 200, kRingRgb, "left band"},
        {L + W - 3, T + 200, kRingRgb, "right band"},
        {L + 350, T + H - 3, kRingRgb, "bottom band"},
        {L + 350, T + 22, kRingRgb, "band below the header"},
        {L + 350, T + 200, kRootRgb, "middle of the hole"},
        {L + 5, T + 25, kRootRgb, "hole's top-left pixel"},
        {L + W - 6, T + H - 6, kRootRgb, "hole's bottom-right pixel"},
    });
    // The header is drawn, neither hole nor ring.
    const uint32_t header = display.Pixel(L + 200, T + 10);
    EXPECT_NE(header, kRootRgb);
    EXPECT_NE(header, kRingRgb);
}

TEST_F(FrameTest, ClickInTheHoleReachesTheWindowBelow) {
    const int L = (display.Width() - 702) / 2, T = (display.Height() - 407) / 2;
    const uint32_t below = display.CreatePatternWindow(TRectI{L - 50, T - 50, 802, 507});
    ASSERT_TRUE(Start());
    TakeEvents(display, XCB_BUTTON_PRESS);
    // Where the window below saw each press, in root coordinates.
    std::vector<std::pair<int, int>> presses;
    auto takePresses = [&] {
        for (const xcb_generic_event_t& e : TakeEvents(display, XCB_BUTTON_PRESS)) {
            const auto b = As<xcb_button_press_event_t>(e);
            if (b.event == below) presses.push_back({b.root_x, b.root_y});
        }
    };
    const std::pair<int, int> hole{frame.x + 350, frame.y + 200};
    ClickAt(hole.first, hole.second);
    EXPECT_TRUE(WaitUntil(
        [&] {
            takePresses();
            return !presses.empty();
        },
        kShowTimeout))
        << "no press below the hole";

    // A click on the ring belongs to the frame. The server hands presses out in
    // order: once the next one in the hole has come, one on the ring would have too.
    presses.clear();
    ClickAt(frame.x + 2, frame.y + 200);
    ClickAt(hole.first, hole.second);
    EXPECT_TRUE(WaitUntil(
        [&] {
            takePresses();
            return !presses.empty() && presses.back() == hole;
        },
        kShowTimeout))
        << "the second press in the hole did not come";
    EXPECT_EQ(presses.size(), 1u) << "the ring let a press through";
    display.Destroy(below);
}

TEST_F(FrameTest, PresetFromTheSizeMenuSetsTheWindowSize) {
    ASSERT_TRUE(Start());
    ASSERT_TRUE(program->OpenMenu([&] { ClickAt(frame.x + 58 + 10, frame.y + 9); }));  // lbResolution
    // Full screen, 320 x 240, 400 x 300, 480 x 360, 640 x 360, 640 x 480.
    Xdo("key Down Down Down Down Down Down Return");
    EXPECT_TRUE(WaitUntil(
        [&] {
            const TRectI g = display.Geometry(frameWindow);
            return g.width == 650 && g.height == 510;
        },
        kShowTimeout));
    const TRectI g = display.Geometry(frameWindow);
    EXPECT_EQ(g.x, frame.x);
    EXPECT_EQ(g.y, frame.y);
    // The new hole is exactly 640 x 480.
    ExpectPixels({
        {g.x + 5, g.y + 25, kRootRgb, "hole's top-left pixel"},
        {g.x + 4, g.y + 25, kRingRgb, "ring left of it"},
        {g.x + 5 + 639, g.y + 25 + 479, kRootRgb, "hole's bottom-right pixel"},
        {g.x + 5 + 640, g.y + 25 + 479, kRingRgb, "ring right of it"},
        {g.x + 5 + 639, g.y + 25 + 480, kRingRgb, "ring below it"},
    });
}

TEST_F(FrameTest, CtrlF7WhileAnotherWindowHasTheFocusSavesTheRegion) {
    ASSERT_TRUE(Start());
    // Ctrl+Shift+F7 is not the hotkey. A picture it made would show the bare root
    // and be complete before the Ctrl+F7 below is even looked at (the program
    // takes its pictures one after the other): the one picture must be the later.
    Xdo("key ctrl+shift+F7");

    const int L = frame.x, T = frame.y;
    const uint32_t below = display.CreatePatternWindow(TRectI{L - 50, T - 50, 802, 507});
    LowerToBottom(display, below);
    const TRectI region = Region();
    const uint32_t patternAtCorner = TDisplay::PatternColor(region.x - (L - 50), region.y - (T - 50));
    ASSERT_TRUE(WaitUntil([&] { return display.Pixel(region.x, region.y) == patternAtCorner; }, kShowTimeout))
        << "the window below does not show through the hole";
    display.Focus(below);

    Xdo("key ctrl+F7");
    ASSERT_TRUE(program->WaitForPictures(1));
    const std::string name = program->Pictures().front();
    EXPECT_EQ(name.size(), std::string("20240305_140709.png").size()) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".png");
    int w = 0, h = 0;
    std::vector<uint32_t> saved;
    ASSERT_TRUE(LoadPicture(name, &w, &h, &saved));
    ASSERT_EQ(w, region.width);
    ASSERT_EQ(h, region.height);
    const std::vector<uint32_t> screen = display.Pixels(region);
    ASSERT_EQ(screen.size(), saved.size());
    size_t differing = 0;
    for (size_t i = 0; i < saved.size(); ++i) differing += saved[i] != screen[i];
    EXPECT_EQ(differing, 0u);
    // And what is on screen there is the pattern window, not the frame.
    EXPECT_EQ(screen[0], patternAtCorner);
    display.Destroy(below);
}

TEST_F(FrameTest, HotkeyWorksWithNumLockOn) {
    ASSERT_TRUE(Start());
    Xdo("key Num_Lock");
    // The lock must really be on, or this test proves nothing.
    xcb_query_pointer_reply_t* p =
        xcb_query_pointer_reply(display.Conn(), xcb_query_pointer(display.Conn(), display.Root()), nullptr);
    const bool numLock = p && (p->mask & XCB_MOD_MASK_2);
    free(p);
    Xdo("key ctrl+F7");
    const ::testing::AssertionResult saved = program->WaitForPictures(1);
    Xdo("key Num_Lock");
    ASSERT_TRUE(numLock) << "NumLock did not turn on";
    EXPECT_TRUE(saved);
}

TEST_F(FrameTest, FullScreenPictureIsTheWholeScreenWithoutTheBar) {
    ASSERT_TRUE(Start("JPG"));
    ClickAt(frame.x + 30 + 10, frame.y + 9);  // btnFullScreen
    ASSERT_TRUE(WaitUntil(
        [&] {
            const TRectI g = display.Geometry(frameWindow);
            return g.width == 600 && g.height == 20;
        },
        kShowTimeout));
    Xdo("key ctrl+F7");
    ASSERT_TRUE(program->WaitForPictures(1));
    const std::string name = program->Pictures().front();
    EXPECT_EQ(name.substr(name.size() - 4), ".jpg");
    int w = 0, h = 0;
    std::vector<uint32_t> saved;
    ASSERT_TRUE(LoadPicture(name, &w, &h, &saved));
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
    EXPECT_TRUE(WaitUntil([&] { return display.IsViewable(frameWindow); }, kShowTimeout));
}

// The GUI takes its pictures the way vistrel-cli does: the region's size, black
// where the region reaches past the screen.
TEST_F(FrameTest, PictureOfARegionPastTheScreensCornerHasTheRegionsSize) {
    const uint32_t below = display.CreatePatternWindow(
        TRectI{display.Width() - 400, display.Height() - 200, 400, 200});
    ASSERT_TRUE(Start());
    // Dragged by the header until the region sticks out past the bottom-right corner.
    const int dx = display.Width() - 300 - frame.x, dy = display.Height() - 120 - frame.y - 25;
    Drag(frame.x + 200, frame.y + 10, dx, dy);
    ASSERT_TRUE(WaitUntil([&] { return display.Geometry(frameWindow).x == frame.x + dx; }, kShowTimeout));
    frame = display.Geometry(frameWindow);
    const TRectI region = Region();
    const TRectI visible{region.x, region.y, display.Width() - region.x, display.Height() - region.y};
    ASSERT_GT(visible.width, 0);
    ASSERT_LT(visible.width, region.width);
    ASSERT_LT(visible.height, region.height);

    Xdo("key ctrl+F7");
    ASSERT_TRUE(program->WaitForPictures(1));
    int w = 0, h = 0;
    std::vector<uint32_t> saved;
    ASSERT_TRUE(LoadPicture(program->Pictures().front(), &w, &h, &saved));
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
    ASSERT_TRUE(Start());
    // By the header.
    Drag(frame.x + 200, frame.y + 10, -120, -80);
    EXPECT_TRUE(WaitUntil([&] { return display.Geometry(frameWindow).x == frame.x - 120; }, kShowTimeout));
    TRectI g = display.Geometry(frameWindow);
    EXPECT_EQ(g.y, frame.y - 80);
    EXPECT_EQ(g.width, 702);
    EXPECT_EQ(g.height, 407);
    // By the bottom-right corner of the ring: both edges follow.
    Drag(g.x + g.width - 3, g.y + g.height - 3, 50, 40);
    EXPECT_TRUE(WaitUntil([&] { return display.Geometry(frameWindow).width == 752; }, kShowTimeout));
    g = display.Geometry(frameWindow);
    EXPECT_EQ(g.height, 447);
    EXPECT_EQ(g.x, frame.x - 120);
    // By the left band: the right edge stays.
    Drag(g.x + 2, g.y + 200, 30, 0);
    EXPECT_TRUE(WaitUntil([&] { return display.Geometry(frameWindow).width == 722; }, kShowTimeout));
    const TRectI h = display.Geometry(frameWindow);
    EXPECT_EQ(h.x + h.width, g.x + g.width);
    EXPECT_EQ(h.height, 447);
}

TEST_F(FrameTest, WhileRecordingTheFrameIsLocked) {
    ASSERT_TRUE(Start("PNG", "allowaudio=0\n"));
    Xdo("key ctrl+F5");
    ASSERT_TRUE(program->WaitForRecordingData());
    const size_t windows = display.MappedWindowsOf(program->Pid()).size();

    Drag(frame.x + 200, frame.y + 10, 100, 90);
    Drag(frame.x + frame.width - 3, frame.y + frame.height - 3, 63, 63);
    ClickAt(frame.x + 58 + 10, frame.y + 9);  // lbResolution: no size menu now
    // Nothing may move or open: time for it to happen, had the frame taken the input.
    std::this_thread::sleep_for(500ms);
    const TRectI g = display.Geometry(frameWindow);
    EXPECT_EQ(g.x, frame.x);
    EXPECT_EQ(g.y, frame.y);
    EXPECT_EQ(g.width, frame.width);
    EXPECT_EQ(g.height, frame.height);
    EXPECT_EQ(display.MappedWindowsOf(program->Pid()).size(), windows);

    Xdo("key ctrl+F5");
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::vector<std::string> files = program->Home().Outputs();
            return files.size() == 1 && media::IsOrdinaryMp4(program->OutputPath(files[0]));
        },
        kShowTimeout))
        << "the recording was not finished";
}

TEST_F(FrameTest, HideWithoutATrayDoesNotStrandTheWindow) {
    ASSERT_TRUE(Start());
    const size_t windows = display.MappedWindowsOf(program->Pid()).size();
    ASSERT_TRUE(program->OpenMenu([&] { ClickAt(frame.x + 677 + 10, frame.y + 9); }));  // btnMenu
    Xdo("key Down Return");  // "Hide"
    EXPECT_TRUE(WaitUntil([&] { return display.MappedWindowsOf(program->Pid()).size() == windows; }, kShowTimeout))
        << "the menu stayed";
    // The frame must not go: time for it to, had "Hide" taken it away.
    std::this_thread::sleep_for(500ms);
    // No tray here: the frame stays on screen (minimising needs a window manager).
    EXPECT_TRUE(display.IsViewable(frameWindow));
    EXPECT_TRUE(program->Process().Running());
}

TEST_F(FrameTest, ScreenshotThatCannotBeWrittenShowsTheReason) {
    Prepare();
    // A plain file where the screenshot folder belongs.
    { std::ofstream(program->Home().ImagesFolder()) << "x"; }
    ASSERT_TRUE(Run());
    Xdo("key ctrl+F7");
    uint32_t box = 0;
    ASSERT_TRUE(WaitUntil([&] { return (box = display.FindMappedByTitle("Error")) != 0; }, kShowTimeout))
        << "no error box; " << program->Output();
    Xdo("windowfocus --sync " + std::to_string(box) + " key Return");
    EXPECT_TRUE(WaitUntil([&] { return display.FindMappedByTitle("Error") == 0; }, kShowTimeout));
    EXPECT_TRUE(program->Process().Running());
    EXPECT_TRUE(display.IsViewable(frameWindow));
}

TEST_F(FrameTest, AHotkeyHeldByAnotherClientIsNoError) {
    // Ctrl+F7 taken first by another client (this test): the program starts all
    // the same, without an error box, and the key stays with its holder.
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(display.Conn());
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 0xFFC4);  // XK_F7
    const int keycode = codes ? codes[0] : 0;
    free(codes);
    xcb_key_symbols_free(symbols);
    ASSERT_NE(keycode, 0) << "no keycode for F7";
    xcb_grab_key(display.Conn(), 1, display.Root(), XCB_MOD_MASK_CONTROL, static_cast<xcb_keycode_t>(keycode),
                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_flush(display.Conn());
    // The hotkeys are taken before the frame shows: a box about them would be up by now.
    ASSERT_TRUE(Start());
    EXPECT_EQ(display.FindMappedByTitle("Error"), 0u);
    TakeEvents(display, XCB_KEY_PRESS);
    Xdo("key ctrl+F7");
    // A key press goes to one client only: the holder's copy is proof that the
    // program had none.
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (const xcb_generic_event_t& e : TakeEvents(display, XCB_KEY_PRESS))
                if (As<xcb_key_press_event_t>(e).detail == keycode) return true;
            return false;
        },
        kShowTimeout))
        << "Ctrl+F7 did not reach its holder";
    EXPECT_TRUE(program->Pictures().empty());
    xcb_ungrab_key(display.Conn(), static_cast<xcb_keycode_t>(keycode), display.Root(), XCB_MOD_MASK_CONTROL);
    xcb_flush(display.Conn());
    EXPECT_TRUE(program->Process().Running());
}

TEST_F(FrameTest, EscapeWhileRecordingAsksFirst) {
    ASSERT_TRUE(Start("PNG", "allowaudio=0\n"));
    Xdo("key ctrl+F5");
    ASSERT_TRUE(program->WaitForRecordingData());

    Xdo("windowfocus --sync " + std::to_string(frameWindow) + " key Escape");
    uint32_t box = 0;
    ASSERT_TRUE(WaitUntil([&] { return (box = display.FindMappedByTitle("Confirm")) != 0; }, kShowTimeout))
        << program->Output();
    // Enter takes the default answer, which must be "No": the recording goes on.
    Xdo("windowfocus --sync " + std::to_string(box) + " key Return");
    EXPECT_TRUE(WaitUntil([&] { return display.FindMappedByTitle("Confirm") == 0; }, kShowTimeout));
    // Still recording: the next Escape asks again (below).
    EXPECT_TRUE(program->Process().Running());
    EXPECT_EQ(program->Outputs().size(), 1u) << "still being written";

    Xdo("windowfocus --sync " + std::to_string(frameWindow) + " key Escape");
    ASSERT_TRUE(WaitUntil([&] { return (box = display.FindMappedByTitle("Confirm")) != 0; }, kShowTimeout));
    Xdo("windowfocus --sync " + std::to_string(box) + " key y");  // Yes
    const int status = program->Process().WaitExit(15s);
    ASSERT_NE(status, -1) << "still running";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The recording was finished before the end: a playable file is there.
    const std::vector<std::string> outputs = program->Home().Outputs();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_NE(outputs.front().find("_rec.mp4"), std::string::npos);
    EXPECT_GT(std::filesystem::file_size(program->OutputPath(outputs.front())), 1000u);
}

TEST_F(FrameTest, EscapeClosesTheProgram) {
    ASSERT_TRUE(Start());
    Xdo("windowfocus --sync " + std::to_string(frameWindow));
    Xdo("key Escape");
    const int status = program->Process().WaitExit(5s);
    ASSERT_NE(status, -1) << "still running";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
