/*
 * Makes BGRA pixels opaque, fills the extra columns and rows of a padded bitmap, and converts the
 * result into an encoder's frame. The two bitmap helpers keep no state. FrameConverter picks its
 * route in Init, libyuv or the scaler, and Convert follows that choice, so Init must have
 * succeeded first. Widths count pixels, strides count bytes.
 */
#include "encoder/FrameConvert.h"

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#if defined(VISTREL_HAVE_LIBYUV)
#include <libyuv.h>
#endif

namespace encoder {

void CopyBgraOpaque(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int height) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStride;
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
        for (int x = 0; x < width; ++x) {
            uint32_t v;
            // memcpy lets rows start at any address. Bytes 10, 20, 30, 0 load as 0x001E140A and
            // are stored as 0xFF1E140A.
            std::memcpy(&v, s + 4 * x, 4);
            v |= 0xFF000000u;  // little-endian: the fourth byte is alpha
            std::memcpy(d + 4 * x, &v, 4);
        }
    }
}

void PadEdges(uint8_t* bits, int stride, int width, int height, int paddedWidth, int paddedHeight) {
    if (width <= 0 || height <= 0) return;
    // Columns go before rows, because the row copy takes the padded width and so fills the corner
    // too. For 5x3 padded to 6x4, column 5 repeats column 4 in rows 0 to 2, then row 3 takes all
    // 24 bytes of row 2.
    if (paddedWidth > width) {
        for (int y = 0; y < height; ++y) {
            uint8_t* row = bits + static_cast<ptrdiff_t>(y) * stride;
            for (int x = width; x < paddedWidth; ++x) std::memcpy(row + 4 * x, row + 4 * (width - 1), 4);
        }
    }
    for (int y = height; y < paddedHeight; ++y)
        std::memcpy(bits + static_cast<ptrdiff_t>(y) * stride, bits + static_cast<ptrdiff_t>(height - 1) * stride,
                    static_cast<size_t>(paddedWidth) * 4);
}

int DefaultConvertSwsFlags() { return SWS_POINT; }

bool FrameConverter::Init(int width, int height, AVPixelFormat target, std::string& err, int swsFlags) {
    FWidth = width;
    FHeight = height;
    FSws.reset();
#if defined(VISTREL_HAVE_LIBYUV)
    // Non-zero flags force the scaler even for yuv420p.
    FUseLibyuv = target == AV_PIX_FMT_YUV420P && swsFlags == 0;
    if (FUseLibyuv) return true;
#else
    FUseLibyuv = false;
#endif
    // Same size in and out: the flags only pick the chroma filter; point sampling
    // measured fastest with no visible loss on screen content.
    FSws.reset(sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, target,
                              swsFlags ? swsFlags : DefaultConvertSwsFlags(), nullptr, nullptr, nullptr));
    if (!FSws) {
        err = "Cannot convert BGRA to the encoder's pixel format";
        return false;
    }
    return true;
}

void FrameConverter::Convert(const uint8_t* bgra, int stride, AVFrame* out) {
#if defined(VISTREL_HAVE_LIBYUV)
    if (FUseLibyuv) {
        libyuv::ARGBToI420(bgra, stride, out->data[0], out->linesize[0], out->data[1], out->linesize[1], out->data[2],
                           out->linesize[2], FWidth, FHeight);
        return;
    }
#endif
    // BGRA is packed, so only the first plane is set; the planes of `out` must already be
    // allocated for the target format.
    const uint8_t* src[4] = {bgra, nullptr, nullptr, nullptr};
    int srcStride[4] = {stride, 0, 0, 0};
    sws_scale(FSws.get(), src, srcStride, 0, FHeight, out->data, out->linesize);
}

}  // namespace encoder
