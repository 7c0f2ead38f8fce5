#include "platform/ScreenCastGeometry.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// floor(a * num / den) and ceil(a * num / den) for den > 0 and any sign of a, in
// 64 bits so no screen coordinate times a size wraps.
int64_t FloorScaled(int64_t a, int64_t num, int64_t den) {
    const int64_t p = a * num;
    int64_t q = p / den;
    if (p % den != 0 && p < 0) --q;
    return q;
}

int64_t CeilScaled(int64_t a, int64_t num, int64_t den) {
    const int64_t p = a * num;
    int64_t q = p / den;
    if (p % den != 0 && p > 0) ++q;
    return q;
}

int ClampToInt(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Maps `rect` from a space of fromWidth x fromHeight onto one of toWidth x
// toHeight, rounded outward.
base::TRect ScaleRectOutward(const base::TRect& rect, int fromWidth, int fromHeight, int toWidth, int toHeight) {
    if (fromWidth <= 0 || fromHeight <= 0 || toWidth <= 0 || toHeight <= 0) return rect;
    const int64_t x0 = FloorScaled(rect.x, toWidth, fromWidth);
    const int64_t y0 = FloorScaled(rect.y, toHeight, fromHeight);
    if (rect.width <= 0 || rect.height <= 0) return {ClampToInt(x0), ClampToInt(y0), 0, 0};
    const int64_t x1 = CeilScaled(static_cast<int64_t>(rect.x) + rect.width, toWidth, fromWidth);
    const int64_t y1 = CeilScaled(static_cast<int64_t>(rect.y) + rect.height, toHeight, fromHeight);
    return {ClampToInt(x0), ClampToInt(y0), ClampToInt(x1 - x0), ClampToInt(y1 - y0)};
}

constexpr uint8_t kOpaque = 0xff;

// The stream pixels one out pixel is made of along one axis: [first, last).
struct TSpan {
    int64_t first = 0;
    int64_t last = 0;
};

// Per out pixel along one axis: the box of source pixels it averages when the
// out side is smaller, or the one nearest source pixel when it is not.
std::vector<TSpan> SourceSpans(int regionStart, int regionSize, int outSize) {
    std::vector<TSpan> spans(static_cast<size_t>(outSize));
    for (int i = 0; i < outSize; ++i) {
        TSpan& span = spans[static_cast<size_t>(i)];
        if (outSize >= regionSize) {
            span.first = regionStart + (static_cast<int64_t>(2 * i + 1) * regionSize) / (2 * int64_t{outSize});
            span.last = span.first + 1;
        } else {
            span.first = regionStart + (static_cast<int64_t>(i) * regionSize) / outSize;
            span.last = regionStart + (static_cast<int64_t>(i + 1) * regionSize) / outSize;
            if (span.last <= span.first) span.last = span.first + 1;
        }
    }
    return spans;
}

void FillBlackRow(uint8_t* row, int64_t count) {
    static const uint8_t kBlack[4] = {0, 0, 0, kOpaque};
    for (int64_t x = 0; x < count; ++x) std::memcpy(row + 4 * x, kBlack, 4);
}

void FillBlack(uint8_t* out, int outWidth, int outHeight, int outStride) {
    for (int y = 0; y < outHeight; ++y) FillBlackRow(out + static_cast<std::ptrdiff_t>(y) * outStride, outWidth);
}

bool SwapsRedBlue(EStreamPixels format) {
    return format == EStreamPixels::RGBx || format == EStreamPixels::RGBA;
}

// One row of `count` pixels already in B,G,R order: two pixels a step through
// 64-bit words, so the loop runs at memcpy's speed and the 4th byte comes out
// opaque without a byte store per pixel.
void CopyRowBgr(const uint8_t* src, uint8_t* dst, int count) {
    static const uint8_t kMaskBytes[8] = {0, 0, 0, kOpaque, 0, 0, 0, kOpaque};
    uint64_t mask;
    std::memcpy(&mask, kMaskBytes, sizeof mask);
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        uint64_t two;
        std::memcpy(&two, src + 4 * i, sizeof two);
        two |= mask;
        std::memcpy(dst + 4 * i, &two, sizeof two);
    }
    if (i < count) {
        std::memcpy(dst + 4 * i, src + 4 * i, 3);
        dst[4 * i + 3] = kOpaque;
    }
}

