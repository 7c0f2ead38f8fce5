// What vistrel-cli says when it cannot open the display. From the X server: the
// user's refusal to share the screen as it is, after the command's own prefix (a
// recording's "Record Failed:"), and anything else as an X display that cannot be
// opened. Through the screen-sharing portal every failure is said as it is after
// the prefix: no X display is involved there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CliDisplay.h"
#include "platform/ScreenCastPermission.h"

TEST(CliDisplayFailure, EachFailureIsSaidAfterTheCommandsPrefixOrAsAnXDisplayThatCannotOpen) {
    using platform::EScreenCapture;
    const std::string refused = platform::kScreenSharingRefused;
    const std::string noPortal =
        "no screen-sharing portal on the session bus: The name org.freedesktop.portal.Desktop was not provided by "
        "any .service files (org.freedesktop.DBus.Error.ServiceUnknown)";
    const std::string gpuOnly =
        "the screen-sharing stream offers only GPU (DMA-BUF) buffers, which Vistrel Desk cannot read";
    struct TCase {
        EScreenCapture capture;
        std::string error, prefix, said;
    };
    const std::vector<TCase> cases = {
        {EScreenCapture::X11, refused, "Record Failed:", "Record Failed:Screen sharing was not allowed"},
        {EScreenCapture::X11, refused, "", "Screen sharing was not allowed"},
        {EScreenCapture::X11, "cannot connect to X server :99", "Record Failed:",
         "cannot open the X display: cannot connect to X server :99"},
        {EScreenCapture::X11, "cannot connect to X server :99", "",
         "cannot open the X display: cannot connect to X server :99"},
        // Only the refusal itself: a longer text that mentions it is another failure.
        {EScreenCapture::X11, "the portal said: " + refused, "",
         "cannot open the X display: the portal said: " + refused},
        {EScreenCapture::Portal, refused, "Record Failed:", "Record Failed:Screen sharing was not allowed"},
        {EScreenCapture::Portal, refused, "", "Screen sharing was not allowed"},
        {EScreenCapture::Portal, noPortal, "Record Failed:", "Record Failed:" + noPortal},
        {EScreenCapture::Portal, noPortal, "", noPortal},
        {EScreenCapture::Portal, gpuOnly, "Record Failed:", "Record Failed:" + gpuOnly},
        {EScreenCapture::Portal, gpuOnly, "", gpuOnly},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(cli::DisplayOpenFailure(c.error, c.prefix, c.capture), c.said)
            << (c.capture == EScreenCapture::Portal ? "portal: " : "X11: ") << c.error;
}
