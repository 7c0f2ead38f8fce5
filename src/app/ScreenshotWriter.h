#pragma once
// Writes a 32-bit B, G, R, X image as a screenshot file: PNG (compression level 6,
// 8-bit RGB, not interlaced) or JPEG (quality 45). An existing file is replaced.
// Failures throw std::runtime_error with the path and the system's reason.
#include <cstdint>
#include <string>

namespace screenshot {

inline constexpr int kPngCompressionLevel = 6;
inline constexpr int kJpegQuality = 45;

void WritePng(const std::string& path, const uint8_t* bgrx, int width, int height, int stride);
void WriteJpeg(const std::string& path, const uint8_t* bgrx, int width, int height, int stride);
// JPEG when the path ends in ".jpg" (IsJpegPath), PNG otherwise.
void WriteImage(const std::string& path, const uint8_t* bgrx, int width, int height, int stride);

}  // namespace screenshot
