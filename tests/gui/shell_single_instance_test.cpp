// One copy per display: a second start shows "Progam is running!" and ends
// without a window; a copy killed with SIGKILL does not block the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <memory>
#include <string>

#include "support/GuiTestSupport.h"
#include "support/TestDesktop.h"

using namespace guitest;
using namespace std::chrono_literals;

namespace {

TEST(SingleInstance, SecondCopyShowsTheBoxAndEndsWithoutAWindow) {
    VISTREL_NEEDS_DISPLAY();
    TDisplay display;
    TTempHome home;
    TProgram first(home);
    const uint32_t frame = WaitForMainWindow(display, first.Pid(), 15s);
    ASSERT_NE(frame, 0u) << first.Output();

    TProgram second(home);
    uint32_t box = 0;
    ASSERT_TRUE(WaitUntil([&] { return (box = display.FindMappedByTitle("Running\xEF\xBC\x81")) != 0; }, 10s))
        << second.Output();
    // The box is the second copy's only window: no frame of its own.
    const std::vector<uint32_t> windows = display.MappedWindowsOf(second.Pid());
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0], box);
    std::string text;
    RunCommand("xdotool getwindowname " + std::to_string(box), &text);
    EXPECT_EQ(text, "Running\xEF\xBC\x81\n");

    RunCommand("xdotool windowfocus --sync " + std::to_string(box) + " key Return");
    const int status = second.WaitExit(5s);
    ASSERT_NE(status, -1) << "the second copy did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The first copy is untouched.
    EXPECT_TRUE(first.Running());
    EXPECT_TRUE(display.IsViewable(frame));
}

TEST(SingleInstance, ACopyKilledHardDoesNotBlockTheNextStart) {
    VISTREL_NEEDS_DISPLAY();
    TDisplay display;
    TTempHome home;
    auto first = std::make_unique<TProgram>(home);
    ASSERT_NE(WaitForMainWindow(display, first->Pid(), 15s), 0u) << first->Output();
    first->Kill(SIGKILL);
    ASSERT_NE(first->WaitExit(5s), -1);

    TProgram next(home);
    const uint32_t frame = WaitForMainWindow(display, next.Pid(), 15s);
    EXPECT_NE(frame, 0u) << next.Output();
    EXPECT_EQ(display.FindMappedByTitle("Running\xEF\xBC\x81"), 0u);
    EXPECT_TRUE(next.Running());
}

}  // namespace
