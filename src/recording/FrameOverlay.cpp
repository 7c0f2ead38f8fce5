#include "recording/FrameOverlay.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QScreen>
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#include "base/LocalTime.h"
#include "base/Text.h"
#include "settings/Options.h"

namespace recording {
namespace {

// The timestamp's colour, 2307647 as a 0x00BBGGRR value (0x23363F): red 63,
// green 54, blue 35.
constexpr QRgb kTimestampColor = qRgb(63, 54, 35);

bool HaveGuiApplication() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

bool IsExistingFile(const std::string& path) {
    if (path.empty()) return false;
    std::error_code error;
    return std::filesystem::is_regular_file(std::filesystem::u8path(path), error);
}

// Why the logo file at path cannot be used ("" when it can be), for a user who
// turned the logo on: the file's own problems first, then `decodeProblem`, what
// the decode said.
std::string LogoFileProblem(const std::string& path, const QImage& decoded, const std::string& decodeProblem) {
    const std::string quoted = "\"" + path + "\"";
    if (path.empty()) return "no logo file is set (Setting, Others)";
    std::error_code error;
    const std::filesystem::path file = std::filesystem::u8path(path);
    const auto status = std::filesystem::status(file, error);
    if (!std::filesystem::exists(status)) return "the logo file " + quoted + " does not exist";
    if (std::filesystem::is_directory(status)) return quoted + " is a folder, not a PNG image";
    if (!std::filesystem::is_regular_file(status)) return quoted + " is not a regular file";
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
        std::fclose(f);
    } else {
        return "the logo file " + quoted + " cannot be read: " + std::strerror(errno);
    }
    if (!decodeProblem.empty()) return "the logo file " + quoted + " " + decodeProblem;
    if (decoded.isNull()) return "the logo file " + quoted + " is not a PNG image";
    if (decoded.width() == 0 || decoded.height() == 0) return "the logo file " + quoted + " is empty";
    return {};
}

}  // namespace

TOverlayPoint LogoPlacement(const std::string& logoPosition, int W, int H, int w, int h) {
    const std::string position = base::Lower(logoPosition);
    if (position == "top left corner") return {10, 10};
    if (position == "top right corner") return {W - w - 10, 10};
    if (position == "bottom left corner") return {10, H - h - 10};
    if (position == "bottom right corner") return {W - w - 10, H - h - 10};
    // Centred as if the logo were 300 x 60, whatever its real size.
    const int x = (W - 300) / 2;
    const int y = (H - 60) / 2;
    return {x > 0 ? x : 10, y > 0 ? y : 10};
}

