#include "platform/PortalHotKeys.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/DBusCall.h"
#include "platform/XcbReply.h"

// Last: Xlib defines macros (None, Status, ...) that nothing above may meet.
#include <X11/Xlib.h>

namespace platform {

namespace {

constexpr const char* kGlobalShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kPressAtom = "_VISTREL_HOTKEY_PRESS";
// A desktop may show a dialog at BindShortcuts; the user gets this long.
constexpr int kCallTimeoutMs = 30000;
// The thread makes at most four calls for one binding (session, bind, and once
// more on a fresh session), each bounded; the GUI never waits longer than that.
constexpr auto kAnswerWait = std::chrono::milliseconds(4 * kCallTimeoutMs + 5000);
// How long the set must stay unchanged before it is bound: the shell registers its
// keys (and tries a key) back to back, and each binding may cost the user a dialog.
constexpr auto kSettle = std::chrono::milliseconds(50);
// The press message's id that says the portal refused: no atom is 0.
constexpr uint32_t kRefusalId = 0;

// The portal's triggers name keys as xkb does, by their X keysym's name.
std::string KeyName(unsigned vk) {
    const uint32_t keysym = KeySymOf(vk);
    const char* name = keysym ? XKeysymToString(keysym) : nullptr;
    return name ? name : "";
}

struct TModifierName {
    unsigned modifier;
    const char* name;
};
constexpr TModifierName kModifierNames[] = {
    {MOD_CONTROL, "CTRL"}, {MOD_ALT, "ALT"}, {MOD_SHIFT, "SHIFT"}, {MOD_WIN, "LOGO"}};

std::string StepText(const char* step) { return std::string("the GlobalShortcuts portal's ") + step + " call failed"; }

bool JudgeResponse(const char* step, const TPortalResponse& response, std::string* error) {
    if (response.code == 0) return true;
    *error = std::string("the GlobalShortcuts portal refused (") + step + " answered response " +
             std::to_string(response.code) + ")";
    return false;
}

}  // namespace

std::string PortalTrigger(unsigned modifiers, unsigned virtualKey) {
    const std::string key = KeyName(virtualKey);
    if (key.empty()) return "";
    std::string trigger;
    for (const TModifierName& m : kModifierNames)
        if (modifiers & m.modifier) trigger += std::string(m.name) + "+";
    return trigger + key;
}

// ---- the portal thread ----

struct TShortcut {
    uint32_t id = 0;
    std::string name;  // the portal's id of the shortcut
    std::string trigger;
    bool operator==(const TShortcut&) const = default;
};

class TPortalHotKeys::TBinder : private base::TNoCopy {
public:
    // Presses go to `window` as ClientMessages of type `atom`.
    TBinder(uint32_t window, uint32_t atom);
    ~TBinder();  // the one stop path: wakes the thread and joins it

    // The set to bind once the changes settle; returns at once.
    void Want(std::vector<TShortcut> shortcuts);
    // Binds what is due now and waits for the portal's answer: false, with the
    // refusal, once the portal refused (or did not answer).
    bool Settle(std::string* refusal);
    // False, with the refusal, once the portal refused; never waits.
    bool Refused(std::string* refusal);

private:
    void Run();
    bool OpenConnections(std::string* error);
    bool BindNow(const std::vector<TShortcut>& shortcuts, std::string* error);
    bool CreateSession(std::string* error);
    bool SendBindShortcuts(const std::vector<TShortcut>& shortcuts, std::string* error);
    void OnActivated(sd_bus_message* message);
    void SendPress(uint32_t id);
    bool TakeDueSet(std::vector<TShortcut>* wanted, int* settle_ms);
    void WaitForWork(int settle_ms);
    void DropBus();
    void CloseSession();

    const uint32_t window_, atom_;
    const int wake_;  // eventfd: a binding asked for, or the stop

    // Shared with the GUI thread, under mutex_.
    std::mutex mutex_;
    std::condition_variable settled_;
    bool stop_ = false;
    std::vector<TShortcut> wanted_;
    std::chrono::steady_clock::time_point changed_at_;
    bool pending_ = false;  // wanted_ changed since the thread last took it
    bool urgent_ = false;   // the GUI thread waits: no settling
    bool busy_ = false;     // a binding in flight
    bool refused_ = false;
    std::string refusal_;

