#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

std::string Quoted(const std::string& name) { return "shared memory \"" + name + "\""; }

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

TSharedMemoryOpen OpenPrivateSharedMemory(const std::string& name) {
    TSharedMemoryOpen r;
    // glibc adds O_NOFOLLOW: a link planted under the name is not followed.
    const int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0) {
        // Refused by its permissions: the object exists and is not ours alone.
        r.heldByOther = errno == EACCES;
        r.error = Quoted(name) + ": " + std::strerror(errno);
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        r.error = Quoted(name) + ": " + std::strerror(errno);
        ::close(fd);
        return r;
    }
    // Root may open anything, so the open alone proves nothing: the owner decides.
    if (st.st_uid != ::geteuid()) {
        r.heldByOther = true;
        r.error = Quoted(name) + " belongs to user " + std::to_string(st.st_uid);
    } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        r.heldByOther = true;
        r.error = Quoted(name) + " is open to other users (mode " + ModeText(st.st_mode) + ")";
    } else if (!S_ISREG(st.st_mode)) {
        r.error = Quoted(name) + " is not a memory object";
    } else {
        r.fd = fd;
        return r;
    }
    ::close(fd);
    return r;
}

void* MapSharedMemory(int fd, size_t* size, std::string* error) {
    *size = 0;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size <= 0) {
        if (error) *error = fd < 0 ? "no shared memory to map" : "shared memory is empty";
        return nullptr;
    }
    void* view = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        if (error) *error = std::string("cannot map shared memory: ") + std::strerror(errno);
        return nullptr;
    }
    *size = static_cast<size_t>(st.st_size);
    return view;
}

void UnmapSharedMemory(void* view, size_t size) {
    if (view) ::munmap(view, size);
}

void CloseSharedMemory(int fd) {
    if (fd >= 0) ::close(fd);
}

unsigned long EffectiveUserId() { return ::geteuid(); }

}  // namespace platform
