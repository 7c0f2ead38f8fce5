#pragma once
// The window picker as a user meets it, for the GUI tests with and without a
// window manager: the real program, a real xterm at a known place, the pointer
// moved with XTest (which makes raw motion, as a mouse does) and clicked, the
// screen and the cursor looked at through the X server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/WindowPick.h"
#include "support/GuiTestSupport.h"
#include "support/RunningProgram.h"
#include "support/TestDesktop.h"
#include "support/TestPaths.h"
#include "support/XTestPointer.h"

namespace pickertest {

using namespace guitest;
using namespace std::chrono_literals;

inline constexpr uint32_t kOutlineRgb = 0xFF4F1F;  // platform::TX11WindowPicker::kOutlineRgb
inline constexpr uint32_t kRootRgb = 0x2A3B4C;

struct TCursorShot {
    int width = 0, height = 0, xhot = 0, yhot = 0;
    std::vector<uint32_t> pixels;
    bool operator==(const TCursorShot&) const = default;
};

class PickerScene : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DISPLAY();
        display.SetRootColor(kRootRgb);
        ASSERT_TRUE(pointer.Ok());
        std::free(xcb_xfixes_query_version_reply(display.Conn(), xcb_xfixes_query_version(display.Conn(), 4, 0),
                                                 nullptr));
        // The capture cursor as the server shows it: premultiplied ARGB.
        platform::TCursorPixels c;
        std::string error;
        ASSERT_TRUE(picker::LoadCursorFile(std::string(testpaths::kBinDir) + "/capture.cur", &c, &error)) << error;
        capture = TCursorShot{c.width, c.height, c.hotX, c.hotY, {}};
        for (uint32_t p : c.argb) {
            const uint32_t a = p >> 24;
            auto pm = [&](int shift) { return (((p >> shift) & 0xFF) * a + 127) / 255 << shift; };
            capture.pixels.push_back(a << 24 | pm(16) | pm(8) | pm(0));
        }

