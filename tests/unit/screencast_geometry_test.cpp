// Where an X rectangle lies in the screen-sharing stream and back, and the copy
// of a stream region into the grab's B,G,R,x picture: byte orders, the black part
// off the picture, the box average when the region is scaled down.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/ScreenCastGeometry.h"

namespace {

using base::TRect;
using platform::EStreamPixels;

struct MappingCase {
    const char* what;
    int xWidth, xHeight;            // Xwayland's screen
    int streamWidth, streamHeight;  // the stream's picture
    TRect x;                        // in X coordinates
    TRect stream;                   // the stream pixels it covers
};

const MappingCase kMappings[] = {
    {"scale 1", 1920, 1080, 1920, 1080, {100, 100, 200, 100}, {100, 100, 200, 100}},
    {"scale 2", 960, 540, 1920, 1080, {100, 100, 200, 100}, {200, 200, 400, 200}},
    // 101 * 1.5 = 151.5 rounds down, (101 + 11) * 1.5 = 168 stays.
    {"scale 1.5, odd edges", 1280, 720, 1920, 1080, {101, 51, 11, 7}, {151, 76, 17, 11}},
    {"scale 1.5, off the top left", 1280, 720, 1920, 1080, {-3, -1, 5, 3}, {-5, -2, 8, 5}},
    {"scale 2, off the bottom right", 960, 540, 1920, 1080, {950, 530, 40, 30}, {1900, 1060, 80, 60}},
    {"scale 1, wholly off the output", 1920, 1080, 1920, 1080, {2000, -500, 10, 10}, {2000, -500, 10, 10}},
    {"no sizes known yet", 0, 0, 1920, 1080, {7, 8, 9, 10}, {7, 8, 9, 10}},
};

TEST(ScreenCastGeometry, AnXRectangleCoversTheStreamPixelsItTouches) {
    for (const MappingCase& c : kMappings)
        EXPECT_EQ(platform::XRectToStream(c.x, c.xWidth, c.xHeight, c.streamWidth, c.streamHeight), c.stream)
            << c.what;
}

bool Contains(const TRect& outer, const TRect& inner) {
    return outer.x <= inner.x && outer.y <= inner.y && outer.x + outer.width >= inner.x + inner.width &&
           outer.y + outer.height >= inner.y + inner.height;
}

TEST(ScreenCastGeometry, StreamDamageMapsBackOntoEveryXPixelItTouches) {
    for (const MappingCase& c : kMappings) {
        const TRect back = platform::StreamRectToX(c.stream, c.xWidth, c.xHeight, c.streamWidth, c.streamHeight);
        EXPECT_TRUE(Contains(back, c.x)) << c.what;
        // Rounded outward by less than one X pixel on each side.
        EXPECT_LE(back.width - c.x.width, 2) << c.what;
        EXPECT_LE(back.height - c.x.height, 2) << c.what;
    }
    // One stream pixel at scale 2 is half an X pixel: it still names that pixel.
    EXPECT_EQ(platform::StreamRectToX({201, 201, 1, 1}, 960, 540, 1920, 1080), (TRect{100, 100, 1, 1}));
    // At 1.5, stream 151..168 is X 100.67..112: X 100..112.
    EXPECT_EQ(platform::StreamRectToX({151, 76, 17, 11}, 1280, 720, 1920, 1080), (TRect{100, 50, 12, 8}));
}

// A picture of `width` x `height` whose pixel (x, y) holds the bytes
// {x*16+1, y*16+2, 0x80+x, fourth}: every byte tells where it came from, and the
// 4th byte varies like the stream's does (0 over X windows, 255 over native ones).
struct Picture {
    int width, height, stride;
    std::vector<uint8_t> bytes;
    Picture(int w, int h, int padding = 0) : width(w), height(h), stride(w * 4 + padding) {
        bytes.assign(static_cast<size_t>(stride) * h, 0xee);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* p = &bytes[static_cast<size_t>(y) * stride + 4 * x];
                p[0] = static_cast<uint8_t>(x * 16 + 1);
                p[1] = static_cast<uint8_t>(y * 16 + 2);
                p[2] = static_cast<uint8_t>(0x80 + x);
                p[3] = (x + y) % 2 ? 0xff : 0x00;
            }
    }
};

