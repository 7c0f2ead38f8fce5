// The global hotkeys through the GlobalShortcuts portal, on a session bus of
// the test's own where a stand-in portal (fake_shortcuts_portal) answers, since
// no desktop here offers that portal: the hotkeys offer the registered key as
// the portal's preferred trigger, a shortcut the portal activates arrives as a
// native event of our own X connection (to Xwayland) and reads back as the
// registered key, and a portal that refuses the binding leaves the key to the
// X11 grab, whose presses still arrive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#define XK_MISCELLANY
#include <X11/keysymdef.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "platform/PortalHotKeys.h"
#include "support/WaylandClients.h"
#include "support/WaylandDesktop.h"
#include "support/WaylandScene.h"

namespace {

using waylandtest::TClient;

constexpr unsigned kF5 = 0x74;

// A stand-in portal on a bus of its own, made the session bus of this process,
// with a pipe to its stdin for the shortcut ids to activate.
class TShortcutsPortal {
public:
    explicit TShortcutsPortal(bool refuse) {
        if (bus_.Address().empty()) return;
        // Before the first question to the bus: the answers are kept for the process.
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_.Address().c_str(), 1);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        // The child's stdin is ours at fork time: the pipe's end, for that moment only.
        const int saved = dup(0);
        dup2(fds[0], 0);
        client_ = std::make_unique<TClient>(waylandtest::kFakeShortcutsPortal,
                                            refuse ? std::vector<std::string>{"--refuse"} : std::vector<std::string>{});
        dup2(saved, 0);
        close(saved);
        close(fds[0]);
        stdin_ = fds[1];
    }
    ~TShortcutsPortal() {
        if (stdin_ >= 0) close(stdin_);
    }
    TShortcutsPortal(const TShortcutsPortal&) = delete;
    TShortcutsPortal& operator=(const TShortcutsPortal&) = delete;

    ::testing::AssertionResult Ready() {
        if (bus_.Address().empty()) return ::testing::AssertionFailure() << "dbus-daemon did not start";
        if (!client_ || stdin_ < 0) return ::testing::AssertionFailure() << "no pipe to the portal";
        return client_->WaitForLine("ready");
    }
    TClient& Client() { return *client_; }
    bool Activate(const std::string& id) {
        const std::string line = id + "\n";
        return write(stdin_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }

private:
    waylandtest::TBareSessionBus bus_;
    std::unique_ptr<TClient> client_;
    int stdin_ = -1;
};

class PortalHotKeys : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_WAYLAND();
        conn_ = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(conn_), 0) << "no Xwayland at DISPLAY";
    }
    void TearDown() override {
        hotkeys_.reset();
        if (conn_) xcb_disconnect(conn_);
    }

    // The hotkeys the program would make here, with the portal's backend.
    ::testing::AssertionResult MakePortalHotKeys() {
        hotkeys_ = platform::MakeHotKeys(conn_);
        if (!hotkeys_) return ::testing::AssertionFailure() << "no hotkeys";
        portal_ = dynamic_cast<platform::TPortalHotKeys*>(hotkeys_.get());
        if (!portal_) return ::testing::AssertionFailure() << "the X11 backend was chosen";
        return ::testing::AssertionSuccess();
    }

    // The first event of our connection that TranslateEvent takes, within a few seconds.
    bool NextHotKey(unsigned* modifiers, unsigned* key) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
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

    // Grabs keysym + modifiers on the root through a connection of its own: the X
    // error code (10, BadAccess, when another client holds it), 0 when it worked.
    static int GrabByAnotherClient(xcb_keysym_t keysym, uint16_t modifiers) {
        xcb_connection_t* other = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(other)) {
            xcb_disconnect(other);
            return -1;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(other);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
        int code = -1;
        if (codes && codes[0] != XCB_NO_SYMBOL) {
            xcb_generic_error_t* error = xcb_request_check(
                other, xcb_grab_key_checked(other, 1, root, modifiers, codes[0], XCB_GRAB_MODE_ASYNC,
                                            XCB_GRAB_MODE_ASYNC));
            code = error ? error->error_code : 0;
            std::free(error);
        }
        std::free(codes);
        xcb_key_symbols_free(symbols);
        xcb_disconnect(other);
        return code;
    }

    xcb_connection_t* conn_ = nullptr;
    std::unique_ptr<platform::IHotKeys> hotkeys_;
    platform::TPortalHotKeys* portal_ = nullptr;
};

