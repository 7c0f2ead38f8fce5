// With a window manager (openbox) and a tray (trayer): "Hide" puts the frame into
// the tray, a double click on the tray icon brings it back; the header drags the
// window through the window manager's own move.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/GuiTestSupport.h"
#include "support/MediaProbe.h"
#include "support/RunningProgram.h"
#include "support/TestDesktop.h"

using namespace guitest;
using namespace std::chrono_literals;

namespace {

std::vector<uint32_t> VisibleWindowsOf(pid_t pid) {
    std::string out;
    RunCommand("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null", &out);
    std::vector<uint32_t> ids;
    size_t pos = 0;
    while (pos < out.size()) {
        const size_t end = out.find('\n', pos);
        const std::string line = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!line.empty()) ids.push_back(static_cast<uint32_t>(std::stoul(line)));
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return ids;
}

// The tray icon: a small window of ours, embedded in the tray; 0 while there is none.
uint32_t FindTrayIcon(TDisplay& display, pid_t pid) {
    for (uint32_t w : VisibleWindowsOf(pid)) {
        const TRectI r = display.Geometry(w);
        if (r.width > 0 && r.width <= 64 && r.height <= 64) return w;
    }
    return 0;
}

std::string PointerAt(int x, int y) {
    return "xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y);
}

void DoubleClickCentre(TDisplay& display, uint32_t w) {
    const TRectI r = display.Geometry(w);
    RunCommand(PointerAt(r.x + r.width / 2, r.y + r.height / 2) + " click --repeat 2 --delay 80 1");
}

// Right button on the header opens the main menu; "Hide" is its first item.
::testing::AssertionResult HideByMenu(TRunningProgram& program, const TRectI& frame) {
    ::testing::AssertionResult opened =
        program.OpenMenu([&] { RunCommand(PointerAt(frame.x + 200, frame.y + 10) + " click 3"); });
    if (opened) RunCommand("xdotool key Down Return");
    return opened;
}

// The output file `index` (in name order) is a finished recording.
bool RecordingFinished(TRunningProgram& program, size_t index) {
    const std::vector<std::string> names = program.Outputs();
    return names.size() > index && media::IsOrdinaryMp4(program.OutputPath(names[index]));
}

// Learns from the X server when another client grabs the pointer away from a
// window (the window manager taking over a move): the window gets a LeaveNotify
// in grab mode. Selected on a connection of its own, before the press.
class TPointerGrabWatch {
public:
    explicit TPointerGrabWatch(uint32_t window) : FConn(xcb_connect(nullptr, nullptr)) {
        const uint32_t mask = XCB_EVENT_MASK_LEAVE_WINDOW;
        xcb_change_window_attributes(FConn, window, XCB_CW_EVENT_MASK, &mask);
        free(xcb_get_input_focus_reply(FConn, xcb_get_input_focus(FConn), nullptr));
    }
    ~TPointerGrabWatch() { xcb_disconnect(FConn); }
    TPointerGrabWatch(const TPointerGrabWatch&) = delete;
    TPointerGrabWatch& operator=(const TPointerGrabWatch&) = delete;

    bool Grabbed() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(FConn)) {
            if ((e->response_type & 0x7F) == XCB_LEAVE_NOTIFY &&
                reinterpret_cast<xcb_leave_notify_event_t*>(e)->mode == XCB_NOTIFY_MODE_GRAB)
                FGrabbed = true;
            free(e);
        }
        return FGrabbed;
    }

private:
    xcb_connection_t* FConn;
    bool FGrabbed = false;
};

TEST(TrayWm, HideIntoTheTrayAndBackByDoubleClick) {
    VISTREL_NEEDS_DISPLAY();
    TDisplay display;
    display.SetRootColor(0x0A0B0C);
    TRunningProgram program(display);
    ASSERT_TRUE(program.Start());
    const uint32_t frame = program.Frame();
    const TRectI g = display.Geometry(frame);
    // Under the window manager too: undecorated, the ring drawn, the hole open.
    EXPECT_EQ(g.width, 702);
    EXPECT_EQ(g.height, 407);
    EXPECT_EQ(display.Pixel(g.x + 2, g.y + 200), kIdleRingRgb);
    EXPECT_EQ(display.Pixel(g.x + 350, g.y + 200), 0x0A0B0Cu);

    ASSERT_TRUE(HideByMenu(program, g));
    ASSERT_TRUE(WaitUntil([&] { return !display.IsViewable(frame); }, kShowTimeout)) << "the frame did not hide";

    uint32_t icon = 0;
    ASSERT_TRUE(WaitUntil([&] { return (icon = FindTrayIcon(display, program.Pid())) != 0; }, kShowTimeout))
        << "no tray icon";
    DoubleClickCentre(display, icon);
    EXPECT_TRUE(WaitUntil([&] { return display.IsViewable(frame); }, kShowTimeout)) << "the frame did not come back";
    EXPECT_TRUE(WaitUntil([&] { return !display.IsViewable(icon); }, kShowTimeout)) << "the tray icon stayed";
}

