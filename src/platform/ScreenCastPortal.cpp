#include "platform/ScreenCastPortal.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>

#include "platform/ScreenCastPermission.h"

namespace platform {

namespace {

constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
// What xdg-desktop-portal answers to a restore token that is not a UUID.
constexpr const char* kInvalidArgument = "org.freedesktop.portal.Error.InvalidArgument";

// The portal's enums (its documentation's values).
constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kCursorHidden = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kPersistUntilRevoked = 2;
constexpr uint32_t kResponseCancelled = 1;
// persist_mode and restore_token came with version 4 of the interface.
constexpr uint32_t kFirstVersionWithTokens = 4;
// A call the portal answers at once, without asking the user.
constexpr int kPlainCallTimeoutMs = 10000;

// Why the "version" property could not be read, in the user's words.
std::string NoPortalText(const TBusError& error, int code) {
    const char* cause = "cannot ask the desktop portal about screen sharing";
    if (error.Is("org.freedesktop.DBus.Error.ServiceUnknown") || error.Is("org.freedesktop.DBus.Error.NameHasNoOwner"))
        cause = "no screen-sharing portal on the session bus";
    else if (error.Is("org.freedesktop.DBus.Error.UnknownInterface") ||
             error.Is("org.freedesktop.DBus.Error.UnknownProperty") ||
             error.Is("org.freedesktop.DBus.Error.UnknownObject") || error.Is("org.freedesktop.DBus.Error.InvalidArgs"))
        cause = "the desktop portal offers no screen sharing";
    return BusErrorText(cause, code, error);
}

std::string StepText(const char* step) { return std::string("the screen-sharing portal's ") + step + " call failed"; }

// A Response that did not grant: 1 the user said no, anything else the portal
// could not (a desktop without a usable screen source answers 2 at Start).
bool JudgeResponse(const char* step, const TPortalResponse& response, TScreenCastStart* start, std::string* error) {
    if (response.code == 0) return true;
    if (response.code == kResponseCancelled) {
        start->answer = EPortalAnswer::Cancelled;
        *error = kScreenSharingRefused;
        return false;
    }
    start->answer = EPortalAnswer::Failed;
    *error = std::string("the screen-sharing portal refused to start (") + step + " answered response " +
             std::to_string(response.code) + ")";
    return false;
}

// One entry of Start's "streams": (u node, a{sv} properties).
int ReadStream(sd_bus_message* message, TScreenCastStream* stream) {
    int r = sd_bus_message_enter_container(message, 'r', "ua{sv}");
    if (r <= 0) return r;
    if ((r = sd_bus_message_read(message, "u", &stream->node)) < 0) return r;
    r = ReadVariantDict(message, [stream](const std::string& key, sd_bus_message* m) {
        if (key == "position") return ReadVariantIntPair(m, &stream->x, &stream->y);
        if (key == "size") return ReadVariantIntPair(m, &stream->width, &stream->height);
        // source_type is not read: portal-wlr says "window" for a monitor.
        return SkipVariant(m);
    });
    if (r < 0) return r;
    r = sd_bus_message_exit_container(message);
    return r < 0 ? r : 1;
}

int ReadStreams(sd_bus_message* message, std::vector<TScreenCastStream>* streams) {
    int r = sd_bus_message_enter_container(message, 'v', "a(ua{sv})");
    if (r >= 0) r = sd_bus_message_enter_container(message, 'a', "(ua{sv})");
    while (r >= 0) {
        TScreenCastStream stream;
        if ((r = ReadStream(message, &stream)) <= 0) break;
        streams->push_back(stream);
    }
    if (r >= 0) r = sd_bus_message_exit_container(message);
    if (r >= 0) r = sd_bus_message_exit_container(message);
    return r < 0 ? r : 0;
}

}  // namespace

TScreenCastPortal::TScreenCastPortal() = default;
TScreenCastPortal::~TScreenCastPortal() { Close(); }

bool TScreenCastPortal::Open(std::string* error) {
    Close();
    bus_ = OpenSessionBus(error);
    if (!bus_) return false;
    TBusError bus_error;
    const int r = ReadUintProperty(bus_.get(), kPortalName, kPortalPath, kScreenCast, "version", &version_, &bus_error);
    if (r < 0) {
        *error = NoPortalText(bus_error, r);
        Close();
        return false;
    }
    return true;
}

bool TScreenCastPortal::StartMonitorCast(bool pointerInPicture, const std::string& restoreToken, int timeoutMs,
                                         TScreenCastStart* start, std::string* error) {
    *start = TScreenCastStart{};
    if (!bus_) {
        *error = "the screen-sharing portal is not open";
        return false;
    }
    CloseSession();
    const uint32_t cursor_mode = ChooseCursorMode(pointerInPicture);
    if (CreateSession(timeoutMs, start, error) && SelectSources(cursor_mode, restoreToken, timeoutMs, start, error) &&
        StartSession(timeoutMs, start, error)) {
        start->answer = EPortalAnswer::Granted;
        return true;
    }
    CloseSession();
    return false;
}

// The mode asked for when the portal offers it, else the one it offers; 0 (not
// sent: the portal's default) when it lists neither.
uint32_t TScreenCastPortal::ChooseCursorMode(bool pointerInPicture) {
    TBusError bus_error;
    uint32_t available = 0;
    if (ReadUintProperty(bus_.get(), kPortalName, kPortalPath, kScreenCast, "AvailableCursorModes", &available,
                         &bus_error) < 0)
        return 0;
    const uint32_t wanted = pointerInPicture ? kCursorEmbedded : kCursorHidden;
    const uint32_t other = pointerInPicture ? kCursorHidden : kCursorEmbedded;
    if (available & wanted) return wanted;
    if (available & other) return other;
    return 0;
}

bool TScreenCastPortal::CreateSession(int timeoutMs, TScreenCastStart* start, std::string* error) {
    TPortalResponse response;
    if (!CallCreateSession(bus_.get(), kScreenCast, "vistrel", timeoutMs, StepText("CreateSession"), &response,
                           error) ||
        !JudgeResponse("CreateSession", response, start, error) ||
        !ReadSessionHandle(response, StepText("CreateSession"), &session_, error))
        return false;
    // The desktop may end the sharing at any time (a "stop sharing" button).
    closed_slot_ = SubscribeSignal(
        bus_.get(), session_, kPortalSession, "Closed", [this](sd_bus_message*) { session_closed_ = true; }, error);
    return closed_slot_ != nullptr;
}

// A restore token the portal refuses outright (not a UUID) is a D-Bus error of
// the call, not a Response: the session is still good, so it is asked again
// without the token, and the user is asked as if there had been none.
bool TScreenCastPortal::SelectSources(uint32_t cursorMode, const std::string& restoreToken, int timeoutMs,
                                      TScreenCastStart* start, std::string* error) {
    TBusCallFailure failure;
    if (SendSelectSources(cursorMode, restoreToken, timeoutMs, start, error, &failure)) return true;
    if (restoreToken.empty() || failure.error_name != kInvalidArgument) return false;
    start->token_refused = true;
    return SendSelectSources(cursorMode, "", timeoutMs, start, error, nullptr);
}

bool TScreenCastPortal::SendSelectSources(uint32_t cursorMode, const std::string& restoreToken, int timeoutMs,
                                          TScreenCastStart* start, std::string* error, TBusCallFailure* failure) {
    const std::string token = NextHandleToken("vistrel");
    TBusMessagePtr call = NewMethodCall(bus_.get(), kPortalName, kPortalPath, kScreenCast, "SelectSources", error);
    if (!call) return false;
    sd_bus_message* m = call.get();
    int r = sd_bus_message_append(m, "o", session_.c_str());
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "handle_token", "s", token.c_str());
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "types", "u", kSourceMonitor);
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "multiple", "b", 0);
    if (r >= 0 && cursorMode != 0) r = sd_bus_message_append(m, "{sv}", "cursor_mode", "u", cursorMode);
    // Kept until the user revokes it: the next session starts from the token without a dialog.
    const bool tokens = version_ >= kFirstVersionWithTokens;
    if (r >= 0 && tokens) r = sd_bus_message_append(m, "{sv}", "persist_mode", "u", kPersistUntilRevoked);
    if (r >= 0 && tokens && !restoreToken.empty())
        r = sd_bus_message_append(m, "{sv}", "restore_token", "s", restoreToken.c_str());
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r < 0) {
        *error = BusErrorText(StepText("SelectSources") + ": cannot build it", r);
        return false;
    }
    TPortalResponse response;
    return CallAndAwaitResponse(bus_.get(), m, token, timeoutMs, StepText("SelectSources"), &response, error,
                                failure) &&
           JudgeResponse("SelectSources", response, start, error);
}

