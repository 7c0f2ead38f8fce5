// With a window manager (openbox) and a tray (trayer): "Hide" puts the frame into
// the tray, a double click on the tray icon brings it back; the header drags the
// window through the window manager's own move.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <thread>

#include "support/GuiTestSupport.h"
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

TEST(TrayWm, HideIntoTheTrayAndBackByDoubleClick) {
    VISTREL_NEEDS_DISPLAY();
    TDisplay display;
    display.SetRootColor(0x0A0B0C);
    TTempHome home;
    TProgram program(home);
    const uint32_t frame = WaitForMainWindow(display, program.Pid(), 15s);
    ASSERT_NE(frame, 0u) << program.Output();
    std::this_thread::sleep_for(500ms);
    const TRectI g = display.Geometry(frame);
    // Under the window manager too: undecorated, the ring drawn, the hole open.
    EXPECT_EQ(g.width, 702);
    EXPECT_EQ(g.height, 407);
    EXPECT_EQ(display.Pixel(g.x + 2, g.y + 200), 0x3F7FA0u);
    EXPECT_EQ(display.Pixel(g.x + 350, g.y + 200), 0x0A0B0Cu);

    // Right button on the header opens the main menu; "Hide" is its first item.
    RunCommand("xdotool mousemove --sync " + std::to_string(g.x + 200) + " " + std::to_string(g.y + 10) + " click 3");
    std::this_thread::sleep_for(500ms);
    RunCommand("xdotool key Down Return");
    ASSERT_TRUE(WaitUntil([&] { return !display.IsViewable(frame); }, 5s)) << "the frame did not hide";

    // The tray icon: a small window of ours, embedded in the tray.
    uint32_t icon = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (uint32_t w : VisibleWindowsOf(program.Pid())) {
                const TRectI r = display.Geometry(w);
                if (r.width > 0 && r.width <= 64 && r.height <= 64) {
                    icon = w;
                    return true;
                }
            }
            return false;
        },
        5s))
        << "no tray icon";
    const TRectI r = display.Geometry(icon);
    RunCommand("xdotool mousemove --sync " + std::to_string(r.x + r.width / 2) + " " +
               std::to_string(r.y + r.height / 2) + " click --repeat 2 --delay 80 1");
    EXPECT_TRUE(WaitUntil([&] { return display.IsViewable(frame); }, 5s)) << "the frame did not come back";
    EXPECT_TRUE(WaitUntil([&] { return !display.IsViewable(icon); }, 5s)) << "the tray icon stayed";
}

TEST(TrayWm, HeaderDragMovesTheWindow) {
    VISTREL_NEEDS_DISPLAY();
    TDisplay display;
    TTempHome home;
    TProgram program(home);
    const uint32_t frame = WaitForMainWindow(display, program.Pid(), 15s);
    ASSERT_NE(frame, 0u) << program.Output();
    std::this_thread::sleep_for(500ms);
    const TRectI g = display.Geometry(frame);
    const int px = g.x + 200, py = g.y + 10;
    RunCommand("xdotool mousemove --sync " + std::to_string(px) + " " + std::to_string(py) +
               " mousedown 1 sleep 0.3 mousemove --sync " + std::to_string(px + 60) + " " + std::to_string(py + 40) +
               " sleep 0.3 mousemove --sync " + std::to_string(px + 120) + " " + std::to_string(py + 80) +
               " sleep 0.3 mouseup 1");
    EXPECT_TRUE(WaitUntil(
        [&] {
            const TRectI n = display.Geometry(frame);
            return n.x == g.x + 120 && n.y == g.y + 80;
        },
        3s))
        << "at " << display.Geometry(frame).x << "," << display.Geometry(frame).y << " from " << g.x << "," << g.y;
    EXPECT_EQ(display.Geometry(frame).width, 702);
}

}  // namespace

