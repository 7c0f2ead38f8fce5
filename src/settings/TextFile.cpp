/*
 * Reads a file into one string, with any failure reported in the result instead of thrown, and
 * removes a UTF-8 byte order mark from a text.
 */
#include "settings/TextFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace settings {

TFileText ReadFileText(const std::string& path, bool untilLineBreak) {
    TFileText file;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        file.error = errno;
        return file;
    }
    file.opened = true;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A signal that arrives before any data is no failure, so the read is repeated.
            if (errno == EINTR) continue;
            // Bytes from earlier reads stay in content, so callers must check error before taking
            // it as complete.
            file.error = errno;
            break;
        }
        if (n == 0) break;
        file.content.append(buffer, static_cast<std::size_t>(n));
        if (untilLineBreak && file.content.find('\n') != std::string::npos) break;
    }
    ::close(fd);
    return file;
}

bool StripUtf8Bom(std::string& text) {
    if (std::string_view(text).substr(0, kUtf8Bom.size()) != kUtf8Bom) return false;
    text.erase(0, kUtf8Bom.size());
    return true;
}

}  // namespace settings
