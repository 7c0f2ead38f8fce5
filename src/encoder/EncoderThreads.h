#pragma once
// How many threads x264 gets in a recording.
extern "C" {
#include <libavutil/rational.h>
}

namespace encoder {

// Frame threads for a live recording of WIDTH x HEIGHT at RATE on a machine with
// CORES cores: enough for the picture's pixel rate, never more than the cores.
// Thread-safe (a pure function).
int RecordingEncoderThreads(int width, int height, AVRational rate, unsigned cores);

}  // namespace encoder