TEST_F(PortalHotKeys, BindsTheKeyAsItsTriggerAndAnActivationArrivesAsThatKey) {
    TShortcutsPortal portal(false);
    ASSERT_TRUE(portal.Ready()) << portal.Client().Output();
    EXPECT_TRUE(platform::GlobalShortcutsOffered());
    ASSERT_TRUE(MakePortalHotKeys());

    const uint32_t record = hotkeys_->MakeId("HKRecord"), pause = hotkeys_->MakeId("HKPause");
    std::string error;
    ASSERT_TRUE(hotkeys_->Register(record, platform::MOD_CONTROL, kF5, &error)) << error << portal_->RefusalText();
    std::string line;
    ASSERT_TRUE(portal.Client().WaitForLine("bound HKRecord ", &line)) << portal.Client().Output();
    EXPECT_EQ(line, "bound HKRecord CTRL+F5");
    // A second key binds the whole set again.
    ASSERT_TRUE(hotkeys_->Register(pause, platform::MOD_CONTROL | platform::MOD_SHIFT, 'P', &error)) << error;
    ASSERT_TRUE(portal.Client().WaitForLine("bound HKPause ", &line)) << portal.Client().Output();
    EXPECT_EQ(line, "bound HKPause CTRL+SHIFT+p");
    EXPECT_TRUE(portal_->OnPortal());
    EXPECT_TRUE(hotkeys_->ReachEveryWindow());

    ASSERT_TRUE(portal.Activate("HKRecord"));
    ASSERT_TRUE(portal.Client().WaitForLine("activated HKRecord")) << portal.Client().Output();
    unsigned modifiers = 0, key = 0;
    ASSERT_TRUE(NextHotKey(&modifiers, &key)) << "no press arrived on our connection";
    EXPECT_EQ(modifiers, platform::MOD_CONTROL);
    EXPECT_EQ(key, kF5);

    // A key let go no longer reports its presses.
    hotkeys_->Unregister(record);
    ASSERT_TRUE(portal.Activate("HKRecord"));
    ASSERT_TRUE(portal.Client().WaitForLine("activated HKRecord")) << portal.Client().Output();
    EXPECT_FALSE(NextHotKey(&modifiers, &key)) << "a press of an unregistered key: " << modifiers << " " << key;
}

TEST_F(PortalHotKeys, ARefusedBindingLeavesTheKeyToTheX11Grab) {
    TShortcutsPortal portal(true);
    ASSERT_TRUE(portal.Ready()) << portal.Client().Output();
    ASSERT_TRUE(platform::GlobalShortcutsOffered());
    ASSERT_TRUE(MakePortalHotKeys());

    std::string error;
    EXPECT_TRUE(hotkeys_->Register(hotkeys_->MakeId("HKRecord"), platform::MOD_CONTROL, kF5, &error)) << error;
    ASSERT_TRUE(portal.Client().WaitForLine("bound HKRecord CTRL+F5")) << portal.Client().Output();
    EXPECT_FALSE(portal_->OnPortal());
    EXPECT_FALSE(hotkeys_->ReachEveryWindow());
    EXPECT_NE(portal_->RefusalText().find("BindShortcuts answered response 2"), std::string::npos)
        << portal_->RefusalText();

    // The X11 grab holds the key now: another client asking for the same grab
    // is refused. (Typed keys would prove no more, and whether Xwayland delivers
    // them depends on which window the compositor last focused.)
    EXPECT_EQ(GrabByAnotherClient(XK_F5, XCB_MOD_MASK_CONTROL), 10) << "the key was not grabbed (X error 10 expected)";
}

