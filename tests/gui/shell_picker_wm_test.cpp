// "Capture window" under a reparenting window manager (openbox): the window
// picked is the xterm's own window, not the frame openbox puts round it, and our
// own frame is never picked.
#include "support/PickerScenes.h"

namespace {
using PickerWm = pickertest::PickerScene;
}  // namespace

TEST_F(PickerWm, ClickOnAWindowSnapsTheFrameOntoIt) { SnapOntoTheXterm(); }
TEST_F(PickerWm, ClickOnTheDesktopLeavesTheFrame) { ClickOnTheDesktop(); }
TEST_F(PickerWm, ClickOnOurOwnHeaderLeavesTheFrame) { ClickOnOurOwnHeader(); }
TEST_F(PickerWm, AWindowThatClosesBeforeTheClickLeavesTheFrame) { WindowClosesBeforeTheClick(); }
