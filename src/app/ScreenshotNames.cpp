/*
 * Names screenshot files from the local time, the format setting and the capture folder. The
 * encoder is then judged from the finished path alone, not from the setting.
 */
#include "app/ScreenshotNames.h"

#include <cstdio>

#include "base/Text.h"

namespace screenshot {

std::string ImageExtension(const std::string& imgFormat) {
    const std::string f = base::Lower(imgFormat);
    return f == "jpg" ? "jpg" : "png";
}

std::string FileName(const std::tm& t, const std::string& imgFormat) {
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0: 124 and 2 print as 202403.
    std::snprintf(buf, sizeof buf, "%d%.2d%.2d_%.2d%.2d%.2d.", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return buf + ImageExtension(imgFormat);
}

std::string FilePath(const std::string& captureFolder, const std::string& fileName) {
    // Adding a "/" to an empty folder would move the file to the root directory.
    if (captureFolder.empty()) return fileName;
    if (captureFolder.back() == '/') return captureFolder + fileName;
    return captureFolder + "/" + fileName;
}

bool IsJpegPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return base::Lower(name).find(".jpg") != std::string::npos;
}

}  // namespace screenshot
