#include "filters/TwoValueFilter.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/Text.h"
#include "encoder/Registry.h"
#include "encoder/ValueCells.h"
#include "filters/ExtraFilters.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace filters {
namespace {

constexpr int32_t kLowest = -100;
constexpr int32_t kHighest = 100;

TTwoValueContext* Priv(encoder::NativeFilterContext* ctx) { return static_cast<TTwoValueContext*>(ctx->priv); }

// A decimal integer in [low, high]; an empty field is 0. Otherwise the reason,
// as the conversion gives it.
bool ParseField(const std::string& field, long long low, long long high, long long& value, std::string& why) {
    value = 0;
    if (field.empty()) return true;
    const char* text = field.c_str();
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(text, &end, 10);
    const bool digitsOnly = (text[0] == '-' || text[0] == '+' || (text[0] >= '0' && text[0] <= '9'));
    if (!digitsOnly || end == text || *end != '\0' || errno == ERANGE || n < low || n > high) {
        why = "'" + field + "' is not a valid integer value";
        return false;
    }
    value = n;
    return true;
}

int32_t Read(const TTwoValueContext* s, int i) {
    int32_t v = s->value[i];
    // A cell unregistered since the start leaves the last value in force.
    if (s->address[i] && !encoder::ReadValueCell(s->address[i], v)) v = s->reported[i];
    return v;
}

void Write(TTwoValueContext* s, int i, int32_t v) {
    if (!s->address[i] || !encoder::WriteValueCell(s->address[i], v)) s->value[i] = v;
}

// Reads both values and brings them into range, writing a clamped value back
// where it was read from.
void ReadClamped(encoder::NativeFilterContext* ctx, int32_t values[2]) {
    TTwoValueContext* s = Priv(ctx);
    for (int i = 0; i < 2; ++i) {
        const int32_t v = Read(s, i);
        values[i] = v < kLowest ? kLowest : v > kHighest ? kHighest : v;
        if (values[i] != v) {
            av_log(ctx, AV_LOG_ERROR, "Invalid %s value %d, force to %d\n", s->kind->names[i], v, values[i]);
            Write(s, i, values[i]);
        }
    }
}

void Report(encoder::NativeFilterContext* ctx, const int32_t values[2]) {
    TTwoValueContext* s = Priv(ctx);
    s->reported[0] = values[0];
    s->reported[1] = values[1];
    s->kind->prepare(s);
    av_log(ctx, AV_LOG_DEBUG, "%s:%d, %s:%d\n", s->kind->names[0], values[0], s->kind->names[1], values[1]);
}

}  // namespace

const AVPixelFormat kTwoValuePixelFormats[] = {
    AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P,  AV_PIX_FMT_YUV411P,
    AV_PIX_FMT_YUV410P, AV_PIX_FMT_YUV440P, AV_PIX_FMT_YUVA420P, AV_PIX_FMT_NONE,
};

int TwoValueInit(encoder::NativeFilterContext* ctx, const TTwoValueKind* kind, const char* args) {
    TTwoValueContext* s = Priv(ctx);
    s->kind = kind;
    const std::string text = args ? args : "";
    std::string fields[4];
    size_t at = 0;
    for (int i = 0; i < 4 && at <= text.size(); ++i) {
        const size_t colon = i < 3 ? text.find(':', at) : std::string::npos;
        fields[i] = base::Trim(text.substr(at, colon == std::string::npos ? std::string::npos : colon - at),
                               base::TBlanks::BlankOrLineEnd);
        at = colon == std::string::npos ? text.size() + 1 : colon + 1;
    }
    long long numbers[4] = {};
    for (int i = 0; i < 4; ++i) {
        std::string why;
        const bool value = i < 2;
        if (!ParseField(fields[i], value ? INT32_MIN : INT64_MIN, value ? INT32_MAX : INT64_MAX, numbers[i], why)) {
            av_log(ctx, AV_LOG_ERROR, "failed to parsing parameters: %s\n", why.c_str());
            return -1;
        }
    }
    for (int i = 0; i < 2; ++i) {
        s->value[i] = static_cast<int32_t>(numbers[i]);
        const int64_t address = numbers[2 + i];
        // Only a cell the program registered is ever read: text can name any address.
        if (address != 0 && !encoder::FindValueCell(address)) {
            av_log(ctx, AV_LOG_ERROR, "Refused %s address %lld: the program registered no value cell there\n",
                   kind->names[i], static_cast<long long>(address));
            return AVERROR(EINVAL);
        }
        s->address[i] = address;
    }
    int32_t values[2];
    ReadClamped(ctx, values);
    Report(ctx, values);
    s->process = values[0] != 0 || values[1] != 0 || s->address[0] != 0 || s->address[1] != 0;
    return 0;
}

int TwoValueConfigInput(encoder::NativeFilterContext* ctx, const encoder::NativeFilterLink& inlink) {
    TTwoValueContext* s = Priv(ctx);
    return av_pix_fmt_get_chroma_sub_sample(inlink.format, &s->hsub, &s->vsub);
}

int TwoValueFilterFrame(encoder::NativeFilterContext* ctx, AVFrame* in) {
    TTwoValueContext* s = Priv(ctx);
    const encoder::FilterStageEntryPoints* stage = encoder::GetFilterStageEntryPoints();
    AVFrame* out = stage ? stage->get_video_buffer(ctx, in->width, in->height) : nullptr;
    if (!out) {
        av_frame_free(&in);
        return AVERROR(ENOMEM);
    }
    av_frame_copy_props(out, in);

    int32_t values[2];
    ReadClamped(ctx, values);
    if (values[0] != s->reported[0] || values[1] != s->reported[1]) Report(ctx, values);
    const bool transform = s->process && (values[0] != 0 || values[1] != 0);

    const int chromaW = AV_CEIL_RSHIFT(in->width, s->hsub);
    const int chromaH = AV_CEIL_RSHIFT(in->height, s->vsub);
    for (int p = 0; p < 3; ++p) {
        if (transform && s->kind->planes[p]) continue;
        const int w = p == 0 ? in->width : chromaW;
        const int h = p == 0 ? in->height : chromaH;
        av_image_copy_plane(out->data[p], out->linesize[p], in->data[p], in->linesize[p], w, h);
    }
    if (in->data[3] && out->data[3])
        av_image_copy_plane(out->data[3], out->linesize[3], in->data[3], in->linesize[3], in->width, in->height);
    if (transform) s->kind->transform(s, out, in);

    av_frame_free(&in);
    return stage->filter_frame(ctx, out);
}

bool RegisterTwoValueFilter(const TTwoValueFilter& filter, bool quiet) {
    if (!encoder::GetFilterStageEntryPoints()) {
        if (quiet) return false;
        throw std::runtime_error(kFilterRegisterError);
    }
    encoder::RegisterVideoFilter(&filter.descriptor);
    return true;
}

}  // namespace filters
