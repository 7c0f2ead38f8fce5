#pragma once
// Pixel work of the video path: the 32-bit bitmap the hook draws on, its edge
// padding, and the conversion into the encoder's pixel format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "encoder/FFmpegPtr.h"

namespace encoder {

// Rows of 64-byte aligned memory suit the SIMD paths of libyuv and swscale.
template <typename T>
struct AlignedAllocator {
    using value_type = T;
    AlignedAllocator() = default;
    template <typename U>
    AlignedAllocator(const AlignedAllocator<U>&) {}
    T* allocate(size_t n) {
        void* p = std::aligned_alloc(64, ((n * sizeof(T)) + 63) / 64 * 64);
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { std::free(p); }
    template <typename U>
    bool operator==(const AlignedAllocator<U>&) const { return true; }
};

// Copies a BGRA/BGRX picture and sets every alpha byte to 255 in the same pass
// (screen pixels carry no alpha; the bitmap promises opaque pixels).
void CopyBgraOpaque(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width, int height);

// Repeats the last column and row into the padding of a bitmap whose encoded size
// is one pixel larger than its picture (odd sizes and 4:2:0).
void PadEdges(uint8_t* bits, int stride, int width, int height, int paddedWidth, int paddedHeight);

// Which routine turns the BGRA bitmap into the encoder's frame. libyuv's
// ARGBToI420 measured fastest for yuv420p (bench/encoder_convert_bench.cpp); the
// scaler covers every other format.
class FrameConverter {
public:
    bool Init(int width, int height, AVPixelFormat target, std::string& err, int swsFlags = 0);
    void Convert(const uint8_t* bgra, int stride, AVFrame* out);
    bool UsesLibyuv() const { return FUseLibyuv; }

private:
    int FWidth = 0, FHeight = 0;
    bool FUseLibyuv = false;
    SwsPtr FSws;  // null while libyuv converts
};

// The scaler flags used for BGRA -> yuv420p when libyuv is absent.
int DefaultConvertSwsFlags();

}  // namespace encoder
