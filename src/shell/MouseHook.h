#pragma once
// The mouse hook in the GUI: the listener host over Qt. Its hidden windows live
// on Qt's own display connection, so the hook library's messages arrive through
// the Qt event loop; a native event filter hands each one to the listener's
// window procedure (TMouseHookBase::ListenerWndProc). Message boxes are plain
// modal Qt boxes with the error icon and no owner.
//
// GUI thread only.
#include <QAbstractNativeEventFilter>
#include <functional>
#include <map>
#include <memory>

#include "app/MouseHook.h"

namespace platform { class IHookWindows; }

class TQtListenerHost : public mousehook::IListenerHost, public QAbstractNativeEventFilter {
public:
    TQtListenerHost();
    ~TQtListenerHost() override;

    uint32_t RegisterWindowMessage(const std::string& name) override;
    uint32_t AllocateHWnd(std::function<void(mousehook::TMessage&)> wndProc) override;
    void DeallocateHWnd(uint32_t window) override;
    void MessageBox(const std::string& text, const std::string& caption) override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // Runs before each message box: the picker gives the pointer back there, or its
    // grab would keep the clicks from the box.
    void SetBeforeMessageBox(std::function<void()> action) { FBeforeMessageBox = std::move(action); }

private:
    std::function<void()> FBeforeMessageBox;
    std::unique_ptr<platform::IHookWindows> FWindows;  // null without an X connection
    std::map<uint32_t, std::function<void(mousehook::TMessage&)>> FListeners;
};