void CopyRowRgb(const uint8_t* src, uint8_t* dst, int count) {
    for (int i = 0; i < count; ++i, src += 4, dst += 4) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = kOpaque;
    }
}

struct TPicture {
    const uint8_t* pixels;
    int width, height, stride;
    EStreamPixels format;
};

// Equal sizes: the on-picture part of each row copied as it is, only the rest
// painted black.
void CopyUnscaled(const TPicture& picture, const base::TRect& rect, uint8_t* out, int outStride) {
    const int64_t left = std::clamp<int64_t>(-int64_t{rect.x}, 0, rect.width);
    const int64_t right = std::clamp<int64_t>(int64_t{picture.width} - rect.x, left, rect.width);
    const bool swap = SwapsRedBlue(picture.format);
    for (int oy = 0; oy < rect.height; ++oy) {
        uint8_t* dst = out + static_cast<std::ptrdiff_t>(oy) * outStride;
        const int64_t y = int64_t{rect.y} + oy;
        if (y < 0 || y >= picture.height || left == right) {
            FillBlackRow(dst, rect.width);
            continue;
        }
        FillBlackRow(dst, left);
        const uint8_t* src = picture.pixels + y * picture.stride + 4 * (rect.x + left);
        const int count = static_cast<int>(right - left);
        if (swap) CopyRowRgb(src, dst + 4 * left, count);
        else CopyRowBgr(src, dst + 4 * left, count);
        FillBlackRow(dst + 4 * right, rect.width - right);
    }
}

// Any other size: each out pixel is the mean of its span box, with stream pixels
// off the picture counted as black, so a region sticking out fades at its edge
// the same way it would look at scale 1.
void CopyScaled(const TPicture& picture, const base::TRect& rect, uint8_t* out, int outWidth, int outHeight,
                int outStride) {
    const std::vector<TSpan> columns = SourceSpans(rect.x, rect.width, outWidth);
    const std::vector<TSpan> rows = SourceSpans(rect.y, rect.height, outHeight);
    const bool swap = SwapsRedBlue(picture.format);
    for (int oy = 0; oy < outHeight; ++oy) {
        const TSpan& rowSpan = rows[static_cast<size_t>(oy)];
        const int64_t rowFirst = std::max<int64_t>(rowSpan.first, 0);
        const int64_t rowLast = std::min<int64_t>(rowSpan.last, picture.height);
        uint8_t* dst = out + static_cast<std::ptrdiff_t>(oy) * outStride;
        for (int ox = 0; ox < outWidth; ++ox, dst += 4) {
            const TSpan& colSpan = columns[static_cast<size_t>(ox)];
            const int64_t colFirst = std::max<int64_t>(colSpan.first, 0);
            const int64_t colLast = std::min<int64_t>(colSpan.last, picture.width);
            uint64_t sum0 = 0, sum1 = 0, sum2 = 0;
            for (int64_t y = rowFirst; y < rowLast; ++y) {
                const uint8_t* src = picture.pixels + y * picture.stride + 4 * colFirst;
                for (int64_t x = colFirst; x < colLast; ++x, src += 4) {
                    sum0 += src[0];
                    sum1 += src[1];
                    sum2 += src[2];
                }
            }
            const uint64_t count = static_cast<uint64_t>((rowSpan.last - rowSpan.first) * (colSpan.last - colSpan.first));
            const uint64_t half = count / 2;
            const uint8_t c0 = static_cast<uint8_t>((sum0 + half) / count);
            const uint8_t c2 = static_cast<uint8_t>((sum2 + half) / count);
            dst[0] = swap ? c2 : c0;
            dst[1] = static_cast<uint8_t>((sum1 + half) / count);
            dst[2] = swap ? c0 : c2;
            dst[3] = kOpaque;
        }
    }
}

bool LiesOnPicture(const TPicture& picture, const base::TRect& rect) {
    return rect.x >= 0 && rect.y >= 0 && int64_t{rect.x} + rect.width <= picture.width &&
           int64_t{rect.y} + rect.height <= picture.height;
}

