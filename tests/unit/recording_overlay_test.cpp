// The frame overlay on real QImages: where the timestamp and the logo land, what
// stays untouched, and how the cached logo behaves.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <filesystem>
#include <fstream>

#include "support/RecordingTestSupport.h"
#include "recording/FrameOverlay.h"
#include "settings/Options.h"

namespace fs = std::filesystem;
using recording::LogoPlacement;
using recording::TOverlayPoint;

namespace {

// Its three channels differ, so a swap of red and blue would show. ChangedArea finds drawn pixels
// by comparing with it.
const QRgb kScene = qRgb(200, 210, 220);

// A frame as the encoder hands it out: 32-bit BGRA rows with a little padding.
struct TFrame {
    // Bits points into the image's own memory, so what the overlay draws can be read back with
    // image.pixel(). A copied TFrame would still point at the first one's bitmap, so each frame is
    // made and used in place.
    TFrame(int w, int h) : image(w, h, QImage::Format_RGB32) {
        image.fill(kScene);
        bitmap.Bits = image.bits();
        bitmap.Width = w;
        bitmap.Height = h;
        bitmap.Stride = static_cast<int>(image.bytesPerLine());
        hook.Bitmap = &bitmap;
    }
    QImage image;
    TBitmap bitmap;
    THookInfo hook;
};

// The smallest rectangle holding every pixel that differs from the scene.
QRect ChangedArea(const QImage& image) {
    // A null rectangle united with another gives that other one, so the first pixel needs no
    // special care and an unchanged image gives an empty result. right() and bottom() are the last
    // column and row inside.
    QRect area;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != kScene) area |= QRect(x, y, 1, 1);
    return area;
}

std::tm FixedTime() {
    std::tm t{};
    t.tm_year = 2014 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 9;
    t.tm_min = 7;
    t.tm_sec = 3;
    return t;
}

// The process id keeps test runs side by side apart. The same name gives the same path, so a
// second call replaces the picture in place; the caller removes the file.
fs::path WriteLogo(const std::string& name, int w, int h, QRgb colour, int alpha) {
    QImage logo(w, h, QImage::Format_ARGB32);
    logo.fill(qRgba(qRed(colour), qGreen(colour), qBlue(colour), alpha));
    // A fully transparent left column: the frame must show through it.
    for (int y = 0; y < h; ++y) logo.setPixel(0, y, qRgba(0, 0, 0, 0));
    const fs::path path = fs::temp_directory_path() / ("vistrel-logo-" + std::to_string(getpid()) + "-" + name);
    EXPECT_TRUE(logo.save(QString::fromStdString(path.string()), "PNG"));
    return path;
}

class FrameOverlayTest : public ::testing::Test {
protected:
    // Both items start switched off, so a test turns on just what it checks. It has to do so
    // before making the overlay, which takes the settings over at that moment.
    void SetUp() override {
        recordingtest::EnsureApp();
        settings.AddTimestample = "0";
        settings.AddLogo = "0";
        settings.LogoPosition = "Top Left Corner";
    }
    TOptions settings;
};

}  // namespace

TEST(FrameOverlayRules, LogoPositionTable) {
    // With a margin of 10, a logo on the right starts at 1280 - 100 - 10 = 1170 and one at the
    // bottom at 720 - 50 - 10 = 660. A logo larger than the frame is not pulled back: 200 - 400 -
    // 10 = -210.
    const struct {
        const char* position;
        int W, H, w, h;
        TOverlayPoint at;
    } cases[] = {
        {"Top Left Corner", 1280, 720, 100, 50, {10, 10}},
        {"top right corner", 1280, 720, 100, 50, {1170, 10}},
        {"Bottom Left Corner", 1280, 720, 100, 50, {10, 660}},
        {"BOTTOM RIGHT CORNER", 1280, 720, 100, 50, {1170, 660}},
        {"Centre", 1280, 720, 100, 50, {490, 330}},
        {"", 1280, 720, 7, 7, {490, 330}},
        {"Middle", 300, 60, 20, 20, {10, 10}},
        {"Middle", 301, 63, 20, 20, {10, 1}},
        {"Bottom Right Corner", 200, 100, 400, 300, {-210, -210}},
    };
    // Other names, the empty one too, take no account of the logo's size: the rows fit (W - 300) /
    // 2 and (H - 60) / 2 in whole numbers, with 0 replaced by 10. A width of 301 gives 0, hence
    // 10; a height of 63 gives 1, which stays.
    for (const auto& c : cases)
        EXPECT_EQ(LogoPlacement(c.position, c.W, c.H, c.w, c.h), c.at) << c.position << " " << c.W << "x" << c.H;
}

