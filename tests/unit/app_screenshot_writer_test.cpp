// The screenshot encoders: PNG as 8-bit RGB, not interlaced, level 6; JPEG at
// quality 45; a file that cannot be written is an error with its path and reason;
// a file that is there is never replaced.
#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "app/ScreenshotWriter.h"

namespace fs = std::filesystem;

namespace {

// Feeds one synthetic image to the screenshot encoders and checks what lands on disk: the PNG is
// decoded back to pixels, the JPEG is compared with a direct turbojpeg encode, and the folder is
// inspected for names and sizes. The image has four bytes per pixel and padded rows, so swapped
// channels or a row length taken from the width show up as wrong pixels. The fixture supplies a
// folder that is removed after each test. Written reports a failed write and otherwise returns the
// path the writer really used, which can differ from the one asked for.
struct Image {
    int width = 37, height = 23;  // odd sizes catch stride mistakes
    std::vector<uint8_t> bgrx;
    int stride = 0;
    Image() {
        stride = width * 4 + 12;  // padded rows, as an X image may have
        // A row is 37 * 4 + 12 = 160 bytes. The padding keeps 0xEE, so code that steps 148 bytes
        // from row to row picks up wrong colours.
        bgrx.assign(static_cast<size_t>(stride) * height, 0xEE);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The largest values are 36 * 6 = 216, 22 * 10 = 220 and 255, so no channel wraps:
                // blue and red tell columns apart, green tells rows apart.
                uint8_t* p = &bgrx[static_cast<size_t>(y) * stride + x * 4];
                p[0] = static_cast<uint8_t>(x * 6);      // blue
                p[1] = static_cast<uint8_t>(y * 10);     // green
                p[2] = static_cast<uint8_t>(255 - x);    // red
                p[3] = 0;
            }
    }
};

class ScreenshotWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of one another's
        // folder.
        dir = fs::temp_directory_path() / ("vistrel-shot-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// The name the writer took, or "" with the failure reported.
template <typename Writer>
std::string Written(Writer write, const std::string& path, const uint8_t* bgrx, int width, int height, int stride) {
    std::string written, error;
    if (!write(path, bgrx, width, height, stride, written, error)) {
        ADD_FAILURE() << "not written: " << error;
        // An empty name equals none of the paths the callers expect, so their own comparison fails
        // too.
        return {};
    }
    return written;
}

TEST_F(ScreenshotWriterTest, PngIsRgb8NotInterlacedWithTheSamePixels) {
    const Image img;
    const std::string path = (dir / "a.png").string();
    ASSERT_EQ(Written(screenshot::WritePng, path, img.bgrx.data(), img.width, img.height, img.stride), path);

    png_image read{};
    // libpng's simplified API refuses a png_image whose version is not set; the other fields must
    // start as zero.
    read.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&read, path.c_str())) << read.message;
    EXPECT_EQ(read.width, 37u);
    EXPECT_EQ(read.height, 23u);
    // Set after the header is read, because that step fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it: 37 * 23 * 3 = 2553 bytes.
    read.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(read));
    ASSERT_TRUE(png_image_finish_read(&read, nullptr, rgb.data(), 0, nullptr));
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            // The source steps by stride and the decoded copy is packed: pixel (1, 2) is at 2 *
            // 160 + 4 = 324 here and at (2 * 37 + 1) * 3 = 225 there.
            const uint8_t* s = &img.bgrx[static_cast<size_t>(y) * img.stride + x * 4];
            const uint8_t* d = &rgb[(static_cast<size_t>(y) * img.width + x) * 3];
            ASSERT_EQ(d[0], s[2]);
            ASSERT_EQ(d[1], s[1]);
            ASSERT_EQ(d[2], s[0]);
        }

    // The header as written: bit depth 8, colour type 2 (RGB), interlace 0.
    std::ifstream f(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // IHDR's data ends at byte 28, after 8 bytes of signature, 4 of length, 4 of type and 13 of
    // data, so the indexes below stay inside the vector.
    ASSERT_GT(bytes.size(), 29u);
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "IHDR");
    EXPECT_EQ(bytes[24], 8);
    EXPECT_EQ(bytes[25], 2);
    EXPECT_EQ(bytes[28], 0);
}

TEST_F(ScreenshotWriterTest, JpegAtQuality45) {
    const Image img;
    const std::string path = (dir / "a.jpg").string();
    ASSERT_EQ(Written(screenshot::WriteJpeg, path, img.bgrx.data(), img.width, img.height, img.stride), path);
    std::ifstream f(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);

    // Same bytes as libjpeg-turbo gives for quality 45 directly; another quality differs.
    auto encode = [&](int quality) {
        tjhandle tj = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        // The bytes can match only if subsampling and DCT flag match the writer's as well as the
        // quality. With out null and size 0 turbojpeg allocates the buffer, hence tjFree after the
        // copy.
        tjCompress2(tj, img.bgrx.data(), img.width, img.stride, img.height, TJPF_BGRX, &out, &size, TJSAMP_420,
                    quality, TJFLAG_ACCURATEDCT);
        std::vector<unsigned char> v(out, out + size);
        tjFree(out);
        tjDestroy(tj);
        return v;
    };
    EXPECT_EQ(bytes, encode(45));
    // Shows that the comparison above does react to the quality.
    EXPECT_NE(bytes, encode(75));
}

TEST_F(ScreenshotWriterTest, KeepsAnExistingFileAndTakesTheNextName) {
    const Image img;
    const std::string path = (dir / "same.png").string();
    { std::ofstream(path) << std::string(100000, 'x'); }
    EXPECT_EQ(Written(screenshot::WritePng, path, img.bgrx.data(), img.width, img.height, img.stride),
              (dir / "same-2.png").string());
    // The extension is part of the name, so same.png does not stand in the way of same.jpg and no
    // number is added.
    EXPECT_EQ(Written(screenshot::WriteImage, (dir / "same.jpg").string(), img.bgrx.data(), img.width, img.height,
                      img.stride),
              (dir / "same.jpg").string());
    EXPECT_EQ(fs::file_size(path), 100000u);
    EXPECT_LT(fs::file_size(dir / "same-2.png"), 100000u);
    // The three are same.png, same-2.png and same.jpg; the iterator lists hidden files too, so a
    // leftover part would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 3) << "no part is left behind";
}

TEST_F(ScreenshotWriterTest, UnwritablePathSaysWhichAndWhy) {
    const Image img;
    // A regular file where a folder should be: fails even for root.
    { std::ofstream((dir / "notafolder").string()) << "x"; }
    const std::string path = (dir / "notafolder" / "a.png").string();
    for (bool jpeg : {false, true}) {
        std::string written, error;
        const bool ok = jpeg ? screenshot::WriteJpeg(path, img.bgrx.data(), img.width, img.height, img.stride,
                                                     written, error)
                             : screenshot::WritePng(path, img.bgrx.data(), img.width, img.height, img.stride,
                                                    written, error);
        EXPECT_FALSE(ok) << "no error";
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
    }
}

TEST_F(ScreenshotWriterTest, EmptyImageIsAnError) {
    // The buffer holds one real pixel and the stride fits it, so the zero width alone makes the
    // image empty.
    const uint8_t pixel[4] = {};
    std::string written, error;
    EXPECT_FALSE(screenshot::WritePng((dir / "e.png").string(), pixel, 0, 1, 4, written, error));
    EXPECT_EQ(error, "Cannot save an empty image (0 x 1)");
    EXPECT_FALSE(fs::exists(dir / "e.png"));
}

}  // namespace
