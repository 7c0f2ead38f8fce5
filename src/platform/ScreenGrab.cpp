/*
 * Does the integer arithmetic and checks around a screen grab and leaves the capture itself to the
 * IScreenGrab and IScreenImage objects. GrabScreenRegion turns away a region that is empty, off
 * the screen or too large, in that order, before it asks for an image. BlendCursor stands apart:
 * it draws a pointer into pixels the caller already holds.
 */
#include "platform/ScreenGrab.h"

#include <algorithm>

namespace platform {

// Rounds the row up to whole pad units: 3 pixels of 24 bits are 72 bits, padded to 96, so 12
// bytes. A pad of 0 or less counts as 32, and negative sizes as 0.
int64_t ImageRowBytes(int width, int bitsPerPixel, int scanlinePadBits) {
    const int64_t pad = scanlinePadBits > 0 ? scanlinePadBits : 32;
    const int64_t row_bits = static_cast<int64_t>(std::max(width, 0)) * std::max(bitsPerPixel, 0);
    return (row_bits + pad - 1) / pad * pad / 8;
}

// An empty result means the size is fine. Height is at least 1 past the first check, so the
// division below cannot divide by zero.
std::string ImageSizeProblem(int width, int height, int bitsPerPixel, int scanlinePadBits) {
    if (width < 1 || height < 1)
        return "an image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels is empty";
    const int64_t row = ImageRowBytes(width, bitsPerPixel, scanlinePadBits);
    // Divided rather than multiplied: a row times the height can pass 64 bits.
    if (row <= kMaxImageBytes / height) return {};
    uint64_t bytes = 0;
    const bool fits = !__builtin_mul_overflow(static_cast<uint64_t>(row), static_cast<uint64_t>(height), &bytes);
    return "it would take " + (fits ? std::to_string(bytes) : std::string("more than 2^64")) +
           " bytes, more than the " + std::to_string(kMaxImageBytes) + " an image can hold";
}

// Edges are added in 64 bits, so x + width cannot overflow an int. With x -10 and width 50 the
// visible columns are 0 to 40.
base::TRect VisiblePart(const base::TRect& region, int screenWidth, int screenHeight) {
    const int64_t left = std::max<int64_t>(region.x, 0);
    const int64_t top = std::max<int64_t>(region.y, 0);
    const int64_t right = std::min<int64_t>(static_cast<int64_t>(region.x) + region.width, screenWidth);
    const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(region.y) + region.height, screenHeight);
    if (right <= left || bottom <= top)
        return base::TRect{};
    return base::TRect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                       static_cast<int>(bottom - top)};
}

std::unique_ptr<IScreenImage> GrabScreenRegion(IScreenGrab& grab, const base::TRect& region, std::string* error) {
    auto region_text = [&] {
        return std::to_string(region.x) + "," + std::to_string(region.y) + "," + std::to_string(region.width) + "x" +
               std::to_string(region.height);
    };
    if (region.width < 1 || region.height < 1) {
        *error = "the region " + region_text() + " is empty";
        return nullptr;
    }
    // Only a region wholly outside fails here; one partly outside goes on at its full size,
    // unclipped.
    if (VisiblePart(region, grab.ScreenWidth(), grab.ScreenHeight()).width == 0) {
        *error = "the region " + region_text() + " lies outside the screen (" + std::to_string(grab.ScreenWidth()) +
                 "x" + std::to_string(grab.ScreenHeight()) + ")";
        return nullptr;
    }
    if (const std::string tooLarge = ImageSizeProblem(region.width, region.height, grab.BitsPerPixel());
        !tooLarge.empty()) {
        *error = "the region " + region_text() + " is larger than a picture can be: " + tooLarge;
        return nullptr;
    }
    std::string why;
    std::unique_ptr<IScreenImage> image = grab.MakeImage(region.width, region.height, 0, &why);
    if (image && !image->GrabScreen(region.x, region.y)) {
        // The text must be taken before reset() destroys the image that holds it.
        why = image->LastError();
        image.reset();
    }
    if (!image)
        *error = "screen grab failed: " + why;
    return image;
}

// False means only an unsupported depth. Null pixels or a cursor with too few of them draw nothing
// and still return true.
bool BlendCursor(const TCursorImage& cursor, int x, int y, uint8_t* pixels, int width, int height, int stride,
                 int bitsPerPixel) {
    if (bitsPerPixel != 32 && bitsPerPixel != 24)
        return false;
    const int step = bitsPerPixel / 8;
    if (!pixels || cursor.pixels.size() < static_cast<size_t>(cursor.width) * static_cast<size_t>(cursor.height))
        return true;
    for (int cy = 0; cy < cursor.height; ++cy) {
        const int py = y + cy;
        if (py < 0 || py >= height)
            continue;
        for (int cx = 0; cx < cursor.width; ++cx) {
            const int px = x + cx;
            if (px < 0 || px >= width)
                continue;
            const uint32_t argb = cursor.pixels[static_cast<size_t>(cy) * cursor.width + cx];
            const uint32_t a = argb >> 24;
            if (a == 0)
                continue;
            uint8_t* dst = pixels + static_cast<size_t>(py) * stride + static_cast<size_t>(px) * step;
            // Premultiplied: the colour channels already carry the alpha.
            const uint32_t keep = 255 - a;
            // Adding 127 rounds the division to nearest. Alpha 128 leaves keep 127, so red 64 over
            // 200 gives 64 + 100 = 164. A channel above its alpha could pass 255 and wrap in the
            // cast. At 32 bits the fourth byte stays untouched.
            dst[0] = static_cast<uint8_t>((argb & 0xff) + (dst[0] * keep + 127) / 255);
            dst[1] = static_cast<uint8_t>(((argb >> 8) & 0xff) + (dst[1] * keep + 127) / 255);
            dst[2] = static_cast<uint8_t>(((argb >> 16) & 0xff) + (dst[2] * keep + 127) / 255);
        }
    }
    return true;
}

}  // namespace platform
