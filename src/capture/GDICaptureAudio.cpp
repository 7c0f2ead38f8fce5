#include "capture/GDICaptureAudio.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
}

#include "capture/GDICapture.h"
#include "platform/AudioSources.h"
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

// One source's handle, blocks and stream, wherever they live: the first
// source's are the device record's own fields, the second's are in its record.
struct TWaveParts {
    platform::IAudioSource*& WaveHandle;
    TWaveHdr (&_WaveHdr)[4];
    TWaveHdr* (&WaveHdr)[4];
    uint8_t* (&WaveBuf)[4];
    int32_t& WaveBufIdx;
    int32_t& wave_st_idx;
};

TWaveParts PartsOf(Tgdi_capture* ctx, int number) {
    if (number == 0)
        return {ctx->WaveHandle, ctx->_WaveHdr, ctx->WaveHdr, ctx->WaveBuf, ctx->WaveBufIdx, ctx->wave_st_idx};
    TWaveInput& in = ctx->wave_in[number];
    return {in.WaveHandle, in._WaveHdr, in.WaveHdr, in.WaveBuf, in.WaveBufIdx, in.wave_st_idx};
}

bool IsLost(const Tgdi_capture* ctx, int number) { return gdicapture_get_flag(&ctx->wave_in[number].lost) != 0; }

void WaveInputCallback(Tgdi_capture* ctx, int number, unsigned uMsg, TWaveHdr* header);
void WaveInputPartial(Tgdi_capture* ctx, int number, TWaveHdr* header);

// Turns the sound source's notifications into the wave-input shape the device
// callback speaks: a completed block comes back as its header, with the count of
// bytes recorded into it. The instance is the source's record.
void WaveSourceNotify(platform::IAudioSource* /*source*/, platform::IAudioSource::TMessage message, void* instance,
                      const platform::IAudioSource::TBlock* block) {
    auto* input = static_cast<TWaveInput*>(instance);
    Tgdi_capture* ctx = input->ctx;
    const int number = input->number;
    switch (message) {
    case platform::IAudioSource::TMessage::Opened:
        WaveInputCallback(ctx, number, WIM_OPEN, nullptr);
        break;
    case platform::IAudioSource::TMessage::Closed:
        WaveInputCallback(ctx, number, WIM_CLOSE, nullptr);
        break;
    case platform::IAudioSource::TMessage::Data: {
        auto* header = static_cast<TWaveHdr*>(block->tag);
        header->dwBytesRecorded = block->recorded;
        header->dwFlags |= kWaveHdrDone;
        WaveInputCallback(ctx, number, WIM_DATA, header);
        break;
    }
    case platform::IAudioSource::TMessage::Partial: {
        auto* header = static_cast<TWaveHdr*>(block->tag);
        header->dwBytesRecorded = block->recorded;
        WaveInputPartial(ctx, number, header);
        break;
    }
    }
}

