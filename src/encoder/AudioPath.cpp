/*
 * Carries decoded sound to the encoders. A track resamples it to the encoders' shape, applies the
 * gain and hands it to its sinks; a sink may be an input of a filter graph, whose results then go
 * to the outputs. An output queues samples and cuts them into the frames its encoder takes.
 * Positions come from counting samples, so a gap has to be passed on as silence or all later sound
 * would move forward. Each stage must be prepared before sound reaches it, and at the end the
 * graph stage is finished before the outputs are flushed, since it still feeds them.
 */
#include "encoder/AudioPath.h"

#include <algorithm>
#include <cmath>

#include "encoder/Muxer.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace encoder {
namespace {

// Scales the samples in place. A gain of exactly 1.0 leaves them untouched, without even rounding.
void ApplyGain(uint8_t** data, int samples, int channels, AVSampleFormat fmt, double gain) {
    if (gain == 1.0 || samples <= 0) return;
    const bool planar = av_sample_fmt_is_planar(fmt);
    const int planes = planar ? channels : 1;
    // Values per plane: 1024 samples of stereo are two planes of 1024 when planar, or one plane of
    // 2048 when packed.
    const size_t count = static_cast<size_t>(samples) * (planar ? 1 : channels);
    for (int p = 0; p < planes; ++p) {
        // Asking for the packed counterpart lets the planar and packed variants of a format share
        // one case.
        switch (av_get_packed_sample_fmt(fmt)) {
            case AV_SAMPLE_FMT_FLT: {
                auto* v = reinterpret_cast<float*>(data[p]);
                for (size_t i = 0; i < count; ++i) v[i] = static_cast<float>(v[i] * gain);
                break;
            }
            case AV_SAMPLE_FMT_DBL: {
                auto* v = reinterpret_cast<double*>(data[p]);
                for (size_t i = 0; i < count; ++i) v[i] *= gain;
                break;
            }
            // Integers are rounded and held to their range, since a value that wrapped would flip
            // sign: 30000 at a gain of 1.5 is 45000 and becomes 32767. The float cases above are
            // not limited.
            case AV_SAMPLE_FMT_S16: {
                auto* v = reinterpret_cast<int16_t*>(data[p]);
                for (size_t i = 0; i < count; ++i)
                    v[i] = static_cast<int16_t>(std::clamp(std::lrint(v[i] * gain), -32768L, 32767L));
                break;
            }
            // A double holds each 32-bit integer exactly, so both limits are exact. The clamp
            // comes before the cast because converting a value out of range is undefined.
            case AV_SAMPLE_FMT_S32: {
                auto* v = reinterpret_cast<int32_t*>(data[p]);
                for (size_t i = 0; i < count; ++i)
                    v[i] = static_cast<int32_t>(std::clamp<double>(std::nearbyint(v[i] * gain), -2147483648.0, 2147483647.0));
                break;
            }
            default:
                break;  // 8-bit and 64-bit samples: no encoder here asks for them
        }
    }
}

}  // namespace

namespace {

constexpr const char* kOutOfMemory = "Out of memory for audio";

// Silence in the encoders' shape, allocated per call (silence is rare: gaps, pads).
struct SilenceBuffer {
    // One entry per channel, though packed sound uses only the first. av_samples_alloc makes a
    // single block for all planes, beginning at the first pointer.
    std::vector<uint8_t*> planes;
    bool Make(const AVCodecContext* shape, int count) {
        planes.assign(static_cast<size_t>(shape->ch_layout.nb_channels), nullptr);
        if (av_samples_alloc(planes.data(), nullptr, shape->ch_layout.nb_channels, count, shape->sample_fmt, 0) < 0) {
            // Emptied so that the destructor finds nothing to free.
            planes.clear();
            return false;
        }
        av_samples_set_silence(planes.data(), 0, count, shape->ch_layout.nb_channels, shape->sample_fmt);
        return true;
    }
    // Freeing the first plane frees the whole block; the other pointers only point into it.
    ~SilenceBuffer() {
        if (!planes.empty()) av_freep(&planes[0]);
    }
};

}  // namespace

// ---------------------------------------------------------------- output

AudioOutput::AudioOutput(EncoderTask::State::Output& out, int sound, EncoderTask::State::Progress& progress,
                         Muxer& muxer, bool timesTheFile)
    : FOut(out),
      FEncoder(out.sound[static_cast<size_t>(sound)].encoder.get()),
      FStream(out.sound[static_cast<size_t>(sound)].stream),
      FProgress(progress),
      FMuxer(muxer),
      FTimesTheFile(timesTheFile) {}

