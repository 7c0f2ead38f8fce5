// Sizes a user can type or pick that no picture should be made of: a screenshot
// region the screen cannot hold, and a logo larger than any frame. vistrel-cli
// refuses them before asking for the memory, with a message that says what is
// too large; a region or a logo within bounds still works.
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <QImage>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/GuiTestSupport.h"
#include "support/MediaProbe.h"
#include "support/RecordingCli.h"
#include "support/TestDesktop.h"

namespace fs = std::filesystem;
using recordingtest::CliPath;
using recordingtest::RunProgram;

namespace {

class CliSizes : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DESKTOP();
        folder = fs::temp_directory_path() /
                 ("vistrel-sizes-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                  "-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder / "out");
        width = display.Width();
        height = display.Height();
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(folder);
    }
    std::vector<fs::path> Written() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder / "out")) files.push_back(entry.path());
        return files;
    }
    guitest::TDisplay display;
    fs::path folder;
    int width = 0, height = 0;
};

// A PNG of one colour written a row at a time, so that a picture far larger than
// the test should ever hold in memory costs one row of it.
bool WriteSolidPng(const fs::path& path, int w, int h, int bitDepth, int colorType, uint8_t value) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const int channels = colorType == PNG_COLOR_TYPE_RGBA ? 4 : colorType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    std::vector<png_byte> row((static_cast<size_t>(w) * channels * bitDepth + 7) / 8, value);
    bool ok = png && info;
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_compression_level(png, 1);
        png_set_IHDR(png, info, w, h, bitDepth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < h; ++y) png_write_row(png, row.data());
        png_write_end(png, nullptr);
    } else {
        ok = false;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

}  // namespace

// Each refusal comes before the picture is allocated (65536x65536 would be 16 GiB,
// INT_MAX squared far more): the run ends with the message, the exit status, and
// no file of any name in the output folder.
TEST_F(CliSizes, ScreenshotRegionTheScreenCannotHoldIsRefusedAndNothingIsWritten) {
    const std::string screen = std::to_string(width) + "x" + std::to_string(height);
    const struct {
        std::string region;
        int exitCode;
        std::string says;
    } cases[] = {
        {"0,0," + std::to_string(width + 1) + "x" + std::to_string(height + 1), 1,
         "vistrel-cli: the region " + std::to_string(width + 1) + "x" + std::to_string(height + 1) +
             " at 0,0 is larger than the screen, which is " + screen},
        {"0,0," + std::to_string(width) + "x" + std::to_string(height + 1), 1, "is larger than the screen"},
        {"-10,-10," + std::to_string(width + 1) + "x20", 1, "is larger than the screen"},
        {"0,0,65536x65536", 1, "the region 65536x65536 at 0,0 is larger than the screen, which is " + screen},
        {"0,0,2147483647x2147483647", 1,
         "the region 2147483647x2147483647 at 0,0 is larger than the screen, which is " + screen},
        {std::to_string(width) + ",0,10x10", 1, "lies outside the screen (" + screen + ")"},
        {"0,-10,10x10", 1, "lies outside the screen"},
        {"1,0,2147483647x1", 2, "reaches beyond the coordinates a screen can have"},
        {"0,0,99999999999999999999x10", 2, "reaches beyond the coordinates a screen can have"},
        {"0,0,-5x10", 2, "with a width and height above 0"},
        {"0,0,0x10", 2, "with a width and height above 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.region);
        const fs::path output = folder / "out" / "shot.png";
        const auto run = RunProgram(CliPath(), {"screenshot", "--region", c.region, "--output", output.string()}, {},
                                    30);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("Wrote"), std::string::npos) << run.out;
        EXPECT_TRUE(Written().empty()) << Written().front();
    }
}

// As `record` does: a region no larger than the screen is taken wherever it
// lies, the part off the screen black.
TEST_F(CliSizes, ScreenshotRegionPartlyOffTheScreenIsTakenBlackWhereItIsOff) {
    ASSERT_TRUE(recordingtest::PaintRootColour(0, 200, 0));
    const fs::path output = folder / "out" / "edge.png";
    const auto run = RunProgram(CliPath(), {"screenshot", "--region", "-100,-60,320x240", "--output", output.string()},
                                {}, 30);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    QImage picture;
    ASSERT_TRUE(picture.load(QString::fromStdString(output.string()))) << output;
    EXPECT_EQ(picture.width(), 320);
    EXPECT_EQ(picture.height(), 240);
    EXPECT_EQ(picture.pixel(50, 30), qRgb(0, 0, 0)) << "off the screen";
    EXPECT_EQ(picture.pixel(200, 150), qRgb(0, 200, 0)) << "on the screen";
}

// The logo is read only as far as its header when it is too large: the user is
// told its size and the limit, and the recording goes on without it. A large
// logo within the limit is drawn.
TEST_F(CliSizes, LogoLargerThanAnyFrameIsNamedForItsSizeAndALargeOneWithinTheLimitIsDrawn) {
    ASSERT_TRUE(recordingtest::PaintRootColour(0, 0, 0));
    const struct {
        const char* what;
        int side, bitDepth, colorType;
        uint8_t value;
        std::string says;  // "" for a logo that is drawn
    } cases[] = {
        {"10000x10000 RGBA", 10000, 8, PNG_COLOR_TYPE_RGBA, 0xff,
         "Logo not added: the logo file \"" + (folder / "logo.png").string() +
             "\" is 10000x10000 pixels, larger than a logo can be (at most 33177600 pixels, an 8K frame's "
             "7680x4320)."},
        // Small in Qt's own eyes (one bit a pixel), still too large to draw.
        {"10000x10000 one-bit grey", 10000, 1, PNG_COLOR_TYPE_GRAY, 0xff, "is 10000x10000 pixels"},
        {"4000x4000 RGBA", 4000, 8, PNG_COLOR_TYPE_RGBA, 0xff, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path logo = folder / "logo.png";
        ASSERT_TRUE(WriteSolidPng(logo, c.side, c.side, c.bitDepth, c.colorType, c.value));
        const fs::path output = folder / "out" / "logo.mp4";
        fs::remove(output);
        const std::string options = recordingtest::WriteOptionsFile(
            (folder / "Options.ini").string(), (folder / "out").string(),
            {{"addlogo", "1"}, {"logofile", logo.string()}, {"logoposition", "Top Left Corner"}, {"allowAudio", "0"}});
        const auto run = RunProgram(CliPath(),
                                    {"record", "--region", "0,0,320x240", "--seconds", "1", "--output",
                                     output.string(), "--options", options},
                                    {}, 60);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const auto frames = media::DecodeVideoFrames(output.string(), 5);
        ASSERT_FALSE(frames.empty()) << run.err;
        // The white logo covers the frame from (10, 10) on; the screen is black.
        const uint8_t* inside = frames.back().At(160, 120);
        if (c.says.empty()) {
            EXPECT_EQ(run.err.find("Logo not added"), std::string::npos) << run.err;
            EXPECT_GT(inside[1], 200) << "the logo is drawn";
        } else {
            EXPECT_NE(run.err.find("vistrel-cli: Logo not added: "), std::string::npos) << run.err;
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("not a PNG image"), std::string::npos) << run.err;
            EXPECT_LT(inside[1], 40) << "no logo is drawn";
        }
    }
}
