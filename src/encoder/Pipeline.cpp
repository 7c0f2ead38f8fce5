#include "encoder/Pipeline.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace encoder {

Pipeline::Pipeline(EncoderTask::State& s, const TaskRunHooks& hooks, int taskIndex)
    : s(s), hooks(hooks), taskIndex(taskIndex), muxer(s.out) {
    if (s.out.videoEncoder) {
        videoDecoder.emplace(s.in, s.in.videoDecoder.get(), s.in.rawBypass, "video");
        video.emplace(s.out, s.progress, muxer, hooks, taskIndex);
    }
    if (s.out.audioEncoder) {
        audioDecoder.emplace(s.in, s.in.audioDecoder.get(), false, "audio");
        audio.emplace(s.in, s.out, s.progress, muxer);
    }
}

bool Pipeline::Prepare(std::string& err) {
    if ((videoDecoder && !videoDecoder->Ready()) || (audioDecoder && !audioDecoder->Ready())) {
        err = "Out of memory";
        return false;
    }
    if (video && !video->Prepare(err)) return false;
    if (audio && !audio->Prepare(err)) return false;
    if (!muxer.WriteHeader(err)) return false;
    StartClock();
    return true;
}

TaskResult Pipeline::Loop() {
    PacketPtr packet(av_packet_alloc());
    if (!packet) return {TaskEnd::Failed, "Out of memory"};
    for (;;) {
        if (hooks.StopRequested()) return {TaskEnd::Stopped, {}};
        if (!s.in.live) hooks.WaitWhilePaused();
        if (hooks.StopRequested()) return {TaskEnd::Stopped, {}};
        int ret = av_read_frame(s.in.format.get(), packet.get());
        if (ret == AVERROR(EAGAIN)) {
            // A live input asks to be read again; a short sleep keeps a non-blocking one from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ReportProgress();
            continue;
        }
        if (ret == AVERROR_EOF) return {TaskEnd::EndOfInput, {}};
        if (ret < 0) return {TaskEnd::Failed, "Error reading input \"" + s.in.name + "\": " + ErrText(ret)};
        if (packet->stream_index == s.in.videoIndex || packet->stream_index == s.in.audioIndex) {
            std::string err;
            if (!HandlePacket(packet.get(), err)) {
                av_packet_unref(packet.get());
                return {TaskEnd::Failed, err};
            }
        }
        av_packet_unref(packet.get());
        ReportProgress();
    }
}

bool Pipeline::HandlePacket(AVPacket* packet, std::string& err) {
    const int64_t tUs = InputUs(packet);
    if (s.in.live && !KeepLivePacket(packet, tUs)) return true;
    SetBaseOnFirstPacket(tUs);

    if (packet->stream_index == s.in.videoIndex) {
        if (!video) return true;
        return videoDecoder->Decode(packet, [&](AVFrame* frame) { return HandleVideoFrame(frame, err); }, err);
    }
    if (!audio) return true;
    return audioDecoder->Decode(packet, [&](AVFrame* frame) { return HandleAudioFrame(frame, err); }, err);
}

bool Pipeline::HandleVideoFrame(AVFrame* frame, std::string& err) {
    return s.out.filters.Filter(
        frame, s.in.format->streams[s.in.videoIndex]->time_base,
        [&](AVFrame* picture, AVRational timeBase) { return video->Encode(picture, FrameUs(picture, timeBase), err); }, err);
}

bool Pipeline::HandleAudioFrame(AVFrame* frame, std::string& err) {
    return audio->Push(frame, FrameUs(frame, s.in.format->streams[s.in.audioIndex]->time_base), err);
}

bool Pipeline::Finish(std::string& err) {
    bool ok = true;
    std::string stepErr;
    if (video) videoDecoder->Flush([&](AVFrame* frame) { return HandleVideoFrame(frame, stepErr); });
    if (audio && !audio->Flush(stepErr)) ok = false;
    if (!muxer.Finish(stepErr)) ok = false;
    if (!ok) err = stepErr;
    return ok;
}

void Pipeline::ReportProgress() {
    if (!hooks.Progress) return;
    const EncoderTask::State::Progress& p = s.progress;
    TProgressInfo info;
    info.TaskIndex = taskIndex;
    info.FrameNumber = p.framesOut;
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - p.runStart).count();
    info.FPS = secs > 0 ? static_cast<int32_t>(p.framesOut / secs) : 0;
    s.progress.bytesOut = muxer.Size();
    info.CurrentSize = p.bytesOut;
    info.CurrentDuration = p.durationUs;
    info.TotalDuration = s.in.live || s.in.format->duration == AV_NOPTS_VALUE
                             ? 0
                             : av_rescale_q(s.in.format->duration, AV_TIME_BASE_Q, kMicroseconds);
    info.BitRate = p.durationUs > 0 ? static_cast<float>(p.bytesOut * 8.0 / (p.durationUs / 1e6) / 1000.0) : 0.f;
    hooks.Progress(info);
}

// ---------------------------------------------------------------- packet clock

void Pipeline::StartClock() {
    // Timestamps are counted from the input's own start when it is known (files);
    // a live input starts with its first packet.
    if (!s.in.live && s.in.format->start_time != AV_NOPTS_VALUE)
        clock.baseUs = av_rescale_q(s.in.format->start_time, AV_TIME_BASE_Q, kMicroseconds);
}

int64_t Pipeline::InputUs(const AVPacket* packet) const {
    int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    return av_rescale_q(ts, s.in.format->streams[packet->stream_index]->time_base, kMicroseconds);
}

bool Pipeline::KeepLivePacket(const AVPacket* packet, int64_t tUs) {
    // Paused: the input is drained and thrown away, and the stretch is cut from the
    // output by shifting everything after it back.
    if (hooks.Paused()) {
        clock.pausing = true;
        return false;
    }
    if (clock.pausing) {
        clock.pausing = false;
        if (tUs != AV_NOPTS_VALUE && clock.keptEndUs != AV_NOPTS_VALUE && tUs > clock.keptEndUs)
            clock.cutUs += tUs - clock.keptEndUs;
    }
    if (tUs != AV_NOPTS_VALUE) {
        int64_t dur = 0;
        if (packet->stream_index == s.in.videoIndex && s.in.rate.num > 0)
            dur = av_rescale_q(1, av_inv_q(s.in.rate), kMicroseconds);
        else if (packet->duration > 0)
            dur = av_rescale_q(packet->duration, s.in.format->streams[packet->stream_index]->time_base, kMicroseconds);
        clock.keptEndUs = std::max(clock.keptEndUs == AV_NOPTS_VALUE ? INT64_MIN : clock.keptEndUs, tUs + dur);
    }
    return true;
}

void Pipeline::SetBaseOnFirstPacket(int64_t tUs) {
    if (clock.baseUs == AV_NOPTS_VALUE && tUs != AV_NOPTS_VALUE) clock.baseUs = tUs;
    if (clock.baseUs == AV_NOPTS_VALUE) clock.baseUs = 0;
}

int64_t Pipeline::FrameUs(const AVFrame* frame, AVRational timeBase) const {
    int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    if (ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    return av_rescale_q(ts, timeBase, kMicroseconds) - clock.baseUs - clock.cutUs;
}

}  // namespace encoder
