#include "encoder/Pipeline.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "encoder/DamagedInput.h"
#include "encoder/InputErrors.h"
#include "encoder/Registry.h"

extern "C" {
#include <libavutil/time.h>
}

namespace encoder {

Pipeline::Pipeline(EncoderTask::State& state, const TaskRunHooks& hooks, int taskIndex)
    : state(state), hooks(hooks), taskIndex(taskIndex), muxer(state.out) {
    if (state.out.videoEncoder) {
        videoDecoder.emplace(state.in, state.in.videoIndex, state.in.videoDecoder.get(), state.in.rawBypass, "video");
        video.emplace(state.out, state.progress, muxer, hooks, taskIndex, state.in.live);
    }
    if (state.out.audioEncoder) {
        audioDecoder.emplace(state.in, state.in.audioIndex, state.in.audioDecoder.get(), false, "audio");
        audio.emplace(state.in, state.out, state.progress, muxer);
    }
}

Pipeline::~Pipeline() {
    if (state.in.format) UnwatchInputErrors(state.in.format.get());
}

bool Pipeline::Prepare(std::string& err) {
    WatchInputErrors(state.in.format.get());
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
        if (state.in.live) ApplyRunEvents();
        if (hooks.StopRequested()) return state.in.live && anyPacket ? DrainLiveInput() : TaskResult{TaskEnd::Stopped, {}};
        if (lengthReached) return state.in.live ? DrainLiveInput() : TaskResult{TaskEnd::EndOfInput, {}};
        if (!state.in.live) hooks.WaitWhilePaused();
        if (hooks.StopRequested()) continue;
        int ret = av_read_frame(state.in.format.get(), packet.get());
        if (ret == AVERROR(EAGAIN)) {
            // A live input asks to be read again; a short sleep keeps a non-blocking one from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ReportProgress();
            continue;
        }
        if (ret < 0 && !state.in.live) return EndOfFile(ret);
        if (ret == AVERROR_EOF) {
            // A device ends only when told to; ending by itself means it lost its source.
            const std::string why = LastInputError(state.in.format.get());
            return {TaskEnd::Failed, "The recording ended early: " +
                                         (why.empty() ? "\"" + state.in.name + "\" stopped delivering" : why)};
        }
        if (ret < 0) {
            const std::string why = LastInputError(state.in.format.get());
            return {TaskEnd::Failed,
                    "Error reading input \"" + state.in.name + "\": " + ErrText(ret) + (why.empty() ? "" : " (" + why + ")")};
        }
        anyPacket = true;
        if (const int64_t us = InputUs(packet.get()); us != AV_NOPTS_VALUE) lastReadUs = us;
        std::string err;
        if (!Dispatch(packet.get(), err)) return {TaskEnd::Failed, err};
        ReportProgress();
    }
}

TaskResult Pipeline::EndOfFile(int ret) {
    if (ret == AVERROR_EOF) return {TaskEnd::EndOfInput, {}};
    const std::string why = LastInputError(state.in.format.get());
    const std::string after = lastReadUs == AV_NOPTS_VALUE ? "" : " after " + InputTimeText(state.in.format.get(), lastReadUs);
    const std::string text = "Error reading input \"" + state.in.name + "\"" + after + ": " + ErrText(ret);
    if (!IsDamagedData(ret)) return {TaskEnd::Failed, text + (why.empty() ? "" : " (" + why + ")")};
    // As with the ffmpeg tool, a damaged file ends where its demuxer gives up; what
    // was read up to there goes into the output.
    av_log(nullptr, AV_LOG_ERROR, "%s; the input ends there\n", text.c_str());
    return {TaskEnd::EndOfInput, {}};
}

TaskResult Pipeline::DrainLiveInput() {
    ApplyRunEvents();
    // A device that cannot hand in what it holds simply ends here.
    if (av_read_pause(state.in.format.get()) < 0) return {TaskEnd::Stopped, {}};
    PacketPtr packet(av_packet_alloc());
    if (!packet) return {TaskEnd::Failed, "Out of memory"};
    // The device ends its queue at once; the limit only guards against one that does not.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < giveUp) {
        const int ret = av_read_frame(state.in.format.get(), packet.get());
        if (ret == AVERROR(EAGAIN)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if (ret < 0) break;  // the end of what was held, or the device's own failure: the file ends here
        std::string err;
        if (!Dispatch(packet.get(), err)) return {TaskEnd::Failed, err};
    }
    return {TaskEnd::Stopped, {}};
}

