#include "settings/IniFile.h"

#include "base/Text.h"
#include "settings/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace settings {
namespace {

// The file as lines, with what is needed to write it back the way it came.
struct TIniText {
    std::vector<std::string> lines;
    std::string lineEnd = "\n";
    bool bom = false;
};

// Reads the whole file; nothing when it cannot be read, with errno saying why
// (WriteString reports it). A missing file reads as empty only when
// `missingIsEmpty`.
std::optional<std::string> ReadWholeFile(const std::string& fileName, bool missingIsEmpty) {
    TFileText file = ReadFileText(fileName);
    if (file.error == 0) return std::move(file.content);
    if (!file.opened && file.error == ENOENT && missingIsEmpty) return std::string();
    errno = file.error;
    return std::nullopt;
}

TIniText SplitLines(std::string content) {
    TIniText text;
    text.bom = StripUtf8Bom(content);
    std::size_t firstBreak = content.find('\n');
    if (firstBreak != std::string::npos && firstBreak > 0 && content[firstBreak - 1] == '\r')
        text.lineEnd = "\r\n";
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        text.lines.push_back(std::move(line));
        start = end + 1;
    }
    return text;
}

std::string JoinLines(const TIniText& text) {
    std::string content = text.bom ? std::string(kUtf8Bom) : std::string();
    for (const std::string& line : text.lines) content += line + text.lineEnd;
    return content;
}

// The section name of a "[name]" line.
std::optional<std::string> SectionOf(const std::string& line) {
    std::string trimmed = TrimBlanks(line);
    if (trimmed.empty() || trimmed.front() != '[') return std::nullopt;
    std::size_t close = trimmed.find(']');
    if (close == std::string::npos) return std::nullopt;
    return TrimBlanks(trimmed.substr(1, close - 1));
}

// Key and raw value of a "key=value" line; comments (";") and other lines give nothing.
std::optional<std::pair<std::string, std::string>> KeyValueOf(const std::string& line) {
    std::string trimmed = TrimBlanks(line);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[') return std::nullopt;
    std::size_t equals = trimmed.find('=');
    if (equals == std::string::npos) return std::nullopt;
    return std::make_pair(TrimBlanks(trimmed.substr(0, equals)), trimmed.substr(equals + 1));
}

// Cuts a UTF-8 text after `maxChars` code points, never inside one.
std::string CutToChars(const std::string& text, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool startsChar = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
        if (startsChar && chars++ == maxChars) return text.substr(0, i);
    }
    return text;
}

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

// The system's words for the last failed call, with what was being done.
std::string Failure(const char* doing) { return std::string(doing) + ": " + std::strerror(errno); }

// "" when the whole text is written; otherwise why not.
std::string WriteAll(int fd, const std::string& content) {
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failure("write");
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Closes fd; the first failure of the write or the close is the one reported.
std::string CloseAfter(int fd, std::string writeError) {
    if (::close(fd) != 0 && writeError.empty()) return Failure("close");
    return writeError;
}

std::string WriteNewFile(const std::string& fileName, const std::string& content) {
    int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return Failure("create");
    return CloseAfter(fd, WriteAll(fd, content));
}

// Replaces an existing file so that a crash or a full disk in the middle of
// the write never leaves a half-written settings file: the new text goes to a
// temporary file beside it, which then takes the old one's place. The file's
// own permissions decide whether it may be written at all. "" when done;
// otherwise why not.
std::string ReplaceFile(const std::string& fileName, const std::string& content) {
    int probe = ::open(fileName.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) return Failure("open for writing");
    struct stat st {};
    bool haveStat = ::fstat(probe, &st) == 0;
    const std::string statError = haveStat ? std::string() : Failure("stat");
    ::close(probe);
    if (!haveStat) return statError;
    if (!S_ISREG(st.st_mode)) return "not a regular file";

    // A link keeps pointing at the file it named; the real file is replaced.
    std::string target = fileName;
    if (char* resolved = ::realpath(fileName.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    std::string tempName = target + ".XXXXXX";
    int fd = ::mkostemp(tempName.data(), O_CLOEXEC);
    if (fd < 0) {
        // The folder refuses new files but the file itself is writable:
        // rewrite it in place.
        int inPlace = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (inPlace < 0) return Failure("open for writing");
        return CloseAfter(inPlace, WriteAll(inPlace, content));
    }
    std::string error = WriteAll(fd, content);
    if (error.empty() && ::fchmod(fd, st.st_mode & 07777) != 0) error = Failure("chmod");
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Only a privileged process can give the file back to its owner; an
        // ordinary one already is the owner.
    }
    error = CloseAfter(fd, error);
    if (error.empty() && ::rename(tempName.c_str(), target.c_str()) != 0) error = Failure("rename");
    if (error.empty()) return {};
    ::unlink(tempName.c_str());
    return error;
}

}  // namespace

std::string TrimBlanks(const std::string& text) { return base::Trim(text, base::TBlanks::Control); }

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
    std::optional<std::string> content = ReadWholeFile(FFileName, false);
    if (!content) return defaultValue;
    TIniText text = SplitLines(std::move(*content));
    bool inSection = false;
    for (const std::string& line : text.lines) {
        if (auto name = SectionOf(line)) {
            // The first section of a name is the one that counts.
            if (inSection) break;
            inSection = base::SameText(*name, section);
            continue;
        }
        if (!inSection) continue;
        if (auto keyValue = KeyValueOf(line); keyValue && base::SameText(keyValue->first, key))
            return TrimBlanks(CutToChars(TrimBlanks(keyValue->second), kMaxValueLength));
    }
    return defaultValue;
}

bool TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value,
                           std::string* why) {
    struct stat st {};
    bool exists = ::stat(FFileName.c_str(), &st) == 0;
    std::optional<std::string> content = ReadWholeFile(FFileName, true);
    // A file that is there but cannot be read must not be overwritten with
    // just the one key.
    if (!content) {
        if (why) *why = Failure("read");
        return false;
    }
    TIniText text = SplitLines(std::move(*content));
    std::string line = OneLine(key) + "=" + OneLine(value);

    std::optional<std::size_t> sectionLine;
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
        if (auto name = SectionOf(text.lines[i]); name && base::SameText(*name, section)) {
            sectionLine = i;
            break;
        }
    }
    if (!sectionLine) {
        text.lines.push_back("[" + OneLine(section) + "]");
        text.lines.push_back(line);
    } else {
        std::size_t insertAt = *sectionLine + 1;
        bool replaced = false;
        for (std::size_t i = *sectionLine + 1; i < text.lines.size(); ++i) {
            if (SectionOf(text.lines[i])) break;
            if (auto keyValue = KeyValueOf(text.lines[i]); keyValue && base::SameText(keyValue->first, key)) {
                text.lines[i] = line;
                replaced = true;
                break;
            }
            if (!TrimBlanks(text.lines[i]).empty()) insertAt = i + 1;
        }
        if (!replaced) text.lines.insert(text.lines.begin() + static_cast<std::ptrdiff_t>(insertAt), line);
    }
    std::string newContent = JoinLines(text);
    const std::string error = exists ? ReplaceFile(FFileName, newContent) : WriteNewFile(FFileName, newContent);
    if (why) *why = error;
    return error.empty();
}

}  // namespace settings
