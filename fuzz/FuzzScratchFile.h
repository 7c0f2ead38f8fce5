#pragma once
// A file of this process's own for targets whose code under test reads a path:
// in /dev/shm when there is one, so thousands of runs a second do not reach a disk.
#include <unistd.h>

#include <cstdio>
#include <string>

namespace fuzzsupport {

inline std::string ScratchPath(const char* stem) {
    const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(folder) + "/vistrel-fuzz-" + stem + "-" + std::to_string(getpid());
}

// Replaces the file's content; false when it cannot be written.
inline bool WriteScratch(const std::string& path, const std::string& content) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    return std::fclose(file) == 0 && ok;
}

}  // namespace fuzzsupport
