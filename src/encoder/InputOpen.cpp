// Input open of a task (main thread): the format or registered device, the
// option values tried before anything opens, the streams and their decoders.

#include "encoder/CollectedErrors.h"
#include "encoder/EncoderTask.h"
#include "encoder/Registry.h"
#include "encoder/TaskState.h"

namespace encoder {
namespace {

using Input = EncoderTask::State::Input;

// Tries a value on a scratch instance of an option class, so that a bad value is
// reported with the option's name before anything is opened.
int TryOptionValue(const AVClass* cls, int size, const char* name, const char* value) {
    if (!cls || size <= 0) return 0;
    void* obj = av_mallocz(static_cast<size_t>(size));
    if (!obj) return AVERROR(ENOMEM);
    *static_cast<const AVClass**>(obj) = cls;
    av_opt_set_defaults(obj);
    int ret = av_opt_set(obj, name, value, 0);
    av_opt_free(obj);
    av_free(obj);
    return ret;
}

// "-f": a device registered with the encoder (whose traits the input takes on),
// else a format libavformat knows; without "-f" fmt stays null and libavformat
// tells the format from the input itself.
bool ChooseInputFormat(const std::string& format, Input& in, const AVInputFormat*& fmt, bool& registered,
                       std::string& err) {
    fmt = nullptr;
    registered = false;
    if (format.empty()) return true;
    TInputDeviceTraits traits;
    fmt = FindInputDevice(format.c_str(), &traits);
    in.audioStampedAtEnd = fmt && traits.AudioStampedAtEnd;
    in.audioBeforeFirstFrame = fmt && traits.AudioBeforeFirstFrame;
    registered = fmt != nullptr;
    if (!fmt) fmt = av_find_input_format(format.c_str());
    if (!fmt) {
        err = "Unknown input format '" + format + "'";
        return false;
    }
    return true;
}

// A value the input's own option class or the generic format options would
// refuse is refused here, by name.
bool CheckInputOptionValue(const AVInputFormat* fmt, const std::string& name, const std::string& value, std::string& err) {
    const AVClass* generic = avformat_get_class();
    const AVClass* priv = fmt ? fmt->priv_class : nullptr;
    int ret = 0;
    if (HasOption(&priv, name.c_str())) {
        ret = TryOptionValue(priv, fmt->priv_data_size, name.c_str(), value.c_str());
    } else if (HasOption(&generic, name.c_str())) {
        AVFormatContext* scratch = avformat_alloc_context();
        ret = scratch ? av_opt_set(scratch, name.c_str(), value.c_str(), 0) : AVERROR(ENOMEM);
        avformat_free_context(scratch);
    }
    if (ret < 0) {
        err = "Invalid value '" + value + "' for input option '" + name + "': " + ErrText(ret);
        return false;
    }
    return true;
}

// The options for the open, every value tried first. The short forms (-s, -r,
// -ar, -ac, -sample_fmt) reach an input only where it has the option, as with the
// ffmpeg tool; a file input simply has none of them.
bool CollectOpenOptions(const InputOptionSet& set, const AVInputFormat* fmt, AVDictionary** dict, std::string& err) {
    const AVClass* generic = avformat_get_class();
    const AVClass* priv = fmt ? fmt->priv_class : nullptr;
    for (const auto& [name, value] : set.DeviceOptions) {
        if (!HasOption(&priv, name.c_str()) && !HasOption(&generic, name.c_str())) continue;
        if (!CheckInputOptionValue(fmt, name, value, err)) return false;
        av_dict_set(dict, name.c_str(), value.c_str(), 0);
    }
    for (const auto& [name, value] : set.ExtraOptions) {
        if (fmt && !HasOption(&priv, name.c_str()) && !HasOption(&generic, name.c_str())) {
            err = "Unrecognized input option '" + name + "' (value '" + value + "') for format '" + fmt->name + "'";
            return false;
        }
        if (!CheckInputOptionValue(fmt, name, value, err)) return false;
        av_dict_set(dict, name.c_str(), value.c_str(), 0);
    }
    return true;
}

// Opens the demuxer or device with its options; an option it left untaken is an
// error unless it was one of the short forms, which only reach an input that has them.
bool OpenDemuxer(const std::string& name, const InputOptionSet& set, const AVInputFormat* fmt, Input& in,
                 std::string& err) {
    AVDictionary* dictRaw = nullptr;
    std::unique_ptr<AVDictionary*, void (*)(AVDictionary**)> dictGuard(&dictRaw, av_dict_free);
    if (!CollectOpenOptions(set, fmt, &dictRaw, err)) return false;
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) {
        err = "Out of memory opening the input";
        return false;
    }
    CollectedErrors openErrors;
    const int ret = avformat_open_input(&ctx, name.c_str(), fmt, &dictRaw);
    if (ret < 0) {  // avformat_open_input frees ctx on failure
        err = "Could not open input \"" + name + "\"" + (fmt ? std::string(" as '") + fmt->name + "'" : "") + ": " +
              ErrText(ret) + openErrors.Suffix();
        return false;
    }
    in.format.reset(ctx);
    if (const AVDictionaryEntry* left = av_dict_get(dictRaw, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        bool mapped = false;
        for (const auto& p : set.DeviceOptions) mapped |= p.first == left->key;
        if (!mapped) {
            err = std::string("Unrecognized input option '") + left->key + "' for \"" + name + "\"";
            in.format.reset();
            return false;
        }
    }
    return true;
}

// A registered device describes its streams completely in read_header.
// A damaged file may not give up all it has here and still play: as with
// the ffmpeg tool, the streams it names are taken, and only a file
// without any is refused (a stream left unusable fails later, by name).
bool ReadStreamInfo(const std::string& name, Input& in, std::string& err) {
    AVFormatContext* ctx = in.format.get();
    const int ret = avformat_find_stream_info(ctx, nullptr);
    if (ret < 0 && ctx->nb_streams == 0) {
        err = "Could not read stream information of \"" + name + "\": " + ErrText(ret);
        in.format.reset();
        return false;
    }
    if (ret < 0)
        av_log(nullptr, AV_LOG_WARNING, "Could not read all stream information of \"%s\" (%s); going on with what it names\n",
               name.c_str(), ErrText(ret).c_str());
    return true;
}

// The first video stream that is not a cover picture, and every sound stream
// (which of them the output takes, its "-map" says; by default the first).
bool FindStreams(const std::string& name, Input& in, std::string& err) {
    const AVFormatContext* ctx = in.format.get();
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        const AVMediaType type = st->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && in.videoIndex < 0 && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
            in.videoIndex = static_cast<int>(i);
        if (type == AVMEDIA_TYPE_AUDIO) {
            Input::Sound sound;
            sound.index = static_cast<int>(i);
            if (const AVDictionaryEntry* title = av_dict_get(st->metadata, "title", nullptr, 0)) sound.title = title->value;
            in.sound.push_back(std::move(sound));
        }
    }
    if (in.videoIndex < 0 && in.sound.empty()) {
        err = "Input \"" + name + "\" has neither video nor audio";
        in.format.reset();
        return false;
    }
    return true;
}

bool OpenDecoder(const std::string& name, const AVStream* st, CodecPtr& dec, std::string& err) {
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) {
        err = std::string("No decoder for ") + avcodec_get_name(st->codecpar->codec_id) + " in \"" + name + "\"";
        return false;
    }
    dec.reset(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), st->codecpar) < 0) {
        err = "Could not set up the decoder for \"" + name + "\"";
        return false;
    }
    dec->pkt_timebase = st->time_base;
    const int ret = avcodec_open2(dec.get(), codec, nullptr);
    if (ret < 0) {
        err = std::string("Could not open decoder ") + codec->name + ": " + ErrText(ret);
        return false;
    }
    return true;
}

