#include "platform/DBusCall.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr const char* kPortalRequestRoot = "/org/freedesktop/portal/desktop/request/";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";

std::string DurationText(int ms) {
    if (ms >= 1000 && ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

// Filled inside sd_bus_process when the Response comes; the caller reads the
// message after, outside the callback, where a failure can simply return.
struct TPendingResponse {
    bool done = false;
    TBusMessagePtr message;

    void Take(sd_bus_message* response) {
        if (done) return;
        done = true;
        message.reset(sd_bus_message_ref(response));
    }
};

// A subscription's handler lives on the heap for as long as its slot does.
int DispatchSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    (*static_cast<TSignalHandler*>(userdata))(message);
    return 0;
}

void DeleteSignalHandler(void* userdata) { delete static_cast<TSignalHandler*>(userdata); }

// Runs the bus until `pending` is answered or the deadline passes; 0 or a
// negative errno (-ETIMEDOUT when the time ran out).
int AwaitResponse(sd_bus* bus, const TPendingResponse& pending, int timeoutMs) {
    using TClock = std::chrono::steady_clock;
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pending.done) {
        int r = sd_bus_process(bus, nullptr);
        if (r < 0) return r;
        if (r > 0) continue;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - TClock::now());
        if (left.count() <= 0) return -ETIMEDOUT;
        r = sd_bus_wait(bus, static_cast<uint64_t>(left.count()));
        if (r < 0) return r;
    }
    return 0;
}

// Response(u response, a{sv} results): the code, and the message left at the results.
bool ReadResponseCode(TPendingResponse* pending, const std::string& what, TPortalResponse* response,
                      std::string* error) {
    sd_bus_message* message = pending->message.get();
    int r = sd_bus_message_rewind(message, 1);
    if (r >= 0) r = sd_bus_message_read(message, "u", &response->code);
    if (r < 0) {
        *error = BusErrorText(what + ": cannot read the portal's answer", r);
        return false;
    }
    response->results = std::move(pending->message);
    return true;
}

}  // namespace

struct TBusError::TData {
    sd_bus_error error{};  // value-initialised equals SD_BUS_ERROR_NULL, whose compound literal C++ does not take
};

void TBusClose::operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
void TBusMessageUnref::operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
void TBusSlotUnref::operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }

TBusError::TBusError() : data_(new TData) {}
TBusError::~TBusError() { sd_bus_error_free(&data_->error); }

bool TBusError::Is(const char* name) const { return sd_bus_error_has_name(&data_->error, name) > 0; }
std::string TBusError::Name() const { return data_->error.name ? data_->error.name : ""; }
std::string TBusError::Message() const { return data_->error.message ? data_->error.message : ""; }

std::string BusErrorText(const std::string& what, int code, const TBusError& error) {
    const std::string name = error.Name(), message = error.Message();
    if (name.empty()) return BusErrorText(what, code);
    if (message.empty()) return what + ": " + name;
    return what + ": " + message + " (" + name + ")";
}

std::string BusErrorText(const std::string& what, int code) {
    return what + ": " + std::strerror(code < 0 ? -code : code);
}

TBusPtr OpenSessionBus(std::string* error) {
    sd_bus* bus = nullptr;
    const int r = sd_bus_open_user(&bus);
    if (r < 0) {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        *error = BusErrorText(std::string("cannot connect to the session bus") +
                                  (address && *address ? std::string(" at ") + address : std::string()),
                              r);
        return nullptr;
    }
    return TBusPtr(bus);
}

std::string UniqueName(sd_bus* bus) {
    const char* name = nullptr;
    if (sd_bus_get_unique_name(bus, &name) < 0 || !name) return "";
    return name;
}

std::string PortalRequestPath(const std::string& uniqueName, const std::string& token) {
    std::string sender = uniqueName;
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return kPortalRequestRoot + sender + "/" + token;
}

