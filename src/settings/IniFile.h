#pragma once
// A small INI store with the behaviour the settings rely on: one key at a time,
// section and key names matched without regard to (ASCII) case, and every write
// landing in the file before the call returns. Nothing is buffered between
// calls, so a reader always sees the file as it is on disk.
//
// Not thread-safe: one writer at a time per file (the settings are written on
// the GUI thread only).
#include <cstddef>
#include <string>

namespace settings {

class TIniFile {
public:
    // Longest value a read returns, in characters (UTF-8 code points).
    static constexpr std::size_t kMaxValueLength = 2047;

    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return FFileName; }

    // The value of `key` in `section`, trimmed of leading and trailing blanks and
    // control characters and cut to kMaxValueLength characters; `defaultValue`
    // as given when the file, the section or the key is missing.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;

    // Replaces the line of `key` in `section`, or appends the key at the end of
    // the section, or appends the section at the end of the file; creates the
    // file when missing. Line breaks inside `value` become blanks, since a value
    // is one line. Returns false when the file could not be written, with the
    // system's reason in `why` when given ("open for writing: Read-only file
    // system"); the file is then left as it was.
    bool WriteString(const std::string& section, const std::string& key, const std::string& value,
                     std::string* why = nullptr);

private:
    std::string FFileName;
};

// Trims leading and trailing characters at or below the blank (blanks and
// control characters), as the settings do with every value.
std::string TrimBlanks(const std::string& text);

}  // namespace settings
