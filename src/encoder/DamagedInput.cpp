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
    if (input && input->start_time != AV_NOPTS_VALUE) us -= av_rescale_q(input->start_time, AV_TIME_BASE_Q, kMicroseconds);
    // Sound that starts with its encoder's priming is stamped a little before the start.
    us = std::max<int64_t>(us, 0);
    char text[40];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(us) / 1e6);
    return text;
}

DecodeErrorLog::DecodeErrorLog(const AVFormatContext* input, int streamIndex, const char* kind)
    : input_(input), streamIndex_(streamIndex), kind_(kind) {}

std::string DecodeErrorLog::StreamText() const {
    return std::string(kind_) + " stream #0:" + std::to_string(streamIndex_);
}

void DecodeErrorLog::Failed(int64_t inputUs, const std::string& why) {
    ++errors_;
    if (inputUs != AV_NOPTS_VALUE) {
        if (firstUs_ == AV_NOPTS_VALUE) firstUs_ = inputUs;
        lastUs_ = inputUs;
    }
    const bool first = errors_ == 1;
    const bool due = inputUs != AV_NOPTS_VALUE && loggedUs_ != AV_NOPTS_VALUE && inputUs - loggedUs_ >= kLogEveryUs;
    if (!first && !due) {
        ++untold_;
        return;
    }
    const std::string between = untold_ > 0 ? " (" + Count(untold_, "more error") + " since the last line)" : "";
    av_log(nullptr, AV_LOG_ERROR, "Error while decoding %s at %s: %s; skipped%s\n", StreamText().c_str(),
           InputTimeText(input_, inputUs).c_str(), why.c_str(), between.c_str());
    loggedUs_ = inputUs;
    untold_ = 0;
}

void DecodeErrorLog::LogSummary() const {
    if (errors_ < 2) return;
    const std::string span = firstUs_ == AV_NOPTS_VALUE ? std::string()
                                                        : ", between " + InputTimeText(input_, firstUs_) + " and " +
                                                              InputTimeText(input_, lastUs_) + ",";
    av_log(nullptr, AV_LOG_WARNING, "%s: %s that could not be decoded%s were skipped; %s decoded\n",
           StreamText().c_str(), Count(errors_, "packet").c_str(), span.c_str(), Count(frames_, "frame").c_str());
}

std::string TooMuchDamage(const std::string& inputName, int64_t frames, int64_t errors) {
    if (errors == 0 || static_cast<double>(frames + errors) * kMaxErrorRate >= static_cast<double>(errors)) return {};
    return "Most of \"" + inputName + "\" could not be decoded (" + Count(errors, "decoding error") + ", " +
           Count(frames, "frame") + " decoded); the output holds only what could be";
}

bool IsDamagedData(int readError) {
    return readError != AVERROR(ENOMEM) && readError != AVERROR(EIO) && readError != AVERROR_EXIT;
}

}  // namespace encoder
