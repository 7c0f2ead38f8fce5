#include "capture/GDICaptureAudio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
}

#include "capture/GDICapture.h"
#include "platform/Platform.h"

namespace {

constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint32_t kWaveHdrDone = 0x1;
constexpr uint32_t kWaveHdrPrepared = 0x2;
constexpr int32_t kDefaultWaveBufferSize = 65536;
constexpr size_t kWaveErrorTextMax = 256;
// How much sound the source hands on while a block fills. A 65,536-byte block
// lasts 1.5 s at 11,025 Hz and 4 s at 8,000 Hz mono: whole blocks alone would
// keep that much of the latest sound out of the file a recorder killed leaves.
// Shorter pieces cost a packet each for nothing the file needs.
constexpr uint32_t kWavePiecesPerSecond = 10;

platform::TAudioFormat SourceFormat(const Tgdi_capture* ctx) {
    platform::TAudioFormat format;
    format.sample = ctx->sample_format == 8 ? platform::TAudioSampleFormat::U8 : platform::TAudioSampleFormat::S16LE;
    format.rate = static_cast<uint32_t>(ctx->sample_rate);
    // The full count, not the 16-bit wave-format member: a count that does not fit
    // must be refused by the server, not silently wrapped into another one.
    format.channels = static_cast<uint32_t>(ctx->channels);
    return format;
}

// Turns the sound source's notifications into the wave-input shape the device
// callback speaks: a completed block comes back as its header, with the count of
// bytes recorded into it.
void WaveSourceNotify(platform::IAudioSource* source, platform::IAudioSource::TMessage message, void* instance,
                      const platform::IAudioSource::TBlock* block) {
    auto* ctx = static_cast<Tgdi_capture*>(instance);
    switch (message) {
    case platform::IAudioSource::TMessage::Opened:
        gdicapture_wave_callback(source, WIM_OPEN, ctx, nullptr);
        break;
    case platform::IAudioSource::TMessage::Closed:
        gdicapture_wave_callback(source, WIM_CLOSE, ctx, nullptr);
        break;
    case platform::IAudioSource::TMessage::Data: {
        auto* header = static_cast<TWaveHdr*>(block->tag);
        header->dwBytesRecorded = block->recorded;
        header->dwFlags |= kWaveHdrDone;
        gdicapture_wave_callback(source, WIM_DATA, ctx, header);
        break;
    }
    case platform::IAudioSource::TMessage::Partial: {
        auto* header = static_cast<TWaveHdr*>(block->tag);
        header->dwBytesRecorded = block->recorded;
        gdicapture_wave_partial(ctx, header);
        break;
    }
    }
}

// Queues the bytes of `header` recorded since its last packet as one packet,
// stamped `arrived`, the moment the last of them came. Bytes the capture does not
// keep (before the first read, while paused, before the first frame) count as
// taken too. False when the capture had to stop (no memory for the packet).
bool QueueNewWaveBytes(Tgdi_capture* ctx, TWaveHdr* header, int64_t arrived) {
    const uint32_t from = std::min(header->dwBytesQueued, header->dwBytesRecorded);
    const uint32_t n = header->dwBytesRecorded - from;
    header->dwBytesQueued = header->dwBytesRecorded;
    if (n == 0) return true;
    if (!gdicapture_get_flag(&ctx->Started)) {
        av_log(ctx->s, AV_LOG_DEBUG, "not started, skip wave data %d bytes\n", static_cast<int>(n));
        return true;
    }
    if (ctx->Paused && gdicapture_get_flag(ctx->Paused) != 0) return true;
    // The clock is read once. With video it starts as the first frame is queued:
    // the screen thread sets it under the queue lock, in the same hold as that
    // frame's append, so sound that finds it set queues behind the frame, and
    // sound done before it is not kept. Sound alone starts it with its first packet.
    int64_t start = gdicapture_get_flag(&ctx->time_start);
    if (start == 0) {
        if (ctx->screen) return true;
        start = arrived;
        gdicapture_set_flag(&ctx->time_start, start);
    }
    const int64_t t = arrived - start;

    std::lock_guard<std::mutex> lock(*ctx->mutex);
    auto* node = static_cast<TPacketListNode*>(av_mallocz(sizeof(TPacketListNode)));
    if (!node) {
        av_log(ctx->s, AV_LOG_ERROR, "av_mallocz() error\n");
        gdicapture_stop_capture(ctx, AVERROR(ENOMEM));
        return false;
    }
    if (av_new_packet(&node->pkt, static_cast<int>(n)) < 0) {
        av_free(node);
        av_log(ctx->s, AV_LOG_ERROR, "av_new_packet() error\n");
        gdicapture_stop_capture(ctx, AVERROR(ENOMEM));
        return false;
    }
    node->pkt.stream_index = ctx->wave_st_idx;
    // The stamp is the arrival of the packet's last sample; its duration says
    // where its first sample lies, so a reader can place the sound where it was
    // recorded.
    node->pkt.pts = t;
    const uint32_t frames = n / std::max<uint32_t>(ctx->WaveFormat.nBlockAlign, 1u);
    node->pkt.duration = ctx->sample_rate > 0 ? av_rescale(frames, 1000000, ctx->sample_rate) : 0;
    std::memcpy(node->pkt.data, header->lpData + from, n);
    gdicapture_append_packet_locked(ctx, node);
    return true;
}

}  // namespace