bool TScreenCastPortal::StartSession(int timeoutMs, TScreenCastStart* start, std::string* error) {
    const std::string token = NextHandleToken("vistrel");
    TBusMessagePtr call = NewMethodCall(bus_.get(), kPortalName, kPortalPath, kScreenCast, "Start", error);
    if (!call) return false;
    // No parent window: the dialog, where there is one, is the desktop's own.
    int r = sd_bus_message_append(call.get(), "os", session_.c_str(), "");
    if (r >= 0) r = sd_bus_message_append(call.get(), "a{sv}", 1, "handle_token", "s", token.c_str());
    if (r < 0) {
        *error = BusErrorText(StepText("Start") + ": cannot build it", r);
        return false;
    }
    TPortalResponse response;
    if (!CallAndAwaitResponse(bus_.get(), call.get(), token, timeoutMs, StepText("Start"), &response, error) ||
        !JudgeResponse("Start", response, start, error))
        return false;
    r = ReadVariantDict(response.results.get(), [start](const std::string& key, sd_bus_message* m) {
        if (key == "streams") return ReadStreams(m, &start->streams);
        if (key == "restore_token") return ReadVariantString(m, &start->restore_token);
        return SkipVariant(m);
    });
    if (r < 0) {
        *error = BusErrorText(StepText("Start") + ": cannot read its answer", r);
        return false;
    }
    if (start->streams.empty()) {
        *error = StepText("Start") + ": the portal shares no screen";
        return false;
    }
    return true;
}