bool AudioOutput::Prepare(std::string& err) {
    // 4096 samples is only the starting size, as av_audio_fifo_write enlarges the queue when
    // needed.
    FFifo.reset(av_audio_fifo_alloc(FEncoder->sample_fmt, FEncoder->ch_layout.nb_channels, 4096));
    if (!FFifo) {
        err = kOutOfMemory;
        return false;
    }
    // The encoder puts initial_padding samples of its own in front. For a fragmented file as many
    // are dropped from the start of the sound, so what follows keeps its place counted from the
    // first encoded sample. Other files drop nothing.
    FLeadToDrop = FOut.fragmented ? std::max(0, FEncoder->initial_padding) : 0;
    return true;
}

// Copies the samples into the queue, so the caller may reuse its buffer at once. An error code is
// negative and a short write is below `samples`, so one comparison catches both.
bool AudioOutput::Take(uint8_t* const* data, int samples, std::string& err) {
    if (samples > 0 &&
        av_audio_fifo_write(FFifo.get(), reinterpret_cast<void**>(const_cast<uint8_t**>(data)), samples) < samples) {
        err = kOutOfMemory;
        return false;
    }
    return EncodeFromFifo(false, err);
}

// Goes through Take, so silence is queued, cut into frames and counted like any other sound.
bool AudioOutput::TakeSilence(int64_t samples, std::string& err) {
    if (samples <= 0) return true;
    SilenceBuffer silence;
    if (!silence.Make(FEncoder, static_cast<int>(samples))) {
        err = kOutOfMemory;
        return false;
    }
    return Take(silence.planes.data(), static_cast<int>(samples), err);
}

// Sends what is left in the queue, even less than a full frame. The encoder itself gets no end
// signal here, so it may still hold packets afterwards.
bool AudioOutput::Flush(std::string& err) { return EncodeFromFifo(true, err); }

bool AudioOutput::EncodeFromFifo(bool flushAll, std::string& err) {
    AVCodecContext* enc = FEncoder;
    const bool variable = enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
    // An encoder that takes frames of any size, or states none, gets 1024 samples at a time.
    const int frameSize = enc->frame_size > 0 && !variable ? enc->frame_size : 1024;
    const bool smallLast = enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME || variable;
    // The lead may be spread over several calls: with 1024 to drop and 480 queued, 480 go now and
    // 544 remain. This has to come before the loop, or the lead would be encoded.
    if (FLeadToDrop > 0) {
        const int dropped = static_cast<int>(std::min<int64_t>(FLeadToDrop, av_audio_fifo_size(FFifo.get())));
        av_audio_fifo_drain(FFifo.get(), dropped);
        FLeadToDrop -= dropped;
    }
    // With frames of 1024 and 2500 samples queued, two frames go out and 452 samples wait for more
    // sound. Only a flush sends them.
    while (av_audio_fifo_size(FFifo.get()) >= frameSize || (flushAll && av_audio_fifo_size(FFifo.get()) > 0)) {
        const int avail = std::min(av_audio_fifo_size(FFifo.get()), frameSize);
        // An encoder that cannot take a short last frame gets a full one: the 452 samples left are
        // followed by 572 of silence.
        const int count = avail < frameSize && !smallLast ? frameSize : avail;
        FramePtr f(av_frame_alloc());
        if (!f) {
            err = kOutOfMemory;
            return false;
        }
        f->nb_samples = count;
        f->format = enc->sample_fmt;
        f->sample_rate = enc->sample_rate;
        av_channel_layout_copy(&f->ch_layout, &enc->ch_layout);
        if (av_frame_get_buffer(f.get(), 0) < 0) {
            err = kOutOfMemory;
            return false;
        }
        if (count > avail)
            av_samples_set_silence(f->extended_data, avail, count - avail, f->ch_layout.nb_channels, enc->sample_fmt);
        av_audio_fifo_read(FFifo.get(), reinterpret_cast<void**>(f->extended_data), avail);
        // The pts counts samples from 0 and includes any silence added as padding, so it is in
        // units of 1/sample_rate.
        f->pts = FNextPts;
        FNextPts += count;
        int ret = avcodec_send_frame(enc, f.get());
        if (ret < 0) {
            err = "Error encoding audio: " + ErrText(ret);
            return false;
        }
        // Only the output chosen to time the file reports progress, so several outputs do not
        // overwrite each other: 72000 samples at 48000 give 1500000 microseconds.
        if (FTimesTheFile) FProgress.durationUs = av_rescale(FNextPts, 1000000, enc->sample_rate);
        // Packets are collected after each frame, because an encoder whose packets are left
        // waiting refuses further frames.
        if (!FMuxer.WritePackets(enc, FStream, err)) return false;
    }
    return true;
}