// The device's clock, read once per packet. With video it starts as the first
// frame is queued: the screen thread sets it under the queue lock, in the same
// hold as that frame's append, so sound that finds it set queues behind the frame,
// and sound done before it is not kept (0 here). Sound alone starts it with its
// first packet; two sources' readers may race for that, and the first one wins.
int64_t ClockStart(Tgdi_capture* ctx, int64_t arrived) {
    int64_t start = gdicapture_get_flag(&ctx->time_start);
    if (start != 0 || ctx->screen) return start;
    int64_t expected = 0;
    if (__atomic_compare_exchange_n(&ctx->time_start, &expected, arrived, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
        return arrived;
    return expected;
}

// Appends one sound packet of `n` bytes on `stream`, stamped `t`: a copy of
// `data`, or digital silence when `data` is null. The caller holds the queue lock.
// False when the capture had to stop (no memory for it).
bool AppendWavePacketLocked(Tgdi_capture* ctx, int32_t stream, const uint8_t* data, uint32_t n, int64_t t) {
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
    node->pkt.stream_index = stream;
    // The stamp is the arrival of the packet's last sample; its duration says
    // where its first sample lies, so a reader can place the sound where it was
    // recorded.
    node->pkt.pts = t;
    const uint32_t frames = n / std::max<uint32_t>(ctx->WaveFormat.nBlockAlign, 1u);
    node->pkt.duration = ctx->sample_rate > 0 ? av_rescale(frames, 1000000, ctx->sample_rate) : 0;
    if (data)
        std::memcpy(node->pkt.data, data, n);
    else
        std::memset(node->pkt.data, ctx->sample_format == 8 ? 0x80 : 0, n);  // u8 is silent at its middle
    gdicapture_append_packet_locked(ctx, node);
    return true;
}

// Queues the bytes of `header` recorded since its last packet as one packet of
// source `number`, stamped `arrived`, the moment the last of them came. Bytes the
// capture does not keep (before the first read, while paused, before the first
// frame) count as taken too. A source that was lost gets a packet of silence of
// the same length and stamp beside it, so its stream goes on in step with the
// one that still records. False when the capture had to stop (no memory).
bool QueueNewWaveBytes(Tgdi_capture* ctx, int number, TWaveHdr* header, int64_t arrived) {
    const uint32_t from = std::min(header->dwBytesQueued, header->dwBytesRecorded);
    const uint32_t n = header->dwBytesRecorded - from;
    header->dwBytesQueued = header->dwBytesRecorded;
    if (n == 0) return true;
    if (!gdicapture_get_flag(&ctx->Started)) {
        av_log(ctx->s, AV_LOG_DEBUG, "not started, skip wave data %d bytes\n", static_cast<int>(n));
        return true;
    }
    if (ctx->Paused && gdicapture_get_flag(ctx->Paused) != 0) return true;
    const int64_t start = ClockStart(ctx, arrived);
    if (start == 0) return true;
    // The other reader may have started the clock a moment after this one's
    // packet came: such a packet counts as the start.
    const int64_t t = std::max<int64_t>(arrived - start, 0);

    std::lock_guard<std::mutex> lock(*ctx->mutex);
    if (!AppendWavePacketLocked(ctx, PartsOf(ctx, number).wave_st_idx, header->lpData + from, n, t)) return false;
    for (int other = 0; other < ctx->wave_inputs; ++other) {
        if (other != number && IsLost(ctx, other) &&
            !AppendWavePacketLocked(ctx, PartsOf(ctx, other).wave_st_idx, nullptr, n, t))
            return false;
    }
    return true;
}

// Hands block WaveBufIdx of source `number` back to it.
bool QueueWaveBuffer(Tgdi_capture* ctx, int number) {
    TWaveParts parts = PartsOf(ctx, number);
    if (!parts.WaveHandle) {
        av_log(ctx->s, AV_LOG_DEBUG, "WaveHandle is invalid.\n");
        return false;
    }
    TWaveHdr* header = parts.WaveHdr[parts.WaveBufIdx];
    header->dwBytesRecorded = 0;
    header->dwBytesQueued = 0;
    header->dwFlags &= ~kWaveHdrDone;
    int rc = parts.WaveHandle->AddBuffer(header->lpData, header->dwBufferLength, header);
    if (rc != platform::kAudioNoError) {
        av_log(ctx->s, AV_LOG_ERROR, "%s\n", gdicapture_wave_error_text(rc).c_str());
        gdicapture_stop_capture(ctx, AVERROR(EIO));
        return false;
    }
    parts.WaveBufIdx = (parts.WaveBufIdx + 1) % 4;
    return true;
}

// What the user reads for source `number`: the server's description, else its name.
const char* DescriptionOf(const Tgdi_capture* ctx, int number) {
    const TWaveInput& input = ctx->wave_in[number];
    if (input.description) return input.description;
    return input.source ? input.source : "";
}

// The server ended source `number`'s stream. With another source still
// recording, this one is lost: the recording goes on and its stream becomes
// silence. The last one to end ends the capture. The count is taken atomically,
// so two sources that end together (the server gone) cannot both think the
// other still records.
void WaveInputClosed(Tgdi_capture* ctx, int number) {
    const int32_t still_open = __atomic_sub_fetch(&ctx->wave_open_inputs, 1, __ATOMIC_ACQ_REL);
    if (still_open > 0) {
        gdicapture_set_flag(&ctx->wave_in[number].lost, int32_t{1});
        av_log(ctx->s, AV_LOG_WARNING,
               "The sound input \"%s\" was lost: the sound server removed it; the recording goes on with "
               "silence in its place.\n",
               DescriptionOf(ctx, number));
        av_log(ctx->s, AV_LOG_INFO, "waveIn device closed.\n");
        return;
    }
    // The source object stays in WaveHandle (unlike a wave-input handle, which
    // the system has already invalidated): its reader thread must still be
    // joined and the object freed by the release. A closed source refuses
    // every further buffer.
    // The release sets Stoped before it closes, so a close that comes here is
    // the server's: say so where the user will read it.
    av_log(ctx->s, AV_LOG_ERROR, "The sound input was lost: the sound server ended the recording.\n");
    av_log(ctx->s, AV_LOG_INFO, "waveIn device closed.\n");
    gdicapture_stop_capture(ctx, 0);
}

void WaveInputCallback(Tgdi_capture* ctx, int number, unsigned uMsg, TWaveHdr* header) {
    if (gdicapture_get_flag(&ctx->Stoped)) return;

    switch (uMsg) {
    case WIM_OPEN:
        av_log(ctx->s, AV_LOG_INFO, "waveIn device opened.\n");
        return;
    case WIM_CLOSE:
        WaveInputClosed(ctx, number);
        return;
    case WIM_DATA:
        break;
    default:
        return;
    }
    // A lost source's blocks hold nothing newer than its end; silence stands in
    // for it now.
    if (IsLost(ctx, number)) return;

    // The moment of completion is the packet's time: taken before anything else.
    const int64_t completed = av_gettime();
    // Blocks come back in the order they were queued, so the header handed in
    // is block WaveBufIdx. Without memory for its packet it stays out: the
    // capture has stopped.
    if (!QueueNewWaveBytes(ctx, number, header, completed)) return;
    QueueWaveBuffer(ctx, number);
}

void WaveInputPartial(Tgdi_capture* ctx, int number, TWaveHdr* header) {
    const int64_t arrived = av_gettime();
    if (gdicapture_get_flag(&ctx->Stoped) || IsLost(ctx, number)) return;
    QueueNewWaveBytes(ctx, number, header, arrived);
}

// The source named `name` in the server's listing, or the refusal logged (the
// names it has) and null.
const platform::TAudioSourceInfo* FindNamedSource(AVFormatContext* s, const std::string& name,
                                                  const std::vector<platform::TAudioSourceInfo>& known) {
    const platform::TAudioSourceInfo* found = platform::FindSource(known, name);
    if (!found) av_log(s, AV_LOG_ERROR, "%s\n", platform::UnknownSourceText(name, known).c_str());
    return found;
}

// What the server lists as source `number`: by the option's name, or for the
// first source without one, by the input name's device number. Null when it
// cannot tell (no listing, a number past its end).
const platform::TAudioSourceInfo* ListedSource(const Tgdi_capture* ctx, const std::string& name,
                                               const std::vector<platform::TAudioSourceInfo>& known,
                                               const std::string& default_name) {
    if (!name.empty()) return platform::FindSource(known, name);
    if (ctx->device == platform::kDefaultAudioDevice) return platform::FindSource(known, default_name);
    return ctx->device < known.size() ? &known[ctx->device] : nullptr;
}

const char* OptionName(const char* text) { return text ? text : ""; }

// The server's name for source `number` as the options give it; "" for the
// first source's device number.
std::string SourceNameOption(const Tgdi_capture* ctx, int number) {
    return OptionName(number == 0 ? ctx->source_name : ctx->source_name2);
}

// Allocates source `number`'s four zero-filled blocks of whole sample frames.
bool AllocateWaveBlocks(Tgdi_capture* ctx, int number) {
    TWaveParts parts = PartsOf(ctx, number);
    for (int i = 0; i < 4; ++i) {
        parts._WaveHdr[i] = TWaveHdr{};
        parts.WaveHdr[i] = &parts._WaveHdr[i];
    }
    const int32_t length = gdicapture_wave_block_length(ctx->wave_bufsize, ctx->WaveFormat.nBlockAlign);
    for (int i = 0; i < 4; ++i) {
        parts.WaveBuf[i] = length > 0 ? static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(length))) : nullptr;
        if (!parts.WaveBuf[i]) {
            av_log(ctx->s, AV_LOG_ERROR, "Error allocating wave buffer memory.\n");
            return false;
        }
        parts.WaveHdr[i]->lpData = parts.WaveBuf[i];
        parts.WaveHdr[i]->dwBufferLength = static_cast<uint32_t>(length);
    }
    return true;
}