TEST(FrameOverlayRules, TimestampTextAndSize) {
    EXPECT_EQ(recording::TimestampText(FixedTime()), "03/05/2014 09:07:03");
    EXPECT_EQ(recording::TimestampPointSize(720), 20);
    EXPECT_EQ(recording::TimestampPointSize(34), 0);
    recordingtest::EnsureApp();
    // 20 points at 96 dots per inch are 20 * 96 / 72 = 26.67 pixels, rounded to 27.
    EXPECT_EQ(recording::TimestampFont(20, 96).pixelSize(), 27);
}

TEST_F(FrameOverlayTest, BothItemsOffLeaveTheFrameUnchanged) {
    recording::TFrameOverlay overlay(settings, 96);
    TFrame frame(640, 360);
    overlay.FFEncoderVideoOutputHook(&frame.hook);
    EXPECT_TRUE(ChangedArea(frame.image).isEmpty());
    EXPECT_TRUE(frame.hook.Update);
    EXPECT_FALSE(frame.hook.StopHook);
}

TEST_F(FrameOverlayTest, TimestampSitsInTheBottomRightCorner) {
    settings.AddTimestample = "1";
    recording::TFrameOverlay overlay(settings, 96);
    overlay.LocalNow = &FixedTime;
    TFrame frame(1280, 720);
    overlay.FFEncoderVideoOutputHook(&frame.hook);

    const QFont font = recording::TimestampFont(20, 96);
    // Measured with the stamp's own font on the same image, so box is where the text should lie:
    // 12 pixels from the right edge and 10 from the bottom.
    const QFontMetrics metrics(font, &frame.image);
    const int textWidth = metrics.horizontalAdvance(QStringLiteral("03/05/2014 09:07:03"));
    const QRect box(1280 - textWidth - 12, 720 - metrics.height() - 10, textWidth, metrics.height());

    const QRect changed = ChangedArea(frame.image);
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_TRUE(box.adjusted(-2, -2, 2, 2).contains(changed)) << "glyphs outside the measured text box";
    EXPECT_GE(changed.right(), 1280 - 12 - 6) << "right edge about 12 px from the frame's edge";
    EXPECT_LE(changed.right(), 1280 - 12);
    EXPECT_LE(changed.bottom(), 720 - 10 - 1);
    // Digits end at the baseline, so the lowest drawn row lies about one descent above the box's
    // bottom; a slash may reach lower.
    EXPECT_GE(changed.bottom(), 720 - 10 - metrics.descent() - 4);
    EXPECT_GT(changed.width(), 150);
    EXPECT_GE(changed.height(), 15);

    // Glyphs only, in the stamp's colour where a pixel is fully covered.
    bool exactColour = false;
    // Edge pixels are blended by smoothing, so one pixel of the exact colour is enough.
    for (int y = changed.top(); y <= changed.bottom(); ++y)
        for (int x = changed.left(); x <= changed.right(); ++x)
            exactColour |= frame.image.pixel(x, y) == qRgb(63, 54, 35);
    EXPECT_TRUE(exactColour);
    EXPECT_EQ(frame.image.pixel(box.left(), box.top()), kScene) << "no backdrop";
}

TEST_F(FrameOverlayTest, TinyFrameStillGetsAStampWithTheDefaultHeight) {
    settings.AddTimestample = "1";
    recording::TFrameOverlay overlay(settings, 96);
    // 30 rows are fewer than the 34 that already give point size 0, so the stamp has to fall back
    // to another height. The clock is left alone, since only the presence of glyphs is checked.
    TFrame frame(320, 30);
    overlay.FFEncoderVideoOutputHook(&frame.hook);
    EXPECT_FALSE(ChangedArea(frame.image).isEmpty());
}

