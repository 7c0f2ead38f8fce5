/*
 * Plants, inspects and removes POSIX shared memory objects so that tests can set up what the hook
 * finds under its names. Callers pass bare names, and each function adds the leading slash just
 * before its shm call. A planted object lasts as long as its TPlantedShm, so that has to stay
 * alive while a test uses the object.
 */
#include "support/HookSharedMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mousehook/MouseHookProtocol.h"

namespace hooktest {

TShmLook LookAt(const std::string& name) {
    TShmLook look;
    const int fd = shm_open(("/" + name).c_str(), O_RDONLY, 0);
    if (fd < 0) return look;
    struct stat st {};
    if (fstat(fd, &st) == 0) {
        look.exists = true;
        look.uid = st.st_uid;
        look.mode = st.st_mode & 07777;
        look.bytes.resize(static_cast<size_t>(st.st_size));
        if (!look.bytes.empty() && pread(fd, look.bytes.data(), look.bytes.size(), 0) < 0) look.bytes.clear();
    }
    close(fd);
    return look;
}

bool AllZero(const std::vector<unsigned char>& bytes) {
    for (unsigned char b : bytes)
        if (b != 0) return false;
    return true;
}

TPlantedShm::TPlantedShm(const std::string& name, uid_t uid, mode_t mode, unsigned char fill, size_t size)
    : name_(name) {
    // O_EXCL makes this fail when the name is taken, so an object that already stood there is not
    // overwritten.
    const int fd = shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        error_ = "shm_open " + name + ": " + std::strerror(errno);
        name_.clear();  // not ours to remove
        return;
    }
    const std::vector<unsigned char> bytes(size, fill);
    ok_ = ftruncate(fd, static_cast<off_t>(size)) == 0 && pwrite(fd, bytes.data(), size, 0) == static_cast<ssize_t>(size);
    // The owner first: giving an object away may clear its mode's special bits.
    if (ok_ && uid != geteuid()) ok_ = fchown(fd, uid, uid) == 0;
    // The mode passed to shm_open is cut by the umask; fchmod sets the exact bits asked for.
    if (ok_) ok_ = fchmod(fd, mode) == 0;
    if (!ok_) error_ = "planting " + name + ": " + std::strerror(errno);
    close(fd);
}

TPlantedShm::~TPlantedShm() {
    if (!name_.empty()) shm_unlink(("/" + name_).c_str());
}

void UnlinkHookNames() {
    shm_unlink((std::string("/") + mousehook::kMappingName).c_str());
    shm_unlink(("/" + mousehook::UserMappingName(geteuid())).c_str());
}

}  // namespace hooktest
