#pragma once
// The program's extra video filters, "nativeeq" (brightness and contrast) and
// "nativehue" (hue and saturation), for any "-vf" chain the encoder builds.
//
// Arguments of both: "first:second:firstAddress:secondAddress", each field
// trimmed, every one optional. The values run from -100 to 100 (others are
// clamped, with an error line). An address, in decimal, names a 32-bit value
// cell the program registered (encoder/ValueCells.h) to read that value from
// before every frame; empty or 0 keeps the filter's own value.
#include <stdexcept>

// Each puts its filter into the encoder's filter registry; registering again does
// no harm. They need the encoder's filter stage, which exists once the FFmpeg
// libraries are loaded (TFFEncoder::LoadAVLib). Without it: false when `AQuiet`,
// otherwise std::runtime_error with kFilterRegisterError.
bool RegisterNativeEqFilter(bool AQuiet);
bool RegisterNativeHueFilter(bool AQuiet);

inline constexpr const char* kFilterRegisterError =
    "Failed to register video filter. It requires several private APIs of ffmpeg libraries.";
