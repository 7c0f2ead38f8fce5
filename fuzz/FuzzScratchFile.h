#pragma once
// A file of this process's own for targets whose code under test reads a path:
// in /dev/shm when there is one, so thousands of runs a second do not reach a disk.
#include <unistd.h>

#include <cstdio>
#include <string>

namespace fuzzsupport {

// The path lives as long as the process; the file goes with it.
class ScratchFile {
public:
    explicit ScratchFile(const char* stem)
        : path_(std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/vistrel-fuzz-" + stem + "-" +
                std::to_string(getpid())) {}
    ~ScratchFile() { unlink(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Replaces the file's content; false when it cannot be written.
inline bool WriteScratch(const std::string& path, const std::string& content) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    return std::fclose(file) == 0 && ok;
}

}  // namespace fuzzsupport
