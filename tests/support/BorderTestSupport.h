#pragma once
// The capture device's region border as a screenshot shows it: the
// shared fixture of its device-level and command-line tests. The scene is the root
// window in one colour that is neither of the border's two, so every red or blue
// pixel on the screen is the border's.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "support/CaptureTestSupport.h"
#include "support/GuiTestSupport.h"

namespace bordertest {

constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF;
constexpr uint32_t kScene = 0x208040;  // the root's colour
constexpr int kRing = 2;               // the border's width
// The border window's name, as the X11 backend gives it.
inline constexpr const char* kBorderTitle = "Vistrel Desk region border";

inline bool IsBorderColour(uint32_t rgb) { return rgb == kRed || rgb == kBlue; }

// What the screen shows round a region.
struct TRingLook {
    int ringPixels = 0;        // pixels of the 2-pixel ring just outside the region
    int ringRed = 0;           // of those, red
    int ringBlue = 0;          // of those, blue
    int insideMarked = 0;      // red or blue pixels inside the region
    int beyondMarked = 0;      // red or blue pixels on the line just outside the ring
    // A border as the Part draws it: the whole ring in one of the two colours,
    // nothing of it inside the region or beyond the ring.
    bool Solid() const {
        return ringPixels > 0 && (ringRed == ringPixels || ringBlue == ringPixels) && insideMarked == 0 &&
               beyondMarked == 0;
    }
    bool None() const { return ringRed == 0 && ringBlue == 0 && insideMarked == 0 && beyondMarked == 0; }
    // kRed or kBlue when Solid(), else 0.
    uint32_t Colour() const;
    std::string Describe() const;
};

// One screenshot of the region (on the screen, at least 3 pixels from its edges)
// and 3 pixels round it.
TRingLook LookAround(guitest::TDisplay& display, const guitest::TRectI& region);

// Red or blue pixels anywhere on the screen.
int MarkedPixelsOnScreen(guitest::TDisplay& display);

// The fixture: a test X client, a display to look at, the scene painted, and the
// pointer parked where no region of the tests lies (the device draws the cursor).
class BorderTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Polls the look round `region` until `done` holds or `timeoutMs` pass; the
    // last look.
    template <typename Done>
    TRingLook WaitForLook(const guitest::TRectI& region, Done done, int timeoutMs) {
        TRingLook look;
        guitest::WaitUntil(
            [&] {
                look = LookAround(*display, region);
                return done(look);
            },
            std::chrono::milliseconds(timeoutMs));
        return look;
    }

    capturetest::TTestClient client;
    std::unique_ptr<guitest::TDisplay> display;  // made once the display is known to be there
};

}  // namespace bordertest