    // The thread's own.
    TBusPtr bus_;
    TBusSlotPtr activated_slot_;
    std::string session_;
    std::string open_error_;
    xcb_connection_t* x_ = nullptr;
    std::vector<TShortcut> bound_set_;

    std::thread thread_;  // last: starts once everything above exists
};

TPortalHotKeys::TBinder::TBinder(uint32_t window, uint32_t atom)
    : window_(window), atom_(atom), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { Run(); });
}

TPortalHotKeys::TBinder::~TBinder() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    const uint64_t one = 1;
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
    thread_.join();
    if (wake_ >= 0) close(wake_);
}

void TPortalHotKeys::TBinder::Want(std::vector<TShortcut> shortcuts) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (wake_ < 0) {
        refused_ = true;
        refusal_ = "cannot wake the GlobalShortcuts thread (no eventfd)";
        return;
    }
    wanted_ = std::move(shortcuts);
    changed_at_ = std::chrono::steady_clock::now();
    pending_ = true;
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
}

bool TPortalHotKeys::TBinder::Settle(std::string* refusal) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (pending_ && wake_ >= 0) {
        urgent_ = true;
        const uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
    }
    const bool answered = settled_.wait_for(lock, kAnswerWait, [&] { return refused_ || (!pending_ && !busy_); });
    urgent_ = false;
    if (!answered) {
        refused_ = true;
        refusal_ = "the GlobalShortcuts portal did not answer";
    }
    if (refused_) *refusal = refusal_;
    return !refused_;
}

bool TPortalHotKeys::TBinder::Refused(std::string* refusal) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (refused_) *refusal = refusal_;
    return refused_;
}

// The set to bind when it is due; otherwise how long until it is (-1: nothing wanted).
bool TPortalHotKeys::TBinder::TakeDueSet(std::vector<TShortcut>* wanted, int* settle_ms) {
    *settle_ms = -1;
    if (!pending_ || refused_) return false;
    const auto now = std::chrono::steady_clock::now();
    const auto due = changed_at_ + kSettle;
    if (!urgent_ && now < due) {
        *settle_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
        return false;
    }
    *wanted = wanted_;
    pending_ = false;
    busy_ = true;
    return true;
}

void TPortalHotKeys::TBinder::Run() {
    const bool open = OpenConnections(&open_error_);
    for (;;) {
        std::vector<TShortcut> wanted;
        int settle_ms = -1;
        bool due = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) break;
            due = TakeDueSet(&wanted, &settle_ms);
        }
        if (!due) {
            WaitForWork(settle_ms);
            continue;
        }
        // A trial key let go again leaves the set as bound: nothing to ask.
        std::string error = open_error_;
        const bool ok = wanted == bound_set_ || (open && BindNow(wanted, &error));
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
            if (!ok) {
                refused_ = true;
                refusal_ = error;
            }
        }
        settled_.notify_all();
        // Wakes the GUI thread, which then moves the keys to the X11 grabs.
        if (!ok) SendPress(kRefusalId);
    }
    CloseSession();
    DropBus();
    if (x_) xcb_disconnect(x_);
}

bool TPortalHotKeys::TBinder::OpenConnections(std::string* error) {
    // Xwayland's display, the one the GUI's connection goes to.
    x_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x_)) {
        *error = "cannot connect to the X display for the hotkeys";
        return false;
    }
    bus_ = OpenSessionBus(error);
    if (!bus_) return false;
    activated_slot_ = SubscribeSignal(
        bus_.get(), kPortalPath, kGlobalShortcuts, "Activated", [this](sd_bus_message* m) { OnActivated(m); },
        error);
    return activated_slot_ != nullptr;
}

// A binding the portal refuses on a session that already has one is tried once
// more on a fresh session: a desktop may take only one binding per session.
bool TPortalHotKeys::TBinder::BindNow(const std::vector<TShortcut>& shortcuts, std::string* error) {
    if (!bus_) {
        *error = "the session bus connection of the hotkeys broke";
        return false;
    }
    const bool had_session = !session_.empty();
    if (!had_session && !CreateSession(error)) return false;
    if (!SendBindShortcuts(shortcuts, error)) {
        if (!had_session) return false;
        CloseSession();
        if (!CreateSession(error) || !SendBindShortcuts(shortcuts, error)) return false;
    }
    bound_set_ = shortcuts;
    return true;
}