bool Pipeline::Dispatch(AVPacket* packet, std::string& err) {
    bool ok = true;
    if (packet->stream_index == state.in.videoIndex || packet->stream_index == state.in.audioIndex) ok = HandlePacket(packet, err);
    av_packet_unref(packet);
    return ok;
}

bool Pipeline::HandlePacket(AVPacket* packet, std::string& err) {
    const int64_t tUs = InputUs(packet);
    if (state.in.live) FollowLiveClock(packet, tUs);

    if (packet->stream_index == state.in.videoIndex) {
        if (!video) return true;
        // A device's repeat is the raw picture it sent before; a filter chain
        // makes its own pictures, which are taken as they come.
        const bool repeat = (packet->flags & kPacketFlagRepeat) && state.in.rawBypass && state.out.filters.Empty();
        return videoDecoder->Decode(packet, [&](AVFrame* frame) { return HandleVideoFrame(frame, repeat, err); }, err);
    }
    if (!audio) return true;
    return audioDecoder->Decode(packet, [&](AVFrame* frame) { return HandleAudioFrame(frame, err); }, err);
}

bool Pipeline::HandleVideoFrame(AVFrame* frame, bool repeat, std::string& err) {
    return state.out.filters.Filter(
        frame, state.in.format->streams[state.in.videoIndex]->time_base,
        [&](AVFrame* picture, AVRational timeBase) {
            const int64_t inUs = FrameInputUs(picture, timeBase);
            if (inUs == AV_NOPTS_VALUE) return video->Encode(picture, AV_NOPTS_VALUE, repeat, err);
            const std::optional<int64_t> outUs = timeline->PlaceVideo(inUs);
            if (!outUs || ReachedLength(inUs, *outUs)) {  // in a pause, or after the stop
                video->Skipped(repeat);
                return true;
            }
            return video->Encode(picture, *outUs, repeat, err);
        },
        err);
}

bool Pipeline::HandleAudioFrame(AVFrame* frame, std::string& err) {
    const int rate = state.in.audioDecoder->sample_rate;
    int64_t stampUs = FrameInputUs(frame, state.in.format->streams[state.in.audioIndex]->time_base);
    const int64_t playsUs = av_rescale(frame->nb_samples, 1000000, rate);
    if (stampUs == AV_NOPTS_VALUE) {
        // An unstamped block follows on from the one before it.
        stampUs = nextAudioStampUs == AV_NOPTS_VALUE ? 0 : nextAudioStampUs;
        if (state.in.audioStampedAtEnd) stampUs += playsUs;
    }
    nextAudioStampUs = state.in.audioStampedAtEnd ? stampUs : stampUs + playsUs;
    // Without picture the sound alone measures the length; a block that crosses
    // it is cut there.
    if (!video && timeline->HasBase()) {
        const int64_t endUs = (state.in.audioStampedAtEnd ? stampUs : stampUs + playsUs);
        ReachedLength(endUs, timeline->OutputTime(endUs));
    }
    FramePtr kept(av_frame_clone(frame));
    if (!kept) {
        err = "Out of memory for audio";
        return false;
    }
    timeline->AddAudio(stampUs, frame->nb_samples);
    pendingAudio.push_back(std::move(kept));
    return WritePlacedAudio(false, err);
}

bool Pipeline::WritePlacedAudio(bool final, std::string& err) {
    const std::vector<AudioPlacement> placed = timeline->TakeAudio(final);
    for (const AudioPlacement& placement : placed) {
        // Placements come in the order the blocks were announced.
        FramePtr block = std::move(pendingAudio.front());
        pendingAudio.pop_front();
        if (!audio->Write(block.get(), placement, err)) return false;
    }
    return placed.empty() || final || muxer.FlushFragment(err);
}

