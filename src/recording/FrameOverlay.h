#pragma once
// The frame overlay: burns a date-and-time stamp (bottom right) and a logo image (a
// chosen corner) into every output video frame, just before it is encoded.
//
// Threads: FFEncoderVideoOutputHook runs on the encoder's worker thread, one call at
// a time. TakeSettings and ResetLogo run on the GUI thread only while no recording
// runs (before the encoder starts). The hook reads its own copy of the settings,
// taken when the recording starts, never the settings object, which the GUI may
// change while a recording runs.
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "encoder/EncoderTypes.h"

class QImage;
class QFont;
class TOptions;

namespace recording {

struct TOverlayPoint {
    int x = 0;
    int y = 0;
    bool operator==(const TOverlayPoint&) const = default;
};

// Top-left corner of a w x h logo on a W x H frame for a LogoPosition text.
TOverlayPoint LogoPlacement(const std::string& logoPosition, int W, int H, int w, int h);
// "%.2d/%.2d/%.4d %.2d:%.2d:%.2d" of month, day, year, hour, minute, second.
std::string TimestampText(const std::tm& localTime);
// Font point size for a frame of height H: H div 35.
inline int TimestampPointSize(int H) { return H / 35; }
// The timestamp's font: "Tahoma" when installed, else the system sans-serif, at
// pointSize points for a screen of logicalDpi dots per inch.
QFont TimestampFont(int pointSize, double logicalDpi);

// The most pixels a logo may have: an 8K frame's, 7680 x 4320. The logo is drawn
// at its own size, so a larger one could not show more than the frame anyway, and
// decoding one would take gigabytes (a 10000 x 10000 logo: 400 MB).
inline constexpr long long kMaxLogoPixels = 7680LL * 4320LL;

// What the overlay draws, as the settings said when the recording started.
struct TOverlaySettings {
    bool AddTimestamp = false;
    bool AddLogo = false;
    std::string LogoFile;
    std::string LogoPosition;
};

class TFrameOverlay {
public:
    // options: the settings a recording's copy is taken from (now, and again at
    // each TakeSettings). logicalDpi: the screen's logical resolution; 0 takes the
    // primary screen's (96 without a screen).
    explicit TFrameOverlay(TOptions& options, double logicalDpi = 0);
    ~TFrameOverlay();

    // Copies what the hook needs from the settings; a recording's start calls it.
    void TakeSettings();
    const TOverlaySettings& Settings() const { return FSettings; }

    // Draws into AHookInfo->Bitmap; never throws, never touches Update or StopHook.
    // Asked before a frame (no bitmap), it sets DrawsNothing when neither the
    // timestamp nor the logo is wanted, and for a repeated picture (Repeat)
    // Unchanged when it would draw what it drew on the previous frame: the same
    // timestamp text (it changes once a second) and the logo as it was.
    void FFEncoderVideoOutputHook(THookInfo* AHookInfo) noexcept;
    // Drops the cached logo, so the next frame decodes LogoFile afresh.
    void ResetLogo();
    // Decodes the logo of the taken settings now, on the calling thread, so the
    // hook finds it ready. Returns why the logo cannot be used ("" when it can, or
    // when no logo is wanted); the recording then goes on without it.
    std::string PrepareLogo();
    // The cached logo (null until a frame needed it; empty after a failed load).
    const QImage* LogoImg() const { return FLogoImg.get(); }
    double LogicalDpi() const { return FDpi; }

    // Local time for the stamp; now by default.
    std::function<std::tm()> LocalNow;

private:
    // What a frame would get now: the timestamp's text ("" for none) and whether
    // the logo is drawn. Equal keys draw equal pixels on the same picture.
    struct TDrawing {
        std::string Timestamp;
        bool Logo = false;
        bool operator==(const TDrawing&) const = default;
    };
    TDrawing DrawingNow() const;
    void DrawTimestamp(TBitmap& bitmap, const std::string& text);
    void DrawLogo(TBitmap& bitmap);
    // Decodes LogoFile into FLogoImg (empty when it cannot be used); returns why
    // the decode failed ("" when it did not).
    std::string LoadLogo();

    TOptions& FOptions;
    TOverlaySettings FSettings;
    double FDpi = 96;
    std::unique_ptr<QImage> FLogoImg;
    std::optional<TDrawing> FLastDrawing;  // what the last frame got; none before the first
};

}  // namespace recording
