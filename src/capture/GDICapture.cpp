#include "capture/GDICapture.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
#include <libavutil/parseutils.h>
#include <libavutil/time.h>
}

#include "base/Text.h"
#include "capture/FrameForm.h"
#include "capture/ScreenThread.h"
#include "encoder/LogClass.h"
#include "encoder/Registry.h"
#include "encoder/ValueCells.h"
#include "platform/Platform.h"

namespace {

#define OFFSET(x) offsetof(Tgdi_capture, x)
constexpr int DEC = AV_OPT_FLAG_DECODING_PARAM;

const AVOption gdicapture_options[] = {
    {"video_size", "A string describing frame size, such as 640x480 or hd720.", OFFSET(video_size),
     AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DEC, nullptr},
    {"framerate", "", OFFSET(framerate_str), AV_OPT_TYPE_STRING, {.str = "ntsc"}, 0, 0, DEC, nullptr},
    {"capture_offset", "%d,%d: offset on x and y against the final source window", OFFSET(capture_offset),
     AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DEC, nullptr},
    {"capture_flags", "", OFFSET(capture_flags), AV_OPT_TYPE_FLAGS, {.i64 = 7}, INT_MIN, INT_MAX, DEC,
     "capture_flags"},
    {"showframe", "show frame", 0, AV_OPT_TYPE_CONST, {.i64 = 1}, INT_MIN, INT_MAX, DEC, "capture_flags"},
    {"client", "capture client dc instead of window dc", 0, AV_OPT_TYPE_CONST, {.i64 = 2}, INT_MIN, INT_MAX, DEC,
     "capture_flags"},
    {"cursor", "capture cursor", 0, AV_OPT_TYPE_CONST, {.i64 = 4}, INT_MIN, INT_MAX, DEC, "capture_flags"},
    {"sample_rate", "set audio sampling rate (in Hz)", OFFSET(sample_rate), AV_OPT_TYPE_INT, {.i64 = 44100}, 0,
     INT_MAX, DEC, nullptr},
    {"channels", "set number of audio channels", OFFSET(channels), AV_OPT_TYPE_INT, {.i64 = 2}, 0, INT_MAX, DEC,
     nullptr},
    {"sample_fmt", "set sample format", OFFSET(sample_fmt_str), AV_OPT_TYPE_STRING, {.str = "s16"}, 0, 0, DEC,
     nullptr},
    {"wavebufsize", "waveIn buffer size", OFFSET(wave_bufsize), AV_OPT_TYPE_INT, {.i64 = 65536}, 0, INT_MAX, DEC,
     nullptr},
    {"audio_source", "name of the sound server's source; default: the one the input name's device number gives",
     OFFSET(source_name), AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DEC, nullptr},
    {"audio_source2", "a second source, recorded beside the first as a stream of its own; default: none",
     OFFSET(source_name2), AV_OPT_TYPE_STRING, {.str = nullptr}, 0, 0, DEC, nullptr},
    // A full 64-bit address written straight into the pointer field `Paused`.
    {"pause_pointer", "integer value of pause flag pointer", OFFSET(Paused), AV_OPT_TYPE_INT64, {.i64 = 0},
     static_cast<double>(INT64_MIN), static_cast<double>(INT64_MAX), DEC, nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_FLAGS, {.i64 = 0}, 0, 0, 0, nullptr},
};

#undef OFFSET

Tgdi_capture* Context(AVFormatContext* s) { return static_cast<Tgdi_capture*>(s->priv_data); }

// Converts a whole signed 32-bit decimal number; false with a message otherwise.
// Blanks before the number are let through (a hand-typed input name may have
// them); anything after it is refused.
bool ParseInt32(const std::string& text, int32_t* value, std::string* message) {
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    const std::optional<long long> v = base::ParseInteger(std::string_view(text).substr(start), INT32_MIN, INT32_MAX);
    if (!v) {
        *message = "'" + text + "' is not a valid integer value";
        return false;
    }
    *value = static_cast<int32_t>(*v);
    return true;
}

// Reads one int of the offset with strtol; the value must fit in 32 bits.
bool ParseOffsetPart(const char* text, char** end, int32_t* value) {
    errno = 0;
    const long v = std::strtol(text, end, 10);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        return false;
    *value = static_cast<int32_t>(v);
    return true;
}

const char* OptionText(const char* text) { return text ? text : ""; }

// The two parts an input name may hold, "video=hwnd" and "audio=device_id", in
// either order and joined by ':'; each may be empty, standing for its default.
struct TNamePart {
    const char* key;
    const char* when_empty;
    uint32_t Tgdi_capture::*value;  // the window or the sound source
    int32_t Tgdi_capture::*wanted;  // set when the name holds the part
};
const TNamePart kNameParts[] = {
    {"video", "0", &Tgdi_capture::window_handle, &Tgdi_capture::screen},  // 0: the whole screen
    {"audio", "-1", &Tgdi_capture::device, &Tgdi_capture::wave},          // -1: the default source
};
static_assert(std::size(kNameParts) == 2, "a name's second part is the one its first is not");

// The text of each part `name` holds, by the table's index; false when it begins
// with neither part. The first part runs up to the first ":key=" of the other.
bool SplitInputName(const std::string& name, std::optional<std::string> (&texts)[std::size(kNameParts)]) {
    for (size_t first = 0; first < std::size(kNameParts); ++first) {
        const std::string key = std::string(kNameParts[first].key) + "=";
        if (name.rfind(key, 0) != 0)
            continue;
        const size_t second = 1 - first;
        const std::string separator = std::string(":") + kNameParts[second].key + "=";
        const std::string rest = name.substr(key.size());
        const size_t at = rest.find(separator);
        texts[first] = rest.substr(0, at);
        if (at != std::string::npos)
            texts[second] = rest.substr(at + separator.size());
        return true;
    }
    return false;
}

// The counts the first read and the close log: what this process holds on the X
// server through the capture device (there is no XRes extension to ask): SHM
// images stand in for GDI objects, X connections for USER objects.
void LogObjectCounts(AVFormatContext* s) {
    const platform::TScreenGrabResources count = platform::CountScreenGrabResources();
    av_log(s, AV_LOG_DEBUG, "Count of GDI objects: %d, Count of USER objects: %d\n",
           count.images + count.shm_segments, count.connections);
}

// The two refusals the open says in more than one place, word for word.
int RefuseWindow(AVFormatContext* s, const std::string& detail) {
    av_log(s, AV_LOG_ERROR, "Could not get window DC: GetDC() or GetWindowDC() error %li.\n", static_cast<long>(EIO));
    av_log(s, AV_LOG_ERROR, "(%s)\n", detail.c_str());
    return AVERROR(EIO);
}
int RefuseRegion(AVFormatContext* s, const Tgdi_capture* ctx) {
    av_log(s, AV_LOG_ERROR, "Invalid offset %s or size %s, aborting.\n", OptionText(ctx->capture_offset),
           OptionText(ctx->video_size));
    return AVERROR(EIO);
}

// The source: our own connection to the display, bound to the window.
int ConnectSource(AVFormatContext* s, Tgdi_capture* ctx) {
    std::string failure;
    platform::TScreenGrabOptions options;
    options.pointer_in_picture = (ctx->capture_flags & 4) != 0;
    platform::IScreenGrab* source = platform::MakeScreenGrab(nullptr, &failure, options).release();
    ctx->source_hdc = source;
    if (source && ctx->window_handle != 0 && !source->WindowExists(ctx->window_handle, ctx->client != 0))
        failure = "no window " + std::to_string(ctx->window_handle) + " on the display";
    return failure.empty() ? 0 : RefuseWindow(s, failure);
}

// The region's size: the window's (or the screen's), unless the options give one;
// refused when none of it would be on the screen.
int SizeRegion(AVFormatContext* s, Tgdi_capture* ctx) {
    platform::IScreenGrab* source = ctx->source_hdc;
    const int virtual_width = source->ScreenWidth();
    const int virtual_height = source->ScreenHeight();
    base::TRect origin;  // the source window's place; 0,0 for the whole screen
    if (ctx->window_handle == 0) {
        ctx->width = virtual_width;
        ctx->height = virtual_height;
    } else {
        base::TRect rect;
        if (!source->GetWindowRect(ctx->window_handle, ctx->client != 0, &rect))
            return RefuseWindow(s, source->LastError());
        ctx->width = rect.width;
        ctx->height = rect.height;
        origin = rect;
    }
    if (ctx->requested_width > 0)
        ctx->width = ctx->requested_width;
    if (ctx->requested_height > 0)
        ctx->height = ctx->requested_height;
    if (!gdicapture_region_on_screen(ctx, origin.x, origin.y, virtual_width, virtual_height))
        return RefuseRegion(s, ctx);
    return 0;
}

// The packets' layout: rows of width x bpp / 8 bytes, one plane, into *row_bytes.
// The frame has the region's size, which the screen no longer bounds: its size is
// checked before any memory is asked for it.
int ChooseFrameLayout(AVFormatContext* s, Tgdi_capture* ctx, long* row_bytes) {
    ctx->bpp = ctx->source_hdc->BitsPerPixel();
    if (ctx->bpp % 8 != 0) {
        av_log(s, AV_LOG_ERROR, "Invalid properties, aborting.\n");
        return AVERROR(EIO);
    }
    *row_bytes = static_cast<long>(ctx->width) * (ctx->bpp / 8);
    const int64_t size = static_cast<int64_t>(*row_bytes) * ctx->height;
    if (size > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
        return RefuseRegion(s, ctx);
    ctx->bmp_size = static_cast<int32_t>(size);
    return 0;
}

// The image each grab fills, made on the source's connection.
int MakeGrabImage(AVFormatContext* s, Tgdi_capture* ctx, long row_bytes) {
    std::string image_error;
    platform::IScreenImage* image = ctx->source_hdc->MakeImage(ctx->width, ctx->height, 0, &image_error).release();
    ctx->window_hdc = image;
    if (!image) {
        av_log(s, AV_LOG_ERROR, "CreateCompatibleBitmap() error %li\n", static_cast<long>(EIO));
        av_log(s, AV_LOG_ERROR, "(%s)\n", image_error.c_str());
        return AVERROR(EIO);
    }
    ctx->hbmp = image->Pixels();
    av_log(s, AV_LOG_DEBUG, "Using Bitmap type %li, size %lix%lix%i, %i planes of width %li bytes\n", 0L,
           static_cast<long>(ctx->width), static_cast<long>(ctx->height), ctx->bpp, 1, row_bytes);
    return 0;
}

int ChoosePixelFormat(AVFormatContext* s, Tgdi_capture* ctx) {
    switch (ctx->bpp) {
    case 8:
        ctx->pix_fmt = AV_PIX_FMT_PAL8;
        return 0;
    case 16:
        // X calls the 5-5-5 layout depth 15 and the 5-6-5 layout depth 16; both
        // are 16 bits a pixel.
        ctx->pix_fmt = ctx->source_hdc->Depth() == 15 ? AV_PIX_FMT_RGB555LE : AV_PIX_FMT_RGB565LE;
        return 0;
    case 24:
        ctx->pix_fmt = AV_PIX_FMT_BGR24;
        return 0;
    case 32:
        ctx->pix_fmt = AV_PIX_FMT_BGRA;
        return 0;
    default:
        av_log(s, AV_LOG_ERROR, "image depth %i not supported ... aborting\n", ctx->bpp);
        return AVERROR(EIO);
    }
}

int StartScreenThread(AVFormatContext* s, Tgdi_capture* ctx) {
    try {
        ctx->ScreenThread = new TScreenThread(s);
    } catch (const std::system_error& e) {
        av_log(s, AV_LOG_ERROR, "Could not create screen thread: %s\n", e.what());
        return AVERROR(EIO);
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
    return 0;
}

int OpenScreen(AVFormatContext* s, Tgdi_capture* ctx) {
    long row_bytes = 0;
    int ret = ConnectSource(s, ctx);
    if (ret >= 0)
        ret = SizeRegion(s, ctx);
    if (ret >= 0)
        ret = ChooseFrameLayout(s, ctx, &row_bytes);
    if (ret >= 0)
        ret = MakeGrabImage(s, ctx, row_bytes);
    if (ret >= 0)
        ret = ChoosePixelFormat(s, ctx);
    if (ret >= 0)
        ret = StartScreenThread(s, ctx);
    return ret;
}

int AddVideoStream(AVFormatContext* s, Tgdi_capture* ctx) {
    AVStream* st = avformat_new_stream(s, nullptr);
    if (!st)
        return AVERROR(ENOMEM);
    st->id = 0;
    ctx->screen_st_idx = st->index;
    const AVRational rate = ctx->requested_framerate;
    AVCodecParameters* par = st->codecpar;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_RAWVIDEO;
    par->width = ctx->width;
    par->height = ctx->height;
    par->format = ctx->pix_fmt;
    par->bits_per_coded_sample = ctx->bpp;
    // 64 bits: 1080p BGRA at 60 frames a second is already ~4 Gbit/s.
    par->bit_rate = std::llround(static_cast<double>(ctx->bmp_size) * rate.num / rate.den * 8.0);
    s->bit_rate += par->bit_rate;
    st->r_frame_rate = rate;
    st->avg_frame_rate = rate;
    s->flags |= AVFMT_FLAG_NOPARSE;
    s->probesize = 0;
    st->start_time = 0;
    // Packet timestamps are microseconds.
    st->time_base = AVRational{1, 1000000};
    st->pts_wrap_bits = 64;
    // The border round the region. It only marks the region, so a display that
    // cannot show it costs a warning, not the recording.
    if (ctx->show_frame) {
        try {
            ctx->FrameForm = new TFrameForm(ctx);
        } catch (const std::exception& e) {
            av_log(s, AV_LOG_WARNING, "Could not show the border round the region: %s\n", e.what());
        }
    }
    av_log(s, AV_LOG_INFO, "ready for screen capturing %ix%ix%i at (%i,%i)\n", ctx->width, ctx->height, ctx->bpp,
           ctx->x_off, ctx->y_off);
    return 0;
}

}  // namespace

constinit const AVClass gdicapture_class =
    encoder::MakeAVClass("ScreenCaptureFormat", AV_CLASS_CATEGORY_DEVICE_VIDEO_INPUT, gdicapture_options);

const AVInputFormat gdicapture_format = {
    .name = "gdicapture",
    .long_name = "GDI(Screen/Wave) capture",
    .flags = AVFMT_NOFILE,
    .extensions = nullptr,
    .codec_tag = nullptr,
    .priv_class = &gdicapture_class,
    .mime_type = nullptr,
    .raw_codec_id = 0,
    .priv_data_size = sizeof(Tgdi_capture),
    .flags_internal = 0,
    .read_probe = nullptr,
    .read_header = gdicapture_read_header,
    .read_packet = gdicapture_read_packet,
    .read_close = gdicapture_read_close,
    .read_seek = nullptr,
    .read_timestamp = nullptr,
    .read_play = nullptr,
    .read_pause = gdicapture_read_pause,
    .read_seek2 = nullptr,
    .get_device_list = nullptr,
};

int gdicapture_register(void) {
    // The registry keeps the first device of a name, so a second call is a no-op.
    encoder::TInputDeviceTraits traits;
    traits.AudioStampedAtEnd = true;       // a sound block is stamped when it completes
    traits.AudioBeforeFirstFrame = true;   // sound runs from the open, before reading begins
    encoder::RegisterInputDevice(&gdicapture_format, traits);
    return 0;
}

int gdicapture_parse_filename(AVFormatContext* s, Tgdi_capture* ctx, const char* filename) {
    char name[1024];
    av_strlcpy(name, filename ? filename : "", sizeof(name));
    std::optional<std::string> texts[std::size(kNameParts)];
    int ret = SplitInputName(name, texts) ? 0 : AVERROR(EINVAL);
    // The parts in the table's order, whichever the name gave first.
    std::string message;
    for (size_t i = 0; i < std::size(kNameParts) && ret == 0; ++i) {
        if (!texts[i])
            continue;
        const TNamePart& part = kNameParts[i];
        int32_t value = 0;
        if (ParseInt32(texts[i]->empty() ? part.when_empty : *texts[i], &value, &message)) {
            ctx->*part.value = static_cast<uint32_t>(value);
            ctx->*part.wanted = 1;
        } else {
            av_log(s, AV_LOG_ERROR, "Failed to parse \"%s\": %s\n", name, message.c_str());
            ret = AVERROR(EINVAL);
        }
    }
    if (ret < 0)
        av_log(s, AV_LOG_ERROR, "Invalid parameters, it should be \"video=hwnd:audio=device_id\"\n");
    return ret;
}

int gdicapture_parse_video_options(AVFormatContext* s, Tgdi_capture* ctx) {
    const char* rate_text = OptionText(ctx->framerate_str);
    if (av_parse_video_rate(&ctx->requested_framerate, rate_text) < 0) {
        av_log(s, AV_LOG_ERROR, "Could not parse framerate \"%s\".\n", rate_text);
        return AVERROR(EINVAL);
    }
    if (ctx->requested_framerate.num == 0 || ctx->requested_framerate.den == 0) {
        av_log(s, AV_LOG_ERROR, "Invalid frame rate \"%s\".\n", rate_text);
        return AVERROR(EINVAL);
    }
    if (ctx->video_size && *ctx->video_size) {
        int w = 0, h = 0;
        if (av_parse_video_size(&w, &h, ctx->video_size) < 0) {
            av_log(s, AV_LOG_ERROR, "Could not parse video size \"%s\".\n", ctx->video_size);
            return AVERROR(EINVAL);
        }
        if (w <= 0 || h <= 0) {
            av_log(s, AV_LOG_ERROR, "Invalid frame size \"%s\".\n", ctx->video_size);
            return AVERROR(EINVAL);
        }
        ctx->requested_width = w;
        ctx->requested_height = h;
    }
    if (ctx->capture_offset && *ctx->capture_offset) {
        char* end = nullptr;
        bool ok = ParseOffsetPart(ctx->capture_offset, &end, &ctx->x_off) && *end == ',';
        if (ok)
            ok = ParseOffsetPart(end + 1, &end, &ctx->y_off) && *end == '\0';
        if (!ok) {
            av_log(s, AV_LOG_ERROR, "Could not parse capture-offset \"%s\".\n", ctx->capture_offset);
            return AVERROR(EINVAL);
        }
    }
    if (ctx->capture_flags & 1)
        ctx->show_frame = 1;
    if (ctx->capture_flags & 2)
        ctx->client = 1;
    if (ctx->capture_flags & 4)
        ctx->cursor = 1;
    return 0;
}

bool gdicapture_region_on_screen(const Tgdi_capture* ctx, int origin_x, int origin_y, int virtual_width,
                                 int virtual_height) {
    // 64-bit sums: an offset near INT_MAX must not wrap round onto the screen.
    const int64_t x = static_cast<int64_t>(origin_x) + ctx->x_off;
    const int64_t y = static_cast<int64_t>(origin_y) + ctx->y_off;
    if (ctx->width < 1 || ctx->height < 1 || x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX)
        return false;
    const base::TRect region{static_cast<int>(x), static_cast<int>(y), ctx->width, ctx->height};
    return platform::VisiblePart(region, virtual_width, virtual_height).width > 0;
}

bool gdicapture_border_origin(const Tgdi_capture* ctx, int border, const TWindowLocator& locate, int* x, int* y) {
    int64_t left = static_cast<int64_t>(ctx->x_off) - border;
    int64_t top = static_cast<int64_t>(ctx->y_off) - border;
    if (ctx->window_handle != 0) {
        base::TRect rect;
        if (!locate || !locate(ctx->window_handle, ctx->client != 0, &rect))
            return false;
        left += rect.x;
        top += rect.y;
    }
    if (left < INT32_MIN || left > INT32_MAX || top < INT32_MIN || top > INT32_MAX)
        return false;
    *x = static_cast<int>(left);
    *y = static_cast<int>(top);
    return true;
}

int gdicapture_read_header(AVFormatContext* s) {
    Tgdi_capture* ctx = Context(s);
    ctx->s = s;
    s->max_picture_buffer *= 10;

    int ret = gdicapture_parse_filename(s, ctx, s->url);
    // pause_pointer is text that can name any address: only a cell the program
    // registered is ever followed.
    if (ret >= 0 && ctx->Paused && !encoder::FindValueCell(reinterpret_cast<intptr_t>(ctx->Paused))) {
        av_log(s, AV_LOG_ERROR, "Refused pause_pointer %lld: the program registered no value cell there\n",
               static_cast<long long>(reinterpret_cast<intptr_t>(ctx->Paused)));
        ctx->Paused = nullptr;
        ret = AVERROR(EINVAL);
    }
    if (ret >= 0) {
        ctx->mutex = new (std::nothrow) std::mutex();
        if (!ctx->mutex) {
            av_log(s, AV_LOG_ERROR, "Could not create Mutex.\n");
            ret = AVERROR(EIO);
        }
    }
    if (ret >= 0) {
        ctx->event = new (std::nothrow) TManualResetEvent();
        if (!ctx->event) {
            av_log(s, AV_LOG_ERROR, "Could not create Event.\n");
            ret = AVERROR(EIO);
        }
    }
    if (ret >= 0 && ctx->screen) {
        ret = gdicapture_parse_video_options(s, ctx);
        if (ret >= 0)
            ret = OpenScreen(s, ctx);
        if (ret >= 0)
            ret = AddVideoStream(s, ctx);
    }
    if (ret >= 0 && ctx->wave) {
        ret = gdicapture_parse_audio_options(s);
        if (ret >= 0 && !gdicapture_open_wave(ctx))
            ret = AVERROR(EIO);
        if (ret >= 0)
            ret = gdicapture_add_audio_stream(s);
    }
    if (ret < 0)
        gdicapture_release(s);
    return ret;
}

void gdicapture_append_packet_locked(Tgdi_capture* ctx, TPacketListNode* node) {
    node->next = nullptr;
    TPacketListNode** tail = &ctx->pktl;
    while (*tail)
        tail = &(*tail)->next;
    *tail = node;
    ctx->curbufsize += node->pkt.size;
    ctx->event->Set();
}

void gdicapture_stop_capture(Tgdi_capture* ctx, int error) {
    if (error != 0)
        gdicapture_set_flag(&ctx->error, static_cast<int32_t>(error));
    gdicapture_set_flag(&ctx->Stoped, int32_t{1});
    if (ctx->event)
        ctx->event->Set();
}

bool gdicapture_should_drop(AVFormatContext* s) {
    static const uint8_t thresholds[4] = {62, 75, 87, 100};
    Tgdi_capture* ctx = Context(s);
    const uint64_t limit = s->max_picture_buffer;
    uint32_t fullness;
    if (limit == 0)
        fullness = ctx->curbufsize > 0 ? 100u : 0u;  // no room at all: keep only an empty queue
    else
        fullness = static_cast<uint32_t>(static_cast<uint64_t>(ctx->curbufsize) * 100u / limit);
    ctx->video_frame_num++;
    if (fullness >= thresholds[ctx->video_frame_num % 4]) {
        av_log(s, AV_LOG_ERROR, "real-time buffer %d%% full! frame dropped!\n", static_cast<int>(fullness));
        return true;
    }
    return false;
}

void gdicapture_copy_frame(const Tgdi_capture* ctx, uint8_t* dst) {
    const platform::IScreenImage* image = ctx->window_hdc;
    const size_t row = static_cast<size_t>(ctx->width) * static_cast<size_t>(ctx->bpp / 8);
    const size_t stride = static_cast<size_t>(image->Stride());
    const uint8_t* src = ctx->hbmp;
    if (stride == row) {
        memcpy(dst, src, static_cast<size_t>(ctx->bmp_size));
        return;
    }
    for (int y = 0; y < ctx->height; ++y)
        memcpy(dst + y * row, src + y * stride, row);
}

int gdicapture_read_packet(AVFormatContext* s, AVPacket* pkt) {
    Tgdi_capture* ctx = Context(s);
    if (!gdicapture_get_flag(&ctx->Started)) {
        gdicapture_set_flag(&ctx->Started, int32_t{1});
        LogObjectCounts(s);
    }
    gdicapture_announce_lost_inputs(s);
    auto stopped_result = [ctx] {
        const int32_t error = gdicapture_get_flag(&ctx->error);
        return error < 0 ? error : AVERROR_EOF;
    };
    if (gdicapture_get_flag(&ctx->Stoped))
        return stopped_result();
    if (!ctx->mutex || !ctx->event)
        return AVERROR(EIO);
    for (;;) {
        TPacketListNode* node = nullptr;
        {
            std::lock_guard<std::mutex> lock(*ctx->mutex);
            node = ctx->pktl;
            if (node) {
                ctx->pktl = node->next;
                ctx->curbufsize -= node->pkt.size;
            }
            ctx->event->Reset();
        }
        if (node) {
            av_packet_move_ref(pkt, &node->pkt);
            av_free(node);
            return pkt->size;
        }
        if (gdicapture_get_flag(&ctx->Flushed))
            return AVERROR_EOF;
        // A stop that came between the test at the top and the Reset above had
        // its wake cleared by the Reset. It stored Stoped before it set the event,
        // so the flag shows here and the reader does not sit out the wait.
        if (gdicapture_get_flag(&ctx->Stoped))
            return stopped_result();
        if (s->flags & AVFMT_FLAG_NONBLOCK) {
            av_log(s, AV_LOG_DEBUG, "non-block, need read again\n");
            return AVERROR(EAGAIN);
        }
        if (!ctx->event->WaitFor(1000)) {
            av_log(s, AV_LOG_DEBUG, "wait timeout, need read again\n");
            return AVERROR(EAGAIN);
        }
        if (gdicapture_get_flag(&ctx->Stoped))
            return stopped_result();
    }
}

int gdicapture_read_pause(AVFormatContext* s) {
    Tgdi_capture* ctx = Context(s);
    if (!ctx || gdicapture_get_flag(&ctx->Stoped) || gdicapture_get_flag(&ctx->Flushed))
        return 0;
    if (ctx->ScreenThread) {
        ctx->ScreenThread->Terminate();
        ctx->ScreenThread->WaitFor();
    }
    // Every block comes back with what it holds; the callback queues the partly
    // filled one, stamped now, and gives them all back to a source that no longer runs.
    gdicapture_reset_wave(ctx);
    gdicapture_set_flag(&ctx->Flushed, int32_t{1});
    if (ctx->event)
        ctx->event->Set();
    return 0;
}

int gdicapture_read_close(AVFormatContext* s) {
    LogObjectCounts(s);
    gdicapture_release(s);
    return 0;
}

void gdicapture_release(AVFormatContext* s) {
    Tgdi_capture* ctx = Context(s);
    if (!ctx)
        return;
    // The order matters: nothing may be freed while a producer can still use it.
    // The border window goes first (nothing else here depends on it, and the
    // user sees the capture end at once): its flash thread,
    // which reads the record, is stopped and joined, then the window is destroyed
    // by the border's own event thread, which then ends, and its connection closes.
    delete ctx->FrameForm;
    ctx->FrameForm = nullptr;
    // Then the producers stop at their next test; the sound callback ignores
    // everything from here on. No wake is needed: the release runs on the
    // reader's thread, or ends an open that failed, so nobody waits on the queue.
    gdicapture_set_flag(&ctx->Stoped, int32_t{1});
    // The screen thread uses the X connection and the image: it ends before they go.
    if (ctx->ScreenThread) {
        ctx->ScreenThread->Terminate();
        ctx->ScreenThread->WaitFor();
        delete ctx->ScreenThread;
        ctx->ScreenThread = nullptr;
    }
    // The image is made on the source's connection (under X11 an SHM segment
    // attached to the server), so it goes first and the connection after it.
    delete ctx->window_hdc;
    ctx->window_hdc = nullptr;
    ctx->hbmp = nullptr;
    delete ctx->source_hdc;
    ctx->source_hdc = nullptr;
    // The sound sources, one after the other: reset (every buffer comes back and
    // is ignored) and closed. Their reader threads are joined here, so the lock,
    // the event and the blocks the callbacks use are freed only after them.
    gdicapture_close_wave(ctx);
    delete ctx->mutex;
    ctx->mutex = nullptr;
    delete ctx->event;
    ctx->event = nullptr;
    gdicapture_free_wave_buffers(ctx);
    // Every packet still queued.
    while (ctx->pktl) {
        TPacketListNode* node = ctx->pktl;
        ctx->pktl = node->next;
        av_packet_unref(&node->pkt);
        av_free(node);
    }
    ctx->curbufsize = 0;
}