int gdicapture_parse_audio_options(AVFormatContext* s) {
    auto* ctx = static_cast<Tgdi_capture*>(s->priv_data);

    if (ctx->sample_fmt_str && ctx->sample_fmt_str[0] != '\0') {
        enum AVSampleFormat fmt = av_get_sample_fmt(ctx->sample_fmt_str);
        if (fmt == AV_SAMPLE_FMT_U8) {
            ctx->sample_fmt = AV_SAMPLE_FMT_U8;
            ctx->sample_format = 8;
            ctx->wave_codec_id = AV_CODEC_ID_PCM_U8;
        } else if (fmt == AV_SAMPLE_FMT_S16) {
            ctx->sample_fmt = AV_SAMPLE_FMT_S16;
            ctx->sample_format = 16;
            ctx->wave_codec_id = AV_CODEC_ID_PCM_S16LE;
        } else {
            av_log(s, AV_LOG_ERROR, "Invalid sample format: \"%s\", it should be u8 or s16\n", ctx->sample_fmt_str);
            return AVERROR(EINVAL);
        }
    } else {
        ctx->sample_fmt = AV_SAMPLE_FMT_S16;
        ctx->sample_format = 16;
        ctx->wave_codec_id = AV_CODEC_ID_PCM_S16LE;
    }

    if (ctx->wave_bufsize < 1) ctx->wave_bufsize = kDefaultWaveBufferSize;

    if (ctx->sample_rate <= 0) {
        av_log(s, AV_LOG_ERROR, "Invalid sample rate %d\n", ctx->sample_rate);
        return AVERROR(EINVAL);
    }
    if (ctx->channels <= 0) {
        av_log(s, AV_LOG_ERROR, "Invalid channels %d\n", ctx->channels);
        return AVERROR(EINVAL);
    }
    return 0;
}