std::vector<uint8_t> Copy(const Picture& picture, EStreamPixels format, const TRect& region, int outWidth,
                          int outHeight) {
    std::vector<uint8_t> out(static_cast<size_t>(outWidth) * outHeight * 4, 0x55);
    platform::CopyStreamRegion(picture.bytes.data(), picture.width, picture.height, picture.stride, format, region,
                               out.data(), outWidth, outHeight, outWidth * 4);
    return out;
}

struct FormatCase {
    EStreamPixels format;
    const char* name;
    std::vector<uint8_t> expected;  // the 3 x 2 region at (1, 0) of a 5 x 2 picture, B,G,R,255
};

const FormatCase kFormats[] = {
    {EStreamPixels::BGRx, "BGRx",
     {0x11, 0x02, 0x81, 0xff, 0x21, 0x02, 0x82, 0xff, 0x31, 0x02, 0x83, 0xff,
      0x11, 0x12, 0x81, 0xff, 0x21, 0x12, 0x82, 0xff, 0x31, 0x12, 0x83, 0xff}},
    {EStreamPixels::BGRA, "BGRA",
     {0x11, 0x02, 0x81, 0xff, 0x21, 0x02, 0x82, 0xff, 0x31, 0x02, 0x83, 0xff,
      0x11, 0x12, 0x81, 0xff, 0x21, 0x12, 0x82, 0xff, 0x31, 0x12, 0x83, 0xff}},
    {EStreamPixels::RGBx, "RGBx",
     {0x81, 0x02, 0x11, 0xff, 0x82, 0x02, 0x21, 0xff, 0x83, 0x02, 0x31, 0xff,
      0x81, 0x12, 0x11, 0xff, 0x82, 0x12, 0x21, 0xff, 0x83, 0x12, 0x31, 0xff}},
    {EStreamPixels::RGBA, "RGBA",
     {0x81, 0x02, 0x11, 0xff, 0x82, 0x02, 0x21, 0xff, 0x83, 0x02, 0x31, 0xff,
      0x81, 0x12, 0x11, 0xff, 0x82, 0x12, 0x21, 0xff, 0x83, 0x12, 0x31, 0xff}},
};

TEST(ScreenCastCopy, EqualSizesCopyExactlyInBgrOrderWithAnOpaqueFourthByte) {
    // Padded rows, an odd width (the copy's last, unpaired pixel) and a region
    // that starts inside the row.
    const Picture picture(5, 2, 12);
    for (const FormatCase& c : kFormats)
        EXPECT_EQ(Copy(picture, c.format, {1, 0, 3, 2}, 3, 2), c.expected) << c.name;
}

std::vector<uint8_t> Pixel(const std::vector<uint8_t>& out, int outWidth, int x, int y) {
    const auto at = out.begin() + (static_cast<ptrdiff_t>(y) * outWidth + x) * 4;
    return {at, at + 4};
}

const std::vector<uint8_t> kBlack{0, 0, 0, 0xff};

std::vector<uint8_t> Source(int x, int y) {
    return {static_cast<uint8_t>(x * 16 + 1), static_cast<uint8_t>(y * 16 + 2), static_cast<uint8_t>(0x80 + x), 0xff};
}

struct OutsideCase {
    const char* what;
    TRect region;  // of a 4 x 3 picture, copied at its own size
};

const OutsideCase kOutside[] = {
    {"off the top left", {-2, -1, 4, 3}},
    {"off the bottom right", {2, 1, 4, 4}},
    {"larger on every side", {-1, -1, 6, 5}},
    {"wholly off", {10, 10, 3, 2}},
    {"wholly above", {0, -5, 4, 2}},
};

TEST(ScreenCastCopy, TheRegionsPartOffThePictureIsBlack) {
    const Picture picture(4, 3);
    for (const OutsideCase& c : kOutside) {
        const std::vector<uint8_t> out = Copy(picture, EStreamPixels::BGRx, c.region, c.region.width, c.region.height);
        for (int oy = 0; oy < c.region.height; ++oy)
            for (int ox = 0; ox < c.region.width; ++ox) {
                const int x = c.region.x + ox, y = c.region.y + oy;
                const bool on = x >= 0 && y >= 0 && x < picture.width && y < picture.height;
                EXPECT_EQ(Pixel(out, c.region.width, ox, oy), on ? Source(x, y) : kBlack)
                    << c.what << " at " << ox << "," << oy;
            }
    }
}

