#pragma once
// The program's side of the mouse hook: the loader of the hook library, and
// TMouseHookBase / TMouseHook, which start and stop the hook and turn the
// library's messages into mouse events. What the library and the program agree
// on (names, the shared record and where it lives) is mousehook/MouseHookProtocol.h.
// The window system parts (listener window, message ids, message boxes) come
// from an IListenerHost, so the logic here needs no widgets: the GUI gives a Qt
// host, a test one over its own connection.
//
// Everything here runs on one thread, the one that pumps the listener's messages
// (the GUI thread); the loader's state is process-wide and unlocked.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "mousehook/MouseHookProtocol.h"

namespace mousehook {

// A window message as the listener receives it.
struct TMessage {
    uint32_t Msg = 0;
    uint64_t WParam = 0;
    uint64_t LParam = 0;
    int64_t Result = 0;
};
// The second parameter of a decoded hook message: the low 16 bits of x in the low
// word, the low 16 bits of y in the high word.
uint64_t MakeMouseLParam(int32_t x, int32_t y);
// X and Y of a hook event: the low and the high word, unsigned (0 to 65535).
int LParamX(uint64_t lParam);
int LParamY(uint64_t lParam);

// The window system as the hook needs it.
class IListenerHost {
public:
    virtual ~IListenerHost() = default;
    // A message id, the same for every program on the display (0 on failure).
    virtual uint32_t RegisterWindowMessage(const std::string& name) = 0;
    // A hidden window whose messages go to `wndProc`; 0 on failure.
    virtual uint32_t AllocateHWnd(std::function<void(TMessage&)> wndProc) = 0;
    virtual void DeallocateHWnd(uint32_t window) = 0;
    // A plain modal message box with the error icon and no owner window.
    virtual void MessageBox(const std::string& text, const std::string& caption) = 0;
};

// ---- the loader: one hook library per process ----

using TEnableMouseHook = int32_t (*)(uint32_t listener, int32_t blocked);
using TDisableMouseHook = int32_t (*)();

// Loads `name` (a bare name goes through the system's search order: the
// executable's folder first) and looks up both exports. False at once when a hook
// library is already loaded; false with the message box "mousehook.dll library
// could not be loaded !" ("Error") on `host` when the library cannot be loaded; false without a word, the library
// unloaded again, when an export is missing.
bool LoadHookDLL(const std::string& name, IListenerHost& host);
// Unloads the library and forgets both entry points.
void FreeHookDLL();
bool HookDLLLoaded();
TEnableMouseHook EnableMouseHookEntry();
TDisableMouseHook DisableMouseHookEntry();

// ---- the hook ----

class TMouseHookBase {
public:
    explicit TMouseHookBase(IListenerHost& host);  // Create
    virtual ~TMouseHookBase();                      // Destroy: Stop first
    TMouseHookBase(const TMouseHookBase&) = delete;
    TMouseHookBase& operator=(const TMouseHookBase&) = delete;

    // Loads the library, opens the listener and enables the hook. False when the
    // hook is already active, a hook library is loaded, the name is empty, or a
    // step fails (the loader has said why where it says anything; a library that
    // refused because other users hold both names of its shared memory is said
    // with "cannot create share memory!" and the owners).
    virtual bool Start();
    // Unmaps the record, closes the listener, disables the hook and unloads the
    // library; nothing when the hook is not active.
    virtual void Stop();

    const std::string& DLLName() const { return FDLLName; }
    // Refused with a message box while the hook is active.
    void SetDLLName(const std::string& name);
    bool Blocked() const { return FBlocked; }
    // Refused with a message box while the hook is active.
    void SetBlocked(bool blocked);
    bool DLLLoaded() const { return FDLLLoaded; }
    bool Active() const { return FActive; }
    uint32_t ListenerHandle() const { return FListenerHandle; }
    uint32_t MSG_MOUSEMOVE = 0;
    uint32_t MSG_MOUSECLICK = 0;

    // Every message of the listener window.
    void ListenerWndProc(TMessage& message);

protected:
    // A hook message, its parameters decoded (WParam the window, LParam x and y).
    virtual void HookMessage(TMessage& message) = 0;
    IListenerHost& Host() { return FHost; }

private:
    void OpenMapping();
    void CloseMapping();

    IListenerHost& FHost;
    std::string FDLLName;
    bool FDLLLoaded = false;
    uint32_t FListenerHandle = 0;
    bool FActive = false;
    int FMappingFile = -1;
    unsigned char* FMapMem = nullptr;
    size_t FMapSize = 0;
    bool FBlocked = true;
};

using TMouseMoveNotify = std::function<void(uint32_t handle, int x, int y)>;
using TMouseClickNotify = std::function<void(uint32_t handle, int x, int y)>;

class TMouseHook : public TMouseHookBase {
public:
    using TMouseHookBase::TMouseHookBase;
    TMouseMoveNotify OnMouseMove;
    TMouseClickNotify OnMouseClick;

protected:
    void HookMessage(TMessage& message) override;
    void DoMouseMove(uint32_t handle, int x, int y);
    void DoMouseClick(uint32_t handle, int x, int y);
};

}  // namespace mousehook
