#include "app/ScreenshotWriter.h"

#include "app/ScreenshotNames.h"

#include <png.h>
#include <turbojpeg.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace screenshot {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr OpenForWrite(const std::string& path) {
    FilePtr f(std::fopen(path.c_str(), "wb"));
    if (!f) throw std::runtime_error("Cannot create file \"" + path + "\". " + std::strerror(errno));
    return f;
}

void CloseChecked(FilePtr f, const std::string& path) {
    std::FILE* raw = f.release();
    const bool flushed = std::fflush(raw) == 0 && !std::ferror(raw);
    const int err = errno;
    const bool closed = std::fclose(raw) == 0;
    if (!flushed || !closed)
        throw std::runtime_error("Cannot write file \"" + path + "\". " + std::strerror(flushed ? errno : err));
}

void CheckSize(int width, int height) {
    if (width <= 0 || height <= 0)
        throw std::runtime_error("Cannot save an empty image (" + std::to_string(width) + " x " +
                                 std::to_string(height) + ")");
}

struct PngErrorState {
    std::jmp_buf jump;
    char message[256] = {0};
};

void PngError(png_structp png, png_const_charp msg) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", msg);
    std::longjmp(state->jump, 1);
}

void PngWarning(png_structp, png_const_charp) {}

}  // namespace

void WritePng(const std::string& path, const uint8_t* bgrx, int width, int height, int stride) {
    CheckSize(width, height);
    // Rows converted before libpng starts, so no C++ object lives across its longjmp.
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * 3 * height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* s = bgrx + static_cast<size_t>(y) * stride;
        uint8_t* d = rgb.data() + static_cast<size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x, s += 4, d += 3) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
        }
    }
    std::vector<png_bytep> rows(height);
    for (int y = 0; y < height; ++y) rows[y] = rgb.data() + static_cast<size_t>(y) * width * 3;

    FilePtr file = OpenForWrite(path);
    PngErrorState state;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("Cannot write PNG \"" + path + "\": out of memory");
    }
    if (setjmp(state.jump)) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("Cannot write PNG \"" + path + "\": " + state.message);
    }
    png_init_io(png, file.get());
    png_set_compression_level(png, kPngCompressionLevel);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    CloseChecked(std::move(file), path);
}

void WriteJpeg(const std::string& path, const uint8_t* bgrx, int width, int height, int stride) {
    CheckSize(width, height);
    tjhandle tj = tjInitCompress();
    if (!tj) throw std::runtime_error("Cannot write JPEG \"" + path + "\": " + tjGetErrorStr2(nullptr));
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj, bgrx, width, stride, height, TJPF_BGRX, &jpeg, &size, TJSAMP_420, kJpegQuality,
                               TJFLAG_ACCURATEDCT);
    if (rc != 0) {
        const std::string why = tjGetErrorStr2(tj);
        tjFree(jpeg);
        tjDestroy(tj);
        throw std::runtime_error("Cannot write JPEG \"" + path + "\": " + why);
    }
    tjDestroy(tj);
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(jpeg, [](unsigned char* p) { tjFree(p); });
    FilePtr file = OpenForWrite(path);
    if (std::fwrite(owned.get(), 1, size, file.get()) != size)
        throw std::runtime_error("Cannot write file \"" + path + "\". " + std::strerror(errno));
    CloseChecked(std::move(file), path);
}

void WriteImage(const std::string& path, const uint8_t* bgrx, int width, int height, int stride) {
    if (IsJpegPath(path))
        WriteJpeg(path, bgrx, width, height, stride);
    else
        WritePng(path, bgrx, width, height, stride);
}

}  // namespace screenshot
