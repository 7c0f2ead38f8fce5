// The marks of a long recording (bench/soak.sh): a flash on the screen and a tone
// in the sound at the same instant, again and again, and the measurement of where
// those marks landed in the written file.
//
//   soak_scene scene PERIOD
//       Starts a private sound server whose default source plays a quiet hum,
//       prints "PULSE_SERVER <address>" on a line of its own, and then every PERIOD
//       seconds turns the root window red and the source to a 1 kHz tone for one
//       second. Runs until SIGTERM or SIGINT.
//   soak_scene scene2 PERIOD PPM
//       The same with two sources on the private server: "fast", fed PPM parts
//       per million faster than real time (a sound card whose crystal runs fast),
//       hums and marks with the 1 kHz tone; "avsync", fed in real time, hums and
//       marks with a 2 kHz tone at the same instant.
//   soak_scene measure FILE FROM SPAN X Y [HZ]
//       In FILE's picture from FROM for SPAN seconds, finds each moment the pixel
//       (X, Y) turns red, finds the onset of the HZ tone (default 1000) in the
//       sound near it, and prints one line per mark and the mean, median and
//       largest sound-minus-picture offset in ms.
#include <signal.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/AvSyncScene.h"

namespace {

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

// The mark of the real-time source in the two-source scene: far from the fast
// source's tone, so each track is measured on a frequency of its own.
constexpr avsync::TSignal kSecondTone{2000, 0.5};

// Sleeps in short steps so that a signal ends the wait soon.
void SleepUntil(std::chrono::steady_clock::time_point t) {
    while (!g_stop && std::chrono::steady_clock::now() < t) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::chrono::steady_clock::time_point MarkTime(std::chrono::steady_clock::time_point start, double period, int mark) {
    using namespace std::chrono;
    return start + duration_cast<steady_clock::duration>(duration<double>(period * mark));
}

// The marks, again and again until a signal; with `ppm` a second, fast source
// marks with the 1 kHz tone and the real-time one with its own.
int RunScene(double period, std::optional<double> ppm) {
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    avsync::TPipeSoundSource steady(avsync::kBed, avsync::TDelivery::Steady);
    if (!steady.Ready()) {
        std::fprintf(stderr, "soak_scene: no sound source: %s\n", steady.Error().c_str());
        return 1;
    }
    // Fed at (1 + ppm / 1e6) times its nominal rate by the steady clock: the server
    // takes what comes as a card's periods, so a recording sees a card that runs
    // fast by that much.
    std::unique_ptr<avsync::TPipeSoundSource> fast;
    if (ppm) {
        fast = std::make_unique<avsync::TPipeSoundSource>(steady, "fast", avsync::kBed, 1 + *ppm / 1e6);
        if (!fast->Ready()) {
            std::fprintf(stderr, "soak_scene: no fast source: %s\n", fast->Error().c_str());
            return 1;
        }
    }
    avsync::TRootPainter painter;
    if (!painter.Ready()) {
        std::fprintf(stderr, "soak_scene: no X display\n");
        return 1;
    }
    painter.Paint(avsync::kBefore.r, avsync::kBefore.g, avsync::kBefore.b);
    std::printf("PULSE_SERVER %s\n", steady.Address().c_str());
    if (fast) std::printf("SOURCES %s %s\n", fast->SourceName().c_str(), steady.SourceName().c_str());
    std::fflush(stdout);

    const avsync::TSignal steadyMark = fast ? kSecondTone : avsync::kMarkerTone;
    const auto start = std::chrono::steady_clock::now();
    for (int mark = 1; !g_stop; ++mark) {
        SleepUntil(MarkTime(start, period, mark));
        if (g_stop) break;
        const auto at = avsync::SwitchScene(painter, steady, avsync::kMarkerColour, steadyMark);
        if (fast) fast->Switch(avsync::kMarkerTone, at);
        SleepUntil(std::chrono::steady_clock::now() + std::chrono::seconds(1));
        const auto back = avsync::SwitchScene(painter, steady, avsync::kBefore, avsync::kBed);
        if (fast) fast->Switch(avsync::kBed, back);
    }
    return 0;
}

// Moments in [from, from + span) at which pixel (x, y) turns from another colour
// to the marker's red. The pixel is judged on its red-difference (Cr) sample: the
// marker's is far above the middle, the background's and the busy scene's grey far
// below or near it.
std::vector<double> FlashOnsets(const std::string& path, double from, double span, int x, int y) {
    std::vector<double> onsets;
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return onsets;
    if (avformat_find_stream_info(in, nullptr) < 0) {
        avformat_close_input(&in);
        return onsets;
    }
    const int index = av_find_best_stream(in, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = index >= 0 ? avcodec_find_decoder(in->streams[index]->codecpar->codec_id) : nullptr;
    AVCodecContext* dec = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!dec || avcodec_parameters_to_context(dec, in->streams[index]->codecpar) < 0 ||
        avcodec_open2(dec, codec, nullptr) < 0) {
        avcodec_free_context(&dec);
        avformat_close_input(&in);
        return onsets;
    }
    AVStream* stream = in->streams[index];
    const double timeBase = av_q2d(stream->time_base);
    if (from > 0) av_seek_frame(in, index, static_cast<int64_t>(from / timeBase), AVSEEK_FLAG_BACKWARD);

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool wasRed = true;  // an onset needs a frame before it that is not red
    bool done = false;
    auto take = [&] {
        while (!done && avcodec_receive_frame(dec, frame) >= 0) {
            const double t = frame->best_effort_timestamp * timeBase;
            if (t >= from + span) done = true;
            const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
            if (!done && t >= from && d && x < frame->width && y < frame->height) {
                const int cr = frame->data[2][(y >> d->log2_chroma_h) * frame->linesize[2] + (x >> d->log2_chroma_w)];
                const bool red = cr > 170;
                if (red && !wasRed) onsets.push_back(t);
                wasRed = red;
            }
            av_frame_unref(frame);
        }
    };
    while (!done && av_read_frame(in, packet) >= 0) {
        if (packet->stream_index == index) avcodec_send_packet(dec, packet);
        av_packet_unref(packet);
        take();
    }
    if (!done) {
        avcodec_send_packet(dec, nullptr);
        take();
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&dec);
    avformat_close_input(&in);
    return onsets;
}

int RunMeasure(const std::string& path, double from, double span, int x, int y, double frequency) {
    const std::vector<double> flashes = FlashOnsets(path, from, span, x, y);
    const avsync::TSoundTrack track = avsync::DecodeSoundTrack(path);
    if (track.samples.empty()) {
        std::fprintf(stderr, "soak_scene: no sound in %s\n", path.c_str());
        return 1;
    }
    const auto windows = avsync::AnalyseWindows(track, frequency);
    std::vector<double> offsets;
    for (const double flash : flashes) {
        // The tone is searched from a second before the flash on: an offset that
        // large would be a fault in its own right, and is printed as it is.
        const double tone = avsync::ToneOnset(windows, flash - 1.0, 0.1);
        if (std::isnan(tone) || tone > flash + 1.0) {
            std::printf("mark at %.3f s: no tone within a second\n", flash);
            continue;
        }
        std::printf("mark at %.3f s: sound %+.1f ms\n", flash, (tone - flash) * 1000);
        offsets.push_back((tone - flash) * 1000);
    }
    if (offsets.empty()) {
        std::printf("no marks between %.0f s and %.0f s\n", from, from + span);
        return 1;
    }
    double sum = 0;
    for (const double o : offsets) sum += o;
    std::printf("mean offset %+.1f ms over %zu marks\n", sum / double(offsets.size()), offsets.size());
    // The largest is the one furthest from the picture, either way.
    const double largest =
        *std::max_element(offsets.begin(), offsets.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); });
    std::sort(offsets.begin(), offsets.end());
    const size_t n = offsets.size();
    const double median = n % 2 ? offsets[n / 2] : (offsets[n / 2 - 1] + offsets[n / 2]) / 2;
    std::printf("median offset %+.1f ms, largest %+.1f ms\n", median, largest);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "scene" && argc == 3) return RunScene(std::atof(argv[2]), std::nullopt);
    if (mode == "scene2" && argc == 4) return RunScene(std::atof(argv[2]), std::atof(argv[3]));
    if (mode == "measure" && (argc == 7 || argc == 8))
        return RunMeasure(argv[2], std::atof(argv[3]), std::atof(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                          argc == 8 ? std::atof(argv[7]) : avsync::kMarkerTone.frequency);
    std::fprintf(stderr,
                 "usage: soak_scene scene PERIOD\n"
                 "       soak_scene scene2 PERIOD PPM\n"
                 "       soak_scene measure FILE FROM SPAN X Y [HZ]\n");
    return 2;
}
