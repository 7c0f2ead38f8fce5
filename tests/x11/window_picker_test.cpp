// The window picker's X11 services on the test desktop's server, against real
// windows: which window a user sees at a point (the client inside a frame that
// carries WM_STATE, the top-level window without one, the root over the bare
// desktop), the desktop's own window, the outline (drawn, looked through, taken
// away without a trace) and the pointer grab with the capture cursor.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "app/WindowPick.h"
#include "platform/Platform.h"
#include "support/GuiTestSupport.h"
#include "support/TestDesktop.h"
#include "support/TestPaths.h"
#include "support/XTestPointer.h"

using namespace guitest;
using namespace std::chrono_literals;

namespace {

// Arranges windows over the fixture's X connection and asks a separately made picker what it finds
// there. Requests on one connection may still be queued when another one looks, so the helpers
// that build windows end with a round trip. What the picker does to the screen is judged from
// outside it: by pixels read back, by the cursor image the server reports and by the button
// presses that reach a test window.
constexpr uint32_t kOutlineRgb = 0xFF4F1F;

// Creates the atom if the server does not know the name yet, and returns 0 when no reply comes.
uint32_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const uint32_t a = r ? r->atom : 0;
    std::free(r);
    return a;
}

class WindowPickerX11 : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DISPLAY();
        display.SetRootColor(0x101820);
        std::string error;
        picker = platform::MakeWindowPicker(&error);
        ASSERT_NE(picker, nullptr) << error;
    }
    // A plain window inside `parent` at (x, y) relative to it, mapped.
    uint32_t Child(uint32_t parent, int x, int y, int w, int h) {
        xcb_connection_t* c = display.Conn();
        const uint32_t id = xcb_generate_id(c);
        const uint32_t values[] = {0x336699};
        // The border is 0 wide, so the window's position in its parent is also where its contents
        // begin.
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, parent, static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
        xcb_map_window(c, id);
        Sync();
        return id;
    }
    // Stores one 32-bit atom as the whole value, replacing what was there. For WM_STATE the value
    // is only the property's own atom, so the test relies on the property being present, not on a
    // meaningful state.
    void SetAtomProperty(uint32_t window, const char* property, const char* type, const char* value) {
        const uint32_t v = Atom(display.Conn(), value);
        xcb_change_property(display.Conn(), XCB_PROP_MODE_REPLACE, window, Atom(display.Conn(), property),
                            Atom(display.Conn(), type), 32, 1, &v);
        Sync();
    }
    // The server handles a connection's requests in order, so the reply to this harmless query
    // proves that the earlier ones have been carried out.
    void Sync() { std::free(xcb_get_input_focus_reply(display.Conn(), xcb_get_input_focus(display.Conn()), nullptr)); }

    TDisplay display;
    std::unique_ptr<platform::IWindowPicker> picker;
};

}  // namespace

TEST_F(WindowPickerX11, TheWindowAtAPointIsTheOneAUserSees) {
    // A window manager's frame round a client that carries WM_STATE.
    const uint32_t frame = display.CreatePatternWindow(TRectI{300, 200, 400, 300});
    const uint32_t client = Child(frame, 5, 20, 390, 275);
    SetAtomProperty(client, "WM_STATE", "WM_STATE", "WM_STATE");
    // A top-level window with no window manager about.
    const uint32_t plain = display.CreatePatternWindow(TRectI{800, 200, 200, 150});
    Child(plain, 10, 10, 50, 50);  // a part of the application, not a window of its own to the user

    // The client covers 305 to 694 across and 220 to 494 down, so this point lies in both it and
    // the frame. The next point is inside the child at 810,210, the third is in the plain window
    // but outside that child, and 1500,900 is clear of both windows.
    EXPECT_EQ(picker->WindowFromPoint(400, 300), client);
    EXPECT_EQ(picker->WindowFromPoint(815, 215), plain) << "inside the application's own child";
    EXPECT_EQ(picker->WindowFromPoint(900, 300), plain);
    const uint32_t nothing = picker->WindowFromPoint(1500, 900);
    EXPECT_TRUE(picker->IsDesktopWindow(nothing)) << "the bare desktop is the root";
    EXPECT_FALSE(picker->IsDesktopWindow(plain));

    base::TRect r;
    ASSERT_TRUE(picker->GetWindowRect(client, &r));
    // Root coordinates, not those relative to the frame: 300 + 5 and 200 + 20.
    EXPECT_EQ(r.x, 305);
    EXPECT_EQ(r.y, 220);
    EXPECT_EQ(r.width, 390);
    EXPECT_EQ(r.height, 275);

    // Destroying the frame destroys the client within it, so the picker is now asked about an id
    // that no longer names a window.
    display.Destroy(frame);
    Sync();
    EXPECT_FALSE(picker->IsWindow(client));
    EXPECT_FALSE(picker->GetWindowRect(client, &r));
    display.Destroy(plain);
}

TEST_F(WindowPickerX11, AWindowOfTypeDesktopIsTheDesktop) {
    // Needs a server on which no other window has the desktop type; otherwise the search would
    // find that one first.
    EXPECT_EQ(picker->FindDesktopWindow(), 0u);
    const uint32_t desktop = display.CreatePatternWindow(TRectI{0, 0, 600, 400});
    SetAtomProperty(desktop, "_NET_WM_WINDOW_TYPE", "ATOM", "_NET_WM_WINDOW_TYPE_DESKTOP");
    EXPECT_EQ(picker->FindDesktopWindow(), desktop);
    EXPECT_TRUE(picker->IsDesktopWindow(desktop));
    EXPECT_EQ(picker->WindowFromPoint(100, 100), desktop);
    display.Destroy(desktop);
}

