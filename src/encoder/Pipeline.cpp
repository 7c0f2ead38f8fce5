#include "encoder/Pipeline.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <thread>

#include "encoder/DamagedInput.h"
#include "encoder/InputErrors.h"
#include "encoder/Registry.h"

extern "C" {
#include <libavutil/time.h>
}

namespace encoder {

Pipeline::Pipeline(EncoderTask::State& state, const TaskRunHooks& hooks, int taskIndex)
    : FState(state), FHooks(hooks), FTaskIndex(taskIndex), FMuxer(state.out) {
    if (state.out.videoEncoder) {
        FVideoDecoder.emplace(state.in, state.in.videoIndex, state.in.videoDecoder.get(), state.in.rawBypass, "video");
        FVideo.emplace(state.out, state.progress, FMuxer, hooks, taskIndex, state.in.live);
    }
    MakeSoundStages();
}

void Pipeline::MakeSoundStages() {
    EncoderTask::State::Output& out = FState.out;
    if (out.sound.empty()) return;
    const AVCodecContext* shape = out.sound.front().encoder.get();
    for (size_t k = 0; k < out.sound.size(); ++k)
        FSoundOut.push_back(std::make_unique<AudioOutput>(out, static_cast<int>(k), FState.progress, FMuxer,
                                                          !out.videoEncoder && k == 0));
    if (out.graph) {
        std::vector<AudioOutput*> fed(static_cast<size_t>(out.graph->Outputs()), nullptr);
        for (size_t k = 0; k < out.sound.size(); ++k)
            if (out.sound[k].fromGraph >= 0) fed[static_cast<size_t>(out.sound[k].fromGraph)] = FSoundOut[k].get();
        FGraph.emplace(*out.graph, shape, std::move(fed));
    }
    for (const int n : out.soundUsed) {
        const EncoderTask::State::Input::Sound& from = FState.in.sound[static_cast<size_t>(n)];
        auto sound = std::make_unique<SoundIn>();
        sound->n = n;
        sound->streamIndex = from.index;
        sound->decoder.emplace(FState.in, from.index, from.decoder.get(), false, "audio");
        sound->path.emplace(from.decoder.get(), shape, out.gain);
        for (size_t k = 0; k < out.sound.size(); ++k)
            if (out.sound[k].fromInput == n) sound->path->AddSink(FSoundOut[k].get());
        FSound.push_back(std::move(sound));
    }
}

bool Pipeline::PrepareSound(std::string& err) {
    for (const auto& sound : FSound)
        if (!sound->decoder->Ready()) {
            err = "Out of memory";
            return false;
        }
    for (const auto& output : FSoundOut)
        if (!output->Prepare(err)) return false;
    if (FGraph && !FGraph->Prepare(err)) return false;
    const std::vector<int>& graphInputs = FState.out.graphInputs;
    for (const auto& sound : FSound) {
        if (FGraph)
            for (size_t i = 0; i < graphInputs.size(); ++i)
                if (graphInputs[i] == sound->n) sound->path->AddSink(FGraph->Input(static_cast<int>(i)));
        if (!sound->path->Prepare(err)) return false;
    }
    if (TSoundLevels* levels = FHooks.Levels) {
        levels->Reset(static_cast<int>(FState.in.sound.size()));
        for (int n = 0; n < static_cast<int>(FState.in.sound.size()); ++n)
            if (!SoundOfStream(FState.in.sound[static_cast<size_t>(n)].index)) levels->Ignore(n);
    }
    return true;
}

Pipeline::SoundIn* Pipeline::SoundOfStream(int streamIndex) {
    for (const auto& sound : FSound)
        if (sound->streamIndex == streamIndex) return sound.get();
    return nullptr;
}

Pipeline::~Pipeline() {
    if (FState.in.format) UnwatchInputErrors(FState.in.format.get());
}

bool Pipeline::Prepare(std::string& err) {
    WatchInputErrors(FState.in.format.get());
    if (FVideoDecoder && !FVideoDecoder->Ready()) {
        err = "Out of memory";
        return false;
    }
    if (FVideo && !FVideo->Prepare(err)) return false;
    if (!PrepareSound(err)) return false;
    if (!FMuxer.WriteHeader(err)) return false;
    StartClock();
    return true;
}

TaskResult Pipeline::Loop() {
    PacketPtr packet(av_packet_alloc());
    if (!packet) return {TaskEnd::Failed, "Out of memory"};
    for (;;) {
        if (FState.in.live) ApplyRunEvents();
        if (FHooks.StopRequested()) return FState.in.live && FAnyPacket ? DrainLiveInput() : TaskResult{TaskEnd::Stopped, {}};
        if (FLengthReached) return FState.in.live ? DrainLiveInput() : TaskResult{TaskEnd::EndOfInput, {}};
        if (!FState.in.live) FHooks.WaitWhilePaused();
        if (FHooks.StopRequested()) continue;
        int ret = av_read_frame(FState.in.format.get(), packet.get());
        if (ret == AVERROR(EAGAIN)) {
            // A live input asks to be read again; a short sleep keeps a non-blocking one from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ReportProgress();
            continue;
        }
        if (ret < 0 && !FState.in.live) return EndOfFile(ret);
        if (ret == AVERROR_EOF) {
            // A device ends only when told to; ending by itself means it lost its source.
            const std::string why = LastInputError(FState.in.format.get());
            return {TaskEnd::Failed, "The recording ended early: " +
                                         (why.empty() ? "\"" + FState.in.name + "\" stopped delivering" : why)};
        }
        if (ret < 0) {
            const std::string why = LastInputError(FState.in.format.get());
            return {TaskEnd::Failed,
                    "Error reading input \"" + FState.in.name + "\": " + ErrText(ret) + (why.empty() ? "" : " (" + why + ")")};
        }
        FAnyPacket = true;
        if (const int64_t us = InputUs(packet.get()); us != AV_NOPTS_VALUE) FLastReadUs = us;
        NoteSoundState(packet.get());
        std::string err;
        if (!Dispatch(packet.get(), err) || !PadLaggingTracks(err)) return {TaskEnd::Failed, err};
        ReportProgress();
    }
}

TaskResult Pipeline::EndOfFile(int ret) {
    if (ret == AVERROR_EOF) return {TaskEnd::EndOfInput, {}};
    const std::string why = LastInputError(FState.in.format.get());
    const std::string after = FLastReadUs == AV_NOPTS_VALUE ? "" : " after " + InputTimeText(FState.in.format.get(), FLastReadUs);
    const std::string text = "Error reading input \"" + FState.in.name + "\"" + after + ": " + ErrText(ret);
    if (!IsDamagedData(ret)) return {TaskEnd::Failed, text + (why.empty() ? "" : " (" + why + ")")};
    // As with the ffmpeg tool, a damaged file ends where its demuxer gives up; what
    // was read up to there goes into the output.
    av_log(nullptr, AV_LOG_ERROR, "%s; the input ends there\n", text.c_str());
    return {TaskEnd::EndOfInput, {}};
}

TaskResult Pipeline::DrainLiveInput() {
    ApplyRunEvents();
    // A device that cannot hand in what it holds simply ends here.
    if (av_read_pause(FState.in.format.get()) < 0) return {TaskEnd::Stopped, {}};
    PacketPtr packet(av_packet_alloc());
    if (!packet) return {TaskEnd::Failed, "Out of memory"};
    // The device ends its queue at once; the limit only guards against one that does not.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < giveUp) {
        const int ret = av_read_frame(FState.in.format.get(), packet.get());
        if (ret == AVERROR(EAGAIN)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if (ret < 0) break;  // the end of what was held, or the device's own failure: the file ends here
        NoteSoundState(packet.get());
        std::string err;
        if (!Dispatch(packet.get(), err)) return {TaskEnd::Failed, err};
    }
    return {TaskEnd::Stopped, {}};
}

bool Pipeline::Dispatch(AVPacket* packet, std::string& err) {
    bool ok = true;
    if (packet->stream_index == FState.in.videoIndex || SoundOfStream(packet->stream_index)) ok = HandlePacket(packet, err);
    av_packet_unref(packet);
    return ok;
}

bool Pipeline::HandlePacket(AVPacket* packet, std::string& err) {
    const int64_t tUs = InputUs(packet);
    if (FState.in.live) FollowLiveClock(packet, tUs);

    if (packet->stream_index == FState.in.videoIndex) {
        if (!FVideo) return true;
        // A device's repeat is the raw picture it sent before; a filter chain
        // makes its own pictures, which are taken as they come.
        const bool repeat = (packet->flags & kPacketFlagRepeat) && FState.in.rawBypass && FState.out.filters.Empty();
        return FVideoDecoder->Decode(packet, [&](AVFrame* frame) { return HandleVideoFrame(frame, repeat, err); }, err);
    }
    SoundIn* sound = SoundOfStream(packet->stream_index);
    if (!sound) return true;
    return sound->decoder->Decode(packet, [&](AVFrame* frame) { return HandleAudioFrame(*sound, frame, err); }, err);
}

bool Pipeline::HandleVideoFrame(AVFrame* frame, bool repeat, std::string& err) {
    return FState.out.filters.Filter(
        frame, FState.in.format->streams[FState.in.videoIndex]->time_base,
        [&](AVFrame* picture, AVRational timeBase) {
            const int64_t inUs = FrameInputUs(picture, timeBase);
            if (inUs == AV_NOPTS_VALUE) return FVideo->Encode(picture, AV_NOPTS_VALUE, repeat, err);
            const std::optional<int64_t> outUs = FTimeline->PlaceVideo(inUs);
            if (!outUs || ReachedLength(inUs, *outUs)) {  // in a pause, or after the stop
                FVideo->Skipped(repeat);
                return true;
            }
            return FVideo->Encode(picture, *outUs, repeat, err);
        },
        err);
}

bool Pipeline::HandleAudioFrame(SoundIn& sound, AVFrame* frame, std::string& err) {
    const int rate = FState.in.sound[static_cast<size_t>(sound.n)].decoder->sample_rate;
    int64_t stampUs = FrameInputUs(frame, FState.in.format->streams[sound.streamIndex]->time_base);
    const int64_t playsUs = av_rescale(frame->nb_samples, 1000000, rate);
    if (stampUs == AV_NOPTS_VALUE) {
        // An unstamped block follows on from the one before it.
        stampUs = sound.nextStampUs == AV_NOPTS_VALUE ? 0 : sound.nextStampUs;
        if (FState.in.audioStampedAtEnd) stampUs += playsUs;
    }
    sound.nextStampUs = FState.in.audioStampedAtEnd ? stampUs : stampUs + playsUs;
    const int64_t endUs = FState.in.audioStampedAtEnd ? stampUs : stampUs + playsUs;
    // Without picture the first sound alone measures the length; a block that
    // crosses it is cut there.
    if (!FVideo && sound.track == 0 && FTimeline->HasBase()) ReachedLength(endUs, FTimeline->OutputTime(endUs));
    if (FHooks.Levels) FHooks.Levels->NoteBlock(sound.n, frame, CountsForSound(endUs - playsUs), endUs);
    FramePtr kept(av_frame_clone(frame));
    if (!kept) {
        err = "Out of memory for audio";
        return false;
    }
    FTimeline->AddAudio(sound.track, stampUs, frame->nb_samples);
    sound.pending.push_back(std::move(kept));
    return WritePlacedAudio(false, err);
}

bool Pipeline::WritePlacedAudio(bool final, std::string& err) {
    bool any = false;
    for (const auto& sound : FSound) {
        const std::vector<AudioPlacement> placed = FTimeline->TakeAudio(sound->track, final);
        for (const AudioPlacement& placement : placed) {
            // Placements come in the order the blocks were announced.
            FramePtr block = std::move(sound->pending.front());
            sound->pending.pop_front();
            if (!sound->path->Write(block.get(), placement, err)) return false;
        }
        any |= !placed.empty();
    }
    return !any || final || FMuxer.FlushFragment(err);
}

bool Pipeline::PadLaggingTracks(std::string& err) {
    if (FSound.size() < 2 || !FState.in.live || !FTimeline->HasBase() || FLastReadUs == AV_NOPTS_VALUE) return true;
    const int64_t nowUs = FTimeline->OutputTime(FLastReadUs) - FSettleUs;
    bool any = false;
    for (const auto& sound : FSound) {
        if (FTimeline->AudioPlacedUs(sound->track) >= nowUs - kMaxTrackLagUs) continue;
        const int64_t silence = FTimeline->PadAudio(sound->track, nowUs);
        if (silence <= 0) continue;
        av_log(nullptr, AV_LOG_VERBOSE, "Sound stream 0:a:%d lags the picture; %" PRId64 " samples of silence fill in\n",
               sound->n, silence);
        if (!sound->path->WriteSilence(silence, err)) return false;
        any = true;
    }
    return !any || FMuxer.FlushFragment(err);
}

bool Pipeline::CountsForSound(int64_t inputUs) const {
    return FTimeline && FTimeline->HasBase() && !FTimeline->IsCut(inputUs) && FTimeline->OutputTime(inputUs) >= 0;
}

void Pipeline::NoteSoundState(const AVPacket* packet) {
    TSoundLevels* levels = FHooks.Levels;
    if (!levels) return;
    // A capture device marks a source that went away on its stream, as it reads.
    for (size_t n = 0; n < FState.in.sound.size(); ++n) {
        AVStream* st = FState.in.format->streams[FState.in.sound[n].index];
        if (!(st->event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED)) continue;
        st->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
        const AVDictionaryEntry* lost = av_dict_get(st->metadata, "lost", nullptr, 0);
        if (lost && std::string(lost->value) == "1") levels->NoteLost(static_cast<int>(n));
    }
    const int64_t us = InputUs(packet);
    if (us != AV_NOPTS_VALUE) levels->NoteTime(us, CountsForSound(us));
}

bool Pipeline::Finish(std::string& err) {
    bool ok = true;
    std::string stepErr;
    if (FVideo) FVideoDecoder->Flush([&](AVFrame* frame) { return HandleVideoFrame(frame, false, stepErr); });
    if (FVideo && !FVideo->Finish(stepErr)) ok = false;
    if (!FSound.empty() && FTimeline) {
        if (!WritePlacedAudio(true, stepErr)) ok = false;
        // The sound lasts as long as the picture (a source that had not yet handed
        // over its last moments leaves silence, not a shorter stream).
        for (const auto& sound : FSound)
            if (ok && FVideo &&
                !sound->path->WriteSilence(FTimeline->AudioPaddingUntil(sound->track, FState.progress.durationUs), stepErr))
                ok = false;
    }
    if (ok && FGraph && !FGraph->Finish(stepErr)) ok = false;
    for (const auto& output : FSoundOut)
        if (!output->Flush(stepErr)) ok = false;
    if (!FMuxer.Finish(stepErr)) ok = false;
    if (ok && !CheckDamage(stepErr)) ok = false;
    if (!ok) err = stepErr;
    return ok;
}

bool Pipeline::CheckDamage(std::string& err) const {
    int64_t frames = 0, errors = 0;
    std::vector<const StreamDecoder*> decoders;
    if (FVideoDecoder) decoders.push_back(&*FVideoDecoder);
    for (const auto& sound : FSound) decoders.push_back(&*sound->decoder);
    for (const StreamDecoder* decoder : decoders) {
        decoder->Errors().LogSummary();
        frames += decoder->Errors().Frames();
        errors += decoder->Errors().Errors();
    }
    err = TooMuchDamage(FState.in.name, frames, errors);
    return err.empty();
}

bool Pipeline::ReachedLength(int64_t inputUs, int64_t outputUs) {
    const int64_t lengthUs = FState.out.optionSet.DurationUs;
    if (FLengthReached) return true;
    if (lengthUs <= 0 || outputUs < lengthUs) return false;
    FTimeline->EndAt(inputUs - (outputUs - lengthUs));
    FLengthReached = true;
    return true;
}

void Pipeline::ReportProgress() {
    if (!FHooks.Progress) return;
    FState.progress.bytesOut = FMuxer.Size();
    FHooks.Progress(FState.progress.Figures(FTaskIndex));
}

// ---------------------------------------------------------------- the clock

void Pipeline::StartClock() {
    const bool hasVideo = FVideo.has_value();
    auto rateOf = [this](const SoundIn& sound) { return FState.in.sound[static_cast<size_t>(sound.n)].decoder->sample_rate; };
    const int rate = FSound.empty() ? 0 : rateOf(*FSound.front());
    const TimelineConfig config = FState.in.live ? TimelineConfig::ForLive(hasVideo, rate, FState.in.audioStampedAtEnd,
                                                                           FState.in.audioBeforeFirstFrame)
                                                 : TimelineConfig::ForFile(hasVideo, rate);
    FSettleUs = config.SettleUs;
    FTimeline.emplace(config);
    for (size_t k = 1; k < FSound.size(); ++k) FSound[k]->track = FTimeline->AddAudioTrack(rateOf(*FSound[k]));
    // A file is timed from its own start when it states one; everything else
    // from its first frame (or, without picture, its first sound).
    if (!FState.in.live && FState.in.format->start_time != AV_NOPTS_VALUE)
        FTimeline->SetBase(av_rescale_q(FState.in.format->start_time, AV_TIME_BASE_Q, kMicroseconds));
}

int64_t Pipeline::InputUs(const AVPacket* packet) const {
    int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    return av_rescale_q(ts, FState.in.format->streams[packet->stream_index]->time_base, kMicroseconds);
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
        const bool sound = FState.in.format->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        if (sound && !FState.in.audioStampedAtEnd && packet->duration > 0)
            stampedUs += av_rescale_q(packet->duration, FState.in.format->streams[packet->stream_index]->time_base, kMicroseconds);
        FTimeline->NoteArrival(av_gettime(), stampedUs);
        FTimeline->NoteNow(stampedUs);
    }
    ApplyRunEvents();
}

void Pipeline::ApplyRunEvents() {
    // Until a packet has come, the input's clock is unknown; the events wait.
    if (!FHooks.TakeRunEvents || !FAnyPacket) return;
    for (const RunEvent& e : FHooks.TakeRunEvents()) {
        const int64_t at = FTimeline->InputTimeOfWall(e.WallUs);
        switch (e.What) {
            case RunEvent::Pause: FTimeline->PauseAt(at); break;
            case RunEvent::Resume: FTimeline->ResumeAt(at); break;
            case RunEvent::Stop: FTimeline->EndAt(at); break;
        }
    }
}

}  // namespace encoder
