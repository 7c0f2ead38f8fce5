#pragma once
// The clean end of a fragmented recording: the file is copied, packet for packet,
// into an ordinary MP4 with its index in front (players and editors seek it well
// and the browser streams it), beside it in the same folder, which then takes
// the recording's name. Until that rename the fragmented file stays as it was,
// so a failure or a crash on the way loses nothing.
// Threads: any; it touches nothing but the two files.
#include <string>

#include "encoder/OutputFile.h"

namespace encoder {

// `muxer` is the one the recording was written with ("mp4", "mov"); `written`
// the file it was written to, so that a file that took its name is never read
// back or replaced. False with err when the copy could not be made; the
// fragmented file is then left in place (it plays) and no copy stays behind.
bool MakeOrdinaryMp4(const std::string& path, const std::string& muxer, const FileIdentity& written,
                     std::string& err);
// For a file of no known identity (a tool's own copy): reads back whatever the path names.
inline bool MakeOrdinaryMp4(const std::string& path, const std::string& muxer, std::string& err) {
    return MakeOrdinaryMp4(path, muxer, FileIdentity{}, err);
}

}  // namespace encoder