namespace {

uint32_t FindTrayIcon(TDisplay& display, pid_t pid) {
    for (uint32_t w : VisibleWindowsOf(pid)) {
        const TRectI r = display.Geometry(w);
        if (r.width > 0 && r.width <= 64 && r.height <= 64) return w;
    }
    return 0;
}

void DoubleClickCentre(TDisplay& display, uint32_t w) {
    const TRectI r = display.Geometry(w);
    RunCommand("xdotool mousemove --sync " + std::to_string(r.x + r.width / 2) + " " +
               std::to_string(r.y + r.height / 2) + " click --repeat 2 --delay 80 1");
}

void HideByMenu(const TRectI& frame) {
    RunCommand("xdotool mousemove --sync " + std::to_string(frame.x + 200) + " " + std::to_string(frame.y + 10) +
               " click 3");
    std::this_thread::sleep_for(500ms);
    RunCommand("xdotool key Down Return");
}

TEST(TrayWm, RecordingWhileHiddenAndTheRegionMarker) {
    VISTREL_NEEDS_DISPLAY();
    constexpr uint32_t kRoot = 0x204060;
    TDisplay display;
    display.SetRootColor(kRoot);
    TTempHome home("PNG", "allowaudio=0\n");
    TProgram program(home);
    const uint32_t frame = WaitForMainWindow(display, program.Pid(), 15s);
    ASSERT_NE(frame, 0u) << program.Output();
    std::this_thread::sleep_for(500ms);
    const TRectI g = display.Geometry(frame);

    // Ctrl+F5 while hidden in the tray starts a recording; again, it stops it.
    HideByMenu(g);
    ASSERT_TRUE(WaitUntil([&] { return !display.IsViewable(frame); }, 5s));
    RunCommand("xdotool key ctrl+F5");
    std::this_thread::sleep_for(2s);
    RunCommand("xdotool key ctrl+F5");
    ASSERT_TRUE(WaitUntil([&] { return !home.Outputs().empty(); }, 10s)) << program.Output();
    EXPECT_NE(home.Outputs().front().find("_rec.mp4"), std::string::npos) << home.Outputs().front();

    // Back from the tray, record, hide: the marker rings the region from outside.
    uint32_t icon = 0;
    ASSERT_TRUE(WaitUntil([&] { return (icon = FindTrayIcon(display, program.Pid())) != 0; }, 5s));
    DoubleClickCentre(display, icon);
    ASSERT_TRUE(WaitUntil([&] { return display.IsViewable(frame); }, 5s));
    RunCommand("xdotool key ctrl+F5");
    std::this_thread::sleep_for(1s);
    HideByMenu(g);
    uint32_t marker = 0;
    ASSERT_TRUE(WaitUntil([&] { return (marker = display.FindMappedByTitle("frmCapture")) != 0; }, 5s))
        << "no region marker";
    const TRectI region{g.x + 5, g.y + 25, g.width - 10, g.height - 30};
    const TRectI m = display.Geometry(marker);
    EXPECT_EQ(m.x, region.x - 5);
    EXPECT_EQ(m.y, region.y - 5);
    EXPECT_EQ(m.width, region.width + 10);
    EXPECT_EQ(m.height, region.height + 10);
    const uint32_t ring = display.Pixel(region.x - 3, region.y + 100);
    EXPECT_TRUE(ring == 0x3F7FA0 || ring == 0x686A68 || ring == 0xF0CC38) << std::hex << ring;
    EXPECT_EQ(display.Pixel(region.x, region.y + 100), kRoot);
    // The ring changes colour twice a second.
    const uint32_t first = display.Pixel(region.x - 3, region.y + 100);
    EXPECT_TRUE(WaitUntil([&] { return display.Pixel(region.x - 3, region.y + 100) != first; }, 2s));

    icon = 0;
    ASSERT_TRUE(WaitUntil([&] { return (icon = FindTrayIcon(display, program.Pid())) != 0; }, 5s));
    DoubleClickCentre(display, icon);
    EXPECT_TRUE(WaitUntil([&] { return display.IsViewable(frame); }, 5s));
    EXPECT_TRUE(WaitUntil([&] { return display.FindMappedByTitle("frmCapture") == 0; }, 5s)) << "marker stayed";
    RunCommand("xdotool key ctrl+F5");
    EXPECT_TRUE(WaitUntil([&] { return home.Outputs().size() == 2; }, 10s));
}

}  // namespace

namespace {

TEST(TrayWm, ExitFromTheTrayMenuEndsTheProgram) {
    VISTREL_NEEDS_DISPLAY();
    TDisplay display;
    TTempHome home;
    TProgram program(home);
    const uint32_t frame = WaitForMainWindow(display, program.Pid(), 15s);
    ASSERT_NE(frame, 0u) << program.Output();
    std::this_thread::sleep_for(500ms);
    HideByMenu(display.Geometry(frame));
    uint32_t icon = 0;
    ASSERT_TRUE(WaitUntil([&] { return (icon = FindTrayIcon(display, program.Pid())) != 0; }, 5s));
    const TRectI r = display.Geometry(icon);
    // The tray's menu is the main menu; "Exit" is its last item.
    const size_t windows = display.MappedWindowsOf(program.Pid()).size();
    RunCommand("xdotool mousemove --sync " + std::to_string(r.x + r.width / 2) + " " +
               std::to_string(r.y + r.height / 2) + " click 3");
    // Keys go to the menu only once it is up.
    ASSERT_TRUE(WaitUntil([&] { return display.MappedWindowsOf(program.Pid()).size() > windows; }, 5s))
        << "no menu came up";
    std::this_thread::sleep_for(200ms);
    RunCommand("xdotool key Up Return");
    const int status = program.WaitExit(5s);
    ASSERT_NE(status, -1) << "still running";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
