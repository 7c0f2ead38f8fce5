#pragma once
// Writes a 32-bit B, G, R, X image as a screenshot file: PNG (compression level 6,
// 8-bit RGB, not interlaced) or JPEG (quality 45). The file appears whole, and an
// existing file is never replaced: when `path` is taken the picture takes the
// next free name (base/FreeFileName.h: "a.png", "a-2.png", ...). Each writer
// returns true and sets `written` to the name it took; on failure it returns
// false with the path and the system's reason in `error`, and leaves no file
// behind.
#include <cstdint>
#include <string>

namespace screenshot {

inline constexpr int kPngCompressionLevel = 6;
inline constexpr int kJpegQuality = 45;

bool WritePng(const std::string& path, const uint8_t* bgrx, int width, int height, int stride,
              std::string& written, std::string& error);
bool WriteJpeg(const std::string& path, const uint8_t* bgrx, int width, int height, int stride,
               std::string& written, std::string& error);
// JPEG when the path ends in ".jpg" (IsJpegPath), PNG otherwise.
bool WriteImage(const std::string& path, const uint8_t* bgrx, int width, int height, int stride,
                std::string& written, std::string& error);

}  // namespace screenshot
