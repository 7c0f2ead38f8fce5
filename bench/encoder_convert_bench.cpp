// The encoder component's per-frame pixel work at 1920x1080, side by side:
//  - BGRA -> yuv420p with sws_scale under several flags, and with libyuv's ARGBToI420
//    (the component keeps the faster one);
//  - the component's own steps: packet -> bitmap copy (alpha set), edge padding,
//    conversion; and libx264 encoding of a frame at the presets it may choose.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "encoder/FFEncoder.h"
#include "encoder/FrameConvert.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#if __has_include(<libyuv.h>)
#include <libyuv.h>
// Set only when the compiler can find libyuv.h, so the libyuv benchmark further down is compiled
// out on a machine without the library and the rest still builds.
#define BENCH_HAVE_LIBYUV 1
#endif

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Bytes from one row to the next: 1920 * 4 = 7680, with no padding between rows.
constexpr int kStride = kWidth * 4;

// A desktop-like picture: flat areas, a gradient, and small high-contrast "text".
std::vector<uint8_t> MakeScreen(int seed = 1) {
    std::vector<uint8_t> img(static_cast<size_t>(kStride) * kHeight);
    // A fixed seed gives the same picture on each run, so timings can be compared. Another seed
    // changes only which pixels of the text area are ink.
    std::mt19937 rng(seed);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = &img[static_cast<size_t>(y) * kStride + x * 4];
            if (y < 40) {
                p[0] = 90, p[1] = 60, p[2] = 40;
            } else if (x < 300) {
                // Stays within a byte: 200 at y = 50, rising to 249 at y = 99, then starting
                // again.
                p[0] = p[1] = p[2] = static_cast<uint8_t>(200 + (y % 50));
            } else {
                // Cells of 7 by 11 pixels, one in five along a row, hold the "text", and about a
                // third of their pixels become ink. The generator is drawn from only inside those
                // cells, because && stops early elsewhere.
                const bool ink = ((x / 7 + y / 11) % 5 == 0) && (rng() % 3 == 0);
                const uint8_t v = ink ? 20 : 245;
                // Blue and green stay at 245 while red falls to the right: 240 - 300 / 16 = 222 at
                // the left edge of this area, 240 - 1919 / 16 = 121 at the right edge of the
                // picture.
                p[0] = v, p[1] = v, p[2] = static_cast<uint8_t>(ink ? 20 : 240 - x / 16);
            }
            p[3] = 0;
        }
    return img;
}

// The caller owns the frame and releases it with av_frame_free. Format and size have to be set
// before av_frame_get_buffer, which works out the planes from them.
AVFrame* MakeYuv() {
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = kWidth;
    f->height = kHeight;
    av_frame_get_buffer(f, 64);
    return f;
}

void BM_SwsScaleBgraToYuv420p(benchmark::State& state) {
    const int flags = static_cast<int>(state.range(0));
    auto src = MakeScreen();
    AVFrame* dst = MakeYuv();
    // Source and destination have the same size, so the flags matter for how chroma is reduced to
    // half size and how values are rounded, not for any resizing of the picture.
    SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight, AV_PIX_FMT_YUV420P, flags,
                                     nullptr, nullptr, nullptr);
    // BGRA is packed into a single plane; the remaining entries are empty because sws_scale takes
    // arrays with one entry per plane.
    const uint8_t* planes[4] = {src.data(), nullptr, nullptr, nullptr};
    int strides[4] = {kStride, 0, 0, 0};
    for (auto _ : state) {
        sws_scale(sws, planes, strides, 0, kHeight, dst->data, dst->linesize);
        benchmark::DoNotOptimize(dst->data[0][0]);
    }
    sws_freeContext(sws);
    av_frame_free(&dst);
}
BENCHMARK(BM_SwsScaleBgraToYuv420p)
    ->ArgName("flags")
    ->Arg(SWS_POINT)
    ->Arg(SWS_FAST_BILINEAR)
    ->Arg(SWS_BILINEAR)
    ->Arg(SWS_BICUBIC)
    ->Arg(SWS_BICUBIC | SWS_ACCURATE_RND)
    ->Unit(benchmark::kMillisecond);

