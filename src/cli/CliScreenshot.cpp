#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>
#include <vector>

#include "cli/CliCommands.h"
#include "cli/CliDisplay.h"
#include "platform/X11ScreenGrab.h"
#include "settings/Options.h"
#include "shell/ScreenshotNames.h"

namespace cli {
namespace {

struct FileCloser {
    void operator()(FILE* file) const {
        if (file) std::fclose(file);
    }
};

// 32-bit BGRX rows to an RGB PNG at compression level 6.
bool WritePng(const std::string& path, const uint8_t* pixels, int width, int height, int stride, std::string& error) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = "cannot create \"" + path + "\"";
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        error = "out of memory";
        return false;
    }
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "cannot write \"" + path + "\"";
        return false;
    }
    png_init_io(png, file.get());
    png_set_compression_level(png, 6);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        const uint8_t* source = pixels + static_cast<size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            row[x * 3 + 0] = source[x * 4 + 2];
            row[x * 3 + 1] = source[x * 4 + 1];
            row[x * 3 + 2] = source[x * 4 + 0];
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (std::fflush(file.get()) != 0) {
        error = "cannot write \"" + path + "\"";
        return false;
    }
    return true;
}

// 32-bit BGRX rows to a JPEG at quality 45.
bool WriteJpeg(const std::string& path, const uint8_t* pixels, int width, int height, int stride, std::string& error) {
    tjhandle compressor = tjInitCompress();
    if (!compressor) {
        error = "cannot start the JPEG encoder";
        return false;
    }
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int result = tjCompress2(compressor, pixels, width, stride, height, TJPF_BGRX, &jpeg, &size, TJSAMP_420, 45,
                                   TJFLAG_ACCURATEDCT);
    if (result != 0) error = std::string("JPEG encoding failed: ") + tjGetErrorStr2(compressor);
    bool written = false;
    if (result == 0) {
        std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
        written = file && std::fwrite(jpeg, 1, size, file.get()) == size && std::fflush(file.get()) == 0;
        if (!written) error = "cannot write \"" + path + "\"";
    }
    tjFree(jpeg);
    tjDestroy(compressor);
    return written;
}

}  // namespace

int RunScreenshot(const TCliArguments& arguments, TOptions& settings) {
    platform::TX11ScreenGrab display;
    if (!display.Open(nullptr)) {
        std::cerr << "vistrel-cli: cannot open the X display: " << display.LastError() << std::endl;
        return 1;
    }
    recording::TRect region = arguments.region ? *arguments.region : PrimaryScreenRect(display);
    // Only what lies on the screen can be grabbed.
    const int left = std::max(region.x, 0), top = std::max(region.y, 0);
    const int right = std::min(region.x + region.width, display.ScreenWidth());
    const int bottom = std::min(region.y + region.height, display.ScreenHeight());
    if (right <= left || bottom <= top) {
        std::cerr << "vistrel-cli: the region " << region.x << "," << region.y << "," << region.width << "x"
                  << region.height << " lies outside the screen (" << display.ScreenWidth() << "x"
                  << display.ScreenHeight() << ")" << std::endl;
        return 1;
    }
    region = recording::TRect{left, top, right - left, bottom - top};

    platform::TX11ShmImage image;
    if (!image.Create(&display, region.width, region.height) || !image.Grab(display.RootWindow(), region.x, region.y)) {
        std::cerr << "vistrel-cli: screen grab failed: " << image.LastError() << std::endl;
        return 1;
    }

    std::string path = arguments.output;
    if (path.empty()) {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        path = screenshot::FilePath(settings.GetCaptureFolder(), screenshot::FileName(local, settings.ImgFormat));
    }
    std::string error;
    const bool jpeg = screenshot::IsJpegPath(path);
    const bool written = jpeg ? WriteJpeg(path, image.Pixels(), region.width, region.height, image.Stride(), error)
                              : WritePng(path, image.Pixels(), region.width, region.height, image.Stride(), error);
    if (!written) {
        std::cerr << "vistrel-cli: " << error << std::endl;
        std::remove(path.c_str());
        return 1;
    }
    std::cout << "Wrote " << path << " (" << region.width << "x" << region.height << ")" << std::endl;
    return 0;
}

}  // namespace cli
