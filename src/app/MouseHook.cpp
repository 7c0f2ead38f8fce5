#include "app/MouseHook.h"

#include "platform/SharedLibrary.h"
#include "platform/SharedMemory.h"

namespace mousehook {
namespace {

// The captions of the hook's message boxes.
constexpr const char* kCaptionError = "Error";
constexpr const char* kCaptionInfo = "Info";

// The process-wide loader state: the flag holds 0 or -1.
struct THookDLL {
    int32_t loaded = 0;
    void* library = nullptr;
    TEnableMouseHook enable = nullptr;
    TDisableMouseHook disable = nullptr;
};
THookDLL gDLL;

// The record's object by the rule of MouseHookProtocol.h: the fixed name when it
// is ours alone, else the per-user name. heldByOther: every name tried is taken
// by an object that is not ours alone, so the record has nowhere private to be.
platform::TSharedMemoryOpen OpenHookMapping() {
    const platform::TSharedMemoryOpen fixed = platform::OpenPrivateSharedMemory(kMappingName);
    if (fixed.fd >= 0 || !fixed.heldByOther) return fixed;
    platform::TSharedMemoryOpen own = platform::OpenPrivateSharedMemory(UserMappingName(platform::EffectiveUserId()));
    if (own.fd < 0) own.error = fixed.error + "; " + own.error;
    return own;
}

// Followed by the reason when the shared memory is another user's:
//   cannot create share memory! shared memory "<name>" belongs to user <uid>; ...
std::string CannotCreateText(const platform::TSharedMemoryOpen& opened) {
    const std::string text = "cannot create share memory!";
    return opened.heldByOther ? text + " " + opened.error : text;
}

}  // namespace

uint64_t MakeMouseLParam(int32_t x, int32_t y) {
    return (static_cast<uint32_t>(x) & 0xFFFFu) | (static_cast<uint64_t>(static_cast<uint32_t>(y) & 0xFFFFu) << 16);
}

int LParamX(uint64_t lParam) { return static_cast<int>(lParam & 0xFFFFu); }
int LParamY(uint64_t lParam) { return static_cast<int>((lParam >> 16) & 0xFFFFu); }

// ---- loader ----

bool LoadHookDLL(const std::string& name, IListenerHost& host) {
    if (gDLL.loaded) return false;  // one hook library per process
    std::string error;
    void* library = platform::LoadSharedLibrary(name, &error);
    if (!library) {
        host.MessageBox("mousehook.dll library could not be loaded !", kCaptionError);
        return false;
    }
    gDLL.library = library;
    gDLL.loaded = -1;
    gDLL.enable = reinterpret_cast<TEnableMouseHook>(platform::SharedLibrarySymbol(library, kEnableExport));
    gDLL.disable = reinterpret_cast<TDisableMouseHook>(platform::SharedLibrarySymbol(library, kDisableExport));
    if (gDLL.enable && gDLL.disable) return true;
    FreeHookDLL();
    return false;
}

void FreeHookDLL() {
    gDLL.loaded = 0;
    if (!gDLL.library) return;
    platform::FreeSharedLibrary(gDLL.library);
    gDLL.library = nullptr;
    gDLL.enable = nullptr;
    gDLL.disable = nullptr;
}

bool HookDLLLoaded() { return gDLL.loaded != 0; }
TEnableMouseHook EnableMouseHookEntry() { return gDLL.enable; }
TDisableMouseHook DisableMouseHookEntry() { return gDLL.disable; }

// ---- TMouseHookBase ----

TMouseHookBase::TMouseHookBase(IListenerHost& host) : FHost(host), FDLLName("mousehook.dll") {
    MSG_MOUSEMOVE = FHost.RegisterWindowMessage(kMoveMessage);
    MSG_MOUSECLICK = FHost.RegisterWindowMessage(kClickMessage);
}

TMouseHookBase::~TMouseHookBase() { Stop(); }

void TMouseHookBase::SetDLLName(const std::string& name) {
    if (FActive) {
        FHost.MessageBox("Cannot activate hook because DLL name is not set.", kCaptionInfo);
        return;
    }
    FDLLName = name;
}

void TMouseHookBase::SetBlocked(bool blocked) {
    if (FActive) {
        FHost.MessageBox("Cannot set block property of hook because hook is active!", kCaptionInfo);
        return;
    }
    FBlocked = blocked;
}

bool TMouseHookBase::Start() {
    if (FActive || FDLLLoaded || FDLLName.empty()) return false;
    if (!LoadHookDLL(FDLLName, FHost)) return false;
    // From here on the library is ours: every failure gives it back.
    FListenerHandle = FHost.AllocateHWnd([this](TMessage& m) { ListenerWndProc(m); });
    if (!FListenerHandle) {
        FreeHookDLL();
        return false;
    }
    if (EnableMouseHookEntry()(FListenerHandle, FBlocked ? -1 : 0) == 0) {
        FHost.DeallocateHWnd(FListenerHandle);
        FListenerHandle = 0;
        FreeHookDLL();
        // The library refuses to report into memory that others hold; the user
        // learns that from us, the library has no way to say it.
        const platform::TSharedMemoryOpen opened = OpenHookMapping();
        platform::CloseSharedMemory(opened.fd);
        if (opened.heldByOther) FHost.MessageBox(CannotCreateText(opened), kCaptionError);
        return false;
    }
    FDLLLoaded = true;
    FActive = true;
    return true;
}

void TMouseHookBase::CloseMapping() {
    platform::UnmapSharedMemory(FMapMem, FMapSize);
    FMapMem = nullptr;
    FMapSize = 0;
    platform::CloseSharedMemory(FMappingFile);
    FMappingFile = -1;
}

void TMouseHookBase::Stop() {
    if (!FActive) return;
    // Release order: the record, the listener (no more messages reach us), the
    // library's thread (joined inside DisableMouseHook), the library itself.
    if (FListenerHandle) {
        CloseMapping();
        FHost.DeallocateHWnd(FListenerHandle);
        if (TDisableMouseHook disable = DisableMouseHookEntry()) disable();
        FListenerHandle = 0;
    }
    FreeHookDLL();
    FActive = false;
    FDLLLoaded = false;
}

void TMouseHookBase::OpenMapping() {
    const platform::TSharedMemoryOpen opened = OpenHookMapping();
    FMappingFile = opened.fd;
    if (FMappingFile < 0) FHost.MessageBox(CannotCreateText(opened), kCaptionError);
    size_t size = 0;
    void* view = platform::MapSharedMemory(FMappingFile, &size, nullptr);
    if (!view || size < kRecordSize) {
        platform::UnmapSharedMemory(view, size);
        platform::CloseSharedMemory(FMappingFile);
        FMappingFile = -1;
        FHost.MessageBox("cannot map share memory!", kCaptionError);
        return;
    }
    FMapMem = static_cast<unsigned char*>(view);
    FMapSize = size;
}

void TMouseHookBase::ListenerWndProc(TMessage& message) {
    if (!FMapMem) OpenMapping();
    if (!FMapMem) return;  // dropped; the next message tries again
    if (message.Msg == MSG_MOUSEMOVE || message.Msg == MSG_MOUSECLICK) {
        const TMappingMem record = DecodeMappingMem(FMapMem);
        message.WParam = record.MouseStruct.window;
        message.LParam = MakeMouseLParam(record.MouseStruct.x, record.MouseStruct.y);
        HookMessage(message);
        return;
    }
    message.Result = 0;  // nothing else is ours to handle
}

// ---- TMouseHook ----

void TMouseHook::HookMessage(TMessage& message) {
    const auto handle = static_cast<uint32_t>(message.WParam);
    if (message.Msg == MSG_MOUSEMOVE)
        DoMouseMove(handle, LParamX(message.LParam), LParamY(message.LParam));
    else if (message.Msg == MSG_MOUSECLICK)
        DoMouseClick(handle, LParamX(message.LParam), LParamY(message.LParam));
}

void TMouseHook::DoMouseMove(uint32_t handle, int x, int y) {
    if (OnMouseMove) OnMouseMove(handle, x, y);
}

void TMouseHook::DoMouseClick(uint32_t handle, int x, int y) {
    if (OnMouseClick) OnMouseClick(handle, x, y);
}

}  // namespace mousehook
