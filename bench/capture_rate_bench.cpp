// Sustained frame rate of the capture device: opens "-f gdicapture" through
// libavformat the way the encoder does and reads for a number of seconds, then
// prints frames, frames per second and CPU seconds used. Needs a display.
//
//   bench_capture_rate [seconds=10] [framerate=60] [size=1920x1080]
//
// bench/capture-vs-x11grab.sh runs it beside ffmpeg's x11grab on the same display.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "capture/GDICapture.h"

namespace {
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}
}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    const std::string rate = argc > 2 ? argv[2] : "60";
    const std::string size = argc > 3 ? argv[3] : "1920x1080";
    av_log_set_level(AV_LOG_WARNING);

    AVDictionary* options = nullptr;
    av_dict_set(&options, "framerate", rate.c_str(), 0);
    av_dict_set(&options, "video_size", size.c_str(), 0);
    av_dict_set(&options, "capture_flags", "-showframe+cursor", 0);
    AVFormatContext* s = nullptr;
    const int opened = avformat_open_input(&s, "video=0", &gdicapture_format, &options);
    av_dict_free(&options);
    if (opened < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE];
        fprintf(stderr, "open failed: %s\n", av_make_error_string(text, sizeof(text), opened));
        return 1;
    }
    AVPacket* pkt = av_packet_alloc();
    long frames = 0;
    int64_t first_pts = -1, last_pts = -1;
    const double cpu_start = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed >= seconds)
            break;
        const int ret = av_read_frame(s, pkt);
        if (ret == AVERROR(EAGAIN))
            continue;
        if (ret < 0) {
            fprintf(stderr, "read failed: %d\n", ret);
            break;
        }
        if (first_pts < 0)
            first_pts = pkt->pts;
        last_pts = pkt->pts;
        ++frames;
        av_packet_unref(pkt);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpu_start;
    av_packet_free(&pkt);
    avformat_close_input(&s);
    const double span = last_pts > first_pts ? (last_pts - first_pts) / 1e6 : 0.0;
    printf("frames=%ld seconds=%.3f fps=%.2f pts_span=%.3f cpu_seconds=%.3f\n", frames, wall,
           frames / (wall > 0 ? wall : 1), span, cpu);
    return 0;
}
