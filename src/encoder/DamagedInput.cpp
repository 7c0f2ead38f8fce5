/*
 * Turns decoding failures into text and verdicts. Each stream's log counts errors and writes only
 * some of them at once; its summary then covers the rest from the totals. The judgement on the
 * whole input works purely from the counts it is handed.
 */
#include "encoder/DamagedInput.h"

#include <algorithm>
#include <cstdio>

#include "encoder/TaskState.h"

namespace encoder {
namespace {

// After the first error of a stream, the next line waits for this much more input.
constexpr int64_t kLogEveryUs = 5000000;
// ffmpeg's default -max_error_rate.
constexpr double kMaxErrorRate = 2.0 / 3.0;

// "1 frame", "2 frames".
std::string Count(int64_t n, const std::string& what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

std::string InputTimeText(const AVFormatContext* input, int64_t us) {
    if (us == AV_NOPTS_VALUE) return "an unknown time";
    // With a start of 1.4 s, a packet stamped 2.64 s reads "1.240 s".
    if (input && input->start_time != AV_NOPTS_VALUE) us -= av_rescale_q(input->start_time, AV_TIME_BASE_Q, kMicroseconds);
    // Sound that starts with its encoder's priming is stamped a little before the start.
    us = std::max<int64_t>(us, 0);
    char text[40];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(us) / 1e6);
    return text;
}

// The input and the kind text are kept as pointers, so both must outlive the log.
DecodeErrorLog::DecodeErrorLog(const AVFormatContext* input, int streamIndex, const char* kind)
    : FInput(input), FStreamIndex(streamIndex), FKind(kind) {}

std::string DecodeErrorLog::StreamText() const {
    return std::string(FKind) + " stream #0:" + std::to_string(FStreamIndex);
}

void DecodeErrorLog::Failed(int64_t inputUs, const std::string& why) {
    ++FErrors;
    // An error without a time still counts but leaves the span alone; first and last follow
    // arrival order.
    if (inputUs != AV_NOPTS_VALUE) {
        if (FFirstUs == AV_NOPTS_VALUE) FFirstUs = inputUs;
        FLastUs = inputUs;
    }
    const bool first = FErrors == 1;
    // Errors at 1 s, 3 s and 6 s: the first is logged, the second only counted, the third logged
    // with "1 more error", being 5 s after the last line.
    const bool due = inputUs != AV_NOPTS_VALUE && FLoggedUs != AV_NOPTS_VALUE && inputUs - FLoggedUs >= kLogEveryUs;
    if (!first && !due) {
        ++FUntold;
        return;
    }
    const std::string between = FUntold > 0 ? " (" + Count(FUntold, "more error") + " since the last line)" : "";
    av_log(nullptr, AV_LOG_ERROR, "Error while decoding %s at %s: %s; skipped%s\n", StreamText().c_str(),
           InputTimeText(FInput, inputUs).c_str(), why.c_str(), between.c_str());
    FLoggedUs = inputUs;
    FUntold = 0;
}

void DecodeErrorLog::LogSummary() const {
    // A single error has already had its own line.
    if (FErrors < 2) return;
    const std::string span = FFirstUs == AV_NOPTS_VALUE ? std::string()
                                                        : ", between " + InputTimeText(FInput, FFirstUs) + " and " +
                                                              InputTimeText(FInput, FLastUs) + ",";
    av_log(nullptr, AV_LOG_WARNING, "%s: %s that could not be decoded%s were skipped; %s decoded\n",
           StreamText().c_str(), Count(FErrors, "packet").c_str(), span.c_str(), Count(FFrames, "frame").c_str());
}

std::string TooMuchDamage(const std::string& inputName, int64_t frames, int64_t errors) {
    // Errors must exceed twice the frames: with 10 frames, 19 errors pass (29 * 2/3 = 19.3), 21 do
    // not (31 * 2/3 = 20.7).
    if (errors == 0 || static_cast<double>(frames + errors) * kMaxErrorRate >= static_cast<double>(errors)) return {};
    return "Most of \"" + inputName + "\" could not be decoded (" + Count(errors, "decoding error") + ", " +
           Count(frames, "frame") + " decoded); the output holds only what could be";
}

bool IsDamagedData(int readError) {
    // Any code not listed here counts as damage, AVERROR_EOF too; AVERROR_EXIT is a requested
    // abort.
    return readError != AVERROR(ENOMEM) && readError != AVERROR(EIO) && readError != AVERROR_EXIT;
}

}  // namespace encoder