// A 4 x 2 checkerboard of black and white, with one grey column pair: 2:1 makes
// each out pixel the mean of its 2 x 2 block.
TEST(ScreenCastCopy, HalfSizeIsTheMeanOfEachTwoByTwoBlock) {
    const uint8_t w = 0xff, g = 0x40;
    const std::vector<uint8_t> pattern{
        0, 0, 0, 0, w, w, w, 0, g, 0, 0, 0, g, 0, 0, 0,  // row 0
        w, w, w, 0, 0, 0, 0, 0, g, 0, 0, 0, 0, 0, 0, 0,  // row 1
    };
    std::vector<uint8_t> out(2 * 4, 0x55);
    platform::CopyStreamRegion(pattern.data(), 4, 2, 16, EStreamPixels::BGRx, {0, 0, 4, 2}, out.data(), 2, 1, 8);
    // (0 + 255 + 255 + 0) / 4 = 127.5 rounds to 128; (64 * 3 + 0) / 4 = 48 in blue only.
    EXPECT_EQ(out, (std::vector<uint8_t>{128, 128, 128, 0xff, 48, 0, 0, 0xff}));

    // Sticking out by one block: that out pixel is black; RGBx swaps the mean's red and blue.
    std::vector<uint8_t> half(3 * 4, 0x55);
    platform::CopyStreamRegion(pattern.data(), 4, 2, 16, EStreamPixels::RGBx, {-2, 0, 6, 2}, half.data(), 3, 1, 12);
    EXPECT_EQ(half, (std::vector<uint8_t>{0, 0, 0, 0xff, 128, 128, 128, 0xff, 0, 0, 48, 0xff}));
    platform::CopyStreamRegion(pattern.data(), 4, 2, 16, EStreamPixels::RGBx, {0, 0, 4, 2}, out.data(), 2, 1, 8);
    EXPECT_EQ(out, (std::vector<uint8_t>{128, 128, 128, 0xff, 0, 0, 48, 0xff}));
}

// Half size on the picture has a path of its own: it gives what the general box
// average gives for the same pixels (here reached through a region one block
// wider, off the picture's left edge).
TEST(ScreenCastCopy, HalfSizeOnThePictureMatchesTheGeneralBoxAverage) {
    const Picture picture(8, 4);
    for (EStreamPixels format : {EStreamPixels::BGRx, EStreamPixels::RGBA}) {
        const std::vector<uint8_t> half = Copy(picture, format, {0, 0, 8, 4}, 4, 2);
        const std::vector<uint8_t> wider = Copy(picture, format, {-2, 0, 10, 4}, 5, 2);
        for (int y = 0; y < 2; ++y) {
            EXPECT_EQ(Pixel(wider, 5, 0, y), kBlack);
            for (int x = 0; x < 4; ++x) EXPECT_EQ(Pixel(half, 4, x, y), Pixel(wider, 5, x + 1, y)) << x << "," << y;
        }
    }
}

TEST(ScreenCastCopy, ALargerOutImageTakesTheNearestPixel) {
    const Picture picture(2, 1);
    const std::vector<uint8_t> out = Copy(picture, EStreamPixels::BGRx, {0, 0, 2, 1}, 4, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(Pixel(out, 4, x, y), Source(x / 2, 0)) << x << "," << y;
}

TEST(ScreenCastCopy, NoPictureYetGivesBlack) {
    std::vector<uint8_t> out(3 * 2 * 4, 0x55);
    platform::CopyStreamRegion(nullptr, 0, 0, 0, EStreamPixels::BGRx, {0, 0, 3, 2}, out.data(), 3, 2, 12);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Pixel(out, 3, i % 3, i / 3), kBlack);
}

TEST(ScreenCastGeometry, OverlapAndBoundingBoxIgnoreEmptyRectangles) {
    EXPECT_TRUE(platform::RectsOverlap({0, 0, 10, 10}, {9, 9, 5, 5}));
    EXPECT_FALSE(platform::RectsOverlap({0, 0, 10, 10}, {10, 0, 5, 5}));  // edges touch, no pixel shared
    EXPECT_FALSE(platform::RectsOverlap({0, 0, 10, 10}, {2, 2, 0, 3}));
    EXPECT_EQ(platform::BoundingRect({}, {5, 6, 7, 8}), (TRect{5, 6, 7, 8}));
    EXPECT_EQ(platform::BoundingRect({-4, 2, 2, 2}, {5, 6, 7, 8}), (TRect{-4, 2, 16, 12}));
}

}  // namespace
