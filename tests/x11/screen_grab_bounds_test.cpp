// Picture sizes beyond what an image can hold are refused before any memory is
// asked for, with the bytes they would take: by the one way a screenshot is
// grabbed (the GUI's frame is not bounded by the screen, so its region can be
// larger) and by the X11 backend's images. None of these cases allocates: each
// is refused on its arithmetic alone.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "platform/X11ScreenGrab.h"
#include "support/TestDesktop.h"

namespace {

TEST(ScreenGrabBounds, RegionWhosePictureWouldPassAnImagesBytesIsRefusedSayingHowMany) {
    VISTREL_NEEDS_DISPLAY();
    platform::TX11ScreenGrab grab;
    ASSERT_TRUE(grab.Open(nullptr)) << grab.LastError();
    ASSERT_EQ(grab.BitsPerPixel(), 32);
    const struct {
        base::TRect region;
        std::string says;
    } cases[] = {
        {{0, 0, 40000, 40000},
         "the region 0,0,40000x40000 is larger than a picture can be: it would take 6400000000 bytes, more than "
         "the 2147483647 an image can hold"},
        {{0, 0, 65536, 65536}, "it would take 17179869184 bytes"},
        {{-5, -5, INT_MAX, INT_MAX}, "it would take 18446744056529682436 bytes"},
        {{0, 0, 536870912, 1}, "it would take 2147483648 bytes"},  // one row, a byte past the limit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::string error;
        EXPECT_EQ(platform::GrabScreenRegion(grab, c.region, &error), nullptr);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    // The backend holds to the same bound for anyone who asks it directly.
    std::string error;
    EXPECT_EQ(grab.MakeImage(INT_MAX, INT_MAX, 0, &error), nullptr);
    EXPECT_NE(error.find("more than the 2147483647 an image can hold"), std::string::npos) << error;
    // Within the bound a picture larger than the screen is still made, black off it.
    EXPECT_NE(platform::GrabScreenRegion(grab, {-10, -10, grab.ScreenWidth() + 20, 30}, &error), nullptr) << error;
}

}  // namespace