#ifdef BENCH_HAVE_LIBYUV
void BM_LibyuvArgbToI420(benchmark::State& state) {
    auto src = MakeScreen();
    AVFrame* dst = MakeYuv();
    for (auto _ : state) {
        // libyuv names ARGB after the little-endian 32-bit word, so its bytes in memory are B, G,
        // R, A, the same layout FFmpeg calls BGRA.
        libyuv::ARGBToI420(src.data(), kStride, dst->data[0], dst->linesize[0], dst->data[1], dst->linesize[1],
                           dst->data[2], dst->linesize[2], kWidth, kHeight);
        benchmark::DoNotOptimize(dst->data[0][0]);
    }
    av_frame_free(&dst);
}
BENCHMARK(BM_LibyuvArgbToI420)->Unit(benchmark::kMillisecond);
#endif

// The component's steps for one screen frame: the packet's pixels into the hook's
// bitmap (alpha made opaque), edge padding of an odd frame, conversion for the encoder.
void BM_PipelinePixelSteps(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    // Rounds up to even, since yuv420p keeps one chroma sample per 2x2 block: 693x377 becomes
    // 694x378, and 1920x1080 stays as it is.
    const int encW = (width + 1) & ~1, encH = (height + 1) & ~1;
    auto packet = MakeScreen();
    // Rounds the row up to a multiple of 64 bytes: 694 * 4 = 2776 becomes 2816, while 1920 * 4 =
    // 7680 already fits.
    const int bmpStride = (encW * 4 + 63) / 64 * 64;
    std::vector<uint8_t, encoder::AlignedAllocator<uint8_t>> bitmap(static_cast<size_t>(bmpStride) * encH);
    AVFrame* dst = av_frame_alloc();
    dst->format = AV_PIX_FMT_YUV420P;
    dst->width = encW;
    dst->height = encH;
    av_frame_get_buffer(dst, 64);
    encoder::FrameConverter convert;
    std::string err;
    convert.Init(encW, encH, AV_PIX_FMT_YUV420P, err);
    for (auto _ : state) {
        // The source is read as tightly packed rows of the requested width. For 693x377 that takes
        // just the front part of the 1080p buffer, so the picture is sheared but the read stays in
        // bounds.
        encoder::CopyBgraOpaque(packet.data(), width * 4, bitmap.data(), bmpStride, width, height);
        // Has to come between the copy and the conversion: the converter reads the full even size,
        // and the copy filled only width by height.
        encoder::PadEdges(bitmap.data(), bmpStride, width, height, encW, encH);
        convert.Convert(bitmap.data(), bmpStride, dst);
        benchmark::DoNotOptimize(dst->data[0][0]);
    }
    state.SetLabel(convert.UsesLibyuv() ? "libyuv" : "swscale");
    av_frame_free(&dst);
}
BENCHMARK(BM_PipelinePixelSteps)->Args({1920, 1080})->Args({693, 377})->Unit(benchmark::kMillisecond);

// libx264 at 1080p: the cost of one frame per preset, in a stream of slowly
// changing screen pictures (as a recording of a desktop is).
void BM_X264Frame(benchmark::State& state) {
    static const char* const presets[] = {"ultrafast", "superfast", "veryfast"};
    const char* preset = presets[state.range(0)];
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec) {
        state.SkipWithError("no libx264");
        return;
    }
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = kWidth;
    enc->height = kHeight;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, which is why the loop below can raise pts by one each time.
    enc->time_base = AVRational{1, 30};
    enc->framerate = AVRational{30, 1};
    enc->bit_rate = 5000000;
    // The preset is a private option of libx264 and takes effect only if set before avcodec_open2.
    av_opt_set(enc->priv_data, "preset", preset, 0);
    if (avcodec_open2(enc, codec, nullptr) < 0) {
        state.SkipWithError("cannot open libx264");
        return;
    }
    std::vector<AVFrame*> frames;
    SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight, AV_PIX_FMT_YUV420P, SWS_POINT,
                                     nullptr, nullptr, nullptr);
    // Eight pictures are drawn and converted ahead of the timed loop, so it measures encoding
    // alone.
    for (int i = 0; i < 8; ++i) {
        auto src = MakeScreen(i + 1);
        AVFrame* f = MakeYuv();
        const uint8_t* planes[4] = {src.data(), nullptr, nullptr, nullptr};
        int strides[4] = {kStride, 0, 0, 0};
        sws_scale(sws, planes, strides, 0, kHeight, f->data, f->linesize);
        frames.push_back(f);
    }
    sws_freeContext(sws);
    AVPacket* pkt = av_packet_alloc();
    int64_t pts = 0;
    for (auto _ : state) {
        // The pictures repeat after eight frames, but pts keeps rising, as the encoder needs.
        AVFrame* f = frames[pts % frames.size()];
        f->pts = pts++;
        // The encoder may hold frames back, so one frame sent can give no packet or several; the
        // inner loop takes whatever is ready.
        avcodec_send_frame(enc, f);
        while (avcodec_receive_packet(enc, pkt) >= 0) av_packet_unref(pkt);
    }
    // A null frame starts draining; the packets still held come out here, outside the timing.
    avcodec_send_frame(enc, nullptr);
    while (avcodec_receive_packet(enc, pkt) >= 0) av_packet_unref(pkt);
    state.SetLabel(preset);
    av_packet_free(&pkt);
    for (AVFrame* f : frames) av_frame_free(&f);
    avcodec_free_context(&enc);
}
// libx264 works on threads of its own, so CPU time is taken for the whole process and wall time
// sets the iteration count.
BENCHMARK(BM_X264Frame)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The whole component against its peer, the ffmpeg tool, on the same 1080p30 source
// (5 s of testsrc2, FFV1 in Matroska; both sides pay the same decoding): H.264
// superfast at 5 Mbit/s, yuv420p. Reported as CPU seconds per second of video.
struct BenchDir {
    std::string Path = std::filesystem::temp_directory_path() / ("vistrel-bench-" + std::to_string(getpid()));
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
};

