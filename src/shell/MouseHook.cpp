#include "shell/MouseHook.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include "platform/Platform.h"

TQtListenerHost::TQtListenerHost() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    FWindows = platform::MakeHookWindows(x11 ? x11->connection() : nullptr);
    if (FWindows) qApp->installNativeEventFilter(this);
}

TQtListenerHost::~TQtListenerHost() {
    if (FWindows) qApp->removeNativeEventFilter(this);
    for (const auto& [window, proc] : FListeners) FWindows->DestroyListener(window);
}

uint32_t TQtListenerHost::RegisterWindowMessage(const std::string& name) {
    return FWindows ? FWindows->RegisterMessage(name) : 0;
}

uint32_t TQtListenerHost::AllocateHWnd(std::function<void(mousehook::TMessage&)> wndProc) {
    if (!FWindows) return 0;
    const uint32_t window = FWindows->CreateListener();
    if (window) FListeners[window] = std::move(wndProc);
    return window;
}

void TQtListenerHost::DeallocateHWnd(uint32_t window) {
    if (FListeners.erase(window)) FWindows->DestroyListener(window);
}

void TQtListenerHost::MessageBox(const std::string& text, const std::string& caption) {
    if (FBeforeMessageBox) FBeforeMessageBox();
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::Ok, nullptr);
    box.exec();
}

bool TQtListenerHost::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) {
    if (eventType != "xcb_generic_event_t") return false;
    uint32_t window = 0, id = 0;
    if (!FWindows->TranslateEvent(message, &window, &id)) return false;
    const auto it = FListeners.find(window);
    if (it == FListeners.end()) return false;
    // A copy: the window procedure may close its own listener.
    const std::function<void(mousehook::TMessage&)> proc = it->second;
    mousehook::TMessage m;
    m.Msg = id;
    proc(m);
    if (result) *result = static_cast<qintptr>(m.Result);
    return true;
}