bool TPortalHotKeys::TBinder::CreateSession(std::string* error) {
    TPortalResponse response;
    return CallCreateSession(bus_.get(), kGlobalShortcuts, "vistrelkeys", kCallTimeoutMs, StepText("CreateSession"),
                             &response, error) &&
           JudgeResponse("CreateSession", response, error) &&
           ReadSessionHandle(response, StepText("CreateSession"), &session_, error);
}

bool TPortalHotKeys::TBinder::SendBindShortcuts(const std::vector<TShortcut>& shortcuts, std::string* error) {
    const std::string token = NextHandleToken("vistrelkeys");
    TBusMessagePtr call = NewMethodCall(bus_.get(), kPortalName, kPortalPath, kGlobalShortcuts, "BindShortcuts", error);
    if (!call) return false;
    sd_bus_message* m = call.get();
    int r = sd_bus_message_append(m, "o", session_.c_str());
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sa{sv})");
    for (const TShortcut& s : shortcuts) {
        if (r >= 0) r = sd_bus_message_open_container(m, 'r', "sa{sv}");
        if (r >= 0) r = sd_bus_message_append(m, "s", s.name.c_str());
        if (r >= 0)
            r = sd_bus_message_append(m, "a{sv}", 2, "description", "s", s.name.c_str(), "preferred_trigger", "s",
                                      s.trigger.c_str());
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    // No parent window: the dialog, where there is one, is the desktop's own.
    if (r >= 0) r = sd_bus_message_append(m, "s", "");
    if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 1, "handle_token", "s", token.c_str());
    if (r < 0) {
        *error = BusErrorText(StepText("BindShortcuts") + ": cannot build it", r);
        return false;
    }
    TPortalResponse response;
    return CallAndAwaitResponse(bus_.get(), m, token, kCallTimeoutMs, StepText("BindShortcuts"), &response, error) &&
           JudgeResponse("BindShortcuts", response, error);
}

// Activated(o session_handle, s shortcut_id, t timestamp, a{sv} options).
void TPortalHotKeys::TBinder::OnActivated(sd_bus_message* message) {
    const char* session = nullptr;
    const char* name = nullptr;
    if (sd_bus_message_read(message, "os", &session, &name) < 0 || !session || !name) return;
    if (session_ != session) return;
    for (const TShortcut& s : bound_set_)
        if (s.name == name) SendPress(s.id);
}

void TPortalHotKeys::TBinder::SendPress(uint32_t id) {
    if (!x_ || xcb_connection_has_error(x_)) return;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window_;
    event.type = atom_;
    event.data.data32[0] = id;
    // No event mask: the event goes to the window's creator, the GUI's connection.
    xcb_send_event(x_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(x_);
}

// Runs what the bus holds, then sleeps until the bus or the GUI thread has
// something, or the wanted set has settled (settle_ms; -1: nothing wanted); a bus
// that broke is dropped and only the GUI thread is waited for.
void TPortalHotKeys::TBinder::WaitForWork(int settle_ms) {
    pollfd fds[2] = {{wake_, POLLIN, 0}, {-1, 0, 0}};
    int timeout_ms = settle_ms;
    if (bus_) {
        int r = 0;
        while ((r = sd_bus_process(bus_.get(), nullptr)) > 0) {
        }
        if (r < 0) DropBus();
    }
    if (bus_) {
        fds[1].fd = sd_bus_get_fd(bus_.get());
        fds[1].events = static_cast<short>(sd_bus_get_events(bus_.get()));
        uint64_t until = 0;
        if (sd_bus_get_timeout(bus_.get(), &until) >= 0 && until != UINT64_MAX) {
            const uint64_t now = static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now().time_since_epoch())
                    .count());
            const int bus_ms = until > now ? static_cast<int>((until - now + 999) / 1000) : 0;
            timeout_ms = timeout_ms < 0 ? bus_ms : std::min(timeout_ms, bus_ms);
        }
    }
    if (poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout_ms) > 0 && (fds[0].revents & POLLIN)) {
        uint64_t count = 0;
        (void)!read(wake_, &count, sizeof count);
    }
}

