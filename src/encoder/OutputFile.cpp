/*
 * Turns an output name into a local path, opens that path as a regular file only, and can tell
 * later whether the recording is still there. A name is first stripped of "file:" or refused for
 * another protocol, then its path is checked with stat. CheckedFile::Open tests again on the
 * descriptor itself, since the path can change hands in between, and keeps the device and inode.
 * MissingOutputProblem compares that identity with what the path names afterwards. Functions that
 * return a problem as text return an empty string for none.
 */
#include "encoder/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "encoder/FFmpegPtr.h"

namespace encoder {
namespace {

// The characters FFmpeg's protocol layer takes for a scheme (URL_SCHEME_CHARS).
constexpr std::string_view kSchemeChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";
constexpr std::string_view kFilePrefix = "file:";

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

std::string NonRegularText(const std::string& path, mode_t mode) {
    if (S_ISDIR(mode)) return Quoted(path) + " is a folder, not a file";
    std::string text = Quoted(path) + " is " + KindOf(mode) + ", not a regular file: outputs are written to regular files only";
    // The one device people write to on purpose: say what does the same here.
    if (S_ISCHR(mode)) text += " (the null format, \"-f null\", writes no file at all)";
    return text;
}

}  // namespace

bool LocalOutputPath(const std::string& name, std::string& path, std::string& err) {
    std::string_view rest = name;
    if (rest.substr(0, kFilePrefix.size()) == kFilePrefix) {
        rest.remove_prefix(kFilePrefix.size());
        // "file:///tmp/a.mp4" is "/tmp/a.mp4", as a URL reads it.
        if (rest.substr(0, 2) == "//") {
            const size_t first = rest.find_first_not_of('/');
            // One slash is kept, so the result is absolute: "///tmp/a.mp4" has its first other
            // character at 3, loses 2 and becomes "/tmp/a.mp4". Slashes alone shrink to "/".
            rest.remove_prefix((first == std::string_view::npos ? rest.size() : first) - 1);
        }
        if (rest.empty()) {
            err = Quoted(name) + " names no file";
            return false;
        }
        path = std::string(rest);
        return true;
    }
    const size_t schemeEnd = name.find_first_not_of(kSchemeChars);
    if (schemeEnd != std::string::npos && name[schemeEnd] == ':') {
        err = Quoted(name) + " begins with the protocol " + Quoted(name.substr(0, schemeEnd + 1)) +
              ": outputs are local files only, so it is not opened";
        // A name that only looks like one: say how to write it as a file.
        if (name.compare(schemeEnd + 1, 2, "//") != 0) err += " (a file of that name is \"./" + name + "\")";
        return false;
    }
    if (name.empty()) {
        err = "The output names no file";
        return false;
    }
    path = name;
    return true;
}

std::string NonRegularOutputProblem(const std::string& path) {
    struct stat st {};
    // A path that stat cannot reach is no problem here: an output usually does not exist yet, and
    // other failures surface when it is opened. stat follows links, so a link to a regular file
    // passes.
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
    return NonRegularText(path, st.st_mode);
}

bool CheckOutputName(const std::string& name, std::string& path, std::string& err) {
    std::string local;
    if (!LocalOutputPath(name, local, err)) return false;
    if (std::string problem = NonRegularOutputProblem(local); !problem.empty()) {
        err = std::move(problem);
        return false;
    }
    path = std::move(local);
    return true;
}

CheckedFile::~CheckedFile() { Close(); }

// Only the descriptor is given up; the path, the identity and FCreated outlast it, and Open's
// failure path relies on that. The -1 makes a second call harmless.
void CheckedFile::Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
}

bool CheckedFile::Open(const std::string& path, bool forWriting, std::string& err) {
    Close();
    FPath = path;
    FCreated = false;
    FIdentity = {};
    if (std::string problem = NonRegularOutputProblem(path); !problem.empty()) {
        err = std::move(problem);
        return false;
    }
    // O_NONBLOCK: a FIFO that takes the path after the check above makes this
    // open fail at once (no reader) or succeed without waiting (a reader), and
    // is refused below either way; a blocked open would not even end on SIGTERM.
    const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (forWriting ? O_WRONLY : O_RDONLY);
    if (forWriting) {
        // O_EXCL makes success mean that this call created the file, which FCreated records. A
        // file already there is opened by the second call without O_TRUNC, so its contents stay
        // untouched here.
        FFd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        FCreated = FFd >= 0;
        if (FFd < 0 && errno == EEXIST) FFd = ::open(path.c_str(), flags);
    } else {
        FFd = ::open(path.c_str(), flags);
    }
    if (FFd < 0) {
        // Saved first, because the stat below may overwrite errno. ENXIO is what a FIFO without a
        // reader gives a non-blocking writer, so the path is looked at again for a clearer
        // message.
        const int code = errno;
        std::string problem = code == ENXIO ? NonRegularOutputProblem(path) : std::string();
        err = !problem.empty() ? problem
                               : std::string(forWriting ? "Could not create output file " : "Could not open ") +
                                     Quoted(path) + ": " + ErrText(AVERROR(code));
        return false;
    }
    struct stat st {};
    if (::fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        err = NonRegularText(path, st.st_mode);
        Close();
        if (FCreated) ::unlink(path.c_str());
        FCreated = false;
        return false;
    }
    FIdentity = {true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

std::string CheckedFile::Url() const {
    // FFmpeg opens the checked descriptor's file itself, not whatever the path
    // names by now. Without /proc the path is the best there is.
    const std::string own = "/proc/self/fd/" + std::to_string(FFd);
    // With descriptor 7 the result is "file:/proc/self/fd/7", which works only while this object
    // keeps the descriptor open.
    if (FFd >= 0 && ::access(own.c_str(), F_OK) == 0) return std::string(kFilePrefix) + own;
    return std::string(kFilePrefix) + FPath;
}

// Flags of 0 replace a whitelist already in the dictionary; av_dict_set allocates the dictionary
// if it is still null, and the caller frees it.
void RestrictToFileProtocol(AVDictionary** options) { av_dict_set(options, "protocol_whitelist", kFileProtocolOnly, 0); }

std::string MissingOutputProblem(const std::string& path, const FileIdentity& written) {
    if (!written.known) return {};
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        // An inode number is unique only within its device, so both must match.
        if (static_cast<uint64_t>(st.st_dev) == written.device && static_cast<uint64_t>(st.st_ino) == written.inode)
            return {};
        return "the recording is lost: another file took the name " + Quoted(path) +
               " while the recording was written to it (that file is left as it is)";
    }
    namespace fs = std::filesystem;
    const fs::path file(path);
    // A bare "a.mp4" has no parent path, so the current folder is the one examined.
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return "the recording is lost: its folder " + Quoted(folder.string()) + " was deleted while " + Quoted(path) +
               " was being written";
    return "the recording is lost: " + Quoted(path) + " was deleted while it was being written";
}

}  // namespace encoder
