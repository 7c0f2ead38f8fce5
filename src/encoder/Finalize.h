#pragma once
// The clean end of a fragmented recording: the file is copied, packet for packet,
// into an ordinary MP4 with its index in front (players and editors seek it well
// and the browser streams it), beside it in the same folder, which then takes
// the recording's name. Until that rename the fragmented file stays as it was,
// so a failure or a crash on the way loses nothing.
// Threads: any; it touches nothing but the two files.
#include <string>

namespace encoder {

// `muxer` is the one the recording was written with ("mp4", "mov"). False with
// err when the copy could not be made; the fragmented file is then left in
// place (it plays) and no copy stays behind.
bool MakeOrdinaryMp4(const std::string& path, const std::string& muxer, std::string& err);

}  // namespace encoder
