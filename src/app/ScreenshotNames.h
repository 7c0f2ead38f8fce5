#pragma once
// Screenshot file names and the choice of encoder.
#include <ctime>
#include <string>

namespace screenshot {

// "png" or "jpg" from the ImgFormat setting. Anything else becomes "png": the
// setting comes from a file the user can edit and must never steer the path.
std::string ImageExtension(const std::string& imgFormat);

// "%d%.2d%.2d_%.2d%.2d%.2d." + extension from local time, e.g. 20240305_140709.png.
std::string FileName(const std::tm& localTime, const std::string& imgFormat);

// The capture folder (with or without a trailing "/") joined with the name.
std::string FilePath(const std::string& captureFolder, const std::string& fileName);

// JPEG when the file name holds ".jpg" (any case), else PNG. Only the name is
// looked at, so a folder called "x.jpg" does not turn PNG files into JPEG.
bool IsJpegPath(const std::string& path);

}  // namespace screenshot
