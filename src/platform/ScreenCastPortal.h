#pragma once
// The desktop's ScreenCast portal (org.freedesktop.portal.ScreenCast on the
// session bus): the handshake that makes the desktop share one monitor as a
// PipeWire stream. One object holds one bus connection and at most one session;
// the portal ends the session when the connection closes, so the object must
// live as long as the stream is read.
//
// Not thread-safe: one owner thread at a time.
#include <cstdint>
#include <string>
#include <vector>

#include "base/NoCopy.h"
#include "platform/DBusCall.h"

namespace platform {

// One stream Start handed back: the PipeWire node and where the monitor lies on
// the desktop (0 when the portal did not say).
struct TScreenCastStream {
    uint32_t node = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

enum class EPortalAnswer { Granted, Cancelled, Failed };

struct TScreenCastStart {
    EPortalAnswer answer = EPortalAnswer::Failed;
    std::vector<TScreenCastStream> streams;
    std::string restore_token;  // the one Start returned ("" when none)
    bool token_refused = false;  // the token we sent was refused and the session was asked again without it
};

class TScreenCastPortal : private base::TNoCopy {
public:
    TScreenCastPortal();
    ~TScreenCastPortal();  // Close()

    // Session bus + the ScreenCast interface's "version" property, the cheapest
    // way to learn whether there is a portal at all. The error names the cause
    // with the library's text, e.g. "no screen-sharing portal on the session bus:
    // The name org.freedesktop.portal.Desktop was not provided by any .service
    // files (org.freedesktop.DBus.Error.ServiceUnknown)".
    bool Open(std::string* error);

    // CreateSession, SelectSources (one monitor; cursor_mode 2 embedded when
    // `pointerInPicture`, else 1 hidden, or the other one when the portal lacks
    // it; persist_mode 2; `restoreToken` when not empty: a refused token is
    // dropped and SelectSources asked again on the same session), Start.
    // Cancelled = the user said no (error exactly kScreenSharingRefused); Failed
    // = response 2 or a D-Bus error (the error names the step). Waits up to
    // `timeoutMs` for each Response: a real desktop shows its dialog at Start.
    // A session started before is closed first.
    bool StartMonitorCast(bool pointerInPicture, const std::string& restoreToken, int timeoutMs,
                          TScreenCastStart* start, std::string* error);

    // An fd to the PipeWire remote of the started session, which the caller owns
    // (close-on-exec); -1 with *error on failure.
    int OpenPipeWireRemote(std::string* error);

    // Reads what the bus has, without waiting: notices Session.Closed and a
    // broken connection (which ends the session too).
    void ProcessBus();
    bool SessionClosed() const;

    // The "version" of another interface of the portal (GlobalShortcuts,
    // Screenshot); 0 when the portal lacks it or is not open.
    uint32_t InterfaceVersion(const char* interfaceName);

    // Session.Close, then the connection; safe twice, and after a failed Open.
    void Close();

private:
    bool CreateSession(int timeoutMs, TScreenCastStart* start, std::string* error);
    bool SelectSources(uint32_t cursorMode, const std::string& restoreToken, int timeoutMs, TScreenCastStart* start,
                       std::string* error);
    bool SendSelectSources(uint32_t cursorMode, const std::string& restoreToken, int timeoutMs,
                           TScreenCastStart* start, std::string* error, TBusCallFailure* failure);
    bool StartSession(int timeoutMs, TScreenCastStart* start, std::string* error);
    uint32_t ChooseCursorMode(bool pointerInPicture);
    void CloseSession();

    TBusPtr bus_;
    uint32_t version_ = 0;  // the ScreenCast interface's, read by Open
    std::string session_;  // the session's object path; "" when none
    TBusSlotPtr closed_slot_;
    bool session_closed_ = false;
};

}  // namespace platform
