// The global hotkeys' modifier word through a real X server: a key registered
// with a set of modifiers is grabbed with the X modifiers that stand for them, a
// press of exactly that combination (typed by xdotool, as a user types it) reaches
// us, and the press reads back as the same modifier word and key. A combination
// the grab did not ask for never arrives.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/Platform.h"
#include "support/TestDesktop.h"

namespace {

constexpr unsigned kF9 = 0x78;

struct TCase {
    unsigned modifiers;
    const char* typed;  // the same combination as xdotool names it
};

constexpr TCase kCases[] = {
    {platform::MOD_CONTROL, "ctrl+F9"},
    {platform::MOD_ALT, "alt+F9"},
    {platform::MOD_SHIFT, "shift+F9"},
    {platform::MOD_WIN, "super+F9"},
    {platform::MOD_CONTROL | platform::MOD_SHIFT, "ctrl+shift+F9"},
    {platform::MOD_ALT | platform::MOD_CONTROL | platform::MOD_SHIFT | platform::MOD_WIN, "ctrl+alt+shift+super+F9"},
};

class HotKeyModifiers : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DISPLAY();
        conn_ = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(conn_), 0);
        hotkeys_ = platform::MakeHotKeys(conn_);
        ASSERT_NE(hotkeys_, nullptr);
    }
    void TearDown() override {
        hotkeys_.reset();
        if (conn_) xcb_disconnect(conn_);
    }

    static void Type(const std::string& keys) {
        ASSERT_EQ(std::system(("xdotool key " + keys).c_str()), 0) << keys;
    }

    // The first press of a grabbed key that arrives within a few seconds: true with
    // what TranslateEvent made of it. xdotool has returned by the time this runs,
    // so a press that was going to come is on its way or already here.
    bool NextHotKey(unsigned* modifiers, unsigned* key) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < until) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) {
                const bool ours = hotkeys_->TranslateEvent(event, modifiers, key);
                std::free(event);
                if (ours) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Every press typed so far has reached the server and come back: a round trip
    // after xdotool's own.
    void DrainEvents() {
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
        while (xcb_generic_event_t* event = xcb_poll_for_event(conn_)) std::free(event);
    }

    xcb_connection_t* conn_ = nullptr;
    std::unique_ptr<platform::IHotKeys> hotkeys_;
};

TEST_F(HotKeyModifiers, APressReadsBackAsTheModifiersItWasRegisteredWith) {
    const uint32_t id = hotkeys_->MakeId("VistrelTestModifiers");
    ASSERT_NE(id, 0u);
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.typed);
        std::string error;
        ASSERT_TRUE(hotkeys_->Register(id, c.modifiers, kF9, &error)) << error;
        Type(c.typed);
        unsigned modifiers = 0, key = 0;
        ASSERT_TRUE(NextHotKey(&modifiers, &key)) << "the press did not reach the grab";
        EXPECT_EQ(modifiers, c.modifiers);
        EXPECT_EQ(key, kF9);
        hotkeys_->Unregister(id);
        DrainEvents();
    }
}

TEST_F(HotKeyModifiers, AnotherCombinationOfTheSameKeyIsNotOurs) {
    const uint32_t id = hotkeys_->MakeId("VistrelTestModifiers");
    std::string error;
    ASSERT_TRUE(hotkeys_->Register(id, platform::MOD_CONTROL | platform::MOD_SHIFT, kF9, &error)) << error;
    // Ctrl alone and Ctrl+Alt+Shift are not the grabbed combination.
    Type("ctrl+F9");
    Type("ctrl+alt+shift+F9");
    // Then the grabbed one: the first press that reaches us must be this one.
    Type("ctrl+shift+F9");
    unsigned modifiers = 0, key = 0;
    ASSERT_TRUE(NextHotKey(&modifiers, &key));
    EXPECT_EQ(modifiers, platform::MOD_CONTROL | platform::MOD_SHIFT);
    EXPECT_EQ(key, kF9);
}

}  // namespace