std::string TimestampText(const std::tm& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2d/%.2d/%.4d %.2d:%.2d:%.2d", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

QFont TimestampFont(int pointSize, double logicalDpi) {
    static const bool haveTahoma = QFontDatabase::families().contains(QStringLiteral("Tahoma"), Qt::CaseInsensitive);
    QFont font;
    if (haveTahoma) {
        font.setFamily(QStringLiteral("Tahoma"));
    } else {
        font.setFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
        font.setStyleHint(QFont::SansSerif);
    }
    // Points become pixels at the screen's logical resolution, rounded to the
    // nearest pixel (halves up), so a 720-pixel frame at 96 dpi gets 27 pixels.
    // Size 0 leaves the height to the default font.
    if (pointSize > 0) font.setPixelSize(static_cast<int>(std::lround(pointSize * logicalDpi / 72.0)));
    return font;
}

TFrameOverlay::TFrameOverlay(TOptions& options, double logicalDpi) : FOptions(options), FDpi(logicalDpi) {
    TakeSettings();
    if (FDpi <= 0) {
        FDpi = 96;
        if (HaveGuiApplication())
            if (QScreen* screen = QGuiApplication::primaryScreen()) FDpi = screen->logicalDotsPerInch();
    }
}

TFrameOverlay::~TFrameOverlay() = default;

void TFrameOverlay::ResetLogo() { FLogoImg.reset(); }

std::string TFrameOverlay::PrepareLogo() {
    FLogoImg.reset();
    if (!FSettings.AddLogo) return {};
    const std::string decodeProblem = LoadLogo();
    const std::string problem = LogoFileProblem(FSettings.LogoFile, *FLogoImg, decodeProblem);
    return problem.empty() ? std::string() : "Logo not added: " + problem + ".";
}

std::string TFrameOverlay::LoadLogo() {
    // Stored before the load: after a failed load the empty image stays, and the
    // logo is skipped for the rest of the recording without another attempt.
    FLogoImg = std::make_unique<QImage>();
    QImageReader reader(QString::fromStdString(FSettings.LogoFile), "PNG");
    // The header alone gives the size: a logo too large is refused before a byte
    // of its pixels is decoded.
    const QSize size = reader.size();
    if (!size.isValid()) return "is not a PNG image";
    if (static_cast<long long>(size.width()) * size.height() > kMaxLogoPixels)
        return "is " + std::to_string(size.width()) + "x" + std::to_string(size.height()) +
               " pixels, larger than a logo can be (at most " + std::to_string(kMaxLogoPixels) +
               " pixels, an 8K frame's 7680x4320)";
    // Qt's own cap (128 MB) would refuse some logos within ours: 16-bit PNGs
    // decode at 8 bytes a pixel.
    reader.setAllocationLimit(static_cast<int>(kMaxLogoPixels * 8 / (1024 * 1024) + 1));
    QImage loaded;
    if (!reader.read(&loaded)) return "cannot be decoded: " + reader.errorString().toStdString();
    *FLogoImg = loaded.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return {};
}

void TFrameOverlay::TakeSettings() {
    FLastDrawing.reset();
    FSettings.AddTimestamp = FOptions.AddTimestample == "1";
    FSettings.AddLogo = FOptions.AddLogo == "1";
    FSettings.LogoFile = FOptions.LogoFile;
    FSettings.LogoPosition = FOptions.LogoPosition;
}

TFrameOverlay::TDrawing TFrameOverlay::DrawingNow() const {
    TDrawing drawing;
    // Text needs Qt's font database, which exists only with a GUI application.
    if (FSettings.AddTimestamp && HaveGuiApplication())
        drawing.Timestamp = TimestampText(LocalNow ? LocalNow() : base::LocalTimeNow());
    // A logo that failed to load stays empty and draws nothing.
    drawing.Logo = FSettings.AddLogo && IsExistingFile(FSettings.LogoFile) &&
                   !(FLogoImg && (FLogoImg->width() <= 0 || FLogoImg->height() <= 0));
    return drawing;
}

void TFrameOverlay::FFEncoderVideoOutputHook(THookInfo* AHookInfo) noexcept {
    if (!AHookInfo) return;
    if (!AHookInfo->Bitmap) {  // the question before a frame
        try {
            const TDrawing now = DrawingNow();
            AHookInfo->Unchanged = AHookInfo->Repeat && FLastDrawing && *FLastDrawing == now;
            AHookInfo->DrawsNothing = now.Timestamp.empty() && !now.Logo;
            // A frame left undrawn carries this (empty) drawing.
            if (AHookInfo->DrawsNothing) FLastDrawing = now;
        } catch (const std::exception& e) {
            qWarning("Frame overlay: could not tell what the next frame shows: %s", e.what());
        } catch (...) {
            qWarning("Frame overlay: could not tell what the next frame shows");
        }
        return;
    }
    TDrawing drawing;
    try {
        drawing = DrawingNow();
    } catch (const std::exception& e) {
        qWarning("Frame overlay: could not work out the drawing; the frame stays bare: %s", e.what());
    } catch (...) {
        qWarning("Frame overlay: could not work out the drawing; the frame stays bare");
    }
    // Each block has its own guard: a failure ends that block only, and nothing
    // ever reaches the encoder's worker.
    try {
        if (!drawing.Timestamp.empty() && AHookInfo->Bitmap) DrawTimestamp(*AHookInfo->Bitmap, drawing.Timestamp);
    } catch (const std::exception& e) {
        qWarning("Frame overlay: the timestamp was not drawn: %s", e.what());
    } catch (...) {
        qWarning("Frame overlay: the timestamp was not drawn");
    }
    try {
        if (drawing.Logo && AHookInfo->Bitmap) DrawLogo(*AHookInfo->Bitmap);
    } catch (const std::exception& e) {
        qWarning("Frame overlay: the logo was not drawn: %s", e.what());
    } catch (...) {
        qWarning("Frame overlay: the logo was not drawn");
    }
    FLastDrawing = drawing;
}

void TFrameOverlay::DrawTimestamp(TBitmap& bitmap, const std::string& stamp) {
    if (!bitmap.Bits || bitmap.Width <= 0 || bitmap.Height <= 0) return;
    const QString text = QString::fromStdString(stamp);

    QImage canvas(bitmap.Bits, bitmap.Width, bitmap.Height, bitmap.Stride, QImage::Format_RGB32);
    const QFont font = TimestampFont(TimestampPointSize(bitmap.Height), FDpi);
    const QFontMetrics metrics(font, &canvas);
    const int x = bitmap.Width - metrics.horizontalAdvance(text) - 12;
    const int y = bitmap.Height - metrics.height() - 10;

    QPainter painter(&canvas);
    painter.setFont(font);
    painter.setPen(QColor(kTimestampColor));
    // Glyphs only: no backdrop behind the text.
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.drawText(x, y + metrics.ascent(), text);
}

void TFrameOverlay::DrawLogo(TBitmap& bitmap) {
    if (!FLogoImg) LoadLogo();
    const int W = bitmap.Width, H = bitmap.Height;
    const int w = FLogoImg->width(), h = FLogoImg->height();
    if (!bitmap.Bits || W <= 0 || H <= 0 || w <= 0 || h <= 0) return;

    const TOverlayPoint at = LogoPlacement(FSettings.LogoPosition, W, H, w, h);
    QImage canvas(bitmap.Bits, W, H, bitmap.Stride, QImage::Format_RGB32);
    QPainter painter(&canvas);
    painter.drawImage(QRect(at.x, at.y, w, h), *FLogoImg);
}

}  // namespace recording