// ---------------------------------------------------------------- track

AudioTrack::AudioTrack(const AVCodecContext* decoder, const AVCodecContext* shape, double gain)
    : FDecoder(decoder), FShape(shape), FGain(gain) {}

// The conversion planes are one block, freed through the first pointer. The list is empty when
// nothing was allocated.
AudioTrack::~AudioTrack() {
    if (!FConvPlanes.empty()) av_freep(&FConvPlanes[0]);
    av_channel_layout_uninit(&FResamplerLayout);
}

// Starts from the shape the decoder declares. Frames that turn out different are dealt with by
// FollowInputShape.
bool AudioTrack::Prepare(std::string& err) {
    return SetUpResampler(FDecoder->ch_layout, FDecoder->sample_fmt, FDecoder->sample_rate, err);
}

bool AudioTrack::SetUpResampler(const AVChannelLayout& layout, AVSampleFormat format, int rate, std::string& err) {
    // A damaged header can claim hundreds of millions of samples a second; the
    // resampler's filter for such a ratio takes seconds and most of a gigabyte to
    // build, for sound that is noise anyway.
    constexpr int kMaxInputRate = 1'536'000;
    if (rate <= 0 || rate > kMaxInputRate) {
        err = "The input's sound claims " + std::to_string(rate) + " samples a second, which no sound has (at most " +
              std::to_string(kMaxInputRate) + ")";
        return false;
    }
    AVChannelLayout inLayout{};
    // An unspecified layout has a channel count but no positions, so the usual layout for that
    // count is taken: two channels become stereo, and a count of zero is treated as mono.
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || layout.nb_channels == 0)
        av_channel_layout_default(&inLayout, std::max(1, layout.nb_channels));
    else
        av_channel_layout_copy(&inLayout, &layout);
    SwrContext* swr = nullptr;
    // The resampler copies the layouts; it only reads the encoder's.
    int ret = swr_alloc_set_opts2(&swr, const_cast<AVChannelLayout*>(&FShape->ch_layout), FShape->sample_fmt,
                                  FShape->sample_rate, &inLayout, format, rate, 0, nullptr);
    if (ret >= 0) ret = swr_init(swr);
    // Takes ownership before the result is tested, so a context that could not be initialised is
    // freed as well.
    FResampler.reset(swr);
    // FollowInputShape may pass FResamplerLayout itself as `layout`, so this must not happen
    // before the copy into inLayout above.
    av_channel_layout_uninit(&FResamplerLayout);
    if (ret < 0) {
        av_channel_layout_uninit(&inLayout);
        err = "Could not set up audio resampling: " + ErrText(ret);
        return false;
    }
    FResamplerLayout = inLayout;  // takes over the copy
    FResamplerFormat = format;
    FResamplerRate = rate;
    return true;
}

bool AudioTrack::FollowInputShape(const AVFrame* decoded, std::string& err) {
    const auto format = static_cast<AVSampleFormat>(decoded->format);
    // A frame that states no rate is taken to keep the current one.
    const int rate = decoded->sample_rate > 0 ? decoded->sample_rate : FResamplerRate;
    const AVChannelLayout& layout = decoded->ch_layout;
    // A frame without channels counts as unchanged. An unspecified layout is compared by count
    // only: the stored one was filled in with default positions, so a full comparison would differ
    // and rebuild the resampler on each frame.
    const bool sameLayout = layout.nb_channels == 0 || av_channel_layout_compare(&layout, &FResamplerLayout) == 0 ||
                            (layout.order == AV_CHANNEL_ORDER_UNSPEC && layout.nb_channels == FResamplerLayout.nb_channels);
    if (format == FResamplerFormat && rate == FResamplerRate && sameLayout) return true;
    // A stream may change its channels, format or rate midway (an MP3 that goes
    // from stereo to mono, a broadcast that switches programme): the resampler
    // was set up for the first shape and would read planes the frame does not
    // have. What the old set-up still holds goes out first, then it is made anew.
    if (!Resample(nullptr, 0, err)) return false;
    return SetUpResampler(layout.nb_channels == 0 ? FResamplerLayout : layout, format, rate, err);
}