TEST_F(FrameOverlayTest, LogoKeepsItsAlphaSizeAndCorner) {
    const fs::path logo = WriteLogo("alpha.png", 40, 20, qRgb(255, 0, 0), 255);
    settings.AddLogo = "1";
    settings.LogoFile = logo.string();
    settings.LogoPosition = "Bottom Right Corner";
    recording::TFrameOverlay overlay(settings, 96);
    // The logo lands at 320 - 40 - 10 = 270 and 240 - 20 - 10 = 210. Its first column is
    // transparent, so the change begins at 271 and is 39 wide.
    TFrame frame(320, 240);
    overlay.FFEncoderVideoOutputHook(&frame.hook);

    // Drawn unscaled at (W - w - 10, H - h - 10); its transparent first column shows the scene.
    EXPECT_EQ(ChangedArea(frame.image), QRect(320 - 40 - 10 + 1, 240 - 20 - 10, 39, 20));
    EXPECT_EQ(frame.image.pixel(320 - 40 - 10 + 5, 240 - 20 - 10 + 5), qRgb(255, 0, 0));
    fs::remove(logo);
}

TEST_F(FrameOverlayTest, HalfTransparentLogoBlends) {
    const fs::path logo = WriteLogo("half.png", 30, 30, qRgb(0, 0, 0), 128);
    settings.AddLogo = "1";
    settings.LogoFile = logo.string();
    recording::TFrameOverlay overlay(settings, 96);
    TFrame frame(200, 200);
    overlay.FFEncoderVideoOutputHook(&frame.hook);
    // The logo starts at (10, 10), so this pixel is well inside it. Black at alpha 128 of 255
    // leaves 127 / 255 of the scene: red 200 becomes about 99.6, blue 220 about 109.6.
    const QRgb blended = frame.image.pixel(20, 20);
    EXPECT_NEAR(qRed(blended), qRed(kScene) / 2, 3);
    EXPECT_NEAR(qBlue(blended), qBlue(kScene) / 2, 3);
    fs::remove(logo);
}

TEST_F(FrameOverlayTest, LogoDecodedOncePerRecording) {
    const fs::path logo = WriteLogo("cache.png", 16, 16, qRgb(0, 255, 0), 255);
    settings.AddLogo = "1";
    settings.LogoFile = logo.string();
    recording::TFrameOverlay overlay(settings, 96);
    TFrame first(100, 100);
    overlay.FFEncoderVideoOutputHook(&first.hook);
    EXPECT_EQ(first.image.pixel(15, 15), qRgb(0, 255, 0));

    // A new picture in the same file: this recording keeps the decoded one.
    WriteLogo("cache.png", 16, 16, qRgb(0, 0, 255), 255);
    TFrame second(100, 100);
    overlay.FFEncoderVideoOutputHook(&second.hook);
    EXPECT_EQ(second.image.pixel(15, 15), qRgb(0, 255, 0));

    // The file gone: no logo from the next frame on, although the picture is cached.
    fs::remove(logo);
    TFrame third(100, 100);
    overlay.FFEncoderVideoOutputHook(&third.hook);
    EXPECT_TRUE(ChangedArea(third.image).isEmpty());
    // The picture is still held, so the file's presence is looked up for a frame apart from the
    // decoding.
    ASSERT_NE(overlay.LogoImg(), nullptr);

    // The next recording decodes the file as it is then.
    WriteLogo("cache.png", 16, 16, qRgb(0, 0, 255), 255);
    overlay.ResetLogo();
    TFrame fourth(100, 100);
    overlay.FFEncoderVideoOutputHook(&fourth.hook);
    EXPECT_EQ(fourth.image.pixel(15, 15), qRgb(0, 0, 255));
    fs::remove(logo);
}

TEST_F(FrameOverlayTest, BrokenLogoIsSkippedQuietlyAndTheStampStillDrawn) {
    const fs::path bad = fs::temp_directory_path() / ("vistrel-logo-" + std::to_string(getpid()) + "-bad.png");
    { std::ofstream(bad) << "this is not a PNG file"; }
    settings.AddLogo = "1";
    settings.AddTimestample = "1";
    settings.LogoFile = bad.string();
    recording::TFrameOverlay overlay(settings, 96);
    TFrame frame(640, 360);
    overlay.FFEncoderVideoOutputHook(&frame.hook);
    // An image of width 0, as against no image, records that decoding was tried and failed, which
    // is what stops a second try.
    ASSERT_NE(overlay.LogoImg(), nullptr);
    EXPECT_EQ(overlay.LogoImg()->width(), 0);
    // The logo would begin at (10, 10); the stamp, at the bottom right, does not reach this area.
    EXPECT_TRUE(QRect(10, 10, 100, 100).intersected(ChangedArea(frame.image)).isEmpty());
    EXPECT_FALSE(ChangedArea(frame.image).isEmpty()) << "the timestamp is drawn";

    // No further attempt in this recording, even once the file is a good PNG.
    fs::remove(bad);
    WriteLogo("bad.png", 16, 16, qRgb(0, 255, 0), 255);
    TFrame again(640, 360);
    overlay.FFEncoderVideoOutputHook(&again.hook);
    EXPECT_TRUE(QRect(10, 10, 100, 100).intersected(ChangedArea(again.image)).isEmpty());
    fs::remove(bad);
}

