#pragma once
// What the portal backends do with sd-bus (libsystemd). sd-bus hands out
// reference-counted objects and an error struct that must be freed; the owners
// here release them, so an early return cannot leak a connection, a message or a
// subscription. The desktop portal answers most calls twice: the method's reply
// names a request object, and the result comes later as that object's Response
// signal; CallAndAwaitResponse does the subscribe-call-wait dance once for all.
//
// The sd-bus types are only named here, never defined, so that a folder using
// this header needs no sd-bus include path: <systemd/sd-bus.h> is for .cpp files.
// (sd_bus_error cannot even be named: it is a typedef of an unnamed struct. The
// calls that fill one live in DBusCall.cpp.)
//
// Not thread-safe: a connection and everything made on it belong to one thread
// at a time.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace platform {

struct TBusClose {
    void operator()(sd_bus* bus) const;  // flushes what is queued, then closes
};
struct TBusMessageUnref {
    void operator()(sd_bus_message* message) const;
};
struct TBusSlotUnref {
    void operator()(sd_bus_slot* slot) const;  // ends the subscription
};
using TBusPtr = std::unique_ptr<sd_bus, TBusClose>;
using TBusMessagePtr = std::unique_ptr<sd_bus_message, TBusMessageUnref>;
using TBusSlotPtr = std::unique_ptr<sd_bus_slot, TBusSlotUnref>;

// An sd_bus_error that frees itself. After a failed call of this file,
// Name() and Message() say what the other side (or sd-bus) answered.
class TBusError {
public:
    TBusError();
    ~TBusError();
    TBusError(const TBusError&) = delete;
    TBusError& operator=(const TBusError&) = delete;

    bool Is(const char* name) const;  // the error's D-Bus name is `name`
    std::string Name() const;         // "" when none was set
    std::string Message() const;

    struct TData;  // the sd_bus_error itself, defined in DBusCall.cpp
    TData* Data() { return data_.get(); }

private:
    std::unique_ptr<TData> data_;
};

// "<what>: <the error's message> (<its D-Bus name>)", or "<what>: <strerror of
// code>" when the call failed before anything answered (`code` negative errno).
std::string BusErrorText(const std::string& what, int code, const TBusError& error);
std::string BusErrorText(const std::string& what, int code);

// The session bus of this user (DBUS_SESSION_BUS_ADDRESS); null with *error.
TBusPtr OpenSessionBus(std::string* error);

// The connection's unique name (":1.42"); "" when it has none.
std::string UniqueName(sd_bus* bus);

// The object a portal request lives on: the portal's documented scheme from our
// unique name (":1.42" -> "1_42") and the handle_token we passed. Pure.
std::string PortalRequestPath(const std::string& uniqueName, const std::string& token);

// A handle token no other call of this process, nor another process, has used:
// "<prefix><pid>_<counter>" (letters, digits and '_' only, as an object path
// element must be). Thread-safe.
std::string NextHandleToken(const char* prefix);

// Reads a property of type u: the sd-bus code (negative errno on failure, with
// *error saying what the other side answered).
int ReadUintProperty(sd_bus* bus, const char* destination, const char* path, const char* interfaceName,
                     const char* property, uint32_t* value, TBusError* error);

// A new method call to `destination`; null with *error.
TBusMessagePtr NewMethodCall(sd_bus* bus, const char* destination, const char* path, const char* interfaceName,
                             const char* member, std::string* error);

// Subscribes to `member` of `interfaceName` on `path` from any sender; the
// subscription holds from the return on, until the slot is freed. `handler`
// runs inside sd_bus_process.
using TSignalHandler = std::function<void(sd_bus_message* message)>;
TBusSlotPtr SubscribeSignal(sd_bus* bus, const std::string& path, const char* interfaceName, const char* member,
                            TSignalHandler handler, std::string* error);

// Sends `call` and waits up to `timeoutMs` for its reply; the sd-bus code
// (negative errno on failure, with *error saying what the other side answered).
int CallMethod(sd_bus* bus, sd_bus_message* call, int timeoutMs, TBusMessagePtr* reply, TBusError* error);

// The desktop portal's front end, where every portal interface lives.
inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kPortalSession = "org.freedesktop.portal.Session";

// What a portal request answered: 0 granted, 1 the user cancelled, 2 anything
// else; `results` is the Response message, positioned at its a{sv}.
struct TPortalResponse {
    uint32_t code = 2;
    TBusMessagePtr results;
};

// Why CallAndAwaitResponse failed, so that a caller can tell a refused argument
// (the method call's own D-Bus error) from a request that never answered.
struct TBusCallFailure {
    std::string error_name;  // the D-Bus error of the method call; "" otherwise
};

// Subscribes to the Response of the request named by `token`, sends `call`, and
// waits up to `timeoutMs` for the Response. false with *error ("<what>: ...")
// when the call is refused, the bus breaks or the time runs out; the Response's
// own code is the caller's to judge.
bool CallAndAwaitResponse(sd_bus* bus, sd_bus_message* call, const std::string& token, int timeoutMs,
                          const std::string& what, TPortalResponse* response, std::string* error,
                          TBusCallFailure* failure = nullptr);

// A portal interface's CreateSession (ScreenCast, GlobalShortcuts, ...): sends
// the request's and the session's handle tokens (made from `tokenPrefix`) and
// waits for the Response, whose code the caller judges before ReadSessionHandle
// takes the session's object path out of it. `what` begins the error texts.
bool CallCreateSession(sd_bus* bus, const char* interfaceName, const char* tokenPrefix, int timeoutMs,
                       const std::string& what, TPortalResponse* response, std::string* error);
bool ReadSessionHandle(const TPortalResponse& response, const std::string& what, std::string* session,
                       std::string* error);
// Ends a portal session without waiting for the answer (nothing is done with it).
void ClosePortalSession(sd_bus* bus, const std::string& session);

// Reads an a{sv} at the message's position: `entry` is called with each key and
// the message positioned at the value's variant, and must read or skip it
// (return negative errno to stop). Returns 0 or a negative errno.
using TDictEntryReader = std::function<int(const std::string& key, sd_bus_message* message)>;
int ReadVariantDict(sd_bus_message* message, const TDictEntryReader& entry);

// Values of an a{sv}, read at the variant: a string (s, or o, which portals send
// for handles in some versions); two ints (ii); one u; skipped.
int ReadVariantString(sd_bus_message* message, std::string* value);
int ReadVariantIntPair(sd_bus_message* message, int* first, int* second);
int ReadVariantUint(sd_bus_message* message, uint32_t* value);
int SkipVariant(sd_bus_message* message);

}  // namespace platform
