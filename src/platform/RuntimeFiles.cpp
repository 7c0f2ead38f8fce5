#include "platform/RuntimeFiles.h"

#include <sys/stat.h>

#include "platform/Folders.h"

// Set by the build from the install folders (CMAKE_INSTALL_DATADIR seen from
// CMAKE_INSTALL_BINDIR).
#ifndef VISTREL_DATA_FROM_BIN
#define VISTREL_DATA_FROM_BIN "../share/vistrel"
#endif

namespace platform {
namespace {

bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

std::string InstalledDataFolder() {
    std::string relative = VISTREL_DATA_FROM_BIN;
    if (!relative.empty() && relative.back() != '/') relative += '/';
    if (!relative.empty() && relative.front() == '/') return relative;  // an absolute data folder
    return ExecutableFolder() + relative;
}

std::string RuntimeFilePath(const std::string& name) {
    const std::string beside = ExecutableFolder() + name;
    if (IsFile(beside)) return beside;
    const std::string installed = InstalledDataFolder() + name;
    if (IsFile(installed)) return installed;
    return beside;
}

}  // namespace platform
