// Input open of a task (main thread): the format or registered device, the
// option values tried before anything opens, the streams and their decoders.

#include "encoder/EncoderTask.h"
#include "encoder/InputErrors.h"
#include "encoder/Registry.h"
#include "encoder/TaskState.h"

namespace encoder {
namespace {

// An input that fails to open says why only in its log lines (a device names the
// option it refused or the sound server it could not reach). While an input opens,
// the error lines logged on this thread are collected, so LastErrMsg can carry them.
class TOpenErrorCollector {
public:
    TOpenErrorCollector() { CollectErrorsOnThisThread(&text_); }
    ~TOpenErrorCollector() { CollectErrorsOnThisThread(nullptr); }
    TOpenErrorCollector(const TOpenErrorCollector&) = delete;
    TOpenErrorCollector& operator=(const TOpenErrorCollector&) = delete;
    // ": <collected lines>" or nothing.
    std::string Suffix() const { return text_.empty() ? std::string() : ": " + text_; }

private:
    std::string text_;
};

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

}  // namespace

bool EncoderTask::OpenInput(const std::string& AName, const TInputOptions& AOptions, std::string& AError) {
    if (!AOptions.Presets.empty()) {
        AError = "Input presets are not supported: give every input option in Options";
        return false;
    }
    InputOptionSet set;
    if (!ParseInputOptions(AOptions.Options, set, AError)) return false;
    state->in.name = AName;
    state->in.bitRate = set.BitRate;
    state->in.qscale = set.QScale;

    const AVInputFormat* fmt = nullptr;
    bool registered = false;
    if (!set.Format.empty()) {
        TInputDeviceTraits traits;
        fmt = FindInputDevice(set.Format.c_str(), &traits);
        state->in.audioStampedAtEnd = fmt && traits.AudioStampedAtEnd;
        state->in.audioBeforeFirstFrame = fmt && traits.AudioBeforeFirstFrame;
        registered = fmt != nullptr;
        if (!fmt) fmt = av_find_input_format(set.Format.c_str());
        if (!fmt) {
            AError = "Unknown input format '" + set.Format + "'";
            return false;
        }
    }
    const AVClass* generic = avformat_get_class();
    const AVClass* priv = fmt ? fmt->priv_class : nullptr;
    AVDictionary* dictRaw = nullptr;
    std::unique_ptr<AVDictionary*, void (*)(AVDictionary**)> dictGuard(&dictRaw, av_dict_free);

    // The short forms (-s, -r, -ar, -ac, -sample_fmt) reach an input only where it
    // has the option, as with the ffmpeg tool; a file input simply has none of them.
    auto checkValue = [&](const std::string& name, const std::string& value) -> bool {
        int ret = 0;
        if (HasOption(&priv, name.c_str())) {
            ret = TryOptionValue(priv, fmt->priv_data_size, name.c_str(), value.c_str());
        } else if (HasOption(&generic, name.c_str())) {
            AVFormatContext* scratch = avformat_alloc_context();
            ret = scratch ? av_opt_set(scratch, name.c_str(), value.c_str(), 0) : AVERROR(ENOMEM);
            avformat_free_context(scratch);
        }
        if (ret < 0) {
            AError = "Invalid value '" + value + "' for input option '" + name + "': " + ErrText(ret);
            return false;
        }
        return true;
    };
    for (const auto& [name, value] : set.DeviceOptions) {
        if (!HasOption(&priv, name.c_str()) && !HasOption(&generic, name.c_str())) continue;
        if (!checkValue(name, value)) return false;
        av_dict_set(&dictRaw, name.c_str(), value.c_str(), 0);
    }
    for (const auto& [name, value] : set.ExtraOptions) {
        if (fmt && !HasOption(&priv, name.c_str()) && !HasOption(&generic, name.c_str())) {
            AError = "Unrecognized input option '" + name + "' (value '" + value + "') for format '" + fmt->name + "'";
            return false;
        }
        if (!checkValue(name, value)) return false;
        av_dict_set(&dictRaw, name.c_str(), value.c_str(), 0);
    }

    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx) {
        AError = "Out of memory opening the input";
        return false;
    }
    TOpenErrorCollector openErrors;
    int ret = avformat_open_input(&ctx, AName.c_str(), fmt, &dictRaw);
    if (ret < 0) {  // avformat_open_input frees ctx on failure
        AError = "Could not open input \"" + AName + "\"" + (fmt ? std::string(" as '") + fmt->name + "'" : "") +
                 ": " + ErrText(ret) + openErrors.Suffix();
        return false;
    }
    state->in.format.reset(ctx);
    if (const AVDictionaryEntry* left = av_dict_get(dictRaw, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        bool mapped = false;
        for (const auto& p : set.DeviceOptions) mapped |= p.first == left->key;
        if (!mapped) {
            AError = std::string("Unrecognized input option '") + left->key + "' for \"" + AName + "\"";
            state->in.format.reset();
            return false;
        }
    }
    state->in.live = registered || (ctx->iformat->flags & AVFMT_NOFILE);
    if (!registered) {
        // A registered device describes its streams completely in read_header.
        // A damaged file may not give up all it has here and still play: as with
        // the ffmpeg tool, the streams it names are taken, and only a file
        // without any is refused (a stream left unusable fails below, by name).
        ret = avformat_find_stream_info(ctx, nullptr);
        if (ret < 0 && ctx->nb_streams == 0) {
            AError = "Could not read stream information of \"" + AName + "\": " + ErrText(ret);
            state->in.format.reset();
            return false;
        }
        if (ret < 0)
            av_log(nullptr, AV_LOG_WARNING, "Could not read all stream information of \"%s\" (%s); going on with what it names\n",
                   AName.c_str(), ErrText(ret).c_str());
    }

    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVCodecParameters* par = ctx->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && state->in.videoIndex < 0 && !(ctx->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            state->in.videoIndex = static_cast<int>(i);
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && state->in.audioIndex < 0) state->in.audioIndex = static_cast<int>(i);
    }
    if (state->in.videoIndex < 0 && state->in.audioIndex < 0) {
        AError = "Input \"" + AName + "\" has neither video nor audio";
        state->in.format.reset();
        return false;
    }

