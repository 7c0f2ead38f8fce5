#pragma once
// SIGTERM, SIGINT and SIGHUP (a closed terminal, a logout, a service manager)
// taken as a request to stop: the program finishes what it records and exits,
// instead of dying with the file half written. The handler only notes the signal
// and wakes the event loop through a pipe; the program acts on it in its own time.
// Install once, from the main thread, before other threads start.
#include <string>

namespace platform {

class TStopSignals {
public:
    // False with the system's text when the handlers or the pipe cannot be set up.
    static bool Install(std::string* error);
    // True once one of the signals has come. Any thread.
    static bool Requested();
    // The number of the first signal that came; 0 before any.
    static int Signal();
    // Becomes readable when a signal comes, for an event loop to watch; -1 before Install.
    static int Descriptor();
};

}  // namespace platform
