#include "platform/ShellOpen.h"

#include <spawn.h>
#include <cerrno>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace platform {

bool ShellOpen(const std::string& target) {
    if (target.empty()) return false;
    pid_t opener = 0;
    const char* argv[] = {"xdg-open", target.c_str(), nullptr};
    if (posix_spawnp(&opener, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return false;
    // Reaped in the background, so the caller does not wait and no zombie stays.
    std::thread([opener] {
        int status = 0;
        while (waitpid(opener, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace platform