// Exactly 2:1 on the picture (output scale 2, the usual HiDPI case): the same
// mean as CopyScaled, two rows at a time without the span tables.
void CopyHalf(const TPicture& picture, const base::TRect& rect, uint8_t* out, int outWidth, int outHeight,
              int outStride) {
    const int blue = SwapsRedBlue(picture.format) ? 2 : 0, red = 2 - blue;
    for (int oy = 0; oy < outHeight; ++oy) {
        const uint8_t* top = picture.pixels + (int64_t{rect.y} + 2 * oy) * picture.stride + 4 * int64_t{rect.x};
        const uint8_t* bottom = top + picture.stride;
        uint8_t* dst = out + static_cast<std::ptrdiff_t>(oy) * outStride;
        for (int ox = 0; ox < outWidth; ++ox, top += 8, bottom += 8, dst += 4) {
            dst[0] = static_cast<uint8_t>((top[blue] + top[4 + blue] + bottom[blue] + bottom[4 + blue] + 2) / 4);
            dst[1] = static_cast<uint8_t>((top[1] + top[5] + bottom[1] + bottom[5] + 2) / 4);
            dst[2] = static_cast<uint8_t>((top[red] + top[4 + red] + bottom[red] + bottom[4 + red] + 2) / 4);
            dst[3] = kOpaque;
        }
    }
}

}  // namespace

base::TRect XRectToStream(const base::TRect& xRect, int xWidth, int xHeight, int streamWidth, int streamHeight) {
    return ScaleRectOutward(xRect, xWidth, xHeight, streamWidth, streamHeight);
}

base::TRect StreamRectToX(const base::TRect& streamRect, int xWidth, int xHeight, int streamWidth, int streamHeight) {
    return ScaleRectOutward(streamRect, streamWidth, streamHeight, xWidth, xHeight);
}

bool RectsOverlap(const base::TRect& a, const base::TRect& b) {
    if (a.width <= 0 || a.height <= 0 || b.width <= 0 || b.height <= 0) return false;
    return static_cast<int64_t>(a.x) < static_cast<int64_t>(b.x) + b.width &&
           static_cast<int64_t>(b.x) < static_cast<int64_t>(a.x) + a.width &&
           static_cast<int64_t>(a.y) < static_cast<int64_t>(b.y) + b.height &&
           static_cast<int64_t>(b.y) < static_cast<int64_t>(a.y) + a.height;
}

base::TRect BoundingRect(const base::TRect& a, const base::TRect& b) {
    if (a.width <= 0 || a.height <= 0) return b;
    if (b.width <= 0 || b.height <= 0) return a;
    const int64_t left = std::min(a.x, b.x);
    const int64_t top = std::min(a.y, b.y);
    const int64_t right = std::max(static_cast<int64_t>(a.x) + a.width, static_cast<int64_t>(b.x) + b.width);
    const int64_t bottom = std::max(static_cast<int64_t>(a.y) + a.height, static_cast<int64_t>(b.y) + b.height);
    return {static_cast<int>(left), static_cast<int>(top), ClampToInt(right - left), ClampToInt(bottom - top)};
}

void CopyStreamRegion(const uint8_t* picture, int pictureWidth, int pictureHeight, int pictureStride,
                      EStreamPixels format, const base::TRect& streamRect, uint8_t* out, int outWidth, int outHeight,
                      int outStride) {
    if (!out || outWidth <= 0 || outHeight <= 0) return;
    if (!picture || pictureWidth <= 0 || pictureHeight <= 0 || streamRect.width <= 0 || streamRect.height <= 0) {
        FillBlack(out, outWidth, outHeight, outStride);
        return;
    }
    const TPicture source{picture, pictureWidth, pictureHeight, pictureStride, format};
    if (outWidth == streamRect.width && outHeight == streamRect.height)
        CopyUnscaled(source, streamRect, out, outStride);
    else if (streamRect.width == 2 * outWidth && streamRect.height == 2 * outHeight && LiesOnPicture(source, streamRect))
        CopyHalf(source, streamRect, out, outWidth, outHeight, outStride);
    else
        CopyScaled(source, streamRect, out, outWidth, outHeight, outStride);
}

}  // namespace platform