bool Pipeline::Finish(std::string& err) {
    bool ok = true;
    std::string stepErr;
    if (video) videoDecoder->Flush([&](AVFrame* frame) { return HandleVideoFrame(frame, false, stepErr); });
    if (video && !video->Finish(stepErr)) ok = false;
    if (audio && timeline) {
        if (!WritePlacedAudio(true, stepErr)) ok = false;
        // The sound lasts as long as the picture (a source that had not yet handed
        // over its last moments leaves silence, not a shorter stream).
        if (ok && video && !audio->WriteSilence(timeline->AudioPaddingUntil(state.progress.durationUs), stepErr)) ok = false;
    }
    if (audio && !audio->Flush(stepErr)) ok = false;
    if (!muxer.Finish(stepErr)) ok = false;
    if (ok && !CheckDamage(stepErr)) ok = false;
    if (!ok) err = stepErr;
    return ok;
}

bool Pipeline::CheckDamage(std::string& err) const {
    int64_t frames = 0, errors = 0;
    for (const std::optional<StreamDecoder>* decoder : {&videoDecoder, &audioDecoder}) {
        if (!*decoder) continue;
        (*decoder)->Errors().LogSummary();
        frames += (*decoder)->Errors().Frames();
        errors += (*decoder)->Errors().Errors();
    }
    err = TooMuchDamage(state.in.name, frames, errors);
    return err.empty();
}

bool Pipeline::ReachedLength(int64_t inputUs, int64_t outputUs) {
    const int64_t lengthUs = state.out.optionSet.DurationUs;
    if (lengthReached) return true;
    if (lengthUs <= 0 || outputUs < lengthUs) return false;
    timeline->EndAt(inputUs - (outputUs - lengthUs));
    lengthReached = true;
    return true;
}

void Pipeline::ReportProgress() {
    if (!hooks.Progress) return;
    state.progress.bytesOut = muxer.Size();
    hooks.Progress(state.progress.Figures(taskIndex));
}

// ---------------------------------------------------------------- the clock

void Pipeline::StartClock() {
    const bool hasVideo = video.has_value();
    const int rate = audio ? state.in.audioDecoder->sample_rate : 0;
    timeline.emplace(state.in.live ? TimelineConfig::ForLive(hasVideo, rate, state.in.audioStampedAtEnd, state.in.audioBeforeFirstFrame)
                               : TimelineConfig::ForFile(hasVideo, rate));
    // A file is timed from its own start when it states one; everything else
    // from its first frame (or, without picture, its first sound).
    if (!state.in.live && state.in.format->start_time != AV_NOPTS_VALUE)
        timeline->SetBase(av_rescale_q(state.in.format->start_time, AV_TIME_BASE_Q, kMicroseconds));
}

int64_t Pipeline::InputUs(const AVPacket* packet) const {
    int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    return av_rescale_q(ts, state.in.format->streams[packet->stream_index]->time_base, kMicroseconds);
}

int64_t Pipeline::FrameInputUs(const AVFrame* frame, AVRational timeBase) const {
    int64_t ts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    if (ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    return av_rescale_q(ts, timeBase, kMicroseconds);
}

void Pipeline::FollowLiveClock(const AVPacket* packet, int64_t tUs) {
    if (tUs != AV_NOPTS_VALUE) {
        // The moment a packet stands for: its picture's grab, or the end of its sound.
        int64_t stampedUs = tUs;
        if (packet->stream_index == state.in.audioIndex && !state.in.audioStampedAtEnd && packet->duration > 0)
            stampedUs += av_rescale_q(packet->duration, state.in.format->streams[packet->stream_index]->time_base, kMicroseconds);
        timeline->NoteArrival(av_gettime(), stampedUs);
        timeline->NoteNow(stampedUs);
    }
    ApplyRunEvents();
}

void Pipeline::ApplyRunEvents() {
    // Until a packet has come, the input's clock is unknown; the events wait.
    if (!hooks.TakeRunEvents || !anyPacket) return;
    for (const RunEvent& e : hooks.TakeRunEvents()) {
        const int64_t at = timeline->InputTimeOfWall(e.WallUs);
        switch (e.What) {
            case RunEvent::Pause: timeline->PauseAt(at); break;
            case RunEvent::Resume: timeline->ResumeAt(at); break;
            case RunEvent::Stop: timeline->EndAt(at); break;
        }
    }
}

}  // namespace encoder
