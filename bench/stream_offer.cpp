// What the screen-sharing stream offers a recorder, for
// bench/record-wayland-vs-x11: the portal path's counterpart of the raw x11grab
// that bench/record-vs-ffmpeg hashes. A recording on the portal path can keep
// only the pictures the stream hands it, and the compositor sends one only when
// the screen changed and no faster than its own rate: this reads the same stream
// (the ScreenCast portal, one monitor, pointer hidden, as a recording with the
// default settings asks for it) and, on a grid of RATE points a second, counts
// the points at which a picture came since the point before.
//
//   stream_offer SECONDS RATE
//       prints "slots S new N pictures P": S grid points, N of them with a new
//       picture, P pictures taken in all.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/PipeWireStream.h"
#include "platform/ScreenCastPortal.h"

namespace {

constexpr int kPortalAnswerMs = 10000;
constexpr int kStreamingMs = 3000;
constexpr int kFirstPictureMs = 2000;

bool Fail(const char* step, const std::string& error) {
    fprintf(stderr, "stream_offer: %s: %s\n", step, error.c_str());
    return false;
}

bool OpenStream(platform::TScreenCastPortal* portal, platform::TPipeWireStream* stream) {
    std::string error;
    platform::TScreenCastStart start;
    if (!portal->Open(&error)) return Fail("portal", error);
    if (!portal->StartMonitorCast(false, "", kPortalAnswerMs, &start, &error)) return Fail("start", error);
    if (start.streams.empty()) return Fail("start", "the portal handed back no stream");
    const int fd = portal->OpenPipeWireRemote(&error);
    if (fd < 0) return Fail("PipeWire remote", error);
    if (!stream->Open(fd, start.streams[0].node, &error)) return Fail("stream", error);
    if (!stream->WaitStreaming(kStreamingMs, &error)) return Fail("stream", error);
    // A still screen sends nothing; the scene is meant to be busy, but the
    // first picture should not wait on its next change.
    platform::TPipeWireStream::KickCompositor(nullptr);
    if (!stream->WaitFirstPicture(kFirstPictureMs, &error)) return Fail("first picture", error);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || atof(argv[1]) <= 0 || atof(argv[2]) <= 0) {
        fprintf(stderr, "usage: stream_offer SECONDS RATE\n");
        return 2;
    }
    const double seconds = atof(argv[1]), rate = atof(argv[2]);
    platform::TScreenCastPortal portal;
    platform::TPipeWireStream stream;
    if (!OpenStream(&portal, &stream)) return 1;

    const auto slot = std::chrono::duration<double>(1.0 / rate);
    const auto start = std::chrono::steady_clock::now();
    const long slots = static_cast<long>(seconds * rate);
    const uint64_t first = stream.Pictures();
    uint64_t last = first;
    long fresh = 0;
    for (long i = 1; i <= slots; ++i) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(slot * i));
        const uint64_t now = stream.Pictures();
        if (now != last) ++fresh;
        last = now;
    }
    std::string why;
    if (stream.Ended(&why)) return Fail("stream", why);
    printf("slots %ld new %ld pictures %llu\n", slots, fresh, static_cast<unsigned long long>(last - first));
    return 0;
}
