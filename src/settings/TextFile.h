#pragma once
// Reading the settings' own small files whole: the INI store and the folder
// name file. POSIX calls rather than streams, so that a failure keeps the
// system's reason (errno) for the caller's message.
#include <string>
#include <string_view>

namespace settings {

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

struct TFileText {
    std::string content;
    // 0 when the file was read; otherwise the errno of the failed open (opened
    // is false) or of the failed read (opened is true).
    int error = 0;
    bool opened = false;
};

// The file's bytes. With `untilLineBreak` the reading stops after the read that
// brings the first line break (content may hold more than the first line).
TFileText ReadFileText(const std::string& path, bool untilLineBreak = false);

// Takes a leading UTF-8 byte order mark off `text`; true when there was one.
bool StripUtf8Bom(std::string& text);

}  // namespace settings