// The order is the order in the output: first the gap before this frame, then its kept ranges as
// listed.
bool AudioTrack::Write(const AVFrame* decoded, const AudioPlacement& placement, std::string& err) {
    if (placement.SilenceBefore > 0 && !WriteSilence(placement.SilenceBefore, err)) return false;
    for (const AudioRange& range : placement.Keep)
        if (!Convert(decoded, range.Offset, range.Count, err)) return false;
    return true;
}

// The count comes in the decoder's samples and goes out in the encoder's: 4410 at 44100 become
// 4800 at 48000. The silence goes straight to the sinks, without resampling or gain.
bool AudioTrack::WriteSilence(int64_t inputSamples, std::string& err) {
    const int64_t samples = av_rescale(inputSamples, FShape->sample_rate, FDecoder->sample_rate);
    for (SoundSink* sink : FSinks)
        if (!sink->TakeSilence(samples, err)) return false;
    return true;
}

bool AudioTrack::Convert(const AVFrame* decoded, int64_t offset, int64_t count, std::string& err) {
    // The range is cut to what the frame holds: offset 900 and count 300 in a frame of 1024 leave
    // 124 samples. An empty range returns before it can cause a new resampler to be set up.
    offset = std::clamp<int64_t>(offset, 0, decoded->nb_samples);
    count = std::clamp<int64_t>(count, 0, decoded->nb_samples - offset);
    if (count == 0) return true;
    if (!FollowInputShape(decoded, err)) return false;
    // The kept range starts `offset` samples into each plane (the one plane of packed sound).
    const auto inFormat = static_cast<AVSampleFormat>(decoded->format);
    // Taken from the resampler's layout, which now matches the frame, because the frame itself may
    // state no channels.
    const int inChannels = std::max(1, FResamplerLayout.nb_channels);
    const bool inPlanar = av_sample_fmt_is_planar(inFormat);
    // Bytes from one sample to the next within a plane: 4 for packed 16-bit stereo, so an offset
    // of 100 skips 400 bytes; also 4 for planar float, whatever the number of channels.
    const int64_t step = static_cast<int64_t>(av_get_bytes_per_sample(inFormat)) * (inPlanar ? 1 : inChannels);
    std::vector<const uint8_t*> source(static_cast<size_t>(inPlanar ? inChannels : 1));
    for (size_t i = 0; i < source.size(); ++i) source[i] = decoded->extended_data[i] + offset * step;
    return Resample(source.data(), static_cast<int>(count), err);
}

// A null source with a count of 0 draws out what the resampler still holds.
bool AudioTrack::Resample(const uint8_t** source, int count, std::string& err) {
    const int channels = FShape->ch_layout.nb_channels;
    // An upper bound that includes samples kept from earlier calls, so the conversion cannot run
    // out of room.
    const int room = swr_get_out_samples(FResampler.get(), count);
    if (room <= 0) return true;
    // The buffer only grows and is reused between calls. Its old contents have been handed on
    // already, so it is freed without copying.
    if (room > FConvCapacity) {
        if (!FConvPlanes.empty()) av_freep(&FConvPlanes[0]);
        FConvPlanes.assign(static_cast<size_t>(channels), nullptr);
        if (av_samples_alloc(FConvPlanes.data(), nullptr, channels, room, FShape->sample_fmt, 0) < 0) {
            // Leaves no stale pointer for the destructor, and a capacity of zero makes a later
            // call allocate again.
            FConvPlanes.clear();
            FConvCapacity = 0;
            err = kOutOfMemory;
            return false;
        }
        FConvCapacity = room;
    }
    const int converted = swr_convert(FResampler.get(), FConvPlanes.data(), FConvCapacity, source, count);
    if (converted < 0) {
        err = "Error converting audio: " + ErrText(converted);
        return false;
    }
    // Applied once, before the loop, so all sinks receive the same scaled samples.
    ApplyGain(FConvPlanes.data(), converted, channels, FShape->sample_fmt, FGain);
    if (converted <= 0) return true;
    for (SoundSink* sink : FSinks)
        if (!sink->Take(FConvPlanes.data(), converted, err)) return false;
    return true;
}

// ---------------------------------------------------------------- graph