int TScreenCastPortal::OpenPipeWireRemote(std::string* error) {
    if (!bus_ || session_.empty()) {
        *error = "cannot open the screen-sharing stream: no screen-sharing session";
        return -1;
    }
    TBusMessagePtr call =
        NewMethodCall(bus_.get(), kPortalName, kPortalPath, kScreenCast, "OpenPipeWireRemote", error);
    if (!call) return -1;
    int r = sd_bus_message_append(call.get(), "oa{sv}", session_.c_str(), 0);
    if (r < 0) {
        *error = BusErrorText(StepText("OpenPipeWireRemote") + ": cannot build it", r);
        return -1;
    }
    TBusError bus_error;
    TBusMessagePtr reply;
    if ((r = CallMethod(bus_.get(), call.get(), kPlainCallTimeoutMs, &reply, &bus_error)) < 0) {
        *error = BusErrorText(StepText("OpenPipeWireRemote"), r, bus_error);
        return -1;
    }
    int fd = -1;
    if ((r = sd_bus_message_read(reply.get(), "h", &fd)) < 0) {
        *error = BusErrorText(StepText("OpenPipeWireRemote") + ": cannot read its answer", r);
        return -1;
    }
    // The reply owns its fd and closes it with the message: keep a copy of our own.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) *error = BusErrorText(StepText("OpenPipeWireRemote") + ": cannot keep its fd", errno);
    return own;
}

void TScreenCastPortal::ProcessBus() {
    if (!bus_) return;
    for (;;) {
        const int r = sd_bus_process(bus_.get(), nullptr);
        if (r == 0) return;
        if (r < 0) {
            // The portal keeps a session only as long as the connection that made it.
            if (!session_.empty()) session_closed_ = true;
            return;
        }
    }
}

bool TScreenCastPortal::SessionClosed() const { return session_closed_; }

uint32_t TScreenCastPortal::InterfaceVersion(const char* interfaceName) {
    if (!bus_) return 0;
    TBusError bus_error;
    uint32_t version = 0;
    if (ReadUintProperty(bus_.get(), kPortalName, kPortalPath, interfaceName, "version", &version, &bus_error) < 0)
        return 0;
    return version;
}

// Session.Close is sent without waiting for its reply: closing the connection
// right after ends the session anyway, and a hung portal must not hold us up.
void TScreenCastPortal::CloseSession() {
    closed_slot_.reset();
    ClosePortalSession(bus_.get(), session_);
    session_.clear();
    session_closed_ = false;
}

void TScreenCastPortal::Close() {
    CloseSession();
    bus_.reset();
    version_ = 0;
}

}  // namespace platform
