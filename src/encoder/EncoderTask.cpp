#include "encoder/EncoderTask.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "encoder/FrameConvert.h"
#include "encoder/OptionString.h"
#include "encoder/Registry.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avstring.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace encoder {
namespace {

constexpr AVRational kMicroseconds{1, 1000000};
// x264's default "medium" cannot keep up with 1080p30 on two cores next to the
// capture; "superfast" costs about 0.45 of a core there (veryfast 0.7, ultrafast 0.25)
// and still compresses screen content well.
constexpr const char* kDefaultX264Preset = "superfast";
// Sound that drifts from its timestamps by more than this is realigned (silence
// inserted or samples dropped); smaller jitter of capture buffers is left alone.
constexpr double kAudioDriftSeconds = 0.06;
// A gap in a constant-rate output is filled with repeated frames up to this length.
constexpr int kMaxRepeatSeconds = 10;

std::string ErrText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// An input that fails to open says why only in its log lines (a device names the
// option it refused or the sound server it could not reach). While an input opens,
// the error lines logged on this thread are collected, so LastErrMsg can carry them.
thread_local std::string* tOpenErrors = nullptr;

void CollectOpenErrors(void* avcl, int level, const char* fmt, va_list vl) {
    if (tOpenErrors && level <= AV_LOG_ERROR) {
        va_list copy;
        va_copy(copy, vl);
        char line[1024] = {};
        int printPrefix = 0;
        av_log_format_line2(nullptr, level, fmt, copy, line, sizeof line, &printPrefix);
        va_end(copy);
        std::string text(line);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        if (!text.empty()) {
            if (!tOpenErrors->empty()) *tOpenErrors += "; ";
            *tOpenErrors += text;
        }
    }
    av_log_default_callback(avcl, level, fmt, vl);
}

class TOpenErrorCollector {
public:
    TOpenErrorCollector() : previous_(tOpenErrors) {
        static std::once_flag installed;
        std::call_once(installed, [] { av_log_set_callback(CollectOpenErrors); });
        tOpenErrors = &text_;
    }
    ~TOpenErrorCollector() { tOpenErrors = previous_; }
    TOpenErrorCollector(const TOpenErrorCollector&) = delete;
    TOpenErrorCollector& operator=(const TOpenErrorCollector&) = delete;
    // ": <collected lines>" or nothing.
    std::string Suffix() const { return text_.empty() ? std::string() : ": " + text_; }

private:
    std::string text_;
    std::string* previous_;
};

struct FormatInputDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrDeleter {
    void operator()(SwrContext* c) const { swr_free(&c); }
};
struct FifoDeleter {
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};
struct GraphDeleter {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct SwsDeleter {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct DictDeleter {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;

// The output muxer context owns its file; the trailer is written by Run, not here.
struct FormatOutputDeleter {
    void operator()(AVFormatContext* c) const {
        if (c->pb && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};

bool HasOption(const AVClass* const* obj, const char* name) {
    return obj && av_opt_find(const_cast<const AVClass**>(obj), name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
}

// Screen pixels carry no meaningful alpha; scaling from the "no alpha" twin of a
// format makes the scaler write alpha 255, as the hook's bitmap promises.
AVPixelFormat WithoutAlpha(AVPixelFormat f) {
    switch (f) {
        case AV_PIX_FMT_BGRA: return AV_PIX_FMT_BGR0;
        case AV_PIX_FMT_RGBA: return AV_PIX_FMT_RGB0;
        case AV_PIX_FMT_ARGB: return AV_PIX_FMT_0RGB;
        case AV_PIX_FMT_ABGR: return AV_PIX_FMT_0BGR;
        default: return f;
    }
}

bool IsVariableRateMuxer(const AVOutputFormat* f) {
    // These containers store a timestamp per frame; the rest get a constant rate.
    static const char* const names[] = {"mp4", "mov", "ipod", "matroska", "webm", "3gp", "ismv", "psp", "f4v"};
    for (const char* n : names)
        if (std::strcmp(f->name, n) == 0) return true;
    return false;
}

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

struct EncoderTask::State {
    // ---- input ----
    std::string inputName;
    std::unique_ptr<AVFormatContext, FormatInputDeleter> in;
    bool live = false;
    int vIn = -1, aIn = -1;
    CodecPtr vDec, aDec;
    bool rawBypass = false;  // raw video packets are wrapped, not decoded
    AVPixelFormat inPixFmt = AV_PIX_FMT_NONE;
    int inWidth = 0, inHeight = 0;
    AVRational inRate{0, 1};
    int64_t inputBitRate = 0;
    double inputQScale = -1;

    // ---- output ----
    bool hasOutput = false;
    bool outputRan = false;
    std::string outputName;
    TOutputOptions outOptions;
    OutputOptionSet outSet;
    std::unique_ptr<AVFormatContext, FormatOutputDeleter> out;
    CodecPtr vEnc, aEnc;
    AVStream* vSt = nullptr;
    AVStream* aSt = nullptr;
    int outWidth = 0, outHeight = 0;  // the picture (what the hook sees)
    int encWidth = 0, encHeight = 0;  // the encoded size: even for 4:2:0
    AVRational outRate{25, 1};
    bool constantRate = false;
    double gain = 1.0;

    // ---- pipeline state (worker) ----
    std::unique_ptr<AVFilterGraph, GraphDeleter> graph;
    AVFilterContext* graphSrc = nullptr;
    AVFilterContext* graphSink = nullptr;
    std::unique_ptr<SwsContext, SwsDeleter> toBitmap;
    FrameConverter toEncoder;
    std::vector<uint8_t, AlignedAllocator<uint8_t>> bitmap;
    int bitmapStride = 0;
    FramePtr yuv[2];
    int yuvCurrent = 0;
    bool havePrevious = false;
    int64_t nextIndex = 0;     // constant rate: next frame slot
    int64_t lastVideoPts = AV_NOPTS_VALUE;  // variable rate, encoder time base
    bool hookStopped = false;
    int32_t hookFrameNumber = 0;

    std::unique_ptr<SwrContext, SwrDeleter> swr;
    std::unique_ptr<AVAudioFifo, FifoDeleter> fifo;
    std::vector<uint8_t*> convPlanes;
    int convCapacity = 0;
    bool audioStarted = false;
    int64_t audioNextPts = 0;  // samples, output rate

    // Input clock: base and the cut-out paused stretches, in microseconds.
    int64_t baseUs = AV_NOPTS_VALUE;
    int64_t cutUs = 0;
    int64_t keptEndUs = AV_NOPTS_VALUE;  // end of the last kept packet on the input clock
    bool pausing = false;
    bool resumeShiftPending = false;

    // Progress figures.
    int32_t framesOut = 0;
    int64_t durationUs = 0;
    int64_t bytesOut = 0;
    std::chrono::steady_clock::time_point runStart;

    ~State() {
        if (!convPlanes.empty()) av_freep(&convPlanes[0]);
    }
};

EncoderTask::EncoderTask(int AIndex) : FIndex(AIndex), s(std::make_unique<State>()) {}

EncoderTask::~EncoderTask() { Release(); }

bool EncoderTask::HasOutput() const { return s->hasOutput; }
bool EncoderTask::IsLive() const { return s->live; }
bool EncoderTask::WantsVideoOutputHook() const { return s->outOptions.VideoOutputHook; }

void EncoderTask::Release() {
    if (!s) return;
    const bool removeFile = s->hasOutput && !s->outputRan && !s->outputName.empty();
    s->out.reset();
    if (removeFile) std::remove(s->outputName.c_str());
    s->hasOutput = false;
    s->vEnc.reset();
    s->aEnc.reset();
    s->vDec.reset();
    s->aDec.reset();
    s->in.reset();
}

// ---------------------------------------------------------------- input

namespace {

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
    InputOptionSet set;
    if (!ParseInputOptions(AOptions.Options, set, AError)) return false;
    s->inputName = AName;
    s->inputBitRate = set.BitRate;
    s->inputQScale = set.QScale;

    const AVInputFormat* fmt = nullptr;
    bool registered = false;
    if (!set.Format.empty()) {
        fmt = FindInputDevice(set.Format.c_str());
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
    s->in.reset(ctx);
    if (const AVDictionaryEntry* left = av_dict_get(dictRaw, "", nullptr, AV_DICT_IGNORE_SUFFIX)) {
        bool mapped = false;
        for (const auto& p : set.DeviceOptions) mapped |= p.first == left->key;
        if (!mapped) {
            AError = std::string("Unrecognized input option '") + left->key + "' for \"" + AName + "\"";
            s->in.reset();
            return false;
        }
    }
    s->live = registered || (ctx->iformat->flags & AVFMT_NOFILE);
    if (!registered) {
        // A registered device describes its streams completely in read_header.
        ret = avformat_find_stream_info(ctx, nullptr);
        if (ret < 0) {
            AError = "Could not read stream information of \"" + AName + "\": " + ErrText(ret);
            s->in.reset();
            return false;
        }
    }

    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        AVCodecParameters* par = ctx->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && s->vIn < 0 && !(ctx->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            s->vIn = static_cast<int>(i);
        if (par->codec_type == AVMEDIA_TYPE_AUDIO && s->aIn < 0) s->aIn = static_cast<int>(i);
    }
    if (s->vIn < 0 && s->aIn < 0) {
        AError = "Input \"" + AName + "\" has neither video nor audio";
        s->in.reset();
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
    if (s->vIn >= 0) {
        AVStream* st = ctx->streams[s->vIn];
        AVCodecParameters* par = st->codecpar;
        s->inWidth = par->width;
        s->inHeight = par->height;
        s->inPixFmt = static_cast<AVPixelFormat>(par->format);
        s->inRate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        s->rawBypass = par->codec_id == AV_CODEC_ID_RAWVIDEO && s->inPixFmt != AV_PIX_FMT_NONE &&
                       s->inPixFmt != AV_PIX_FMT_PAL8 && par->width > 0 && par->height > 0;
        if (!s->rawBypass && !openDecoder(s->vIn, s->vDec)) {
            Release();
            return false;
        }
        if (!s->rawBypass) {
            s->inPixFmt = s->vDec->pix_fmt;
            s->inWidth = s->vDec->width;
            s->inHeight = s->vDec->height;
        }
    }
    if (s->aIn >= 0 && !openDecoder(s->aIn, s->aDec)) {
        Release();
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- filters

namespace {

bool BuildVideoFilterGraph(const std::string& chain, int w, int h, AVPixelFormat fmt, AVRational tb,
                           std::unique_ptr<AVFilterGraph, GraphDeleter>& graph, AVFilterContext*& src,
                           AVFilterContext*& sink, std::string& err) {
    graph.reset(avfilter_graph_alloc());
    if (!graph) {
        err = "out of memory";
        return false;
    }
    char args[256];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=1/1", w, h,
                  static_cast<int>(fmt), tb.num, tb.den);
    int ret = avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "in", args, nullptr, graph.get());
    if (ret >= 0) ret = avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph.get());
    if (ret < 0) {
        err = ErrText(ret);
        return false;
    }
    // A plain chain "name[=args],name[=args]": names resolve in the component's own
    // filter registry first, which FFmpeg's graph parser would not consult.
    AVFilterContext* last = src;
    size_t pos = 0;
    int n = 0;
    while (pos <= chain.size()) {
        std::string item;
        size_t i = pos;
        for (; i < chain.size(); ++i) {
            if (chain[i] == '\\' && i + 1 < chain.size()) {
                item += chain[++i];
                continue;
            }
            if (chain[i] == ',') break;
            item += chain[i];
        }
        pos = i + 1;
        if (item.empty()) {
            err = "empty filter in the chain";
            return false;
        }
        std::string name = item, fargs;
        if (auto eq = item.find('='); eq != std::string::npos) {
            name = item.substr(0, eq);
            fargs = item.substr(eq + 1);
        }
        const AVFilter* f = FindVideoFilter(name.c_str());
        if (!f) f = avfilter_get_by_name(name.c_str());
        if (!f) {
            err = "no filter named '" + name + "'";
            return false;
        }
        AVFilterContext* ctx = avfilter_graph_alloc_filter(graph.get(), f, ("f" + std::to_string(n++)).c_str());
        if (!ctx) {
            err = "out of memory";
            return false;
        }
        ret = avfilter_init_str(ctx, fargs.empty() ? nullptr : fargs.c_str());
        if (ret >= 0) ret = avfilter_link(last, 0, ctx, 0);
        if (ret < 0) {
            err = "filter '" + name + "': " + ErrText(ret);
            return false;
        }
        last = ctx;
        if (i >= chain.size()) break;
    }
    ret = avfilter_link(last, 0, sink, 0);
    if (ret >= 0) ret = avfilter_graph_config(graph.get(), nullptr);
    if (ret < 0) {
        err = ErrText(ret);
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- output

namespace {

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

}  // namespace

bool EncoderTask::SetOutput(const std::string& AFileName, const TOutputOptions& AOptions, std::string& AError) {
    if (!s->in) {
        AError = "The task has no open input";
        return false;
    }
    if (s->hasOutput) {
        AError = "The task already has an output";
        return false;
    }
    OutputOptionSet set;
    if (!ParseOutputOptions(AOptions.Options, set, AError)) return false;

    AVFormatContext* ocRaw = nullptr;
    int ret = avformat_alloc_output_context2(&ocRaw, nullptr, set.Format.empty() ? nullptr : set.Format.c_str(),
                                             AFileName.c_str());
    if (ret < 0 || !ocRaw) {
        AError = set.Format.empty() ? "Could not choose an output format for \"" + AFileName + "\": " + ErrText(ret)
                                    : "Unknown output format '" + set.Format + "'";
        return false;
    }
    std::unique_ptr<AVFormatContext, FormatOutputDeleter> oc(ocRaw);
    const AVOutputFormat* ofmt = oc->oformat;

    CodecPtr vEnc, aEnc;
    const AVCodec* vCodec = nullptr;
    const AVCodec* aCodec = nullptr;
    AVRational outRate = set.RateNum > 0                          ? AVRational{set.RateNum, set.RateDen}
                         : s->inRate.num > 0 && s->inRate.den > 0 ? s->inRate
                                                                  : AVRational{25, 1};
    outRate = av_d2q(av_q2d(outRate), 65535);  // MPEG-4 part 2 allows no larger time base
    int outW = 0, outH = 0, encW = 0, encH = 0;

    if (s->vIn >= 0) {
        if (ofmt->video_codec == AV_CODEC_ID_NONE && set.VideoCodec.empty()) {
            AError = std::string("Output format ") + ofmt->name + " takes no video";
            return false;
        }
        vCodec = FindEncoder(set.VideoCodec, ofmt->video_codec, AError);
        if (!vCodec) return false;
        vEnc.reset(avcodec_alloc_context3(vCodec));
        outW = set.Width > 0 ? set.Width : s->inWidth;
        outH = set.Height > 0 ? set.Height : s->inHeight;
        AVPixelFormat pix = AV_PIX_FMT_YUV420P;
        if (vCodec->pix_fmts) {
            bool has420 = false;
            for (const AVPixelFormat* p = vCodec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) has420 |= *p == AV_PIX_FMT_YUV420P;
            if (!has420) pix = vCodec->pix_fmts[0];
        }
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pix);
        // Odd sizes are padded by one pixel that repeats the last column / row: nothing
        // of the picture is lost, and 4:2:0 encoders get the even size they require.
        encW = desc && desc->log2_chroma_w ? (outW + 1) & ~1 : outW;
        encH = desc && desc->log2_chroma_h ? (outH + 1) & ~1 : outH;
        vEnc->width = encW;
        vEnc->height = encH;
        vEnc->pix_fmt = pix;
        vEnc->sample_aspect_ratio = AVRational{1, 1};
        vEnc->framerate = outRate;
        const bool constant = !IsVariableRateMuxer(ofmt);
        vEnc->time_base = constant ? av_inv_q(outRate) : AVRational{1, 90000};
        // The output's own rate control first; the input's "-b" / "-qscale" (the
        // nominal figures of the input side) only fill in when the output names none.
        const double qscale = set.QScale >= 0 ? set.QScale : s->inputQScale;
        const int64_t bitRate = set.VideoBitRate > 0 ? set.VideoBitRate : set.QScale >= 0 ? 0 : s->inputBitRate;
        if (bitRate > 0) {
            vEnc->bit_rate = bitRate;
        } else if (qscale >= 0) {
            vEnc->flags |= AV_CODEC_FLAG_QSCALE;
            vEnc->global_quality = static_cast<int>(FF_QP2LAMBDA * qscale);
        }
        if (std::strcmp(vCodec->name, "libx264") == 0) av_opt_set(vEnc->priv_data, "preset", kDefaultX264Preset, 0);
        if (ofmt->flags & AVFMT_GLOBALHEADER) vEnc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        s->constantRate = constant;
    }
    if (s->aIn >= 0) {
        AVCodecID fallback = ofmt->audio_codec;
        if (set.AudioCodec.empty() && !avcodec_find_encoder(fallback)) fallback = AV_CODEC_ID_AAC;
        aCodec = FindEncoder(set.AudioCodec, fallback, AError);
        if (!aCodec) return false;
        aEnc.reset(avcodec_alloc_context3(aCodec));
        const int rate = set.SampleRate > 0 ? set.SampleRate : s->aDec->sample_rate;
        if (aCodec->supported_samplerates) {
            bool ok = false;
            for (const int* r = aCodec->supported_samplerates; *r; ++r) ok |= *r == rate;
            if (!ok) {
                AError = "Sample rate " + std::to_string(rate) + " (option 'ar') is not supported by encoder " + aCodec->name;
                return false;
            }
        }
        const int channels = set.Channels > 0 ? set.Channels : std::max(1, s->aDec->ch_layout.nb_channels);
        aEnc->sample_rate = rate;
        av_channel_layout_default(&aEnc->ch_layout, channels);
        aEnc->sample_fmt = aCodec->sample_fmts ? aCodec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
        aEnc->time_base = AVRational{1, rate};
        aEnc->bit_rate = set.AudioBitRate > 0 ? set.AudioBitRate : 128000;
        if (ofmt->flags & AVFMT_GLOBALHEADER) aEnc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }

    // Options for both encoders, then every other option wherever it is known.
    for (CodecPtr* enc : {&vEnc, &aEnc}) {
        if (!*enc) continue;
        if (!set.Threads.empty() && !SetCodecOption(enc->get(), "threads", set.Threads, AError)) return false;
        if (!set.Strict.empty() && !SetCodecOption(enc->get(), "strict", set.Strict, AError)) return false;
    }
    const AVClass* fmtGeneric = avformat_get_class();
    const AVClass* codecGeneric = avcodec_get_class();
    for (const auto& [fullName, value] : set.ExtraOptions) {
        std::string name = fullName;
        char only = 0;
        if (auto colon = name.find(':'); colon != std::string::npos) {
            std::string specifier = name.substr(colon + 1);
            if (specifier != "v" && specifier != "a") {
                AError = "Unsupported stream specifier in option '" + fullName + "'";
                return false;
            }
            only = specifier[0];
            name.resize(colon);
        }
        bool known = false;
        auto setOn = [&](void* obj, int flags) -> bool {
            if (!obj || !av_opt_find(obj, name.c_str(), nullptr, 0, flags)) return true;
            known = true;
            int r = av_opt_set(obj, name.c_str(), value.c_str(), flags);
            if (r < 0) {
                AError = "Invalid value '" + value + "' for option '" + fullName + "': " + ErrText(r);
                return false;
            }
            return true;
        };
        if (!only) {
            if (!setOn(oc.get(), 0) || !setOn(oc->priv_data, 0)) return false;
        }
        if (only != 'a' && !setOn(vEnc.get(), AV_OPT_SEARCH_CHILDREN)) return false;
        if (only != 'v' && !setOn(aEnc.get(), AV_OPT_SEARCH_CHILDREN)) return false;
        // An option of an encoder that this input leaves unused (audio options for a
        // silent recording) is accepted when the encoder would know it.
        if (!known && HasOption(&codecGeneric, name.c_str())) known = true;
        const AVCodec* absent[] = {vEnc ? nullptr : avcodec_find_encoder_by_name(set.VideoCodec.c_str()),
                                   aEnc ? nullptr : avcodec_find_encoder_by_name(set.AudioCodec.c_str())};
        for (const AVCodec* c : absent)
            if (!known && c && c->priv_class && HasOption(&c->priv_class, name.c_str())) known = true;
        if (!known && !only && HasOption(&fmtGeneric, name.c_str())) known = true;
        if (!known) {
            AError = "Unrecognized option '" + fullName + "' (value '" + value + "'): no format or encoder takes it";
            return false;
        }
    }

    if (vEnc) {
        ret = avcodec_open2(vEnc.get(), vCodec, nullptr);
        if (ret < 0) {
            AError = std::string("Could not open video encoder ") + vCodec->name + " for " + std::to_string(encW) + "x" +
                     std::to_string(encH) + ": " + ErrText(ret);
            return false;
        }
        s->vSt = avformat_new_stream(oc.get(), nullptr);
        if (!s->vSt || avcodec_parameters_from_context(s->vSt->codecpar, vEnc.get()) < 0) {
            AError = "Could not add the video stream";
            return false;
        }
        s->vSt->time_base = vEnc->time_base;
        s->vSt->avg_frame_rate = outRate;
        s->vSt->sample_aspect_ratio = vEnc->sample_aspect_ratio;
    }
    if (aEnc) {
        ret = avcodec_open2(aEnc.get(), aCodec, nullptr);
        if (ret < 0) {
            AError = std::string("Could not open audio encoder ") + aCodec->name + ": " + ErrText(ret);
            return false;
        }
        s->aSt = avformat_new_stream(oc.get(), nullptr);
        if (!s->aSt || avcodec_parameters_from_context(s->aSt->codecpar, aEnc.get()) < 0) {
            AError = "Could not add the audio stream";
            return false;
        }
        s->aSt->time_base = aEnc->time_base;
    }

    if (!set.VideoFilter.empty() && s->vIn >= 0) {
        // Built now so that a bad filter text fails here, not in the middle of a run.
        s->outSet = set;
        std::string ferr;
        if (!BuildVideoFilterGraph(set.VideoFilter, s->inWidth, s->inHeight, s->inPixFmt, s->in->streams[s->vIn]->time_base,
                                   s->graph, s->graphSrc, s->graphSink, ferr)) {
            AError = "Invalid video filter '" + set.VideoFilter + "' (option 'vf'): " + ferr;
            return false;
        }
    }

    if (!(ofmt->flags & AVFMT_NOFILE)) {
        ret = avio_open(&oc->pb, AFileName.c_str(), AVIO_FLAG_WRITE);
        if (ret < 0) {
            AError = "Could not create output file \"" + AFileName + "\": " + ErrText(ret);
            s->graph.reset();
            return false;
        }
    }
    s->out = std::move(oc);
    s->vEnc = std::move(vEnc);
    s->aEnc = std::move(aEnc);
    s->outSet = set;
    s->outOptions = AOptions;
    s->outputName = AFileName;
    s->outWidth = outW;
    s->outHeight = outH;
    s->encWidth = encW;
    s->encHeight = encH;
    s->outRate = outRate;
    s->gain = set.Volume / 256.0;
    s->hasOutput = true;
    s->outputRan = false;
    return true;
}

// ---------------------------------------------------------------- run

namespace {

class Pipeline {
public:
    Pipeline(EncoderTask::State& s, const TaskRunHooks& hooks, int taskIndex) : s(s), hooks(hooks), taskIndex(taskIndex) {}

    bool Prepare(std::string& err);
    TaskResult Loop();
    bool Finish(std::string& err);
    void ReportProgress();

private:
    bool HandlePacket(AVPacket* pkt, std::string& err);
    bool HandleVideoFrame(AVFrame* frame, std::string& err);
    bool ProduceVideo(const AVFrame* src, int64_t tUs, std::string& err);
    bool FillBitmap(const AVFrame* src, std::string& err);
    bool EncodeVideo(AVFrame* frame, std::string& err);
    bool HandleAudioFrame(AVFrame* frame, std::string& err);
    bool EncodeAudioFromFifo(bool flushAll, std::string& err);
    bool Drain(AVCodecContext* enc, AVStream* st, std::string& err);
    bool WritePackets(AVCodecContext* enc, AVStream* st, std::string& err);
    int64_t InputUs(const AVPacket* pkt) const;
    int64_t FrameUs(const AVFrame* f, AVRational tb) const;

    EncoderTask::State& s;
    const TaskRunHooks& hooks;
    int taskIndex;
    PacketPtr encPkt{av_packet_alloc()};
    FramePtr decFrame{av_frame_alloc()};
    FramePtr filtFrame{av_frame_alloc()};
    FramePtr rawFrame{av_frame_alloc()};
};

int64_t Pipeline::InputUs(const AVPacket* pkt) const {
    int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    return av_rescale_q(ts, s.in->streams[pkt->stream_index]->time_base, kMicroseconds);
}

int64_t Pipeline::FrameUs(const AVFrame* f, AVRational tb) const {
    int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    if (ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    return av_rescale_q(ts, tb, kMicroseconds) - s.baseUs - s.cutUs;
}

bool Pipeline::Prepare(std::string& err) {
    if (!encPkt || !decFrame || !filtFrame || !rawFrame) {
        err = "Out of memory";
        return false;
    }
    if (s.vEnc) {
        s.bitmapStride = FFALIGN(s.encWidth * 4, 64);
        s.bitmap.assign(static_cast<size_t>(s.bitmapStride) * s.encHeight, 0);
        for (auto& f : s.yuv) {
            f.reset(av_frame_alloc());
            f->format = s.vEnc->pix_fmt;
            f->width = s.encWidth;
            f->height = s.encHeight;
            if (av_frame_get_buffer(f.get(), 64) < 0) {
                err = "Out of memory for video frames";
                return false;
            }
        }
        if (!s.toEncoder.Init(s.encWidth, s.encHeight, s.vEnc->pix_fmt, err)) return false;
    }
    if (s.aEnc) {
        AVChannelLayout inLayout{};
        if (s.aDec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || s.aDec->ch_layout.nb_channels == 0)
            av_channel_layout_default(&inLayout, std::max(1, s.aDec->ch_layout.nb_channels));
        else
            av_channel_layout_copy(&inLayout, &s.aDec->ch_layout);
        SwrContext* swr = nullptr;
        int ret = swr_alloc_set_opts2(&swr, &s.aEnc->ch_layout, s.aEnc->sample_fmt, s.aEnc->sample_rate, &inLayout,
                                      s.aDec->sample_fmt, s.aDec->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&inLayout);
        if (ret >= 0) ret = swr_init(swr);
        s.swr.reset(swr);
        if (ret < 0) {
            err = "Could not set up audio resampling: " + ErrText(ret);
            return false;
        }
        s.fifo.reset(av_audio_fifo_alloc(s.aEnc->sample_fmt, s.aEnc->ch_layout.nb_channels, 4096));
        if (!s.fifo) {
            err = "Out of memory for audio";
            return false;
        }
    }
    int ret = avformat_write_header(s.out.get(), nullptr);
    if (ret < 0) {
        err = "Could not write the header of \"" + s.outputName + "\": " + ErrText(ret);
        return false;
    }
    s.outputRan = true;
    // Timestamps are counted from the input's own start when it is known (files);
    // a live input starts with its first packet.
    if (!s.live && s.in->start_time != AV_NOPTS_VALUE) s.baseUs = av_rescale_q(s.in->start_time, AV_TIME_BASE_Q, kMicroseconds);
    return true;
}

TaskResult Pipeline::Loop() {
    TaskResult result;
    PacketPtr pkt(av_packet_alloc());
    if (!pkt) return {TaskEnd::Failed, "Out of memory"};
    for (;;) {
        if (hooks.StopRequested()) return {TaskEnd::Stopped, {}};
        if (!s.live) hooks.WaitWhilePaused();
        if (hooks.StopRequested()) return {TaskEnd::Stopped, {}};
        int ret = av_read_frame(s.in.get(), pkt.get());
        if (ret == AVERROR(EAGAIN)) {
            // A live input asks to be read again; a short sleep keeps a non-blocking one from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ReportProgress();
            continue;
        }
        if (ret == AVERROR_EOF) return {TaskEnd::EndOfInput, {}};
        if (ret < 0) return {TaskEnd::Failed, "Error reading input \"" + s.inputName + "\": " + ErrText(ret)};
        const bool wanted = pkt->stream_index == s.vIn || pkt->stream_index == s.aIn;
        if (wanted) {
            std::string err;
            if (!HandlePacket(pkt.get(), err)) {
                av_packet_unref(pkt.get());
                return {TaskEnd::Failed, err};
            }
        }
        av_packet_unref(pkt.get());
        ReportProgress();
    }
}

void Pipeline::ReportProgress() {
    if (!hooks.Progress) return;
    TProgressInfo info;
    info.TaskIndex = taskIndex;
    info.FrameNumber = s.framesOut;
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - s.runStart).count();
    info.FPS = secs > 0 ? static_cast<int32_t>(s.framesOut / secs) : 0;
    s.bytesOut = s.out->pb ? avio_tell(s.out->pb) : 0;
    info.CurrentSize = s.bytesOut;
    info.CurrentDuration = s.durationUs;
    info.TotalDuration = s.live || s.in->duration == AV_NOPTS_VALUE ? 0 : av_rescale_q(s.in->duration, AV_TIME_BASE_Q, kMicroseconds);
    info.BitRate = s.durationUs > 0 ? static_cast<float>(s.bytesOut * 8.0 / (s.durationUs / 1e6) / 1000.0) : 0.f;
    hooks.Progress(info);
}

bool Pipeline::HandlePacket(AVPacket* pkt, std::string& err) {
    const int64_t t = InputUs(pkt);
    const bool isVideo = pkt->stream_index == s.vIn;
    if (s.live) {
        // Paused: the input is drained and thrown away, and the stretch is cut from the
        // output by shifting everything after it back.
        if (hooks.Paused()) {
            s.pausing = true;
            return true;
        }
        if (s.pausing) {
            s.pausing = false;
            if (t != AV_NOPTS_VALUE && s.keptEndUs != AV_NOPTS_VALUE && t > s.keptEndUs) s.cutUs += t - s.keptEndUs;
        }
        if (t != AV_NOPTS_VALUE) {
            int64_t dur = 0;
            if (isVideo && s.inRate.num > 0) dur = av_rescale_q(1, av_inv_q(s.inRate), kMicroseconds);
            else if (pkt->duration > 0) dur = av_rescale_q(pkt->duration, s.in->streams[pkt->stream_index]->time_base, kMicroseconds);
            s.keptEndUs = std::max(s.keptEndUs == AV_NOPTS_VALUE ? INT64_MIN : s.keptEndUs, t + dur);
        }
    }
    if (s.baseUs == AV_NOPTS_VALUE && t != AV_NOPTS_VALUE) s.baseUs = t;
    if (s.baseUs == AV_NOPTS_VALUE) s.baseUs = 0;

    if (isVideo) {
        if (!s.vEnc) return true;
        if (s.rawBypass) {
            const int need = av_image_get_buffer_size(s.inPixFmt, s.inWidth, s.inHeight, 1);
            if (pkt->size < need) {
                err = "Short raw video packet (" + std::to_string(pkt->size) + " of " + std::to_string(need) + " bytes)";
                return false;
            }
            // The packet's bytes are the picture: wrap them, no decoder and no copy.
            AVFrame* f = rawFrame.get();
            av_frame_unref(f);
            f->format = s.inPixFmt;
            f->width = s.inWidth;
            f->height = s.inHeight;
            av_image_fill_arrays(f->data, f->linesize, pkt->data, s.inPixFmt, s.inWidth, s.inHeight, 1);
            if (pkt->buf) f->buf[0] = av_buffer_ref(pkt->buf);
            f->pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
            f->best_effort_timestamp = f->pts;
            return HandleVideoFrame(f, err);
        }
        int ret = avcodec_send_packet(s.vDec.get(), pkt);
        if (ret < 0 && ret != AVERROR(EAGAIN)) {
            err = "Error decoding video: " + ErrText(ret);
            return false;
        }
        while ((ret = avcodec_receive_frame(s.vDec.get(), decFrame.get())) >= 0) {
            bool ok = HandleVideoFrame(decFrame.get(), err);
            av_frame_unref(decFrame.get());
            if (!ok) return false;
        }
        return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF ? true : (err = "Error decoding video: " + ErrText(ret), false);
    }
    if (!s.aEnc) return true;
    int ret = avcodec_send_packet(s.aDec.get(), pkt);
    if (ret < 0 && ret != AVERROR(EAGAIN)) {
        err = "Error decoding audio: " + ErrText(ret);
        return false;
    }
    while ((ret = avcodec_receive_frame(s.aDec.get(), decFrame.get())) >= 0) {
        bool ok = HandleAudioFrame(decFrame.get(), err);
        av_frame_unref(decFrame.get());
        if (!ok) return false;
    }
    return ret == AVERROR(EAGAIN) || ret == AVERROR_EOF ? true : (err = "Error decoding audio: " + ErrText(ret), false);
}

bool Pipeline::HandleVideoFrame(AVFrame* frame, std::string& err) {
    const AVRational inTb = s.in->streams[s.vIn]->time_base;
    if (!s.graph) return ProduceVideo(frame, FrameUs(frame, inTb), err);
    if (frame->pts == AV_NOPTS_VALUE) frame->pts = frame->best_effort_timestamp;
    int ret = av_buffersrc_add_frame_flags(s.graphSrc, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
    if (ret < 0) {
        err = "Video filter error: " + ErrText(ret);
        return false;
    }
    const AVRational sinkTb = av_buffersink_get_time_base(s.graphSink);
    while ((ret = av_buffersink_get_frame(s.graphSink, filtFrame.get())) >= 0) {
        filtFrame->best_effort_timestamp = filtFrame->pts;
        bool ok = ProduceVideo(filtFrame.get(), FrameUs(filtFrame.get(), sinkTb), err);
        av_frame_unref(filtFrame.get());
        if (!ok) return false;
    }
    return true;
}

bool Pipeline::FillBitmap(const AVFrame* src, std::string& err) {
    const AVPixelFormat fmt = static_cast<AVPixelFormat>(src->format);
    if ((fmt == AV_PIX_FMT_BGRA || fmt == AV_PIX_FMT_BGR0) && src->width == s.outWidth && src->height == s.outHeight) {
        CopyBgraOpaque(src->data[0], src->linesize[0], s.bitmap.data(), s.bitmapStride, s.outWidth, s.outHeight);
        return true;
    }
    s.toBitmap.reset(sws_getCachedContext(s.toBitmap.release(), src->width, src->height, WithoutAlpha(fmt), s.outWidth,
                                          s.outHeight, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!s.toBitmap) {
        err = std::string("Cannot scale ") + (av_get_pix_fmt_name(fmt) ? av_get_pix_fmt_name(fmt) : "?") + " " +
              std::to_string(src->width) + "x" + std::to_string(src->height) + " to the output size";
        return false;
    }
    uint8_t* dst[4] = {s.bitmap.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {s.bitmapStride, 0, 0, 0};
    sws_scale(s.toBitmap.get(), src->data, src->linesize, 0, src->height, dst, dstStride);
    return true;
}

bool Pipeline::ProduceVideo(const AVFrame* src, int64_t tUs, std::string& err) {
    if (tUs == AV_NOPTS_VALUE) tUs = s.durationUs;
    int64_t slot = 0;
    if (s.constantRate) {
        slot = av_rescale_q_rnd(std::max<int64_t>(tUs, 0), kMicroseconds, s.vEnc->time_base,
                                static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        if (s.havePrevious && slot < s.nextIndex) return true;  // more frames than the grid holds: drop
    }

    if (!FillBitmap(src, err)) return false;
    if (hooks.VideoOutputHook && !s.hookStopped) {
        TBitmap bmp{s.bitmap.data(), s.outWidth, s.outHeight, s.bitmapStride};
        THookInfo info;
        info.TaskIndex = taskIndex;
        info.Bitmap = &bmp;
        info.FrameNumber = s.hookFrameNumber++;
        info.PTS = std::max<int64_t>(tUs, 0);
        info.Update = true;
        info.StopHook = false;
        hooks.VideoOutputHook(info);
        if (info.StopHook) s.hookStopped = true;
        // The handler declined its drawing: the frame goes out as it came in.
        if (!info.Update && !FillBitmap(src, err)) return false;
    }
    PadEdges(s.bitmap.data(), s.bitmapStride, s.outWidth, s.outHeight, s.encWidth, s.encHeight);

    const int cur = s.yuvCurrent;
    AVFrame* out = s.yuv[cur].get();
    if (av_frame_make_writable(out) < 0) {
        err = "Out of memory for a video frame";
        return false;
    }
    s.toEncoder.Convert(s.bitmap.data(), s.bitmapStride, out);

    if (s.constantRate) {
        const int64_t maxRepeat = static_cast<int64_t>(av_q2d(s.outRate) * kMaxRepeatSeconds);
        if (s.havePrevious && slot - s.nextIndex > maxRepeat) s.nextIndex = slot - maxRepeat;
        // A gap in the input is filled with the previous picture (the first picture
        // fills the slots before it), so the file keeps its constant rate.
        AVFrame* fill = s.havePrevious ? s.yuv[1 - cur].get() : out;
        while (s.nextIndex < slot) {
            fill->pts = s.nextIndex++;
            if (!EncodeVideo(fill, err)) return false;
        }
        out->pts = slot;
        s.nextIndex = slot + 1;
    } else {
        int64_t pts = av_rescale_q(std::max<int64_t>(tUs, 0), kMicroseconds, s.vEnc->time_base);
        if (s.lastVideoPts != AV_NOPTS_VALUE && pts <= s.lastVideoPts) pts = s.lastVideoPts + 1;
        out->pts = pts;
        s.lastVideoPts = pts;
    }
    if (!EncodeVideo(out, err)) return false;
    s.havePrevious = true;
    s.yuvCurrent = 1 - cur;
    return true;
}

bool Pipeline::EncodeVideo(AVFrame* frame, std::string& err) {
    int ret = avcodec_send_frame(s.vEnc.get(), frame);
    if (ret < 0) {
        err = "Error encoding video: " + ErrText(ret);
        return false;
    }
    ++s.framesOut;
    const int64_t endUs = av_rescale_q(frame->pts + (s.constantRate ? 1 : 0), s.vEnc->time_base, kMicroseconds);
    s.durationUs = std::max(s.durationUs, endUs);
    return WritePackets(s.vEnc.get(), s.vSt, err);
}

bool Pipeline::WritePackets(AVCodecContext* enc, AVStream* st, std::string& err) {
    int ret;
    while ((ret = avcodec_receive_packet(enc, encPkt.get())) >= 0) {
        av_packet_rescale_ts(encPkt.get(), enc->time_base, st->time_base);
        encPkt->stream_index = st->index;
        ret = av_interleaved_write_frame(s.out.get(), encPkt.get());
        if (ret < 0) {
            err = "Error writing \"" + s.outputName + "\": " + ErrText(ret);
            return false;
        }
    }
    if (ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
        err = std::string("Error encoding ") + enc->codec->name + ": " + ErrText(ret);
        return false;
    }
    return true;
}

bool Pipeline::HandleAudioFrame(AVFrame* frame, std::string& err) {
    const int64_t tUs = FrameUs(frame, s.in->streams[s.aIn]->time_base);
    const int outRate = s.aEnc->sample_rate;
    const int channels = s.aEnc->ch_layout.nb_channels;
    const int room = swr_get_out_samples(s.swr.get(), frame->nb_samples);
    if (room > s.convCapacity) {
        if (!s.convPlanes.empty()) av_freep(&s.convPlanes[0]);
        s.convPlanes.assign(static_cast<size_t>(channels), nullptr);
        if (av_samples_alloc(s.convPlanes.data(), nullptr, channels, room, s.aEnc->sample_fmt, 0) < 0) {
            s.convPlanes.clear();
            s.convCapacity = 0;
            err = "Out of memory for audio";
            return false;
        }
        s.convCapacity = room;
    }
    int got = swr_convert(s.swr.get(), s.convPlanes.data(), s.convCapacity, const_cast<const uint8_t**>(frame->extended_data),
                          frame->nb_samples);
    if (got < 0) {
        err = "Error converting audio: " + ErrText(got);
        return false;
    }
    ApplyGain(s.convPlanes.data(), got, channels, s.aEnc->sample_fmt, s.gain);

    int skip = 0;
    if (tUs != AV_NOPTS_VALUE) {
        const int64_t target = av_rescale(tUs, outRate, 1000000);
        if (!s.audioStarted) {
            if (target < 0) skip = static_cast<int>(std::min<int64_t>(-target, got));
            s.audioNextPts = std::max<int64_t>(target, 0);
        } else {
            const int64_t expected = s.audioNextPts + av_audio_fifo_size(s.fifo.get());
            const int64_t diff = target - expected;
            const int64_t limit = static_cast<int64_t>(kAudioDriftSeconds * outRate);
            if (diff > limit) {
                // Sound missing from the input (a pause cut, a late buffer): fill with silence.
                std::vector<uint8_t*> silence(static_cast<size_t>(channels), nullptr);
                if (av_samples_alloc(silence.data(), nullptr, channels, static_cast<int>(diff), s.aEnc->sample_fmt, 0) < 0) {
                    err = "Out of memory for audio";
                    return false;
                }
                av_samples_set_silence(silence.data(), 0, static_cast<int>(diff), channels, s.aEnc->sample_fmt);
                av_audio_fifo_write(s.fifo.get(), reinterpret_cast<void**>(silence.data()), static_cast<int>(diff));
                av_freep(&silence[0]);
            } else if (diff < -limit) {
                skip = static_cast<int>(std::min<int64_t>(-diff, got));  // overlaps what is already written
            }
        }
    }
    s.audioStarted = true;
    if (got > skip) {
        std::vector<void*> planes(s.convPlanes.size());
        const bool planar = av_sample_fmt_is_planar(s.aEnc->sample_fmt);
        const int bytes = av_get_bytes_per_sample(s.aEnc->sample_fmt) * (planar ? 1 : channels);
        for (size_t i = 0; i < planes.size(); ++i) planes[i] = s.convPlanes[i] ? s.convPlanes[i] + skip * bytes : nullptr;
        if (av_audio_fifo_write(s.fifo.get(), planes.data(), got - skip) < got - skip) {
            err = "Out of memory for audio";
            return false;
        }
    }
    return EncodeAudioFromFifo(false, err);
}

bool Pipeline::EncodeAudioFromFifo(bool flushAll, std::string& err) {
    const bool variable = s.aEnc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE;
    const int frameSize = s.aEnc->frame_size > 0 && !variable ? s.aEnc->frame_size : 1024;
    const bool smallLast = s.aEnc->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME || variable;
    while (av_audio_fifo_size(s.fifo.get()) >= frameSize || (flushAll && av_audio_fifo_size(s.fifo.get()) > 0)) {
        const int avail = std::min(av_audio_fifo_size(s.fifo.get()), frameSize);
        const int count = avail < frameSize && !smallLast ? frameSize : avail;
        FramePtr f(av_frame_alloc());
        if (!f) {
            err = "Out of memory for audio";
            return false;
        }
        f->nb_samples = count;
        f->format = s.aEnc->sample_fmt;
        f->sample_rate = s.aEnc->sample_rate;
        av_channel_layout_copy(&f->ch_layout, &s.aEnc->ch_layout);
        if (av_frame_get_buffer(f.get(), 0) < 0) {
            err = "Out of memory for audio";
            return false;
        }
        if (count > avail)
            av_samples_set_silence(f->extended_data, avail, count - avail, f->ch_layout.nb_channels, s.aEnc->sample_fmt);
        av_audio_fifo_read(s.fifo.get(), reinterpret_cast<void**>(f->extended_data), avail);
        f->pts = s.audioNextPts;
        s.audioNextPts += count;
        int ret = avcodec_send_frame(s.aEnc.get(), f.get());
        if (ret < 0) {
            err = "Error encoding audio: " + ErrText(ret);
            return false;
        }
        if (!s.vEnc) s.durationUs = av_rescale(s.audioNextPts, 1000000, s.aEnc->sample_rate);
        if (!WritePackets(s.aEnc.get(), s.aSt, err)) return false;
    }
    return true;
}

bool Pipeline::Drain(AVCodecContext* enc, AVStream* st, std::string& err) {
    int ret = avcodec_send_frame(enc, nullptr);
    if (ret < 0 && ret != AVERROR_EOF) {
        err = std::string("Error flushing ") + enc->codec->name + ": " + ErrText(ret);
        return false;
    }
    return WritePackets(enc, st, err);
}

bool Pipeline::Finish(std::string& err) {
    // Every step is tried even after a failure, so that the file gets its trailer.
    bool ok = true;
    std::string stepErr;
    if (s.vEnc && s.vDec) {
        if (avcodec_send_packet(s.vDec.get(), nullptr) >= 0) {
            while (avcodec_receive_frame(s.vDec.get(), decFrame.get()) >= 0) {
                bool good = HandleVideoFrame(decFrame.get(), stepErr);
                av_frame_unref(decFrame.get());
                if (!good) break;
            }
        }
    }
    if (s.aEnc) {
        if (!EncodeAudioFromFifo(true, stepErr)) ok = false;
        if (!Drain(s.aEnc.get(), s.aSt, stepErr)) ok = false;
    }
    if (s.vEnc && !Drain(s.vEnc.get(), s.vSt, stepErr)) ok = false;
    int ret = av_write_trailer(s.out.get());
    if (ret < 0) {
        ok = false;
        stepErr = "Could not finish \"" + s.outputName + "\": " + ErrText(ret);
    }
    if (s.out->pb) avio_flush(s.out->pb);
    if (!ok) err = stepErr;
    return ok;
}

}  // namespace

TaskResult EncoderTask::Run(const TaskRunHooks& AHooks) {
    if (!s->in || !s->hasOutput) return {TaskEnd::Failed, "The task has no input or no output"};
    s->runStart = std::chrono::steady_clock::now();
    Pipeline pipe(*s, AHooks, FIndex);
    TaskResult result;
    std::string err;
    if (!pipe.Prepare(err)) {
        result = {TaskEnd::Failed, err};
        if (s->outputRan) pipe.Finish(err);
    } else {
        try {
            result = pipe.Loop();
        } catch (const std::exception& e) {
            result = {TaskEnd::Failed, std::string("Unexpected error: ") + e.what()};
        } catch (...) {
            result = {TaskEnd::Failed, "Unexpected error in the encoding pipeline"};
        }
        std::string finishErr;
        if (!pipe.Finish(finishErr) && result.End != TaskEnd::Failed) result = {TaskEnd::Failed, finishErr};
    }
    // The device's close (its threads and queue) runs here, on the worker thread.
    s->in.reset();
    s->vDec.reset();
    s->aDec.reset();
    if (s->out && s->out->pb) s->bytesOut = avio_tell(s->out->pb);
    s->out.reset();  // closes the file
    s->hasOutput = false;
    s->outputRan = true;
    return result;
}

TProgressInfo EncoderTask::Progress() const {
    TProgressInfo info;
    info.TaskIndex = FIndex;
    info.FrameNumber = s->framesOut;
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - s->runStart).count();
    info.FPS = secs > 0 ? static_cast<int32_t>(s->framesOut / secs) : 0;
    info.CurrentSize = s->bytesOut;
    info.CurrentDuration = s->durationUs;
    info.BitRate = s->durationUs > 0 ? static_cast<float>(s->bytesOut * 8.0 / (s->durationUs / 1e6) / 1000.0) : 0.f;
    return info;
}

}  // namespace encoder
