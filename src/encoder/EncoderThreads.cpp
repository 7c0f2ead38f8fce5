#include "encoder/EncoderThreads.h"

#include <algorithm>
#include <cmath>

namespace encoder {
namespace {

// What one x264 superfast thread is given: 1920x1080 at 30 frames a second. A
// core of the machine the figures below come from encodes busy 1080p at about
// 88 frames a second, so that leaves a thread three times the work, for a
// slower core and for the frames that cost more than most.
constexpr double kPixelsPerSecondPerThread = 1920.0 * 1080.0 * 30.0;
// Each frame thread holds a frame of its own in flight: x264 keeps about 21 MB
// a thread at 1080p, and a still screen's new picture leaves the encoder a frame
// later for each. More threads than the picture needs buy nothing: on 15 cores,
// 10 s of busy 1080p took 4.3 to 4.8 CPU s with 15 threads and peaked at 435 MB;
// with 2 threads 3.74 to 4.04 CPU s (3.87 mean over six rounds) and 161 MB, and
// with 3 alike (3.92 mean, 183 MB). Two also keep what a 2-core machine had.
constexpr int kFewestThreads = 2;

}  // namespace

int RecordingEncoderThreads(int width, int height, AVRational rate, unsigned cores) {
    const int machine = static_cast<int>(std::max(1u, cores));
    const double fps = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 30.0;
    const double pixelRate = std::max(0, width) * static_cast<double>(std::max(0, height)) * fps;
    const double wanted = std::max<double>(kFewestThreads, std::ceil(pixelRate / kPixelsPerSecondPerThread));
    // On two cores a third thread only competes with the capture: 1080p busy
    // frames took 4.0 CPU s with 2 threads there, 4.7 with 3.
    return wanted < machine ? static_cast<int>(wanted) : machine;
}

}  // namespace encoder
