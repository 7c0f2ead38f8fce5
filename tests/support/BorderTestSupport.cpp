/*
 * Judges a region's border from screenshots: pixels are sorted by their distance from the region,
 * and the border's two colours are counted in each zone. LookAround fills the counts, and Solid,
 * None and Colour read a verdict from them. SetUp has to paint the scene first, because a red or
 * blue pixel from elsewhere would count as border.
 */
#include "support/BorderTestSupport.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "support/RecordingCli.h"
#include "support/TestDesktop.h"

namespace bordertest {

uint32_t TRingLook::Colour() const {
    if (!Solid()) return 0;
    return ringRed == ringPixels ? kRed : kBlue;
}

std::string TRingLook::Describe() const {
    std::ostringstream text;
    text << "ring " << ringPixels << " pixels (" << ringRed << " red, " << ringBlue << " blue), " << insideMarked
         << " red or blue inside the region, " << beyondMarked << " beyond the ring";
    return text.str();
}

TRingLook LookAround(guitest::TDisplay& display, const guitest::TRectI& region) {
    // One pixel wider than the ring, so that a border drawn too far out shows up in beyondMarked.
    constexpr int kMargin = kRing + 1;
    const guitest::TRectI shot{region.x - kMargin, region.y - kMargin, region.width + 2 * kMargin,
                               region.height + 2 * kMargin};
    const std::vector<uint32_t> pixels = display.Pixels(shot);
    TRingLook look;
    if (pixels.size() != static_cast<size_t>(shot.width) * shot.height) return look;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const uint32_t rgb = pixels[static_cast<size_t>(y) * shot.width + x];
            // Distance outside the region, in rings: 0 inside, 1..2 the ring, 3 beyond.
            auto outside = [](int at, int size) {
                // With a width of 10, columns 3 to 12 give 0, columns 2 and 13 give 1, and columns
                // 0 and 15 give 3.
                return at < kMargin ? kMargin - at : (at >= kMargin + size ? at - (kMargin + size) + 1 : 0);
            };
            // The larger distance decides, so the ring's square corners count as ring.
            const int distance = std::max(outside(x, region.width), outside(y, region.height));
            if (distance == 0) {
                look.insideMarked += IsBorderColour(rgb);
            } else if (distance <= kRing) {
                ++look.ringPixels;
                look.ringRed += rgb == kRed;
                look.ringBlue += rgb == kBlue;
            } else {
                look.beyondMarked += IsBorderColour(rgb);
            }
        }
    return look;
}

int MarkedPixelsOnScreen(guitest::TDisplay& display) {
    int marked = 0;
    for (uint32_t rgb : display.Pixels(guitest::TRectI{0, 0, display.Width(), display.Height()}))
        marked += IsBorderColour(rgb);
    return marked;
}

void BorderTest::SetUp() {
    VISTREL_NEEDS_DISPLAY();
    ASSERT_TRUE(client.ok());
    // Comes after the two checks because the TDisplay constructor needs a working X server.
    display = std::make_unique<guitest::TDisplay>();
    ASSERT_TRUE(recordingtest::PaintRootColour((kScene >> 16) & 0xFF, (kScene >> 8) & 0xFF, kScene & 0xFF));
    client.WarpPointer(display->Width() - 20, display->Height() - 20);
}

}  // namespace bordertest
