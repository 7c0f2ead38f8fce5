// The media file "vistrel-cli encode -i FILE ..." reads: the bytes are the file,
// and the encoder component runs it as the command does (open, output set-up,
// worker, events on this thread) into a small output. Its last byte picks the
// output, so the seeds stay plain media files:
//   even: -f null -                          (decoding, conversion, timeline only)
//   odd:  MPEG-4 and AAC in AVI through nativeeq, into a scratch file
// A run the component calls a success must have written a file FFmpeg opens, and
// a failure must say why: no message at all is as bad as a crash.
//
// Limits keep one input to milliseconds: one second of output at most, at a small
// fixed size and rate, and single-threaded codecs; libFuzzer's -timeout and
// -rss_limit_mb catch a decoder that still takes longer or more.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "FuzzScratchFile.h"
#include "encoder/FFEncoder.h"
#include "filters/ExtraFilters.h"

namespace {

// Which files the input may reach: a playlist-like format (HLS, DASH, concat)
// probed from the bytes may name others, but never a network address.
constexpr const char* kInputOptions = "-protocol_whitelist file";
constexpr const char* kLimits = "-t 1 -r 10 -s 32x24 -ar 8000 -ac 1 -threads 1";

struct TOutputChoice {
    const char* options;
    bool toFile;
};
constexpr TOutputChoice kOutputs[] = {
    {"-f null", false},
    {"-f avi -c:v mpeg4 -c:a aac -vf nativeeq=20:10", true},
};

[[noreturn]] void Fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "encode_input: %s: %s\n", what, detail.c_str());
    std::abort();
}

// The output as a player would first see it: its header and stream information.
bool OutputOpens(const std::string& path) {
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return false;
    const bool ok = avformat_find_stream_info(ctx, nullptr) >= 0 && ctx->nb_streams > 0;
    avformat_close_input(&ctx);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    TFFEncoder probe;
    if (!probe.LoadAVLib("")) Fail("FFmpeg libraries", probe.LastErrMsg());
    if (!RegisterNativeEqFilter(true) || !RegisterNativeHueFilter(true)) Fail("filters", "not registered");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzsupport::ScratchFile input("encode-in");
    static const fuzzsupport::ScratchFile output("encode-out");
    if (size == 0) return 0;
    if (!fuzzsupport::WriteScratch(input.Path(), std::string(reinterpret_cast<const char*>(data), size)))
        Fail("scratch file", input.Path());
    const TOutputChoice& choice = kOutputs[data[size - 1] % std::size(kOutputs)];
    const std::string outputPath = choice.toFile ? output.Path() : "-";
    if (choice.toFile) unlink(outputPath.c_str());

    TFFEncoder encoder;
    TInputOptions in;
    InitInputOptions(in);
    in.Options = kInputOptions;
    const int task = encoder.AddTask(input.Path(), in);
    if (task < 0) {
        if (encoder.LastErrMsg().empty()) Fail("input refused", "no message");
        return 0;
    }
    TOutputOptions out;
    InitOutputOptions(out);
    out.Options = std::string(kLimits) + " " + choice.options;
    if (encoder.SetOutput(task, outputPath, out) < 0) {
        if (encoder.LastErrMsg().empty()) Fail("output refused", "no message");
        return 0;
    }

    bool failed = false;
    encoder.OnTerminate = [&](TFFEncoder*, const TTerminateInfo& info) { failed |= info.Exception; };
    if (!encoder.Start(1)) Fail("start", encoder.LastErrMsg());
    while (encoder.WaitAndDeliverEvents(50)) {
    }
    if (failed) {
        if (encoder.LastErrMsg().empty()) Fail("run failed", "no message");
        return 0;
    }
    if (choice.toFile && !OutputOpens(outputPath)) Fail("a run reported as done left no readable file", outputPath);
    return 0;
}
