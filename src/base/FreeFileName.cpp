#include "base/FreeFileName.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace base {
namespace {

// Far more than a person makes in one second; a folder that holds them all is
// a fault to report, not a reason to loop on.
constexpr int kLastNumber = 10000;

std::string SystemReason(int error) { return std::strerror(error); }

std::string AllTakenText(const std::string& path) {
    return "Cannot find a free name for \"" + path + "\": it and \"" + NumberedFileName(path, kLastNumber) +
           "\" and every name between are taken";
}

// Where the file's own name starts: after the last "/".
size_t NameStart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

std::string NumberedFileName(const std::string& path, int number) {
    if (number <= 1) return path;
    const size_t start = NameStart(path);
    const size_t dot = path.rfind('.');
    // A leading dot makes a hidden name, not an extension.
    const size_t at = dot == std::string::npos || dot <= start ? path.size() : dot;
    return path.substr(0, at) + "-" + std::to_string(number) + path.substr(at);
}

bool ClaimFreeFileName(const std::string& path, std::string& claimed, std::string& err) {
    for (int number = 1; number <= kLastNumber; ++number) {
        const std::string candidate = NumberedFileName(path, number);
        int fd;
        do fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            ::close(fd);
            claimed = candidate;
            return true;
        }
        if (errno != EEXIST) {
            err = "Cannot create \"" + candidate + "\": " + SystemReason(errno);
            return false;
        }
    }
    err = AllTakenText(path);
    return false;
}

int CreatePartFile(const std::string& path, std::string& partName, std::string& err) {
    // A counter of the process's own beside its pid: two threads of one process,
    // or a part a killed process with a reused pid left behind, never collide.
    static std::atomic<unsigned> serial{0};
    const size_t start = NameStart(path);
    const std::string prefix =
        path.substr(0, start) + "." + path.substr(start) + "." + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = prefix + std::to_string(++serial) + ".part";
        int fd;
        do fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            partName = candidate;
            return fd;
        }
        if (errno != EEXIST) break;
    }
    err = "Cannot create \"" + path + "\": " + SystemReason(errno);
    return -1;
}

bool PlaceUnderFreeFileName(const std::string& partName, const std::string& path, std::string& placed,
                            std::string& err) {
    for (int number = 1; number <= kLastNumber; ++number) {
        const std::string candidate = NumberedFileName(path, number);
        // link() fails when the name exists, where rename() would replace it.
        if (::link(partName.c_str(), candidate.c_str()) == 0) {
            ::unlink(partName.c_str());
            placed = candidate;
            return true;
        }
        if (errno == EEXIST) continue;
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
            err = "Cannot name the file \"" + candidate + "\": " + SystemReason(errno);
            return false;
        }
        // A file system without hard links: claim the name by an exclusive create
        // and move the content over that empty file of our own.
        std::string claimed;
        if (!ClaimFreeFileName(path, claimed, err)) return false;
        if (::rename(partName.c_str(), claimed.c_str()) != 0) {
            err = "Cannot name the file \"" + claimed + "\": " + SystemReason(errno);
            ::unlink(claimed.c_str());
            return false;
        }
        placed = claimed;
        return true;
    }
    err = AllTakenText(path);
    return false;
}

}  // namespace base
