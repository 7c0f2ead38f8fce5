#pragma once
// Named shared memory that another process of the same user created (POSIX
// shm_open; the name is given without the leading "/"), opened and mapped for
// reading and writing.
//
// Such a name is global on the machine: anyone may create it first. An object
// is used only when it is private to us (owned by the effective user, no access
// for group or others), so nobody else can read what is written there or write
// what is read.
//
// Thread-safe: each call works on what it is given.
#include <cstddef>
#include <string>

namespace platform {

struct TSharedMemoryOpen {
    int fd = -1;               // open for reading and writing, or -1
    bool heldByOther = false;  // the name is taken by an object not ours alone (fd is -1)
    std::string error;         // why fd is -1, naming the object
};

// The existing object `name`, when it is private to the effective user.
TSharedMemoryOpen OpenPrivateSharedMemory(const std::string& name);
// The whole object mapped for reading and writing, its size in `*size`; null with
// `*error` when it cannot be mapped (also for fd -1).
void* MapSharedMemory(int fd, size_t* size, std::string* error);
void UnmapSharedMemory(void* view, size_t size);
void CloseSharedMemory(int fd);

// The effective user, whose objects OpenPrivateSharedMemory takes.
unsigned long EffectiveUserId();

}  // namespace platform