        program = std::make_unique<TRunningProgram>(display);
        ASSERT_TRUE(program->Start());
        frameWindow = program->Frame();
        frame = display.Geometry(frameWindow);
        StartXterm(100, 120);
    }
    void TearDown() override {
        StopXterm();
        program.reset();
    }

    // An xterm with nothing changing in it (it runs sleep, and -ah draws its text
    // cursor the same with or without the keyboard focus), its top-left at (x, y).
    void StartXterm(int x, int y) {
        const std::string title = "picker-target-" + std::to_string(getpid());
        const std::string geometry = "50x12+" + std::to_string(x) + "+" + std::to_string(y);
        xterm = fork();
        if (xterm == 0) {
            execlp("xterm", "xterm", "-ah", "-T", title.c_str(), "-geometry", geometry.c_str(), "-bg", "#1C6E4A", "-fg",
                   "#F0F0F0", "-e", "sleep", "600", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_TRUE(WaitUntil([&] { return (xtermWindow = display.FindMappedByTitle(title)) != 0; }, 10s))
            << "xterm did not show";
        std::this_thread::sleep_for(500ms);  // drawn and placed
        // The window as the user sees it: its border (xterm draws one where no
        // window manager takes it away) belongs to it.
        target = display.Geometry(xtermWindow);
        xcb_get_geometry_reply_t* g =
            xcb_get_geometry_reply(display.Conn(), xcb_get_geometry(display.Conn(), xtermWindow), nullptr);
        ASSERT_NE(g, nullptr);
        target = TRectI{target.x - g->border_width, target.y - g->border_width, target.width + 2 * g->border_width,
                        target.height + 2 * g->border_width};
        std::free(g);
    }
    void StopXterm() {
        if (xterm <= 0) return;
        kill(xterm, SIGTERM);
        waitpid(xterm, nullptr, 0);
        xterm = -1;
    }

    void MoveTo(int x, int y) { pointer.MoveTo(x, y); }
    void Click() { pointer.Click(); }
    // Presses "Capture window" (the header's first button) and waits for the capture cursor.
    void StartPick() {
        MoveTo(frame.x + 15, frame.y + 10);
        Click();
        ASSERT_TRUE(WaitUntil([&] { return Cursor() == capture; }, 5s))
            << "no capture cursor after pressing the button\n" << program->Output();
    }

    TCursorShot Cursor() {
        TCursorShot s;
        xcb_xfixes_get_cursor_image_reply_t* r =
            xcb_xfixes_get_cursor_image_reply(display.Conn(), xcb_xfixes_get_cursor_image(display.Conn()), nullptr);
        if (!r) return s;
        s.width = r->width;
        s.height = r->height;
        s.xhot = r->xhot;
        s.yhot = r->yhot;
        const uint32_t* p = xcb_xfixes_get_cursor_image_cursor_image(r);
        s.pixels.assign(p, p + xcb_xfixes_get_cursor_image_cursor_image_length(r));
        std::free(r);
        return s;
    }

    size_t OutlinePixelsOnScreen() {
        size_t n = 0;
        for (uint32_t p : display.Pixels(TRectI{0, 0, display.Width(), display.Height()})) n += p == kOutlineRgb;
        return n;
    }
    bool OutlineRoundTarget() {
        return display.Pixel(target.x + 1, target.y + 1) == kOutlineRgb &&
               display.Pixel(target.x + target.width - 2, target.y + target.height - 2) == kOutlineRgb;
    }
    // The band along the inside of a rectangle where the outline lies.
    std::vector<uint32_t> EdgePixels(const TRectI& r, int band = 4) {
        std::vector<uint32_t> all;
        for (const TRectI& part : {TRectI{r.x, r.y, r.width, band}, TRectI{r.x, r.y + r.height - band, r.width, band},
                                   TRectI{r.x, r.y, band, r.height}, TRectI{r.x + r.width - band, r.y, band, r.height}}) {
            const std::vector<uint32_t> p = display.Pixels(part);
            all.insert(all.end(), p.begin(), p.end());
        }
        return all;
    }
    TRectI RegionOf(const TRectI& f) const { return TRectI{f.x + 5, f.y + 25, f.width - 10, f.height - 30}; }
    static bool Same(const TRectI& a, const TRectI& b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }
    static std::string Text(const TRectI& r) {
        return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
               std::to_string(r.y);
    }

    // ---- the scenes ----

    // Over the xterm, click: the recorded region is the xterm's rectangle; no
    // outline remains; the xterm's cursor is back.
    void SnapOntoTheXterm() {
        MoveTo(target.x + target.width / 2, target.y + target.height / 2);
        ASSERT_TRUE(WaitUntil([&] { return Cursor().width > 0; }, 2s));
        const TCursorShot normal = Cursor();
        ASSERT_NE(normal, capture);
        const std::vector<uint32_t> before = EdgePixels(target);

        StartPick();
        MoveTo(target.x + target.width / 2, target.y + target.height / 2);
        ASSERT_TRUE(WaitUntil([&] { return OutlineRoundTarget(); }, 5s)) << "no outline round the xterm";
        EXPECT_EQ(Cursor(), capture) << "the capture cursor shows over the xterm too";
        Click();
        ASSERT_TRUE(WaitUntil([&] { return Same(RegionOf(display.Geometry(frameWindow)), target); }, 5s))
            << "region " << Text(RegionOf(display.Geometry(frameWindow))) << ", xterm " << Text(target);
        EXPECT_TRUE(WaitUntil([&] { return OutlinePixelsOnScreen() == 0; }, 3s)) << "the outline stayed";
        EXPECT_TRUE(WaitUntil([&] { return EdgePixels(target) == before; }, 3s))
            << "the xterm's edges do not look as before the pick";
        EXPECT_TRUE(WaitUntil([&] { return Cursor() == normal; }, 3s)) << "the xterm's cursor did not come back";
    }

    // A click on the bare desktop ends the pick and leaves the frame.
    void ClickOnTheDesktop() {
        const int x = display.Width() - 120, y = display.Height() - 100;
        MoveTo(x, y);
        ASSERT_TRUE(WaitUntil([&] { return Cursor().width > 0; }, 2s));
        const TCursorShot normal = Cursor();
        StartPick();
        MoveTo(target.x + 20, target.y + 20);  // an outline on the way
        ASSERT_TRUE(WaitUntil([&] { return OutlineRoundTarget(); }, 5s));
        MoveTo(x, y);
        EXPECT_TRUE(WaitUntil([&] { return OutlinePixelsOnScreen() == 0; }, 3s)) << "leaving kept the outline";
        Click();
        EXPECT_TRUE(WaitUntil([&] { return Cursor() == normal; }, 3s)) << "the normal cursor did not come back";
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(Same(display.Geometry(frameWindow), frame));
        EXPECT_EQ(OutlinePixelsOnScreen(), 0u);
    }

    // Over the xterm, then onto our own header, click: the frame stays, the
    // outline goes.
    void ClickOnOurOwnHeader() {
        StartPick();
        MoveTo(target.x + 30, target.y + 30);
        ASSERT_TRUE(WaitUntil([&] { return OutlineRoundTarget(); }, 5s));
        // Straight onto the header, not across the desktop on the way.
        pointer.MoveTo(frame.x + 300, frame.y + 10, 1);
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(OutlineRoundTarget()) << "the last outline stays while the pointer is on the frame";
        Click();
        EXPECT_TRUE(WaitUntil([&] { return Cursor() != capture; }, 3s)) << "the pick did not end";
        EXPECT_TRUE(WaitUntil([&] { return OutlinePixelsOnScreen() == 0; }, 3s)) << "the outline stayed";
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(Same(display.Geometry(frameWindow), frame)) << Text(display.Geometry(frameWindow));
    }

    // The outlined xterm closes before the click: the frame stays, nothing remains.
    void WindowClosesBeforeTheClick() {
        StartPick();
        MoveTo(target.x + 40, target.y + 40);
        ASSERT_TRUE(WaitUntil([&] { return OutlineRoundTarget(); }, 5s));
        const uint32_t gone = xtermWindow;
        StopXterm();
        ASSERT_TRUE(WaitUntil([&] { return !display.IsViewable(gone); }, 5s));
        Click();
        EXPECT_TRUE(WaitUntil([&] { return Cursor() != capture; }, 3s)) << "the pick did not end";
        EXPECT_TRUE(WaitUntil([&] { return OutlinePixelsOnScreen() == 0; }, 3s)) << "the outline stayed";
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(Same(display.Geometry(frameWindow), frame)) << Text(display.Geometry(frameWindow));
    }

    // Escape mid-pick closes the program: it ends cleanly, hook and outline gone.
    // Escape during a pick gives the pick up: the outline and the capture cursor
    // go, a later click over the xterm is the xterm's, the frame stays where it
    // was, and the program runs on. The next Escape, with no pick, closes it.
    void EscapeEndsThePick() {
        MoveTo(target.x + 50, target.y + 50);
        ASSERT_TRUE(WaitUntil([&] { return Cursor().width > 0; }, 2s));
        const TCursorShot normal = Cursor();
        StartPick();
        MoveTo(target.x + 60, target.y + 60);
        ASSERT_TRUE(WaitUntil([&] { return OutlineRoundTarget(); }, 5s));
        RunCommand("xdotool windowfocus --sync " + std::to_string(frameWindow) + " key Escape");
        EXPECT_TRUE(WaitUntil([&] { return OutlinePixelsOnScreen() == 0; }, 3s)) << "the outline stayed";
        EXPECT_TRUE(WaitUntil([&] { return Cursor() == normal; }, 3s)) << "the xterm's cursor did not come back";
        ASSERT_TRUE(program->Process().Running()) << "Escape ended the program: " << program->Output();

        Click();
        std::this_thread::sleep_for(300ms);  // proves that nothing happens: the pick is over
        EXPECT_TRUE(Same(display.Geometry(frameWindow), frame)) << Text(display.Geometry(frameWindow));
        EXPECT_EQ(OutlinePixelsOnScreen(), 0u);

        RunCommand("xdotool windowfocus --sync " + std::to_string(frameWindow) + " key Escape");
        const int status = program->Process().WaitExit(10s);
        ASSERT_NE(status, -1) << "still running";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program->Output();
    }

    // A copy of the program without its hook library: the pick cannot start.
    // The message says so and can be clicked; the normal cursor is back and the
    // frame stays.
    void HookLibraryMissing() {
        namespace fs = std::filesystem;
        ASSERT_TRUE(program->Stop());
        const std::string bin = program->Home().Path() + "/bin";
        fs::create_directories(bin);
        for (const auto& e : fs::directory_iterator(testpaths::kBinDir))
            if (e.is_regular_file() && e.path().filename() != "libmousehook.so")
                fs::copy_file(e.path(), bin + "/" + e.path().filename().string());
        ASSERT_TRUE(program->Start(bin + "/vistrel"));
        frameWindow = program->Frame();
        frame = display.Geometry(frameWindow);

        MoveTo(frame.x + 15, frame.y + 10);
        ASSERT_TRUE(WaitUntil([&] { return Cursor().width > 0; }, 2s));
        const TCursorShot normal = Cursor();
        Click();
        uint32_t box = 0;
        ASSERT_TRUE(WaitUntil([&] { return (box = display.FindMappedByTitle("Error")) != 0; }, 5s))
            << program->Output();
        const TRectI b = display.Geometry(box);
        MoveTo(b.x + b.width / 2, b.y + b.height / 2);
        std::this_thread::sleep_for(200ms);
        EXPECT_NE(Cursor(), capture) << "the capture cursor's grab holds the pointer over the message";
        RunCommand("xdotool windowfocus --sync " + std::to_string(box) + " key Return");
        ASSERT_TRUE(WaitUntil([&] { return display.FindMappedByTitle("Error") == 0; }, 5s));
        MoveTo(frame.x + 15, frame.y + 10);
        EXPECT_TRUE(WaitUntil([&] { return Cursor() == normal; }, 3s));
        EXPECT_TRUE(Same(display.Geometry(frameWindow), frame));
        EXPECT_EQ(OutlinePixelsOnScreen(), 0u);
        EXPECT_TRUE(program->Process().Running());
    }

    TDisplay display;
    TXTestPointer pointer;
    std::unique_ptr<TRunningProgram> program;
    uint32_t frameWindow = 0;
    TRectI frame;
    pid_t xterm = -1;
    uint32_t xtermWindow = 0;
    TRectI target;
    TCursorShot capture;
};

}  // namespace pickertest