TEST(TrayWm, HeaderDragMovesTheWindow) {
    VISTREL_NEEDS_DISPLAY();
    TDisplay display;
    TRunningProgram program(display);
    ASSERT_TRUE(program.Start());
    const uint32_t frame = program.Frame();
    const TRectI g = display.Geometry(frame);
    const int px = g.x + 200, py = g.y + 10;
    auto frameAt = [&](int dx, int dy) {
        return WaitUntil(
            [&] {
                const TRectI n = display.Geometry(frame);
                return n.x == g.x + dx && n.y == g.y + dy;
            },
            kShowTimeout);
    };
    auto where = [&] {
        const TRectI n = display.Geometry(frame);
        return "at " + std::to_string(n.x) + "," + std::to_string(n.y) + " from " + std::to_string(g.x) + "," +
               std::to_string(g.y);
    };

    // The window manager follows the pointer only from the moment it has taken it.
    TPointerGrabWatch watch(frame);
    RunCommand(PointerAt(px, py) + " mousedown 1");
    const bool taken = WaitUntil([&] { return watch.Grabbed(); }, kShowTimeout);
    if (taken) {
        RunCommand(PointerAt(px + 60, py + 40));
        EXPECT_TRUE(frameAt(60, 40)) << "half way: " << where();
        RunCommand(PointerAt(px + 120, py + 80));
        EXPECT_TRUE(frameAt(120, 80)) << "at the end: " << where();
    }
    RunCommand("xdotool mouseup 1");
    ASSERT_TRUE(taken) << "the window manager did not take the pointer for a move";
    EXPECT_TRUE(frameAt(120, 80)) << "after the release: " << where();
    EXPECT_EQ(display.Geometry(frame).width, 702);
}

TEST(TrayWm, RecordingWhileHiddenAndTheRegionMarker) {
    VISTREL_NEEDS_DISPLAY();
    constexpr uint32_t kRoot = 0x204060;
    TDisplay display;
    display.SetRootColor(kRoot);
    TRunningProgram program(display, "PNG", "allowaudio=0\n");
    ASSERT_TRUE(program.Start());
    const uint32_t frame = program.Frame();
    const TRectI g = display.Geometry(frame);

    // Ctrl+F5 while hidden in the tray starts a recording; again, it stops it.
    ASSERT_TRUE(HideByMenu(program, g));
    ASSERT_TRUE(WaitUntil([&] { return !display.IsViewable(frame); }, kShowTimeout));
    RunCommand("xdotool key ctrl+F5");
    ASSERT_TRUE(program.WaitForRecordingData(1));
    RunCommand("xdotool key ctrl+F5");
    ASSERT_TRUE(WaitUntil([&] { return RecordingFinished(program, 0); }, kShowTimeout)) << program.Output();
    EXPECT_NE(program.Outputs().front().find("_rec.mp4"), std::string::npos) << program.Outputs().front();

    // Back from the tray, record, hide: the marker rings the region from outside.
    uint32_t icon = 0;
    ASSERT_TRUE(WaitUntil([&] { return (icon = FindTrayIcon(display, program.Pid())) != 0; }, kShowTimeout));
    DoubleClickCentre(display, icon);
    ASSERT_TRUE(WaitUntil([&] { return display.IsViewable(frame); }, kShowTimeout));
    RunCommand("xdotool key ctrl+F5");
    ASSERT_TRUE(program.WaitForRecordingData(2));
    ASSERT_TRUE(HideByMenu(program, g));
    uint32_t marker = 0;
    ASSERT_TRUE(WaitUntil([&] { return (marker = display.FindMappedByTitle("frmCapture")) != 0; }, kShowTimeout))
        << "no region marker";
    const TRectI region{g.x + 5, g.y + 25, g.width - 10, g.height - 30};
    const TRectI m = display.Geometry(marker);
    EXPECT_EQ(m.x, region.x - 5);
    EXPECT_EQ(m.y, region.y - 5);
    EXPECT_EQ(m.width, region.width + 10);
    EXPECT_EQ(m.height, region.height + 10);
    // The marker's ring in one of its colours, once it is drawn.
    auto ring = [&] { return display.Pixel(region.x - 3, region.y + 100); };
    auto ringColour = [](uint32_t c) { return c == kIdleRingRgb || c == 0x686A68 || c == 0xF0CC38; };
    EXPECT_TRUE(WaitUntil([&] { return ringColour(ring()); }, kShowTimeout)) << std::hex << ring();
    EXPECT_EQ(display.Pixel(region.x, region.y + 100), kRoot);
    // The ring changes colour twice a second.
    const uint32_t first = ring();
    EXPECT_TRUE(WaitUntil([&] { return ring() != first; }, 2s));

    icon = 0;
    ASSERT_TRUE(WaitUntil([&] { return (icon = FindTrayIcon(display, program.Pid())) != 0; }, kShowTimeout));
    DoubleClickCentre(display, icon);
    EXPECT_TRUE(WaitUntil([&] { return display.IsViewable(frame); }, kShowTimeout));
    EXPECT_TRUE(WaitUntil([&] { return display.FindMappedByTitle("frmCapture") == 0; }, kShowTimeout))
        << "marker stayed";
    RunCommand("xdotool key ctrl+F5");
    EXPECT_TRUE(WaitUntil([&] { return RecordingFinished(program, 1); }, kShowTimeout)) << program.Output();
}

TEST(TrayWm, ExitFromTheTrayMenuEndsTheProgram) {
    VISTREL_NEEDS_DISPLAY();
    TDisplay display;
    TRunningProgram program(display);
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(HideByMenu(program, display.Geometry(program.Frame())));
    uint32_t icon = 0;
    ASSERT_TRUE(WaitUntil([&] { return (icon = FindTrayIcon(display, program.Pid())) != 0; }, kShowTimeout));
    const TRectI r = display.Geometry(icon);
    // The tray's menu is the main menu; "Exit" is its last item.
    ASSERT_TRUE(program.OpenMenu([&] { RunCommand(PointerAt(r.x + r.width / 2, r.y + r.height / 2) + " click 3"); }));
    RunCommand("xdotool key Up Return");
    const int status = program.Process().WaitExit(5s);
    ASSERT_NE(status, -1) << "still running";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