// Asks the server for source `number` in the device's format and opens it,
// calling back with its record; by name when the options give one.
bool ConnectWaveInput(Tgdi_capture* ctx, int number, const platform::IAudioSystem& sound,
                      const std::vector<platform::TAudioSourceInfo>& known) {
    AVFormatContext* s = ctx->s;
    const std::string name = SourceNameOption(ctx, number);
    const platform::TAudioFormat format = SourceFormat(ctx);
    int rc = name.empty() ? sound.QueryFormat(ctx->device, format) : sound.QueryFormat(name, format);
    if (rc == platform::kAudioNoError) {
        rc = name.empty() ? sound.Open(&PartsOf(ctx, number).WaveHandle, ctx->device, format, &WaveSourceNotify,
                                       &ctx->wave_in[number])
                          : sound.Open(&PartsOf(ctx, number).WaveHandle, name, format, &WaveSourceNotify,
                                       &ctx->wave_in[number]);
    }
    // The source went between the listing and the open.
    if (rc == platform::kAudioErrUnknownSource) {
        av_log(s, AV_LOG_ERROR, "%s\n", platform::UnknownSourceText(name, known).c_str());
        return false;
    }
    if (rc != platform::kAudioNoError) {
        av_log(s, AV_LOG_ERROR, "%s\n", gdicapture_wave_error_text(rc).c_str());
        return false;
    }
    __atomic_add_fetch(&ctx->wave_open_inputs, 1, __ATOMIC_ACQ_REL);
    return true;
}

