#pragma once
// The window picker's rules as plain functions: which windows count as the
// desktop, and the capture cursor's file. Where the frame goes for a picked window
// is the frame's geometry (frame::FrameAroundRegion).
#include <cstdint>
#include <string>
#include <vector>

#include "base/Rect.h"
#include "platform/WindowPicker.h"

namespace picker {

// The outline round the window under the pointer: three border widths of one pixel.
inline constexpr int kBorderWidth = 1;
inline constexpr int kOutlineThickness = 3 * kBorderWidth;
// The capture cursor's file beside the executable.
inline constexpr const char* kCursorFile = "capture.cur";

// A window that is the desktop, or at least as wide and as high as the primary
// screen, cannot be picked.
bool IsDesktopOrFullScreen(bool isDesktop, const base::TRect& window, int screenWidth, int screenHeight);

// A Windows cursor file (.cur): the first image, 32 bits per pixel (BGRA, rows
// bottom-up, alpha in the fourth byte; an image whose alpha is all zero takes its
// transparency from the AND mask), with its hot spot. False with `*error` for
// anything else.
bool DecodeCursorFile(const std::vector<uint8_t>& bytes, platform::TCursorPixels* cursor, std::string* error);
// Reads and decodes the file at `path`.
bool LoadCursorFile(const std::string& path, platform::TCursorPixels* cursor, std::string* error);

}  // namespace picker
