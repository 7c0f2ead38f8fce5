#include "encoder/AudioPath.h"

#include <algorithm>
#include <cmath>

#include "encoder/Muxer.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace encoder {
namespace {

void ApplyGain(uint8_t** data, int samples, int channels, AVSampleFormat fmt, double gain) {
    if (gain == 1.0 || samples <= 0) return;
    const bool planar = av_sample_fmt_is_planar(fmt);
    const int planes = planar ? channels : 1;
    const size_t count = static_cast<size_t>(samples) * (planar ? 1 : channels);
    for (int p = 0; p < planes; ++p) {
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
            case AV_SAMPLE_FMT_S16: {
                auto* v = reinterpret_cast<int16_t*>(data[p]);
                for (size_t i = 0; i < count; ++i)
                    v[i] = static_cast<int16_t>(std::clamp(std::lrint(v[i] * gain), -32768L, 32767L));
                break;
            }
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

AudioPath::AudioPath(const EncoderTask::State::Input& in, EncoderTask::State::Output& out,
                     EncoderTask::State::Progress& progress, Muxer& muxer)
    : FIn(in), FOut(out), FProgress(progress), FMuxer(muxer) {}

AudioPath::~AudioPath() {
    if (!FConvPlanes.empty()) av_freep(&FConvPlanes[0]);
    av_channel_layout_uninit(&FResamplerLayout);
}

bool AudioPath::Prepare(std::string& err) {
    const AVCodecContext* dec = FIn.audioDecoder.get();
    const AVCodecContext* enc = FOut.audioEncoder.get();
    if (!SetUpResampler(dec->ch_layout, dec->sample_fmt, dec->sample_rate, err)) return false;
    FFifo.reset(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 4096));
    if (!FFifo) {
        err = "Out of memory for audio";
        return false;
    }
    FLeadToDrop = FOut.fragmented ? std::max(0, enc->initial_padding) : 0;
    return true;
}

bool AudioPath::SetUpResampler(const AVChannelLayout& layout, AVSampleFormat format, int rate, std::string& err) {
    AVCodecContext* enc = FOut.audioEncoder.get();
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
    if (layout.order == AV_CHANNEL_ORDER_UNSPEC || layout.nb_channels == 0)
        av_channel_layout_default(&inLayout, std::max(1, layout.nb_channels));
    else
        av_channel_layout_copy(&inLayout, &layout);
    SwrContext* swr = nullptr;
    int ret = swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &inLayout, format, rate, 0,
                                  nullptr);
    if (ret >= 0) ret = swr_init(swr);
    FResampler.reset(swr);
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

bool AudioPath::FollowInputShape(const AVFrame* decoded, std::string& err) {
    const auto format = static_cast<AVSampleFormat>(decoded->format);
    const int rate = decoded->sample_rate > 0 ? decoded->sample_rate : FResamplerRate;
    const AVChannelLayout& layout = decoded->ch_layout;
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

bool AudioPath::Write(const AVFrame* decoded, const AudioPlacement& placement, std::string& err) {
    if (placement.SilenceBefore > 0 && !WriteSilence(placement.SilenceBefore, err)) return false;
    for (const AudioRange& range : placement.Keep)
        if (!Convert(decoded, range.Offset, range.Count, err)) return false;
    return EncodeFromFifo(false, err);
}

bool AudioPath::WriteSilence(int64_t inputSamples, std::string& err) {
    const int64_t samples = av_rescale(inputSamples, FOut.audioEncoder->sample_rate, FIn.audioDecoder->sample_rate);
    return WriteOutputSilence(samples, err) && EncodeFromFifo(false, err);
}

bool AudioPath::Convert(const AVFrame* decoded, int64_t offset, int64_t count, std::string& err) {
    offset = std::clamp<int64_t>(offset, 0, decoded->nb_samples);
    count = std::clamp<int64_t>(count, 0, decoded->nb_samples - offset);
    if (count == 0) return true;
    if (!FollowInputShape(decoded, err)) return false;
    // The kept range starts `offset` samples into each plane (the one plane of packed sound).
    const auto inFormat = static_cast<AVSampleFormat>(decoded->format);
    const int inChannels = std::max(1, FResamplerLayout.nb_channels);
    const bool inPlanar = av_sample_fmt_is_planar(inFormat);
    const int64_t step = static_cast<int64_t>(av_get_bytes_per_sample(inFormat)) * (inPlanar ? 1 : inChannels);
    std::vector<const uint8_t*> source(static_cast<size_t>(inPlanar ? inChannels : 1));
    for (size_t i = 0; i < source.size(); ++i) source[i] = decoded->extended_data[i] + offset * step;
    return Resample(source.data(), static_cast<int>(count), err);
}

bool AudioPath::Resample(const uint8_t** source, int count, std::string& err) {
    const AVCodecContext* enc = FOut.audioEncoder.get();
    const int channels = enc->ch_layout.nb_channels;
    const int room = swr_get_out_samples(FResampler.get(), count);
    if (room <= 0) return true;
    if (room > FConvCapacity) {
        if (!FConvPlanes.empty()) av_freep(&FConvPlanes[0]);
        FConvPlanes.assign(static_cast<size_t>(channels), nullptr);
        if (av_samples_alloc(FConvPlanes.data(), nullptr, channels, room, enc->sample_fmt, 0) < 0) {
            FConvPlanes.clear();
            FConvCapacity = 0;
            err = "Out of memory for audio";
            return false;
        }
        FConvCapacity = room;
    }
    const int converted = swr_convert(FResampler.get(), FConvPlanes.data(), FConvCapacity, source, count);
    if (converted < 0) {
        err = "Error converting audio: " + ErrText(converted);
        return false;
    }
    ApplyGain(FConvPlanes.data(), converted, channels, enc->sample_fmt, FOut.gain);
    if (converted > 0 && av_audio_fifo_write(FFifo.get(), reinterpret_cast<void**>(FConvPlanes.data()), converted) < converted) {
        err = "Out of memory for audio";
        return false;
    }
    return true;
}

bool AudioPath::WriteOutputSilence(int64_t samples, std::string& err) {
    if (samples <= 0) return true;
    const AVSampleFormat fmt = FOut.audioEncoder->sample_fmt;
    const int channels = FOut.audioEncoder->ch_layout.nb_channels;
    const int count = static_cast<int>(samples);
    std::vector<uint8_t*> silence(static_cast<size_t>(channels), nullptr);
    if (av_samples_alloc(silence.data(), nullptr, channels, count, fmt, 0) < 0) {
        err = "Out of memory for audio";
        return false;
    }
    av_samples_set_silence(silence.data(), 0, count, channels, fmt);
    const int written = av_audio_fifo_write(FFifo.get(), reinterpret_cast<void**>(silence.data()), count);
    av_freep(&silence[0]);
    if (written < count) {
        err = "Out of memory for audio";
        return false;
    }
    return true;
}

bool AudioPath::Flush(std::string& err) { return EncodeFromFifo(true, err); }

bool AudioPath::EncodeFromFifo(bool flushAll, std::string& err) {
    AVCodecContext* enc = FOut.audioEncoder.get();
    const bool variable = enc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
    const int frameSize = enc->frame_size > 0 && !variable ? enc->frame_size : 1024;
    const bool smallLast = enc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME || variable;
    if (FLeadToDrop > 0) {
        const int dropped = static_cast<int>(std::min<int64_t>(FLeadToDrop, av_audio_fifo_size(FFifo.get())));
        av_audio_fifo_drain(FFifo.get(), dropped);
        FLeadToDrop -= dropped;
    }
    while (av_audio_fifo_size(FFifo.get()) >= frameSize || (flushAll && av_audio_fifo_size(FFifo.get()) > 0)) {
        const int avail = std::min(av_audio_fifo_size(FFifo.get()), frameSize);
        const int count = avail < frameSize && !smallLast ? frameSize : avail;
        FramePtr f(av_frame_alloc());
        if (!f) {
            err = "Out of memory for audio";
            return false;
        }
        f->nb_samples = count;
        f->format = enc->sample_fmt;
        f->sample_rate = enc->sample_rate;
        av_channel_layout_copy(&f->ch_layout, &enc->ch_layout);
        if (av_frame_get_buffer(f.get(), 0) < 0) {
            err = "Out of memory for audio";
            return false;
        }
        if (count > avail)
            av_samples_set_silence(f->extended_data, avail, count - avail, f->ch_layout.nb_channels, enc->sample_fmt);
        av_audio_fifo_read(FFifo.get(), reinterpret_cast<void**>(f->extended_data), avail);
        f->pts = FNextPts;
        FNextPts += count;
        int ret = avcodec_send_frame(enc, f.get());
        if (ret < 0) {
            err = "Error encoding audio: " + ErrText(ret);
            return false;
        }
        if (!FOut.videoEncoder) FProgress.durationUs = av_rescale(FNextPts, 1000000, enc->sample_rate);
        if (!FMuxer.WritePackets(enc, FOut.audioStream, err)) return false;
    }
    return true;
}

}  // namespace encoder
