// Output set-up of a task (main thread): the muxer, the encoders and their
// options, the streams, the "-vf" chain and the file. Everything is built on
// locals and handed to the task only when every step succeeded, so a failure
// leaves the task as it was and a later SetOutput starts clean.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "encoder/EncoderTask.h"
#include "encoder/EncoderThreads.h"
#include "encoder/OutputStreams.h"
#include "encoder/OutputFile.h"
#include "encoder/TaskState.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace encoder {
namespace {

// x264's default "medium" cannot keep up with 1080p30 on two cores next to the
// capture; "superfast" costs about 0.45 of a core there (veryfast 0.7, ultrafast 0.25)
// and still compresses screen content well.
constexpr const char* kDefaultX264Preset = "superfast";

bool IsVariableRateMuxer(const AVOutputFormat* f) {
    // These containers store a timestamp per frame; the rest get a constant rate.
    static const char* const names[] = {"mp4", "mov", "ipod", "matroska", "webm", "3gp", "ismv", "psp", "f4v"};
    for (const char* n : names)
        if (std::strcmp(f->name, n) == 0) return true;
    return false;
}

bool SetCodecOption(AVCodecContext* c, const std::string& name, const std::string& value, std::string& err) {
    int ret = av_opt_set(c, name.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN);
    if (ret < 0) {
        err = "Invalid value '" + value + "' for option '" + name + "' of encoder " + c->codec->name + ": " + ErrText(ret);
        return false;
    }
    return true;
}

const AVCodec* FindEncoder(const std::string& name, AVCodecID fallback, std::string& err) {
    if (!name.empty()) {
        const AVCodec* c = avcodec_find_encoder_by_name(name.c_str());
        if (!c) err = "Unknown encoder '" + name + "'";
        return c;
    }
    const AVCodec* c = avcodec_find_encoder(fallback);
    if (!c) err = std::string("No encoder for ") + avcodec_get_name(fallback);
    return c;
}

// Adds a stream that carries what the opened encoder makes.
AVStream* AddStream(AVFormatContext* oc, const AVCodecContext* enc) {
    AVStream* st = avformat_new_stream(oc, nullptr);
    if (!st || avcodec_parameters_from_context(st->codecpar, enc) < 0) return nullptr;
    st->time_base = enc->time_base;
    return st;
}

// Half a second a fragment: with the encoder's own delay, a kill loses at most
// about a second of picture.
constexpr int64_t kFragmentUs = 500000;
// Sound comes a block behind the picture; the picture is not held back for it.
constexpr int64_t kInterleaveUs = 250000;

// A recording into MP4 is written as fragments, each handed to the kernel as it
// is written, so a recorder that is killed leaves a file that plays up to the
// last second. The clean end turns it into an ordinary MP4 (Finalize.h). An
// output whose options already say how to lay out the MP4 is left as asked.
bool WriteFragmented(AVFormatContext* oc, const OutputOptionSet& set) {
    const char* name = oc->oformat->name;
    if (std::strcmp(name, "mp4") != 0 && std::strcmp(name, "mov") != 0) return false;
    for (const auto& option : set.ExtraOptions)
        if (option.first == "movflags" || option.first.rfind("frag_", 0) == 0) return false;
    if (av_opt_set(oc->priv_data, "movflags", "empty_moov+default_base_moof+negative_cts_offsets", 0) < 0 ||
        av_opt_set_int(oc->priv_data, "frag_duration", kFragmentUs, 0) < 0)
        return false;
    oc->max_interleave_delta = kInterleaveUs;
    return true;
}

// What the record may ask for and the encoder does not do is refused here, not
// ignored: a caller that asked for a hook or a join would otherwise get a file
// without it and no word why.
bool RefuseUnsupportedRequests(const TOutputOptions& options, std::string& err) {
    const std::pair<bool, const char*> hooks[] = {
        {options.VideoInputHook, "VideoInputHook"}, {options.AudioInputHook, "AudioInputHook"},
        {options.AudioOutputHook, "AudioOutputHook"}, {options.FrameInputHook, "FrameInputHook"},
        {options.FrameOutputHook, "FrameOutputHook"},
    };
    for (const auto& [asked, name] : hooks) {
        if (!asked) continue;
        err = std::string(name) + " is not supported: the encoder's only hook is the video output hook (VideoOutputHook)";
        return false;
    }
    if (options.VideoHookBitsPixel != 32) {
        err = "VideoHookBitsPixel " + std::to_string(options.VideoHookBitsPixel) +
              " is not supported: the video hook always draws on a 32-bit BGRA bitmap";
        return false;
    }
    if (options.Join) {
        err = "Join is not supported: every task writes a file of its own";
        return false;
    }
    if (!options.Presets.empty()) {
        err = "Output presets are not supported: give every output option in Options";
        return false;
    }
    return true;
}

// The output file, opened last: nothing after it can fail, so a file this call
// makes stays only when the output is set. It is opened as the regular file that
// was checked (OutputFile.h), through the file protocol alone.
bool OpenOutputFile(AVFormatContext* oc, const std::string& fileName, FileIdentity& written, std::string& err) {
    CheckedFile file;
    if (!file.Open(fileName, true, err)) return false;
    AVDictionary* options = nullptr;
    RestrictToFileProtocol(&options);
    const int ret = avio_open2(&oc->pb, file.Url().c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    if (ret < 0) {
        if (file.Created()) std::remove(fileName.c_str());
        err = "Could not create output file \"" + fileName + "\": " + ErrText(ret);
        return false;
    }
    written = file.Identity();
    return true;
}

using Input = EncoderTask::State::Input;
using Output = EncoderTask::State::Output;

// The muxer: the one "-f" names, else the one the file name suggests.
bool ChooseOutputFormat(const OutputOptionSet& set, const std::string& fileName, Output& o, std::string& err) {
    AVFormatContext* oc = nullptr;
    const int ret = avformat_alloc_output_context2(&oc, nullptr, set.Format.empty() ? nullptr : set.Format.c_str(),
                                                   fileName.c_str());
    if (ret < 0 || !oc) {
        err = set.Format.empty() ? "Could not choose an output format for \"" + fileName + "\": " + ErrText(ret)
                                 : "Unknown output format '" + set.Format + "'";
        return false;
    }
    o.format.reset(oc);
    // A muxer that opens files of its own (segments, a picture sequence, the
    // faststart pass) opens them through this context: files only there too.
    oc->protocol_whitelist = av_strdup(kFileProtocolOnly);
    if (!oc->protocol_whitelist) {
        err = "Out of memory";
        return false;
    }
    return true;
}

// "-r", else the input's own rate, else 25 a second.
AVRational OutputRate(const OutputOptionSet& set, const Input& in) {
    const AVRational rate = set.RateNum > 0                        ? AVRational{set.RateNum, set.RateDen}
                            : in.rate.num > 0 && in.rate.den > 0 ? in.rate
                                                                   : AVRational{25, 1};
    return av_d2q(av_q2d(rate), 65535);  // MPEG-4 part 2 allows no larger time base
}

// The one asked for, else yuv420p where the encoder takes it, else its first.
bool ChoosePixelFormat(const AVCodec* codec, const std::string& asked, AVPixelFormat& pix, std::string& err) {
    const AVPixelFormat wanted = asked.empty() ? AV_PIX_FMT_YUV420P : av_get_pix_fmt(asked.c_str());
    pix = wanted;
    if (!codec->pix_fmts) return true;
    bool taken = false;
    for (const AVPixelFormat* p = codec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) taken |= *p == wanted;
    if (!taken && !asked.empty()) {
        err = "Pixel format '" + asked + "' (option 'pix_fmt') is not supported by encoder " + codec->name;
        return false;
    }
    if (!taken) pix = codec->pix_fmts[0];
    return true;
}

// The output's own rate control first; the input's "-b" / "-qscale" (the
// nominal figures of the input side) only fill in when the output names none.
void SetVideoRateControl(const OutputOptionSet& set, const Input& in, AVCodecContext* enc) {
    const double qscale = set.QScale >= 0 ? set.QScale : in.qscale;
    const int64_t bitRate = set.VideoBitRate > 0 ? set.VideoBitRate : set.QScale >= 0 ? 0 : in.bitRate;
    if (bitRate > 0) {
        enc->bit_rate = bitRate;
    } else if (qscale >= 0) {
        enc->flags |= AV_CODEC_FLAG_QSCALE;
        enc->global_quality = static_cast<int>(FF_QP2LAMBDA * qscale);
    }
}

// x264 gets a faster preset than its own, and a live recording into a
// variable-rate file the lowest delay it can have.
void TuneX264(const Input& in, const Output& o, AVCodecContext* enc) {
    av_opt_set(enc->priv_data, "preset", kDefaultX264Preset, 0);
    if (o.constantRate || !in.live) return;
    // A recording into a variable-rate file leaves out the repeats of a
    // still screen (VideoPath.h), so a picture must leave the encoder a
    // frame after it went in, not when the screen next changes. Without
    // B-frames and their lookahead, x264 holds back one frame for each
    // frame thread beyond the first and one more to learn a frame's
    // duration. At the same bit rate this cost 0.02 to 0.06 dB of PSNR
    // on busy screen content and saved a fifth of the encoder's time.
    // The output's own "-bf" or "-x264-params" still win.
    enc->max_b_frames = 0;
    // Threads take a frame each, as x264 prefers. Slices, a frame split
    // between the threads, hold back one frame less (on two threads a
    // new picture on a still screen is pushed out by one encode, not
    // two), but cost more: busy 1080p recordings took 2.8 % more CPU
    // time with them (5.15 against 5.01 CPU s, mean of twelve rounds,
    // the order swapped each round), and x264 alone on the same frames
    // 3.6 %. The lookahead's analysis stays on the calling thread.
    av_opt_set(enc->priv_data, "x264-params", "sync-lookahead=0:lookahead-threads=1", 0);
    // As many as the picture needs, up to a thread a core; the
    // output's own "-threads" still wins.
    enc->thread_count = RecordingEncoderThreads(o.encWidth, o.encHeight, o.rate, std::thread::hardware_concurrency());
}

bool ConfigureVideoEncoder(const Input& in, const OutputOptionSet& set, Output& o, std::string& err) {
    const AVOutputFormat* ofmt = o.format->oformat;
    if (ofmt->video_codec == AV_CODEC_ID_NONE && set.VideoCodec.empty()) {
        err = std::string("Output format ") + ofmt->name + " takes no video";
        return false;
    }
    const AVCodec* codec = FindEncoder(set.VideoCodec, ofmt->video_codec, err);
    if (!codec) return false;
    o.videoEncoder.reset(avcodec_alloc_context3(codec));
    AVCodecContext* enc = o.videoEncoder.get();
    o.width = set.Width > 0 ? set.Width : in.width;
    o.height = set.Height > 0 ? set.Height : in.height;
    // Refused before the even-size rounding below, which must not overflow, and
    // before the encoder is asked: its own failure names neither size nor cause.
    if (av_image_check_size(static_cast<unsigned>(o.width), static_cast<unsigned>(o.height), 0, nullptr) < 0) {
        err = "Frame size " + std::to_string(o.width) + "x" + std::to_string(o.height) +
              " is larger than video encoder " + codec->name + " can take";
        return false;
    }
    AVPixelFormat pix = AV_PIX_FMT_NONE;
    if (!ChoosePixelFormat(codec, set.PixelFormat, pix, err)) return false;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pix);
    // Odd sizes are padded by one pixel that repeats the last column / row: nothing
    // of the picture is lost, and 4:2:0 encoders get the even size they require.
    o.encWidth = desc && desc->log2_chroma_w ? (o.width + 1) & ~1 : o.width;
    o.encHeight = desc && desc->log2_chroma_h ? (o.height + 1) & ~1 : o.height;
    enc->width = o.encWidth;
    enc->height = o.encHeight;
    enc->pix_fmt = pix;
    enc->sample_aspect_ratio = AVRational{1, 1};
    enc->framerate = o.rate;
    o.constantRate = !IsVariableRateMuxer(ofmt);
    // A recording's frames are taken on the rate's grid, and a file whose
    // timestamps keep to it states that rate to its players; a file read in
    // keeps its own timing.
    o.onGrid = o.constantRate || in.live;
    enc->time_base = o.onGrid ? av_inv_q(o.rate) : AVRational{1, 90000};
    SetVideoRateControl(set, in, enc);
    if (std::strcmp(codec->name, "libx264") == 0) TuneX264(in, o, enc);
    if (ofmt->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return true;
}

// One sound encoder; every sound stream of the file gets one alike, shaped by
// the first sound stream the output takes (`source`) unless "-ar"/"-ac" say.
bool ConfigureAudioEncoder(const AVCodecContext* source, const OutputOptionSet& set, Output& o, CodecPtr& encoder,
                           std::string& err) {
    const AVOutputFormat* ofmt = o.format->oformat;
    AVCodecID fallback = ofmt->audio_codec;
    if (set.AudioCodec.empty() && !avcodec_find_encoder(fallback)) fallback = AV_CODEC_ID_AAC;
    const AVCodec* codec = FindEncoder(set.AudioCodec, fallback, err);
    if (!codec) return false;
    encoder.reset(avcodec_alloc_context3(codec));
    AVCodecContext* enc = encoder.get();
    const int rate = set.SampleRate > 0 ? set.SampleRate : source->sample_rate;
    if (codec->supported_samplerates) {
        bool ok = false;
        for (const int* r = codec->supported_samplerates; *r; ++r) ok |= *r == rate;
        if (!ok) {
            err = "Sample rate " + std::to_string(rate) + " (option 'ar') is not supported by encoder " + codec->name;
            return false;
        }
    }
    const int channels = set.Channels > 0 ? set.Channels : std::max(1, source->ch_layout.nb_channels);
    enc->sample_rate = rate;
    av_channel_layout_default(&enc->ch_layout, channels);
    enc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    enc->time_base = AVRational{1, rate};
    enc->bit_rate = set.AudioBitRate > 0 ? set.AudioBitRate : 128000;
    if (ofmt->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    return true;
}

bool ConfigureAudioEncoders(const Input& in, const OutputOptionSet& set, Output& o, std::string& err) {
    if (o.sound.empty()) return true;
    const AVCodecContext* source = in.sound[o.soundUsed.front()].decoder.get();
    for (Output::Sound& sound : o.sound)
        if (!ConfigureAudioEncoder(source, set, o, sound.encoder, err)) return false;
    return true;
}

// "name:v" / "name:a" name one encoder; `only` is then 'v' or 'a', else 0.
bool SplitStreamSuffix(const std::string& fullName, std::string& name, char& only, std::string& err) {
    name = fullName;
    only = 0;
    const auto colon = name.find(':');
    if (colon == std::string::npos) return true;
    const std::string suffix = name.substr(colon + 1);
    if (suffix != "v" && suffix != "a") {
        err = "Unsupported stream specifier in option '" + fullName + "'";
        return false;
    }
    only = suffix[0];
    name.resize(colon);
    return true;
}

// An option of an encoder that this input leaves unused (audio options for a
// silent recording) is accepted when the encoder would know it; so is one of
// the muxers in general.
bool KnownWithoutATaker(const std::string& name, char only, const OutputOptionSet& set, const Output& o) {
    const AVClass* codecGeneric = avcodec_get_class();
    if (HasOption(&codecGeneric, name.c_str())) return true;
    const AVCodec* absent[] = {o.videoEncoder ? nullptr : avcodec_find_encoder_by_name(set.VideoCodec.c_str()),
                               o.sound.empty() ? avcodec_find_encoder_by_name(set.AudioCodec.c_str()) : nullptr};
    for (const AVCodec* c : absent)
        if (c && c->priv_class && HasOption(&c->priv_class, name.c_str())) return true;
    const AVClass* fmtGeneric = avformat_get_class();
    return !only && HasOption(&fmtGeneric, name.c_str());
}

// One "-name value" goes to every object of the output that has the option: the
// muxer (unless a ":v" or ":a" suffix names an encoder) and the encoders it names.
bool RouteExtraOption(const std::string& fullName, const std::string& value, const OutputOptionSet& set, Output& o,
                      std::string& err) {
    std::string name;
    char only = 0;
    if (!SplitStreamSuffix(fullName, name, only, err)) return false;
    bool known = false;
    auto setOn = [&](void* obj, int flags) -> bool {
        if (!obj || !av_opt_find(obj, name.c_str(), nullptr, 0, flags)) return true;
        known = true;
        const int r = av_opt_set(obj, name.c_str(), value.c_str(), flags);
        if (r < 0) {
            err = "Invalid value '" + value + "' for option '" + fullName + "': " + ErrText(r);
            return false;
        }
        return true;
    };
    AVFormatContext* oc = o.format.get();
    if (!only && (!setOn(oc, 0) || !setOn(oc->priv_data, 0))) return false;
    if (only != 'a' && !setOn(o.videoEncoder.get(), AV_OPT_SEARCH_CHILDREN)) return false;
    for (Output::Sound& sound : o.sound)
        if (only != 'v' && !setOn(sound.encoder.get(), AV_OPT_SEARCH_CHILDREN)) return false;
    if (!known && !KnownWithoutATaker(name, only, set, o)) {
        err = "Unrecognized option '" + fullName + "' (value '" + value + "'): no format or encoder takes it";
        return false;
    }
    return true;
}

// Options for both encoders, then every other option wherever it is known.
bool RouteOutputOptions(const OutputOptionSet& set, Output& o, std::string& err) {
    std::vector<AVCodecContext*> encoders{o.videoEncoder.get()};
    for (Output::Sound& sound : o.sound) encoders.push_back(sound.encoder.get());
    for (AVCodecContext* enc : encoders) {
        if (!enc) continue;
        if (!set.Threads.empty() && !SetCodecOption(enc, "threads", set.Threads, err)) return false;
        if (!set.Strict.empty() && !SetCodecOption(enc, "strict", set.Strict, err)) return false;
    }
    for (const auto& [fullName, value] : set.ExtraOptions)
        if (!RouteExtraOption(fullName, value, set, o, err)) return false;
    return true;
}

// Each configured encoder is opened and given its stream in the muxer.
bool OpenEncoders(Output& o, std::string& err) {
    AVFormatContext* oc = o.format.get();
    if (AVCodecContext* enc = o.videoEncoder.get()) {
        const AVCodec* codec = enc->codec;  // a failed open forgets it
        const int ret = avcodec_open2(enc, codec, nullptr);
        if (ret < 0) {
            err = std::string("Could not open video encoder ") + codec->name + " for " + std::to_string(o.encWidth) +
                  "x" + std::to_string(o.encHeight) + ": " + ErrText(ret);
            return false;
        }
        o.videoStream = AddStream(oc, enc);
        if (!o.videoStream) {
            err = "Could not add the video stream";
            return false;
        }
        o.videoStream->avg_frame_rate = o.rate;
        o.videoStream->sample_aspect_ratio = enc->sample_aspect_ratio;
    }
    for (Output::Sound& sound : o.sound) {
        AVCodecContext* enc = sound.encoder.get();
        const AVCodec* codec = enc->codec;
        const int ret = avcodec_open2(enc, codec, nullptr);
        if (ret < 0) {
            err = std::string("Could not open audio encoder ") + codec->name + ": " + ErrText(ret);
            return false;
        }
        sound.stream = AddStream(oc, enc);
        if (!sound.stream) {
            err = "Could not add the audio stream";
            return false;
        }
    }
    return true;
}

// Built now so that a bad filter text fails here, not in the middle of a run.
bool BuildVideoFilters(const Input& in, const OutputOptionSet& set, Output& o, std::string& err) {
    if (set.VideoFilter.empty() || in.videoIndex < 0) return true;
    std::string ferr;
    if (!o.filters.Build(set.VideoFilter, in.width, in.height, in.pixFmt, in.format->streams[in.videoIndex]->time_base, ferr)) {
        err = "Invalid video filter '" + set.VideoFilter + "' (option 'vf'): " + ferr;
        return false;
    }
    return true;
}

// A recording is written so that a recorder killed half-way leaves a file that plays.
void SetLiveWriting(const Input& in, const OutputOptionSet& set, Output& o) {
    o.fragmented = in.live && WriteFragmented(o.format.get(), set);
    // Whatever the container, a recording hands each packet to the kernel as it is
    // written: what a killed recorder wrote is on disk, not in our buffers.
    if (in.live) o.format->flags |= AVFMT_FLAG_FLUSH_PACKETS;
}

}  // namespace

bool EncoderTask::SetOutput(const std::string& AFileName, const TOutputOptions& AOptions, std::string& AError) {
    const State::Input& in = FState->in;
    if (!in.format) {
        AError = "The task has no open input";
        return false;
    }
    if (FState->out.set) {
        AError = "The task already has an output";
        return false;
    }
    if (!RefuseUnsupportedRequests(AOptions, AError)) return false;
    // From here on the name is a local path (OutputFile.h): "file:" is gone, and
    // a name for any other protocol ends here, before anything is opened.
    std::string fileName;
    if (!LocalOutputPath(AFileName, fileName, AError)) return false;
    State::Output o;
    const OutputOptionSet& set = o.optionSet;
    if (!ParseOutputOptions(AOptions.Options, o.optionSet, AError)) return false;
    if (!ChooseOutputFormat(set, fileName, o, AError)) return false;
    o.rate = OutputRate(set, in);
    bool takesVideo = false;
    if (!SelectStreams(in, set, o, takesVideo, AError)) return false;
    if (takesVideo && !ConfigureVideoEncoder(in, set, o, AError)) return false;
    if (!ConfigureAudioEncoders(in, set, o, AError)) return false;
    if (!RouteOutputOptions(set, o, AError)) return false;
    if (!OpenEncoders(o, AError)) return false;
    if (!BuildVideoFilters(in, set, o, AError)) return false;
    if (!OpenSoundGraph(set, o, AError)) return false;
    NameSoundStreams(in, o);
    SetLiveWriting(in, set, o);

    FileIdentity written;
    if (!(o.format->oformat->flags & AVFMT_NOFILE) && !OpenOutputFile(o.format.get(), fileName, written, AError))
        return false;
    o.options = AOptions;
    o.fileName = fileName;
    o.gain = set.Volume / 256.0;
    o.set = true;
    o.ran = false;
    FState->out = std::move(o);
    FWritten = written;
    return true;
}

}  // namespace encoder