// The picture's size, format and rate; raw pictures that the scaler reads as
// they are skip the decoder, every other stream opens one.
bool OpenVideoDecoder(const std::string& name, Input& in, std::string& err) {
    const AVStream* st = in.format->streams[in.videoIndex];
    const AVCodecParameters* par = st->codecpar;
    in.width = par->width;
    in.height = par->height;
    in.pixFmt = static_cast<AVPixelFormat>(par->format);
    in.rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    in.rawBypass = par->codec_id == AV_CODEC_ID_RAWVIDEO && in.pixFmt != AV_PIX_FMT_NONE && in.pixFmt != AV_PIX_FMT_PAL8 &&
                   par->width > 0 && par->height > 0;
    if (in.rawBypass) return true;
    if (!OpenDecoder(name, st, in.videoDecoder, err)) return false;
    in.pixFmt = in.videoDecoder->pix_fmt;
    in.width = in.videoDecoder->width;
    in.height = in.videoDecoder->height;
    return true;
}

// The first sound stream must decode, as it always goes out by default; a
// further one that cannot only fails an output that maps it.
bool OpenSoundDecoders(const std::string& name, Input& in, std::string& err) {
    for (size_t n = 0; n < in.sound.size(); ++n) {
        Input::Sound& sound = in.sound[n];
        std::string why;
        if (OpenDecoder(name, in.format->streams[sound.index], sound.decoder, why)) continue;
        sound.decoder.reset();
        if (n == 0) {
            err = why;
            return false;
        }
        av_log(nullptr, AV_LOG_WARNING, "Sound stream 0:a:%zu of \"%s\" cannot be decoded (%s); it can only be left out\n", n,
               name.c_str(), why.c_str());
    }
    return true;
}

}  // namespace

bool EncoderTask::OpenInput(const std::string& AName, const TInputOptions& AOptions, std::string& AError) {
    if (!AOptions.Presets.empty()) {
        AError = "Input presets are not supported: give every input option in Options";
        return false;
    }
    InputOptionSet set;
    if (!ParseInputOptions(AOptions.Options, set, AError)) return false;
    Input& in = FState->in;
    in.name = AName;
    in.bitRate = set.BitRate;
    in.qscale = set.QScale;

    const AVInputFormat* fmt = nullptr;
    bool registered = false;
    if (!ChooseInputFormat(set.Format, in, fmt, registered, AError)) return false;
    if (!OpenDemuxer(AName, set, fmt, in, AError)) return false;
    in.live = registered || (in.format->iformat->flags & AVFMT_NOFILE);
    if (!registered && !ReadStreamInfo(AName, in, AError)) return false;
    if (!FindStreams(AName, in, AError)) return false;
    if ((in.videoIndex >= 0 && !OpenVideoDecoder(AName, in, AError)) || !OpenSoundDecoders(AName, in, AError)) {
        Release();
        return false;
    }
    return true;
}

}  // namespace encoder