bool gdicapture_open_wave(Tgdi_capture* ctx) {
    AVFormatContext* s = ctx->s;

    const std::unique_ptr<platform::IAudioSystem> sound = platform::MakeAudioSystem();
    std::string why_none;
    if (sound->CountDevices(&why_none) < 1) {
        av_log(s, AV_LOG_ERROR, "No wave audio recording devices found. (%s)\n", why_none.c_str());
        return false;
    }

    gdicapture_fill_wave_format(ctx);

    for (int i = 0; i < 4; ++i) {
        ctx->_WaveHdr[i] = TWaveHdr{};
        ctx->WaveHdr[i] = &ctx->_WaveHdr[i];
    }

    const int32_t length = gdicapture_wave_block_length(ctx->wave_bufsize, ctx->WaveFormat.nBlockAlign);
    for (int i = 0; i < 4; ++i) {
        ctx->WaveBuf[i] = length > 0 ? static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(length))) : nullptr;
        if (!ctx->WaveBuf[i]) {
            av_log(s, AV_LOG_ERROR, "Error allocating wave buffer memory.\n");
            return false;
        }
        ctx->WaveHdr[i]->lpData = ctx->WaveBuf[i];
        ctx->WaveHdr[i]->dwBufferLength = static_cast<uint32_t>(length);
    }

    const platform::TAudioFormat format = SourceFormat(ctx);
    int rc = sound->QueryFormat(ctx->device, format);
    if (rc != platform::kAudioNoError) {
        av_log(s, AV_LOG_ERROR, "%s\n", gdicapture_wave_error_text(rc).c_str());
        return false;
    }

    rc = sound->Open(&ctx->WaveHandle, ctx->device, format, &WaveSourceNotify, ctx);
    if (rc != platform::kAudioNoError) {
        av_log(s, AV_LOG_ERROR, "%s\n", gdicapture_wave_error_text(rc).c_str());
        return false;
    }

    ctx->WaveHandle->HandOnEvery(
        gdicapture_wave_piece_length(ctx->WaveFormat.nAvgBytesPerSec, ctx->WaveFormat.nBlockAlign));

    // The sound server needs no preparation of the blocks; the flag keeps the
    // headers' state readable the way a wave-input device leaves it.
    for (int i = 0; i < 4; ++i) ctx->WaveHdr[i]->dwFlags |= kWaveHdrPrepared;

    ctx->WaveBufIdx = 0;
    for (int i = 0; i < 4; ++i)
        if (!gdicapture_queue_wave_buffer(ctx)) return false;

    rc = ctx->WaveHandle->Start();
    if (rc != platform::kAudioNoError) {
        av_log(s, AV_LOG_ERROR, "%s\n", gdicapture_wave_error_text(rc).c_str());
        return false;
    }
    return true;
}

int gdicapture_add_audio_stream(AVFormatContext* s) {
    auto* ctx = static_cast<Tgdi_capture*>(s->priv_data);

    AVStream* st = avformat_new_stream(s, nullptr);
    if (!st) return AVERROR(ENOMEM);
    st->id = 1;
    ctx->wave_st_idx = st->index;

    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = ctx->wave_codec_id;
    av_channel_layout_uninit(&par->ch_layout);
    av_channel_layout_default(&par->ch_layout, ctx->channels);
    par->sample_rate = ctx->sample_rate;
    par->block_align = ctx->WaveFormat.nBlockAlign;
    par->format = ctx->sample_fmt;
    par->bits_per_coded_sample = ctx->sample_format;
    const int64_t bit_rate = static_cast<int64_t>(ctx->sample_rate) * ctx->channels * ctx->sample_format;
    par->bit_rate = bit_rate;
    s->bit_rate += bit_rate;
    // Codec parameters carry no thread count; whoever opens a decoder chooses it.

    s->flags |= AVFMT_FLAG_NOPARSE;
    s->probesize = 0;
    // Packet timestamps are microseconds on the device's clock. (The private
    // first-dts field of FFmpeg 5 is not reachable; timestamps start near 0 anyway.)
    st->time_base = AVRational{1, 1000000};
    st->pts_wrap_bits = 64;

    av_log(s, AV_LOG_INFO, "ready for wave recording...\n");
    return 0;
}

bool gdicapture_queue_wave_buffer(Tgdi_capture* ctx) {
    if (!ctx->WaveHandle) {
        av_log(ctx->s, AV_LOG_DEBUG, "WaveHandle is invalid.\n");
        return false;
    }
    TWaveHdr* header = ctx->WaveHdr[ctx->WaveBufIdx];
    header->dwBytesRecorded = 0;
    header->dwBytesQueued = 0;
    header->dwFlags &= ~kWaveHdrDone;
    int rc = ctx->WaveHandle->AddBuffer(header->lpData, header->dwBufferLength, header);
    if (rc != platform::kAudioNoError) {
        av_log(ctx->s, AV_LOG_ERROR, "%s\n", gdicapture_wave_error_text(rc).c_str());
        gdicapture_stop_capture(ctx, AVERROR(EIO));
        return false;
    }
    ctx->WaveBufIdx = (ctx->WaveBufIdx + 1) % 4;
    return true;
}