// Counts the lines of `text` that start with `prefix`.
int LinesStartingWith(const std::string& text, const std::string& prefix) {
    int count = 0;
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, prefix.size(), prefix) == 0) ++count;
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return count;
}

// As the shell starts: its three keys back to back, and a trial key registered
// and let go at once. A desktop may show a dialog per binding: one binding.
TEST_F(PortalHotKeys, KeysRegisteredBackToBackAreBoundOnceAndATrialKeyNever) {
    TShortcutsPortal portal(false);
    ASSERT_TRUE(portal.Ready()) << portal.Client().Output();
    ASSERT_TRUE(MakePortalHotKeys());

    std::string error;
    ASSERT_TRUE(hotkeys_->Register(hotkeys_->MakeId("HKCapture"), platform::MOD_CONTROL, 0x73, &error)) << error;
    ASSERT_TRUE(hotkeys_->Register(hotkeys_->MakeId("HKRecord"), platform::MOD_CONTROL, kF5, &error)) << error;
    ASSERT_TRUE(hotkeys_->Register(hotkeys_->MakeId("HKPause"), platform::MOD_CONTROL, 0x75, &error)) << error;
    const uint32_t probe = hotkeys_->MakeId("HKProbe");
    EXPECT_TRUE(hotkeys_->Register(probe, platform::MOD_ALT, 'Q', &error)) << error;
    hotkeys_->Unregister(probe);
    // A key the portal has no name for is still refused at once.
    EXPECT_FALSE(hotkeys_->Register(probe, platform::MOD_CONTROL, 0xFF, &error));
    EXPECT_NE(error.find("unsupported virtual key 255"), std::string::npos) << error;

    EXPECT_TRUE(hotkeys_->ReachEveryWindow()) << portal_->RefusalText();
    // The set's order is the ids'; the fake prints one line per shortcut of a binding.
    std::vector<std::string> bound(3);
    for (std::string& line : bound) ASSERT_TRUE(portal.Client().WaitForLine("bound ", &line));
    std::sort(bound.begin(), bound.end());
    EXPECT_EQ(bound, (std::vector<std::string>{"bound HKCapture CTRL+F4", "bound HKPause CTRL+F6",
                                               "bound HKRecord CTRL+F5"}));
    // The binding was answered (ReachEveryWindow waited for it): nothing more comes.
    EXPECT_FALSE(portal.Client().WaitForLine("bound ", nullptr, std::chrono::milliseconds(300)));
    EXPECT_EQ(LinesStartingWith(portal.Client().Output(), "bound "), 3) << portal.Client().Output();
}

struct TTriggerCase {
    unsigned modifiers;
    unsigned virtualKey;
    const char* trigger;
};

constexpr TTriggerCase kTriggers[] = {
    {platform::MOD_CONTROL, kF5, "CTRL+F5"},
    {platform::MOD_CONTROL | platform::MOD_ALT | platform::MOD_SHIFT | platform::MOD_WIN, 'A',
     "CTRL+ALT+SHIFT+LOGO+a"},
    {platform::MOD_ALT, '7', "ALT+7"},
    {platform::MOD_SHIFT, 0x22, "SHIFT+Next"},
    {0, 0x67, "KP_7"},
    {platform::MOD_CONTROL, 0x87, "CTRL+F24"},
    {platform::MOD_CONTROL, 0xBC, "CTRL+comma"},
    {platform::MOD_CONTROL, 0xFF, ""},  // no key of that code
};

TEST(PortalTrigger, NamesTheKeyInTheShortcutsSyntax) {
    for (const TTriggerCase& c : kTriggers)
        EXPECT_EQ(platform::PortalTrigger(c.modifiers, c.virtualKey), c.trigger) << c.virtualKey;
}

}  // namespace