// A graph input: what a track hands on becomes frames stamped with their
// position in the output (the track is gapless from the output's start, so
// the graph meets every input's sound at the same positions).
class GraphStage::Feed : public SoundSink {
public:
    Feed(GraphStage& stage, int input) : FStage(stage), FInput(input) {}
    bool Take(uint8_t* const* data, int samples, std::string& err) override {
        // The samples are copied into a new frame because the track reuses its buffer, while the
        // graph may hold on to a frame long after this call.
        FramePtr frame;
        if (!Make(samples, frame, err)) return false;
        av_samples_copy(frame->extended_data, data, 0, 0, samples, FStage.FShape->ch_layout.nb_channels,
                        FStage.FShape->sample_fmt);
        return FStage.Push(FInput, frame.get(), err);
    }
    bool TakeSilence(int64_t samples, std::string& err) override {
        // In pieces: a long gap is up to ten seconds, and filters work best on frames of ordinary size.
        constexpr int64_t kPiece = 4096;
        // 10000 samples go in as 4096, 4096 and 1808.
        for (int64_t left = samples; left > 0; left -= kPiece) {
            const int count = static_cast<int>(std::min(left, kPiece));
            FramePtr frame;
            if (!Make(count, frame, err)) return false;
            av_samples_set_silence(frame->extended_data, 0, count, FStage.FShape->ch_layout.nb_channels,
                                   FStage.FShape->sample_fmt);
            if (!FStage.Push(FInput, frame.get(), err)) return false;
        }
        return true;
    }

private:
    bool Make(int samples, FramePtr& frame, std::string& err) {
        const AVCodecContext* shape = FStage.FShape;
        frame.reset(av_frame_alloc());
        if (frame) {
            frame->nb_samples = samples;
            frame->format = shape->sample_fmt;
            frame->sample_rate = shape->sample_rate;
            av_channel_layout_copy(&frame->ch_layout, &shape->ch_layout);
            // Stamped with the number of samples this input has received so far, sound and silence
            // alike.
            frame->pts = FNextPts;
            frame->time_base = AVRational{1, shape->sample_rate};
        }
        if (!frame || av_frame_get_buffer(frame.get(), 0) < 0) {
            err = kOutOfMemory;
            return false;
        }
        // Moves on only once the frame is complete, so a failed allocation uses up no position.
        FNextPts += samples;
        return true;
    }

    // A reference to the stage that owns this feed, so the stage must stay where it is while its
    // feeds exist.
    GraphStage& FStage;
    int FInput;
    int64_t FNextPts = 0;
};

// Entry i of `outputs` receives the sound of graph output i, so there must be at least as many as
// the graph has outputs.
GraphStage::GraphStage(AudioGraph& graph, const AVCodecContext* shape, std::vector<AudioOutput*> outputs)
    : FGraph(graph), FShape(shape), FOutputs(std::move(outputs)) {}

GraphStage::~GraphStage() = default;

// Valid only after Prepare has made the feeds; the index is not checked.
SoundSink* GraphStage::Input(int input) { return FFeeds[static_cast<size_t>(input)].get(); }

// The graph must be open by now: before that it reports no inputs, and no feeds would be made.
bool GraphStage::Prepare(std::string& err) {
    if (!FPulled) {
        err = kOutOfMemory;
        return false;
    }
    for (int i = 0; i < FGraph.Inputs(); ++i) FFeeds.push_back(std::make_unique<Feed>(*this, i));
    return true;
}

// Draws the results out after every frame, so finished sound does not pile up in the sinks.
bool GraphStage::Push(int input, AVFrame* frame, std::string& err) {
    return FGraph.Push(input, frame, err) && PullAll(err);
}

bool GraphStage::PullAll(std::string& err) {
    for (int output = 0; output < FGraph.Outputs(); ++output) {
        for (;;) {
            const int got = FGraph.Pull(output, FPulled.get(), err);
            // err tells a failure from an output that has ended, so it must be empty when this is
            // called. An ended output, like one with nothing ready, just passes the turn to the
            // next.
            if (got < 0 && !err.empty()) return false;
            if (got <= 0) break;
            const bool ok = FOutputs[static_cast<size_t>(output)]->Take(FPulled->extended_data, FPulled->nb_samples, err);
            // Done before `ok` is tested, so the shared frame is empty again on either path. The
            // output has copied the samples by then.
            av_frame_unref(FPulled.get());
            if (!ok) return false;
        }
    }
    return true;
}

// All inputs are ended before anything is pulled, because a filter such as amix may wait for each
// of its inputs. Nothing may be pushed after this.
bool GraphStage::Finish(std::string& err) {
    for (int input = 0; input < FGraph.Inputs(); ++input)
        if (!FGraph.Push(input, nullptr, err)) return false;
    return PullAll(err);
}

}  // namespace encoder