// Made on first use and shared by both file benchmarks. The static folder is deleted at program
// exit, along with the outputs written beside the source. After a failure the path is empty again,
// so the next caller retries.
const std::string& Source1080p() {
    static BenchDir folder;
    static std::string path;
    if (path.empty()) {
        const std::string& dir = folder.Path;
        std::filesystem::create_directories(dir);
        path = dir + "/src1080.mkv";
        const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=5 -pix_fmt bgr0 -c:v ffv1 '" + path + "'";
        if (std::system(cmd.c_str()) != 0) path.clear();
    }
    return path;
}

// User plus system time. RUSAGE_CHILDREN covers only children that have ended and been waited for,
// which std::system has done by the time it returns.
double CpuSeconds(int who) {
    rusage ru{};
    getrusage(who, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

void BM_Component1080pFile(benchmark::State& state) {
    const std::string& src = Source1080p();
    if (src.empty()) {
        state.SkipWithError("cannot make the source");
        return;
    }
    const std::string out = std::filesystem::path(src).parent_path() / "component.mp4";
    double cpu = 0;
    for (auto _ : state) {
        // Taken before the encoder is constructed, so its setup counts, as process startup does
        // for the tool. Its destruction falls after the second reading.
        const double before = CpuSeconds(RUSAGE_SELF);
        TFFEncoder encoder;
        TInputOptions in;
        InitInputOptions(in);
        const int task = encoder.AddTask(src, in);
        TOutputOptions o;
        InitOutputOptions(o);
        o.Options = "-f mp4 -c:v libx264 -b:v 5000k -s 1920x1080";
        if (task < 0 || encoder.SetOutput(task, out, o) < 0 || !encoder.Start(1)) {
            state.SkipWithError(encoder.LastErrMsg().c_str());
            return;
        }
        // The body is empty because the call itself does the waiting; the loop ends when it
        // returns false.
        while (encoder.WaitAndDeliverEvents(100)) {
        }
        cpu += CpuSeconds(RUSAGE_SELF) - before;
    }
    // Averaged over the runs, then divided by the 5 seconds of video: 15 CPU seconds over 2 runs
    // gives 1.5.
    state.counters["cpu_s_per_video_s"] = cpu / state.iterations() / 5.0;
}
BENCHMARK(BM_Component1080pFile)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

void BM_FfmpegTool1080pFile(benchmark::State& state) {
    const std::string& src = Source1080p();
    if (src.empty()) {
        state.SkipWithError("cannot make the source");
        return;
    }
    const std::string out = std::filesystem::path(src).parent_path() / "tool.mp4";
    const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + src + "' -c:v libx264 -preset superfast -b:v 5000k -pix_fmt yuv420p '" + out + "'";
    double cpu = 0;
    for (auto _ : state) {
        // The work happens in a child process, so RUSAGE_SELF would miss it.
        const double before = CpuSeconds(RUSAGE_CHILDREN);
        if (std::system(cmd.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        cpu += CpuSeconds(RUSAGE_CHILDREN) - before;
    }
    state.counters["cpu_s_per_video_s"] = cpu / state.iterations() / 5.0;
}
BENCHMARK(BM_FfmpegTool1080pFile)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
