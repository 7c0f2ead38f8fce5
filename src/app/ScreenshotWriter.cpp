#include "app/ScreenshotWriter.h"

#include "app/ScreenshotNames.h"
#include "base/FreeFileName.h"

#include <png.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace screenshot {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

bool CloseChecked(FilePtr f, const std::string& path, std::string& error) {
    std::FILE* raw = f.release();
    const bool flushed = std::fflush(raw) == 0 && !std::ferror(raw);
    const int err = errno;
    const bool closed = std::fclose(raw) == 0;
    if (flushed && closed) return true;
    error = "Cannot write file \"" + path + "\". " + std::strerror(flushed ? errno : err);
    return false;
}

// The picture is written under a hidden name of its own and given its name only
// when complete, the first free one: a reader never sees half a picture, and a
// picture taken in the same second as the one before does not replace it.
// A part that is never named is removed.
class TPartFile {
public:
    explicit TPartFile(const std::string& path) : FPath(path) {}
    ~TPartFile() {
        FFile.reset();
        if (!FPartName.empty()) std::remove(FPartName.c_str());
    }
    TPartFile(const TPartFile&) = delete;
    TPartFile& operator=(const TPartFile&) = delete;

    bool Create(std::string& error) {
        const int fd = base::CreatePartFile(FPath, FPartName, error);
        if (fd < 0) return false;
        FFile.reset(::fdopen(fd, "wb"));
        if (FFile) return true;
        const int why = errno;
        ::close(fd);
        error = "Cannot create file \"" + FPath + "\". " + std::strerror(why);
        return false;
    }

    std::FILE* get() const { return FFile.get(); }

    // Closes the part, checking that every byte reached the file, and names it
    // with the first free name, which `placed` receives.
    bool Finish(std::string& placed, std::string& error) {
        if (!CloseChecked(std::move(FFile), FPath, error)) return false;
        if (!base::PlaceUnderFreeFileName(FPartName, FPath, placed, error)) return false;
        FPartName.clear();
        return true;
    }

private:
    std::string FPath;
    std::string FPartName;
    FilePtr FFile;
};

// Checked before any buffer is asked for: a size the format cannot hold, or rows
// shorter than the width, would otherwise fail only after the memory was taken,
// or read past the picture. The products are taken in 64 bits.
bool CheckSize(int width, int height, int stride, const char* format, int maxSide, std::string& error) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width <= 0 || height <= 0)
        error = "Cannot save an empty image (" + size + ")";
    else if (width > maxSide || height > maxSide)
        error = "Cannot save a " + size + " image as " + format + ": a side of at most " + std::to_string(maxSide) +
                " pixels";
    else if (static_cast<int64_t>(stride) < static_cast<int64_t>(width) * 4)
        error = "Cannot save a " + size + " image whose rows are " + std::to_string(stride) + " bytes long";
    else
        return true;
    return false;
}

// libpng's own limit for either side; JPEG's is the one of its format.
constexpr int kPngMaxSide = PNG_USER_WIDTH_MAX;
constexpr int kJpegMaxSide = 65500;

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

// Rows converted before libpng starts, so no C++ object is made between its
// setjmp and a longjmp.
static std::vector<uint8_t> RgbRows(const uint8_t* bgrx, int width, int height, int stride) {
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
    return rgb;
}

bool WritePng(const std::string& path, const uint8_t* bgrx, int width, int height, int stride, std::string& written,
              std::string& error) {
    if (!CheckSize(width, height, stride, "PNG", kPngMaxSide, error)) return false;
    std::vector<uint8_t> rgb = RgbRows(bgrx, width, height, stride);
    std::vector<png_bytep> rows(height);
    for (int y = 0; y < height; ++y) rows[y] = rgb.data() + static_cast<size_t>(y) * width * 3;

    TPartFile file(path);
    if (!file.Create(error)) return false;
    PngErrorState state;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        error = "Cannot write PNG \"" + path + "\": out of memory";
        return false;
    }
    if (setjmp(state.jump)) {
        png_destroy_write_struct(&png, &info);
        error = "Cannot write PNG \"" + path + "\": " + state.message;
        return false;
    }
    png_init_io(png, file.get());
    png_set_compression_level(png, kPngCompressionLevel);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file.Finish(written, error);
}

bool WriteJpeg(const std::string& path, const uint8_t* bgrx, int width, int height, int stride, std::string& written,
               std::string& error) {
    if (!CheckSize(width, height, stride, "JPEG", kJpegMaxSide, error)) return false;
    tjhandle tj = tjInitCompress();
    if (!tj) {
        error = "Cannot write JPEG \"" + path + "\": " + tjGetErrorStr2(nullptr);
        return false;
    }
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj, bgrx, width, stride, height, TJPF_BGRX, &jpeg, &size, TJSAMP_420, kJpegQuality,
                               TJFLAG_ACCURATEDCT);
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(jpeg, [](unsigned char* p) { tjFree(p); });
    if (rc != 0) error = "Cannot write JPEG \"" + path + "\": " + tjGetErrorStr2(tj);
    tjDestroy(tj);
    if (rc != 0) return false;
    TPartFile file(path);
    if (!file.Create(error)) return false;
    if (std::fwrite(owned.get(), 1, size, file.get()) != size) {
        error = "Cannot write file \"" + path + "\". " + std::strerror(errno);
        return false;
    }
    return file.Finish(written, error);
}

bool WriteImage(const std::string& path, const uint8_t* bgrx, int width, int height, int stride, std::string& written,
                std::string& error) {
    return IsJpegPath(path) ? WriteJpeg(path, bgrx, width, height, stride, written, error)
                            : WritePng(path, bgrx, width, height, stride, written, error);
}

}  // namespace screenshot