void gdicapture_wave_callback(platform::IAudioSource* /*hwi*/, unsigned uMsg, Tgdi_capture* dwInstance,
                              TWaveHdr* dwParam1) {
    Tgdi_capture* ctx = dwInstance;
    if (gdicapture_get_flag(&ctx->Stoped)) return;

    switch (uMsg) {
    case WIM_OPEN:
        av_log(ctx->s, AV_LOG_INFO, "waveIn device opened.\n");
        return;
    case WIM_CLOSE:
        // The source object stays in WaveHandle (unlike a wave-input handle, which
        // the system has already invalidated): its reader thread must still be
        // joined and the object freed by the release. A closed source refuses
        // every further buffer.
        // The release sets Stoped before it closes, so a close that comes here is
        // the server's: say so where the user will read it.
        av_log(ctx->s, AV_LOG_ERROR, "The sound input was lost: the sound server ended the recording.\n");
        av_log(ctx->s, AV_LOG_INFO, "waveIn device closed.\n");
        gdicapture_stop_capture(ctx, 0);
        return;
    case WIM_DATA:
        break;
    default:
        return;
    }

    // The moment of completion is the packet's time: taken before anything else.
    const int64_t completed = av_gettime();
    // Blocks come back in the order they were queued, so the header handed in
    // is block WaveBufIdx. Without memory for its packet it stays out: the
    // capture has stopped.
    if (!QueueNewWaveBytes(ctx, dwParam1, completed)) return;
    gdicapture_queue_wave_buffer(ctx);
}

void gdicapture_wave_partial(Tgdi_capture* ctx, TWaveHdr* header) {
    const int64_t arrived = av_gettime();
    if (gdicapture_get_flag(&ctx->Stoped)) return;
    QueueNewWaveBytes(ctx, header, arrived);
}

void gdicapture_fill_wave_format(Tgdi_capture* ctx) {
    TWaveFormat& wf = ctx->WaveFormat;
    wf = TWaveFormat{};
    wf.wFormatTag = kWaveFormatPcm;
    wf.nChannels = static_cast<uint16_t>(ctx->channels);
    wf.nSamplesPerSec = static_cast<uint32_t>(ctx->sample_rate);
    wf.wBitsPerSample = static_cast<uint16_t>(ctx->sample_format);
    wf.nBlockAlign = static_cast<uint16_t>(wf.nChannels * wf.wBitsPerSample / 8);
    if (wf.nBlockAlign == 0) wf.nBlockAlign = 1;
    wf.nAvgBytesPerSec = wf.nSamplesPerSec * wf.nBlockAlign;
    wf.cbSize = 0;
}

int32_t gdicapture_wave_block_length(int32_t wave_bufsize, uint16_t block_align) {
    // Whole sample frames only, so a block never ends inside a frame.
    if (wave_bufsize <= 0) return 0;
    if (block_align == 0) return wave_bufsize;
    return wave_bufsize - (wave_bufsize % block_align);
}

uint32_t gdicapture_wave_piece_length(uint32_t bytes_per_second, uint16_t block_align) {
    const uint32_t frame = std::max<uint32_t>(block_align, 1u);
    const uint32_t piece = bytes_per_second / kWavePiecesPerSecond;
    return std::max(frame, piece - piece % frame);
}

std::string gdicapture_wave_error_text(int code) {
    std::string text = platform::MakeAudioSystem()->ErrorText(code);
    if (text.size() >= kWaveErrorTextMax) text.resize(kWaveErrorTextMax - 1);
    return text;
}

void gdicapture_close_wave(Tgdi_capture* ctx) {
    if (!ctx->WaveHandle) return;
    ctx->WaveHandle->Reset();
    ctx->WaveHandle->Close();
    delete ctx->WaveHandle;
    ctx->WaveHandle = nullptr;
}

void gdicapture_free_wave_buffers(Tgdi_capture* ctx) {
    for (int i = 0; i < 4; ++i) {
        av_freep(&ctx->WaveBuf[i]);
        ctx->_WaveHdr[i] = TWaveHdr{};
        ctx->WaveHdr[i] = nullptr;
    }
}