// Opens source `number` and starts it recording into its four blocks.
bool OpenWaveInput(Tgdi_capture* ctx, int number, const platform::IAudioSystem& sound,
                   const std::vector<platform::TAudioSourceInfo>& known, const std::string& default_name) {
    AVFormatContext* s = ctx->s;
    TWaveInput& input = ctx->wave_in[number];
    input.ctx = ctx;
    input.number = number;
    const std::string name = SourceNameOption(ctx, number);
    if (!name.empty() && !FindNamedSource(s, name, known)) return false;
    if (const platform::TAudioSourceInfo* listed = ListedSource(ctx, name, known, default_name)) {
        input.source = av_strdup(listed->name.c_str());
        input.description = av_strdup(listed->description.c_str());
    }

    if (!AllocateWaveBlocks(ctx, number)) return false;
    if (!ConnectWaveInput(ctx, number, sound, known)) return false;
    TWaveParts parts = PartsOf(ctx, number);
    ctx->wave_inputs = number + 1;
    parts.WaveHandle->HandOnEvery(
        gdicapture_wave_piece_length(ctx->WaveFormat.nAvgBytesPerSec, ctx->WaveFormat.nBlockAlign));

    // The sound server needs no preparation of the blocks; the flag keeps the
    // headers' state readable the way a wave-input device leaves it.
    for (int i = 0; i < 4; ++i) parts.WaveHdr[i]->dwFlags |= kWaveHdrPrepared;

    parts.WaveBufIdx = 0;
    for (int i = 0; i < 4; ++i)
        if (!QueueWaveBuffer(ctx, number)) return false;

    const int rc = parts.WaveHandle->Start();
    if (rc != platform::kAudioNoError) {
        av_log(s, AV_LOG_ERROR, "%s\n", gdicapture_wave_error_text(rc).c_str());
        return false;
    }
    return true;
}

// The sources the options ask for: the first always, the second when named.
int WantedInputs(const Tgdi_capture* ctx) { return ctx->source_name2 && ctx->source_name2[0] != '\0' ? 2 : 1; }

