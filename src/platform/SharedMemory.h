#pragma once
// Named shared memory that another process created (POSIX shm_open; the name is
// given without the leading "/"), opened and mapped for reading and writing.
//
// Thread-safe: each call works on what it is given.
#include <cstddef>
#include <string>

namespace platform {

// A descriptor of the existing object `name`, or -1 with `*error` saying why.
int OpenSharedMemory(const std::string& name, std::string* error);
// The whole object mapped for reading and writing, its size in `*size`; null with
// `*error` when it cannot be mapped (also for fd -1).
void* MapSharedMemory(int fd, size_t* size, std::string* error);
void UnmapSharedMemory(void* view, size_t size);
void CloseSharedMemory(int fd);

}  // namespace platform