    auto openDecoder = [&](int index, CodecPtr& dec) -> bool {
        AVStream* st = ctx->streams[index];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec) {
            AError = std::string("No decoder for ") + avcodec_get_name(st->codecpar->codec_id) + " in \"" + AName + "\"";
            return false;
        }
        dec.reset(avcodec_alloc_context3(codec));
        if (!dec || avcodec_parameters_to_context(dec.get(), st->codecpar) < 0) {
            AError = "Could not set up the decoder for \"" + AName + "\"";
            return false;
        }
        dec->pkt_timebase = st->time_base;
        int r = avcodec_open2(dec.get(), codec, nullptr);
        if (r < 0) {
            AError = std::string("Could not open decoder ") + codec->name + ": " + ErrText(r);
            return false;
        }
        return true;
    };
    if (state->in.videoIndex >= 0) {
        AVStream* st = ctx->streams[state->in.videoIndex];
        AVCodecParameters* par = st->codecpar;
        state->in.width = par->width;
        state->in.height = par->height;
        state->in.pixFmt = static_cast<AVPixelFormat>(par->format);
        state->in.rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        state->in.rawBypass = par->codec_id == AV_CODEC_ID_RAWVIDEO && state->in.pixFmt != AV_PIX_FMT_NONE &&
                       state->in.pixFmt != AV_PIX_FMT_PAL8 && par->width > 0 && par->height > 0;
        if (!state->in.rawBypass && !openDecoder(state->in.videoIndex, state->in.videoDecoder)) {
            Release();
            return false;
        }
        if (!state->in.rawBypass) {
            state->in.pixFmt = state->in.videoDecoder->pix_fmt;
            state->in.width = state->in.videoDecoder->width;
            state->in.height = state->in.videoDecoder->height;
        }
    }
    if (state->in.audioIndex >= 0 && !openDecoder(state->in.audioIndex, state->in.audioDecoder)) {
        Release();
        return false;
    }
    return true;
}

}  // namespace encoder