// The settings may change while a recording runs (the settings dialog); frames
// follow what was set when the recording started, until the next one.
TEST_F(FrameOverlayTest, SettingsChangedDuringARecordingWaitForTheNext) {
    settings.AddTimestample = "1";
    recording::TFrameOverlay overlay(settings, 96);
    settings.AddTimestample = "0";
    settings.LogoPosition = "Bottom Right Corner";
    TFrame during(640, 360);
    overlay.FFEncoderVideoOutputHook(&during.hook);
    EXPECT_FALSE(ChangedArea(during.image).isEmpty()) << "the stamp of this recording's settings";
    EXPECT_EQ(overlay.Settings().LogoPosition, "Top Left Corner");

    // The overlay reads the same settings object again, so that object must outlive it.
    overlay.TakeSettings();
    TFrame next(640, 360);
    overlay.FFEncoderVideoOutputHook(&next.hook);
    EXPECT_TRUE(ChangedArea(next.image).isEmpty());
    EXPECT_EQ(overlay.Settings().LogoPosition, "Bottom Right Corner");
}

// Asked before a frame (no bitmap): whether it draws at all, and for a repeated
// picture whether its drawing stays as on the frame before.
TEST_F(FrameOverlayTest, AnswersWhatItWouldDrawBeforeAFrame) {
    const fs::path logo = WriteLogo("question.png", 8, 8, qRgb(255, 0, 0), 255);
    // With the stamp on, the drawing changes with the second; a logo alone, or nothing at all,
    // stays the same.
    const struct {
        const char* stamp;
        const char* logo;
        bool drawsNothing;
        bool sameAfterASecond;
    } cases[] = {{"0", "0", true, true}, {"1", "0", false, false}, {"0", "1", false, true}, {"1", "1", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("stamp ") + c.stamp + ", logo " + c.logo);
        settings.AddTimestample = c.stamp;
        settings.AddLogo = c.logo;
        settings.LogoFile = logo.string();
        recording::TFrameOverlay overlay(settings, 96);
        std::tm now = FixedTime();
        // The time is captured by reference, so adding a second to it below moves the overlay's
        // clock.
        overlay.LocalNow = [&now] { return now; };
        THookInfo first;
        first.Bitmap = nullptr;
        overlay.FFEncoderVideoOutputHook(&first);
        EXPECT_EQ(first.DrawsNothing, c.drawsNothing);
        EXPECT_FALSE(first.Unchanged) << "only a repeat can be unchanged";

        // A repeat is judged against the frame before, so one has to be drawn in between.
        TFrame frame(320, 180);
        overlay.FFEncoderVideoOutputHook(&frame.hook);
        EXPECT_EQ(ChangedArea(frame.image).isEmpty(), c.drawsNothing);
        THookInfo repeat;
        repeat.Repeat = true;
        overlay.FFEncoderVideoOutputHook(&repeat);
        EXPECT_TRUE(repeat.Unchanged) << "the same second";
        now.tm_sec += 1;
        THookInfo later;
        later.Repeat = true;
        overlay.FFEncoderVideoOutputHook(&later);
        EXPECT_EQ(later.Unchanged, c.sameAfterASecond) << "the next second";
    }
    fs::remove(logo);
}

TEST_F(FrameOverlayTest, NoBitmapNoHarm) {
    settings.AddTimestample = "1";
    settings.AddLogo = "1";
    settings.LogoFile = "/nonexistent.png";
    // Both items are on, so there is work to skip: first for a hook with no bitmap, then for no
    // hook at all.
    recording::TFrameOverlay overlay(settings, 96);
    THookInfo hook;
    overlay.FFEncoderVideoOutputHook(&hook);
    overlay.FFEncoderVideoOutputHook(nullptr);
    EXPECT_TRUE(hook.Update);
    EXPECT_FALSE(hook.StopHook);
}
