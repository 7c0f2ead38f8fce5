// "Capture window" on the test desktop's X server without a window manager: the
// real program, its real hook library, a real xterm.
#include "support/PickerScenes.h"

namespace {
using Picker = pickertest::PickerScene;
}  // namespace

TEST_F(Picker, ClickOnAWindowSnapsTheFrameOntoIt) { SnapOntoTheXterm(); }
TEST_F(Picker, ClickOnTheDesktopLeavesTheFrame) { ClickOnTheDesktop(); }
TEST_F(Picker, ClickOnOurOwnHeaderLeavesTheFrame) { ClickOnOurOwnHeader(); }
TEST_F(Picker, AWindowThatClosesBeforeTheClickLeavesTheFrame) { WindowClosesBeforeTheClick(); }
TEST_F(Picker, EscapeMidPickEndsThePickAndTheProgramRunsOn) { EscapeEndsThePick(); }
TEST_F(Picker, WithoutTheHookLibraryTheMessageShowsAndTheCursorIsNormal) { HookLibraryMissing(); }
