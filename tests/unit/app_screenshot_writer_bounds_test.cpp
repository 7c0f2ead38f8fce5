// The screenshot writer checks an image's sizes before it asks for a buffer or
// reads a pixel: a side the format cannot hold, or rows shorter than the width,
// is an error naming the size, and no file is made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ScreenshotWriter.h"

namespace fs = std::filesystem;

namespace {

TEST(ScreenshotWriterBounds, SizeTheFormatCannotHoldOrRowsShorterThanTheWidthAreRefusedAndNoFileIsMade) {
    const fs::path folder = fs::temp_directory_path() / ("vistrel-writer-bounds-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const struct {
        const char* name;
        int width, height, stride;
        std::string says;
    } cases[] = {
        {"wide.png", 1000001, 1, 4000004, "Cannot save a 1000001 x 1 image as PNG: a side of at most 1000000 pixels"},
        {"tall.jpg", 1, 65501, 4, "Cannot save a 1 x 65501 image as JPEG: a side of at most 65500 pixels"},
        {"short-rows.png", 100, 2, 396, "Cannot save a 100 x 2 image whose rows are 396 bytes long"},
        {"empty.jpg", 0, 5, 0, "Cannot save an empty image (0 x 5)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // As many bytes as the sizes claim, so a check that let a case through
        // would still read only memory it was given.
        const size_t claimed = static_cast<size_t>(std::max(c.stride, c.width * 4)) * std::max(c.height, 1);
        const std::vector<uint8_t> pixels(claimed, 0x80);
        const fs::path path = folder / c.name;
        std::string written, error;
        EXPECT_FALSE(screenshot::WriteImage(path.string(), pixels.data(), c.width, c.height, c.stride, written, error))
            << "written";
        EXPECT_EQ(error, c.says);
        EXPECT_FALSE(fs::exists(path));
    }
    fs::remove_all(folder);
}

}  // namespace
