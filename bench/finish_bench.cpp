// The stop of an MP4 recording: the fragmented file written during the recording
// becomes an ordinary MP4 with its index in front. Ours (encoder::MakeOrdinaryMp4)
// against `ffmpeg -c copy -movflags +faststart` on the same file, in one run.
//
// The input is 1920x1080 H.264 at 29.97 fps and 2500 kb/s with AAC sound, written
// in fragments the way a recording writes it; VISTREL_FINISH_MINUTES sets its
// length (default 10). It is made once with ffmpeg (half a minute encoded, then
// repeated by stream copy) and kept in /tmp for the next run. Both sides read it
// from the page cache: the figure is the work of the copy, not the disk's.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "encoder/Finalize.h"

namespace fs = std::filesystem;

namespace {

int Minutes() {
    const char* text = std::getenv("VISTREL_FINISH_MINUTES");
    const int minutes = text ? std::atoi(text) : 10;
    return minutes > 0 ? minutes : 10;
}

// The fragmented recording to finish; empty when it could not be made.
std::string Input() {
    static const std::string path = [] {
        const int minutes = Minutes();
        const std::string file = "/tmp/vistrel-finish-" + std::to_string(minutes) + "min.mp4";
        if (fs::exists(file)) return file;
        const std::string piece = "/tmp/vistrel-finish-piece.mp4";
        const std::string make =
            "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -f lavfi "
            "-i sine=frequency=440:sample_rate=44100 -t 30 -c:v libx264 -preset ultrafast -b:v 2500k "
            "-pix_fmt yuv420p -c:a aac -b:a 128k " +
            piece + " && ffmpeg -nostdin -v error -y -stream_loop " + std::to_string(minutes * 2 - 1) + " -i " +
            piece + " -c copy -movflags empty_moov+default_base_moof+frag_keyframe " + file + ".part.mp4 && mv " +
            file + ".part.mp4 " + file;
        if (std::system(make.c_str()) != 0) return std::string();
        fs::remove(piece);
        return file;
    }();
    return path;
}

// A fresh copy of the input for one iteration, made outside the timed part.
std::string FreshCopy(benchmark::State& state, const std::string& input) {
    state.PauseTiming();
    const std::string copy = "/tmp/vistrel-finish-run.mp4";
    fs::copy_file(input, copy, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    return copy;
}

void BM_MakeOrdinaryMp4(benchmark::State& state) {
    const std::string input = Input();
    if (input.empty()) return state.SkipWithError("could not make the input with ffmpeg");
    state.SetLabel(std::to_string(fs::file_size(input) >> 20) + " MB, " + std::to_string(Minutes()) + " min");
    for (auto _ : state) {
        const std::string file = FreshCopy(state, input);
        std::string err;
        if (!encoder::MakeOrdinaryMp4(file, "mp4", err)) return state.SkipWithError(err.c_str());
    }
    fs::remove("/tmp/vistrel-finish-run.mp4");
}

void BM_FfmpegFaststart(benchmark::State& state) {
    const std::string input = Input();
    if (input.empty()) return state.SkipWithError("could not make the input with ffmpeg");
    state.SetLabel(std::to_string(fs::file_size(input) >> 20) + " MB, " + std::to_string(Minutes()) + " min");
    for (auto _ : state) {
        const std::string file = FreshCopy(state, input);
        const std::string command = "ffmpeg -nostdin -v error -y -i " + file +
                                    " -c copy -movflags +faststart /tmp/vistrel-finish-ffmpeg.mp4";
        if (std::system(command.c_str()) != 0) return state.SkipWithError("ffmpeg failed");
    }
    fs::remove("/tmp/vistrel-finish-run.mp4");
    fs::remove("/tmp/vistrel-finish-ffmpeg.mp4");
}

}  // namespace

BENCHMARK(BM_MakeOrdinaryMp4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FfmpegFaststart)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_MAIN();
