#pragma once
// Writes a 32-bit B, G, R, X image as a screenshot file: PNG (compression level 6,
// 8-bit RGB, not interlaced) or JPEG (quality 45). The file appears whole, and an
// existing file is never replaced: when `path` is taken the picture takes the
// next free name (base/FreeFileName.h: "a.png", "a-2.png", ...). Each writer
// returns the name it wrote. Failures throw std::runtime_error with the path and
// the system's reason, and leave no file behind.
#include <cstdint>
#include <string>

namespace screenshot {

inline constexpr int kPngCompressionLevel = 6;
inline constexpr int kJpegQuality = 45;

std::string WritePng(const std::string& path, const uint8_t* bgrx, int width, int height, int stride);
std::string WriteJpeg(const std::string& path, const uint8_t* bgrx, int width, int height, int stride);
// JPEG when the path ends in ".jpg" (IsJpegPath), PNG otherwise.
std::string WriteImage(const std::string& path, const uint8_t* bgrx, int width, int height, int stride);

}  // namespace screenshot
