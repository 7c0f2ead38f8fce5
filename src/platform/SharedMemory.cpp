#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

int OpenSharedMemory(const std::string& name, std::string* error) {
    const int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0 && error) *error = "shared memory " + name + ": " + std::strerror(errno);
    return fd;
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

}  // namespace platform