std::string NextHandleToken(const char* prefix) {
    static std::atomic<unsigned> counter{0};
    return std::string(prefix) + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

int ReadUintProperty(sd_bus* bus, const char* destination, const char* path, const char* interfaceName,
                     const char* property, uint32_t* value, TBusError* error) {
    return sd_bus_get_property_trivial(bus, destination, path, interfaceName, property, &error->Data()->error, 'u',
                                       value);
}

TBusMessagePtr NewMethodCall(sd_bus* bus, const char* destination, const char* path, const char* interfaceName,
                             const char* member, std::string* error) {
    sd_bus_message* message = nullptr;
    const int r = sd_bus_message_new_method_call(bus, &message, destination, path, interfaceName, member);
    if (r < 0) {
        *error = BusErrorText(std::string("cannot make the call ") + member, r);
        return nullptr;
    }
    return TBusMessagePtr(message);
}

TBusSlotPtr SubscribeSignal(sd_bus* bus, const std::string& path, const char* interfaceName, const char* member,
                            TSignalHandler handler, std::string* error) {
    auto* held = new TSignalHandler(std::move(handler));
    sd_bus_slot* slot = nullptr;
    // The portal sends from its unique name, not the well-known one: any sender.
    int r = sd_bus_match_signal(bus, &slot, nullptr, path.c_str(), interfaceName, member, DispatchSignal, held);
    if (r < 0) {
        delete held;
        *error = BusErrorText(std::string("cannot subscribe to ") + member + " of " + path, r);
        return nullptr;
    }
    TBusSlotPtr owned(slot);
    if ((r = sd_bus_slot_set_destroy_callback(slot, DeleteSignalHandler)) < 0) {
        owned.reset();
        delete held;
        *error = BusErrorText(std::string("cannot subscribe to ") + member + " of " + path, r);
        return nullptr;
    }
    return owned;
}

int CallMethod(sd_bus* bus, sd_bus_message* call, int timeoutMs, TBusMessagePtr* reply, TBusError* error) {
    sd_bus_message* answer = nullptr;
    const int r = sd_bus_call(bus, call, static_cast<uint64_t>(timeoutMs) * 1000, &error->Data()->error, &answer);
    reply->reset(answer);
    return r;
}

bool CallAndAwaitResponse(sd_bus* bus, sd_bus_message* call, const std::string& token, int timeoutMs,
                          const std::string& what, TPortalResponse* response, std::string* error,
                          TBusCallFailure* failure) {
    // Subscribed before the call: the Response may arrive before the reply does.
    TPendingResponse pending;
    const std::string expected = PortalRequestPath(UniqueName(bus), token);
    const auto take = [&pending](sd_bus_message* message) { pending.Take(message); };
    TBusSlotPtr slot = SubscribeSignal(bus, expected, kRequestInterface, "Response", take, error);
    if (!slot) return false;

    TBusError call_error;
    TBusMessagePtr reply;
    int r = CallMethod(bus, call, timeoutMs, &reply, &call_error);
    if (r < 0) {
        if (failure) failure->error_name = call_error.Name();
        *error = BusErrorText(what, r, call_error);
        return false;
    }
    // Portals older than handle_token chose the request path themselves: follow theirs too.
    const char* handle = nullptr;
    TBusSlotPtr other_slot;
    if (sd_bus_message_read(reply.get(), "o", &handle) >= 0 && handle && expected != handle) {
        other_slot = SubscribeSignal(bus, handle, kRequestInterface, "Response", take, error);
        if (!other_slot) return false;
    }

    r = AwaitResponse(bus, pending, timeoutMs);
    if (r == -ETIMEDOUT) {
        *error = what + ": no answer from the portal within " + DurationText(timeoutMs);
        return false;
    }
    if (r < 0) {
        *error = BusErrorText(what + ": the session bus failed while waiting for the portal's answer", r);
        return false;
    }
    return ReadResponseCode(&pending, what, response, error);
}

int ReadVariantDict(sd_bus_message* message, const TDictEntryReader& entry) {
    int r = sd_bus_message_enter_container(message, 'a', "{sv}");
    if (r < 0) return r;
    while ((r = sd_bus_message_enter_container(message, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(message, "s", &key)) < 0) return r;
        if ((r = entry(key ? key : "", message)) < 0) return r;
        if ((r = sd_bus_message_exit_container(message)) < 0) return r;
    }
    if (r < 0) return r;
    r = sd_bus_message_exit_container(message);
    return r < 0 ? r : 0;
}

int ReadVariantString(sd_bus_message* message, std::string* value) {
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(message, nullptr, &contents);
    if (r < 0) return r;
    if (!contents || (std::strcmp(contents, "s") != 0 && std::strcmp(contents, "o") != 0)) return -EBADMSG;
    const char* text = nullptr;
    r = sd_bus_message_read(message, "v", contents, &text);
    if (r < 0) return r;
    *value = text ? text : "";
    return 0;
}

int ReadVariantIntPair(sd_bus_message* message, int* first, int* second) {
    int32_t a = 0, b = 0;
    const int r = sd_bus_message_read(message, "v", "(ii)", &a, &b);
    if (r < 0) return r;
    *first = a;
    *second = b;
    return 0;
}

int ReadVariantUint(sd_bus_message* message, uint32_t* value) {
    const int r = sd_bus_message_read(message, "v", "u", value);
    return r < 0 ? r : 0;
}

int SkipVariant(sd_bus_message* message) {
    const int r = sd_bus_message_skip(message, "v");
    return r < 0 ? r : 0;
}

bool CallCreateSession(sd_bus* bus, const char* interfaceName, const char* tokenPrefix, int timeoutMs,
                       const std::string& what, TPortalResponse* response, std::string* error) {
    const std::string prefix(tokenPrefix);
    const std::string token = NextHandleToken(prefix.c_str());
    const std::string session_token = NextHandleToken((prefix + "session").c_str());
    TBusMessagePtr call = NewMethodCall(bus, kPortalName, kPortalPath, interfaceName, "CreateSession", error);
    if (!call) return false;
    const int r = sd_bus_message_append(call.get(), "a{sv}", 2, "handle_token", "s", token.c_str(),
                                        "session_handle_token", "s", session_token.c_str());
    if (r < 0) {
        *error = BusErrorText(what + ": cannot build it", r);
        return false;
    }
    return CallAndAwaitResponse(bus, call.get(), token, timeoutMs, what, response, error);
}

bool ReadSessionHandle(const TPortalResponse& response, const std::string& what, std::string* session,
                       std::string* error) {
    std::string handle;
    const int r = ReadVariantDict(response.results.get(), [&handle](const std::string& key, sd_bus_message* m) {
        return key == "session_handle" ? ReadVariantString(m, &handle) : SkipVariant(m);
    });
    if (r < 0 || handle.empty()) {
        *error = r < 0 ? BusErrorText(what + ": cannot read its answer", r) : what + ": the portal named no session";
        return false;
    }
    *session = handle;
    return true;
}

void ClosePortalSession(sd_bus* bus, const std::string& session) {
    if (!bus || session.empty()) return;
    std::string ignored;
    TBusMessagePtr call = NewMethodCall(bus, kPortalName, session.c_str(), kPortalSession, "Close", &ignored);
    if (call && sd_bus_message_set_expect_reply(call.get(), 0) >= 0) sd_bus_send(bus, call.get(), nullptr);
}

}  // namespace platform
