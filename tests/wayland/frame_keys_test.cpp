// The real program's keys on the Wayland test desktop. Its frame is made of
// override-redirect windows there, which the compositor's X window manager never
// gives the X focus (and takes it back from within a moment when one takes it
// itself). After a click with the compositor's own pointer on the header, the
// frame holds the keyboard: Ctrl+F5 starts a recording, Escape asks whether to
// close, and the answer ends the program with a playable file. A click on a
// native window afterwards leaves the keyboard where it was (the compositor
// sends a native window's keys itself), and one on another program's X11
// window gives the keyboard back.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "support/GuiTestSupport.h"
#include "support/MediaProbe.h"
#include "support/RunningProgram.h"
#include "support/WaylandProgram.h"
#include "support/WaylandClients.h"
#include "support/WaylandDesktop.h"
#include "support/WaylandScene.h"

using namespace guitest;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kNativeRgb = 0xE0A020;

class FrameKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_WAYLAND();
        ASSERT_TRUE(waylandtest::ShowColourWindow(&native, kNativeRgb));
        ASSERT_TRUE(waylandtest::WaitUntilShown(20, 20, kNativeRgb));
        program = std::make_unique<waylandtest::TWaylandProgram>(display, "allowaudio=0\n");
        ASSERT_TRUE(program->Start());
        header = display.Geometry(program->Frame());
    }

    // Whether some client holds the keyboard: a grab of ours fails then. One that
    // succeeds is let go at once.
    bool KeyboardHeld() {
        xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(
            display.Conn(),
            xcb_grab_keyboard(display.Conn(), 0, display.Root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                              XCB_GRAB_MODE_ASYNC),
            nullptr);
        const bool held = reply && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
        if (reply && reply->status == XCB_GRAB_STATUS_SUCCESS) xcb_ungrab_keyboard(display.Conn(), XCB_CURRENT_TIME);
        free(reply);
        xcb_flush(display.Conn());
        return held;
    }
    // A click with the compositor's pointer on the header, right of its buttons,
    // where it is only the bar the frame is moved by.
    ::testing::AssertionResult ClickHeader() {
        return waylandtest::MovePointer(header.x + header.width / 2, header.y + 8, true);
    }
    static void Key(const std::string& keys) { EXPECT_EQ(RunCommand("xdotool key " + keys), 0) << keys; }

    std::unique_ptr<waylandtest::TClient> native;
    TDisplay display;
    std::unique_ptr<waylandtest::TWaylandProgram> program;
    TRectI header;
};

TEST_F(FrameKeysTest, AClickOnTheHeaderGivesItCtrlF5AndEscape) {
    ASSERT_TRUE(ClickHeader());
    ASSERT_TRUE(WaitUntil([&] { return KeyboardHeld(); }, kShowTimeout))
        << "the frame did not take the keyboard after a click on its header\n"
        << program->Output();

    Key("ctrl+F5");
    ASSERT_TRUE(program->WaitForRecordingData()) << program->Output();

    Key("Escape");
    uint32_t box = 0;
    ASSERT_TRUE(WaitUntil([&] { return (box = display.FindMappedByTitle("Confirm")) != 0; }, kShowTimeout))
        << "Escape did not ask whether to close\n"
        << program->Output();
    // The box is a managed window: the compositor gives it the keyboard as it maps.
    Key("y");
    const int status = program->Process().WaitExit(15s);
    ASSERT_NE(status, -1) << "still running after Yes\n" << program->Output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::vector<std::string> outputs = program->Outputs();
    ASSERT_EQ(outputs.size(), 1u);
    const media::MediaInfo info = media::ProbeMedia(program->OutputPath(outputs.front()));
    EXPECT_TRUE(info.Opened && info.Video()) << outputs.front() << " does not play";
}

TEST_F(FrameKeysTest, AClickOnAnotherProgramsX11WindowGivesTheKeyboardBack) {
    ASSERT_TRUE(ClickHeader());
    ASSERT_TRUE(WaitUntil([&] { return KeyboardHeld(); }, kShowTimeout)) << program->Output();
    // A native window's keys come from the compositor, not through Xwayland: a
    // click there changes nothing for X11 programs.
    ASSERT_TRUE(waylandtest::MovePointer(40, 300, true));
    waylandtest::TButton button;
    ASSERT_TRUE(waylandtest::WaitForButton(*native, &button)) << native->Output();

    const waylandtest::TArea area{40, 600, 300, 200};
    waylandtest::TXColourWindow other(area, 0x2040C0);
    ASSERT_TRUE(other.Ready());
    ASSERT_TRUE(waylandtest::WaitUntilShown(area.x + 150, area.y + 100, 0x2040C0));
    ASSERT_TRUE(waylandtest::MovePointer(area.x + 150, area.y + 100, true));
    EXPECT_TRUE(WaitUntil([&] { return !KeyboardHeld(); }, kShowTimeout))
        << "the frame kept the keyboard after a click on another program's window";
    // Nothing of this recorded or closed anything.
    EXPECT_TRUE(program->Outputs().empty());
    EXPECT_TRUE(program->Process().Running());
}

}  // namespace
