#include "platform/StopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

std::atomic<int> gSignal{0};
int gPipe[2] = {-1, -1};

void OnStopSignal(int number) {
    int expected = 0;
    gSignal.compare_exchange_strong(expected, number);
    const int saved = errno;  // a handler must leave errno as it found it
    const char byte = 1;
    if (gPipe[1] >= 0) {
        const ssize_t written = write(gPipe[1], &byte, 1);  // a full pipe already wakes the loop
        (void)written;
    }
    errno = saved;
}

}  // namespace

bool TStopSignals::Install(std::string* error) {
    if (gPipe[0] < 0) {
        if (pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            if (error) *error = std::string("cannot create the signal pipe: ") + std::strerror(errno);
            return false;
        }
    }
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        if (sigaction(number, &action, nullptr) != 0) {
            if (error) *error = std::string("cannot handle ") + strsignal(number) + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

bool TStopSignals::Requested() { return gSignal.load() != 0; }

int TStopSignals::Signal() { return gSignal.load(); }

int TStopSignals::Descriptor() { return gPipe[0]; }

}  // namespace platform
