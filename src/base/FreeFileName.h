#pragma once
// The one rule for naming a new file: it never replaces a file that is there.
// When the name a recording, a screenshot or a report would take exists (or is
// being written by another process right now), the next free one of
//   20270103_101500_rec.mp4, 20270103_101500_rec-2.mp4, 20270103_101500_rec-3.mp4, ...
// is taken. The name is taken atomically, by the file system: an exclusive
// create or a hard link fails when the name exists, so two processes (or
// threads) that want the same name at the same moment get two names, and a
// name that is a folder, a dangling link or anything else is stepped over too.
// Only the standard library and POSIX. Thread-safe.
#include <string>

namespace base {

// The name of the sequence with this number: 1 is `path` itself; from 2 on
// "-<number>" goes before the last extension of the file's name, or at its end
// when it has none ("a/b_rec.mp4" -> "a/b_rec-2.mp4", "a/notes" -> "a/notes-2",
// "a/.profile" -> "a/.profile-2", "a.b/c" -> "a.b/c-2").
std::string NumberedFileName(const std::string& path, int number);

// Creates the first free name of the sequence for `path` as an empty file
// (mode 0666 less the umask), for a writer that then opens it and writes in
// place (the encoder). `claimed` is that name. False with `err` when the folder
// refuses a new file or no name of the sequence is free; nothing is left then.
bool ClaimFreeFileName(const std::string& path, std::string& claimed, std::string& err);

// Creates a hidden file of this process's own beside `path` (".NAME.<pid>-<n>.part",
// mode 0666 less the umask) for writing the content before it has a name, so
// that no reader sees it half written. Returns its descriptor (close-on-exec),
// or -1 with `err` naming `path` and the reason.
int CreatePartFile(const std::string& path, std::string& partName, std::string& err);

// Gives the finished `partName` (in the folder of `path`) the first free name
// of the sequence for `path` and removes the part's own name. `placed` is the
// name it took. False with `err` when no name could be given; the part is left
// for the caller to remove.
bool PlaceUnderFreeFileName(const std::string& partName, const std::string& path, std::string& placed,
                            std::string& err);

}  // namespace base