void TPortalHotKeys::TBinder::DropBus() {
    activated_slot_.reset();
    session_.clear();
    bus_.reset();
}

// Sent without waiting for the reply: closing the connection ends the session anyway.
void TPortalHotKeys::TBinder::CloseSession() {
    ClosePortalSession(bus_.get(), session_);
    session_.clear();
    bound_set_.clear();
}

// ---- the GUI thread's side ----

TPortalHotKeys::TPortalHotKeys(xcb_connection_t* conn, uint32_t root) : conn_(conn), x11_(conn, root) {
    window_ = xcb_generate_id(conn_);
    const uint32_t override_redirect = 1;
    xcb_create_window(conn_, 0, window_, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT, &override_redirect);
    // A round trip: the window exists before the thread's connection names it.
    atom_ = InternAtom(conn_, kPressAtom);
    binder_ = std::make_unique<TBinder>(window_, atom_);
}

TPortalHotKeys::~TPortalHotKeys() {
    binder_.reset();
    xcb_destroy_window(conn_, window_);
    xcb_flush(conn_);
}

uint32_t TPortalHotKeys::MakeId(const std::string& name) {
    const uint32_t id = x11_.MakeId(name);
    if (id) names_[id] = name;
    return id;
}

bool TPortalHotKeys::Register(uint32_t id, unsigned modifiers, unsigned virtualKey, std::string* error) {
    TakeKnownRefusal();
    if (refused_) return x11_.Register(id, modifiers, virtualKey, error);
    const std::string trigger = PortalTrigger(modifiers, virtualKey);
    if (trigger.empty()) {
        if (error) *error = "unsupported virtual key " + std::to_string(virtualKey);
        return false;
    }
    keys_[id] = TKey{modifiers, virtualKey, trigger};
    HandOverSet();
    return true;
}

void TPortalHotKeys::Unregister(uint32_t id) {
    TakeKnownRefusal();
    keys_.erase(id);
    x11_.Unregister(id);
    if (!refused_) HandOverSet();
}

void TPortalHotKeys::UnregisterAll() {
    TakeKnownRefusal();
    keys_.clear();
    x11_.UnregisterAll();
    if (!refused_) HandOverSet();
}

bool TPortalHotKeys::OnPortal() const {
    if (refused_) return false;
    std::string refusal;
    if (binder_->Settle(&refusal)) return true;
    FallBackToX11(refusal);
    return false;
}

void TPortalHotKeys::HandOverSet() {
    std::vector<TShortcut> shortcuts;
    for (const auto& [id, key] : keys_) {
        const auto name = names_.find(id);
        shortcuts.push_back({id, name != names_.end() ? name->second : "hotkey" + std::to_string(id), key.trigger});
    }
    binder_->Want(std::move(shortcuts));
}

void TPortalHotKeys::TakeKnownRefusal() const {
    std::string refusal;
    if (!refused_ && binder_->Refused(&refusal)) FallBackToX11(refusal);
}

// The keys registered so far move to X11 grabs. Their callers were told yes
// already, so a grab another program holds is lost here as it would be after
// the desktop dropped a binding.
void TPortalHotKeys::FallBackToX11(const std::string& refusal) const {
    refused_ = true;
    refusal_ = refusal;
    binder_.reset();
    for (const auto& [id, key] : keys_) x11_.Register(id, key.modifiers, key.virtualKey);
    keys_.clear();
}

bool TPortalHotKeys::TranslateEvent(const void* nativeEvent, unsigned* modifiers, unsigned* virtualKey) const {
    const auto* ev = static_cast<const xcb_generic_event_t*>(nativeEvent);
    if ((ev->response_type & 0x7F) != XCB_CLIENT_MESSAGE)
        return x11_.TranslateEvent(nativeEvent, modifiers, virtualKey);
    const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(ev);
    if (message->window != window_ || message->type != atom_ || message->format != 32) return false;
    if (message->data.data32[0] == kRefusalId) {
        TakeKnownRefusal();
        return false;
    }
    const auto key = keys_.find(message->data.data32[0]);
    if (key == keys_.end()) return false;
    *modifiers = key->second.modifiers;
    *virtualKey = key->second.virtualKey;
    return true;
}

}  // namespace platform
