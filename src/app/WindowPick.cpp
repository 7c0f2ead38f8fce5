/*
 * Decides which windows are too large to pick and turns a cursor file into ARGB pixels with a hot
 * spot. LoadCursorFile reads the whole file into memory and DecodeCursorFile checks sizes and
 * offsets against those bytes before it copies a pixel. The numbers are put together byte by byte,
 * lowest first, so neither alignment nor the machine's byte order matters.
 */
#include "app/WindowPick.h"

#include <fstream>
#include <iterator>

namespace picker {
namespace {

uint32_t Le16(const std::vector<uint8_t>& b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) { return Le16(b, at) | Le16(b, at + 2) << 16; }

}  // namespace

bool IsDesktopOrFullScreen(bool isDesktop, const base::TRect& w, int screenWidth, int screenHeight) {
    // Only the size counts, not the position: on a 1920 x 1080 screen a 1920 x 1040 window can
    // still be picked.
    return isDesktop || (w.width >= screenWidth && w.height >= screenHeight);
}

bool DecodeCursorFile(const std::vector<uint8_t>& b, platform::TCursorPixels* c, std::string* error) {
    // ICONDIR: reserved 0, type 2 (cursor), count; then 16-byte entries.
    if (b.size() < 6 + 16 || Le16(b, 0) != 0 || Le16(b, 2) != 2 || Le16(b, 4) == 0) {
        *error = "not a cursor file";
        return false;
    }
    // In a cursor's directory entry these two fields hold the hot spot, where an icon's hold
    // planes and bit count.
    const uint32_t hotX = Le16(b, 6 + 4), hotY = Le16(b, 6 + 6);
    const uint32_t size = Le32(b, 6 + 8), offset = Le32(b, 6 + 12);
    // The offset is tested first so that the subtraction cannot wrap; 40 bytes is the smallest
    // header read below.
    if (offset > b.size() || size > b.size() - offset || size < 40) {
        *error = "the cursor file is cut short";
        return false;
    }
    // BITMAPINFOHEADER; its height counts the colour image and the AND mask.
    const size_t h0 = offset;
    // Signed, so a top-down image, stored with a negative height, is refused below.
    const auto width = static_cast<int32_t>(Le32(b, h0 + 4));
    const auto height2 = static_cast<int32_t>(Le32(b, h0 + 8));
    const uint32_t bits = Le16(b, h0 + 14), compression = Le32(b, h0 + 16);
    if (Le32(b, h0) < 40 || bits != 32 || compression != 0 || width <= 0 || width > 256 || height2 <= 0 ||
        height2 % 2 != 0 || height2 / 2 > 256) {
        *error = "only uncompressed 32-bit cursor images are read";
        return false;
    }
    const int height = height2 / 2;
    const size_t pixelsAt = h0 + Le32(b, h0);
    // Mask rows hold one bit a pixel, padded to 4 bytes: width 32 takes 4 bytes, width 48 takes 8.
    const size_t maskStride = ((static_cast<size_t>(width) + 31) / 32) * 4;
    const size_t maskAt = pixelsAt + static_cast<size_t>(width) * height * 4;
    if (maskAt + maskStride * height > offset + size) {
        *error = "the cursor file is cut short";
        return false;
    }
    if (hotX >= static_cast<uint32_t>(width) || hotY >= static_cast<uint32_t>(height)) {
        *error = "the cursor's hot spot lies outside its image";
        return false;
    }
    // All checks are done before the first write, so a refused file leaves the caller's cursor as
    // it was.
    c->width = width;
    c->height = height;
    c->hotX = static_cast<int>(hotX);
    c->hotY = static_cast<int>(hotY);
    c->argb.assign(static_cast<size_t>(width) * height, 0);
    bool anyAlpha = false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows are stored bottom-up: in a 32-pixel-high image, row 0 comes from stored row 31.
            const size_t p = pixelsAt + (static_cast<size_t>(height - 1 - y) * width + x) * 4;
            const uint32_t argb = uint32_t(b[p + 3]) << 24 | uint32_t(b[p + 2]) << 16 | uint32_t(b[p + 1]) << 8 | b[p];
            anyAlpha = anyAlpha || b[p + 3] != 0;
            c->argb[static_cast<size_t>(y) * width + x] = argb;
        }
    if (!anyAlpha)  // an old-style image: the AND mask says what is transparent
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t m = b[maskAt + static_cast<size_t>(height - 1 - y) * maskStride + x / 8];
                // The leftmost pixel is the highest bit: x = 10 is bit 5 of the row's byte 1.
                const bool transparent = (m >> (7 - x % 8)) & 1;
                uint32_t& px = c->argb[static_cast<size_t>(y) * width + x];
                // Opaque pixels need their alpha set here, as it is zero throughout such an image.
                px = transparent ? 0 : (px | 0xFF000000u);
            }
    return true;
}

bool LoadCursorFile(const std::string& path, platform::TCursorPixels* cursor, std::string* error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        *error = "cannot open " + path;
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (!DecodeCursorFile(bytes, cursor, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

}  // namespace picker
