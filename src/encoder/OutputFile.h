#pragma once
// Outputs are local, regular files. A name that FFmpeg would hand to one of its
// protocols ("http:", "tcp:", "pipe:" ...) is refused before anything opens, and
// a file is opened through the file protocol alone, and only once it is known to
// be a regular file: a FIFO would block the open for as long as nobody reads it,
// and a device or a socket would swallow the recording. The recording control
// checks an output with the same rule before it opens the capture device, so the
// rule has this one home.
// Threads: any; nothing here keeps state beyond its own object.
#include <cstdint>
#include <string>

struct AVDictionary;

namespace encoder {

// The local path `name` stands for: "file:NAME" is NAME, a plain path is itself.
// False with err for any other protocol prefix: a scheme ("http", "tcp") and ':'
// before the first '/', which is how FFmpeg's protocol layer tells a URL.
bool LocalOutputPath(const std::string& name, std::string& path, std::string& err);

// Why the existing `path` cannot take an output: it is no regular file (a FIFO,
// a device, a socket, a folder). Empty when it is one or when nothing is there.
std::string NonRegularOutputProblem(const std::string& path);

// Both rules at once, as a caller checks an output name before it starts:
// false with err, else `path` is the local file to write.
bool CheckOutputName(const std::string& name, std::string& path, std::string& err);

// Which file a path named when it was opened. A path that later names another
// file, or none, no longer holds what was written through the open descriptor.
struct FileIdentity {
    bool known = false;
    uint64_t device = 0;
    uint64_t inode = 0;
};

// A regular file, opened without waiting and checked on its descriptor, so that
// what FFmpeg opens next (by Url()) is the very file that was checked, even if
// the path is swapped for a FIFO in between.
class CheckedFile {
public:
    CheckedFile() = default;
    ~CheckedFile();
    CheckedFile(const CheckedFile&) = delete;
    CheckedFile& operator=(const CheckedFile&) = delete;

    // Opens `path` for writing (created when missing; FFmpeg's own open truncates
    // it) or for reading. False with err, a whole sentence naming the path, when
    // it cannot be opened or is no regular file; a file this call created is
    // removed again then.
    bool Open(const std::string& path, bool forWriting, std::string& err);
    // What to hand to avio_open2 / avformat_open_input for this file.
    std::string Url() const;
    FileIdentity Identity() const { return FIdentity; }
    bool Created() const { return FCreated; }

private:
    void Close();
    int FFd = -1;
    std::string FPath;
    FileIdentity FIdentity;
    bool FCreated = false;
};

// The protocol list for FFmpeg's opens of our files, also for a muxer that opens
// files of its own (segments, image sequences) through its context.
inline constexpr const char* kFileProtocolOnly = "file";
// Adds protocol_whitelist=file to the options of an avio or avformat open.
void RestrictToFileProtocol(AVDictionary** options);

// Why the file written as `written` is no longer at `path`: it was deleted, its
// folder was, or another file took its name. Empty when it is still there.
std::string MissingOutputProblem(const std::string& path, const FileIdentity& written);

}  // namespace encoder