// Adds source `number`'s stream, titled with what the user reads for it.
int AddWaveStream(AVFormatContext* s, Tgdi_capture* ctx, int number) {
    AVStream* st = avformat_new_stream(s, nullptr);
    if (!st) return AVERROR(ENOMEM);
    st->id = 1 + number;
    PartsOf(ctx, number).wave_st_idx = st->index;
    const TWaveInput& input = ctx->wave_in[number];
    if (input.description) av_dict_set(&st->metadata, "title", input.description, 0);
    if (input.source) av_dict_set(&st->metadata, "source", input.source, 0);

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

    // Packet timestamps are microseconds on the device's clock. (The private
    // first-dts field of FFmpeg 5 is not reachable; timestamps start near 0 anyway.)
    st->time_base = AVRational{1, 1000000};
    st->pts_wrap_bits = 64;
    return 0;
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

    // The listing names what each stream records. A source asked for by name
    // needs it; for a device number it only gives the stream its title.
    std::vector<platform::TAudioSourceInfo> known;
    std::string default_name, list_error;
    const int wanted = WantedInputs(ctx);
    const bool named = !SourceNameOption(ctx, 0).empty() || wanted > 1;
    if (!sound->ListSources(&known, &default_name, &list_error)) {
        if (named) {
            av_log(s, AV_LOG_ERROR, "%s\n", list_error.c_str());
            return false;
        }
        av_log(s, AV_LOG_DEBUG, "The sound sources are not listed: %s\n", list_error.c_str());
    }

    for (int number = 0; number < wanted; ++number)
        if (!OpenWaveInput(ctx, number, *sound, known, default_name)) return false;
    return true;
}

int gdicapture_add_audio_stream(AVFormatContext* s) {
    auto* ctx = static_cast<Tgdi_capture*>(s->priv_data);
    for (int number = 0; number < ctx->wave_inputs; ++number) {
        const int ret = AddWaveStream(s, ctx, number);
        if (ret < 0) return ret;
    }
    s->flags |= AVFMT_FLAG_NOPARSE;
    s->probesize = 0;

    av_log(s, AV_LOG_INFO, "ready for wave recording...\n");
    return 0;
}

bool gdicapture_queue_wave_buffer(Tgdi_capture* ctx) { return QueueWaveBuffer(ctx, 0); }

void gdicapture_wave_callback(platform::IAudioSource* /*hwi*/, unsigned uMsg, Tgdi_capture* dwInstance,
                              TWaveHdr* dwParam1) {
    WaveInputCallback(dwInstance, 0, uMsg, dwParam1);
}

void gdicapture_wave_partial(Tgdi_capture* ctx, TWaveHdr* header) { WaveInputPartial(ctx, 0, header); }

void gdicapture_announce_lost_inputs(AVFormatContext* s) {
    auto* ctx = static_cast<Tgdi_capture*>(s->priv_data);
    for (int number = 0; number < ctx->wave_inputs; ++number) {
        TWaveInput& input = ctx->wave_in[number];
        if (input.lost_announced || !IsLost(ctx, number)) continue;
        input.lost_announced = 1;
        const int index = PartsOf(ctx, number).wave_st_idx;
        if (index < 0 || static_cast<unsigned>(index) >= s->nb_streams) continue;
        AVStream* st = s->streams[index];
        av_dict_set(&st->metadata, "lost", "1", 0);
        st->event_flags |= AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
    }
}

void gdicapture_reset_wave(Tgdi_capture* ctx) {
    for (int number = 0; number < 2; ++number) {
        platform::IAudioSource* source = PartsOf(ctx, number).WaveHandle;
        // A lost source has ended already; its blocks hold nothing to keep.
        if (source && !IsLost(ctx, number)) source->Reset();
    }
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
    for (int number = 0; number < 2; ++number) {
        platform::IAudioSource*& source = PartsOf(ctx, number).WaveHandle;
        if (!source) continue;
        source->Reset();
        source->Close();
        delete source;
        source = nullptr;
    }
}

void gdicapture_free_wave_buffers(Tgdi_capture* ctx) {
    for (int number = 0; number < 2; ++number) {
        TWaveParts parts = PartsOf(ctx, number);
        for (int i = 0; i < 4; ++i) {
            av_freep(&parts.WaveBuf[i]);
            parts._WaveHdr[i] = TWaveHdr{};
            parts.WaveHdr[i] = nullptr;
        }
        av_freep(&ctx->wave_in[number].source);
        av_freep(&ctx->wave_in[number].description);
    }
}