TEST_F(WindowPickerX11, TheOutlineIsLookedThroughAndLeavesNoTrace) {
    const TRectI area{500, 300, 300, 200};
    const uint32_t w = display.CreatePatternWindow(area);
    // Taken before the outline appears, as the reference for the check that nothing is left
    // behind.
    const std::vector<uint32_t> before = display.Pixels(area);
    ASSERT_TRUE(picker->ShowOutline(base::TRect{area.x, area.y, area.width, area.height}, 3));
    Sync();
    // Sync only covers the fixture's own connection, so the pause gives the outline time to be
    // drawn.
    std::this_thread::sleep_for(100ms);
    // The bands lie inside the rectangle: d = 0 to 2 reads columns 500 to 502 on the left and 799
    // down to 797 on the right. Column 503 must show the window again.
    for (int d = 0; d < 3; ++d) {
        EXPECT_EQ(display.Pixel(area.x + d, area.y + 100), kOutlineRgb) << "left band " << d;
        EXPECT_EQ(display.Pixel(area.x + area.width - 1 - d, area.y + 100), kOutlineRgb) << "right band " << d;
        EXPECT_EQ(display.Pixel(area.x + 150, area.y + d), kOutlineRgb) << "top band " << d;
        EXPECT_EQ(display.Pixel(area.x + 150, area.y + area.height - 1 - d), kOutlineRgb) << "bottom band " << d;
    }
    EXPECT_NE(display.Pixel(area.x + 3, area.y + 100), kOutlineRgb) << "three pixels wide, no more";
    // The pointer and the search for the window under it go through the outline.
    EXPECT_EQ(picker->WindowFromPoint(area.x + 1, area.y + 1), w);

    picker->HideOutline();
    // Compares every pixel of the area and retries for up to two seconds, since the uncovered part
    // may take a moment to be restored.
    EXPECT_TRUE(WaitUntil([&] { return display.Pixels(area) == before; }, 2s)) << "the outline left pixels behind";
    display.Destroy(w);
}

TEST_F(WindowPickerX11, TheGrabShowsTheCaptureCursorAndKeepsTheClicksUntilReleased) {
    TXTestPointer pointer;
    ASSERT_TRUE(pointer.Ok());
    const uint32_t w = display.CreatePatternWindow(TRectI{200, 600, 300, 200});
    // Puts the pointer inside the window, so that without a grab the clicks below would go to it.
    pointer.MoveTo(350, 700, 1);
    platform::TCursorPixels cursor;
    std::string error;
    ASSERT_TRUE(picker::LoadCursorFile(std::string(testpaths::kBinDir) + "/capture.cur", &cursor, &error)) << error;

    // XFixes wants its version agreed on a connection before its other requests are used there.
    std::free(xcb_xfixes_query_version_reply(display.Conn(), xcb_xfixes_query_version(display.Conn(), 4, 0),
                                             nullptr));
    // Tells whether the server now shows exactly the loaded cursor. Size and hotspot are compared
    // first, so the pixel loop runs only for images of equal dimensions; no reply counts as not
    // shown.
    auto shown = [&] {
        xcb_xfixes_get_cursor_image_reply_t* r =
            xcb_xfixes_get_cursor_image_reply(display.Conn(), xcb_xfixes_get_cursor_image(display.Conn()), nullptr);
        bool same = r && r->width == cursor.width && r->height == cursor.height && r->xhot == cursor.hotX &&
                    r->yhot == cursor.hotY;
        if (same) {
            // The server keeps premultiplied pixels; ours are straight alpha.
            const uint32_t* p = xcb_xfixes_get_cursor_image_cursor_image(r);
            for (size_t i = 0; i < cursor.argb.size() && same; ++i) {
                const uint32_t a = cursor.argb[i] >> 24;
                // Scales one channel by alpha, rounding to nearest, and shifts it back into place.
                // With alpha 128 and channel 201, (201 * 128 + 127) / 255 gives 101, where plain
                // division would give 100 and miss the match.
                auto pm = [&](int s) { return (((cursor.argb[i] >> s) & 0xFF) * a + 127) / 255 << s; };
                same = p[i] == (a << 24 | pm(16) | pm(8) | pm(0));
            }
        }
        std::free(r);
        return same;
    };

    ASSERT_TRUE(picker->GrabPointer(cursor, &error)) << error;
    EXPECT_TRUE(shown());
    // The result is dropped on purpose: this clears earlier presses so that the count below
    // belongs to this click alone.
    display.TakeButtonPresses(w);
    pointer.Click();
    // A press that should not arrive cannot be waited for, so a fixed pause gives a stray one time
    // to show up.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(display.TakeButtonPresses(w), 0) << "a click reached the window during the grab";

    picker->ReleasePointer();
    EXPECT_FALSE(shown());
    // The same click at the same place now has to arrive, which also shows that the zero above
    // came from the grab and not from a pointer that missed the window.
    pointer.Click();
    EXPECT_TRUE(WaitUntil([&] { return display.TakeButtonPresses(w) > 0; }, 2s)) << "the grab outlived its release";
    display.Destroy(w);
}
