#pragma once
// The main window's exit handler (frmMain.cpp), for a process that ends through
// exit() without leaving the event loop: Qt's X11 platform does that when the
// display connection breaks. It stops the threads the window started (a pick's
// hook, a recording) before the static objects they use are destroyed.
//
// GUI thread only.
namespace shellexit {

// Registers the handler, once per process. Called as a thread of the window's
// starts, so that the handler comes after the static objects that start made.
void ArmExitHandler();

}  // namespace shellexit
