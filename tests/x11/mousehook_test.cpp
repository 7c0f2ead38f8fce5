// The real hook library on the test desktop's X server, driven through
// TMouseHook: XTest moves, warps and clicks reach the listener with the pointer's
// place; the record in shared memory says the same; Blocked keeps clicks from the
// windows; the setters refuse while the hook is active; Stop ends every message;
// the shared memory is ours alone, whoever held its name before.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/MouseHook.h"
#include "platform/Platform.h"
#include "support/GuiTestSupport.h"
#include "support/HookSharedMemory.h"
#include "support/TestDesktop.h"
#include "support/XTestPointer.h"

using namespace mousehook;
using namespace std::chrono_literals;

namespace {

// The listener host over a connection of the test's own, with the platform's
// listener windows; Pump stands in for the GUI's event loop.
class TX11Host : public IListenerHost {
public:
    TX11Host() : conn_(xcb_connect(nullptr, nullptr)), windows_(platform::MakeHookWindows(conn_)) {}
    ~TX11Host() override { xcb_disconnect(conn_); }

    uint32_t RegisterWindowMessage(const std::string& name) override { return windows_->RegisterMessage(name); }
    uint32_t AllocateHWnd(std::function<void(TMessage&)> wndProc) override {
        const uint32_t w = windows_->CreateListener();
        if (w) procs_[w] = std::move(wndProc);
        return w;
    }
    void DeallocateHWnd(uint32_t window) override {
        procs_.erase(window);
        windows_->DestroyListener(window);
    }
    void MessageBox(const std::string& text, const std::string& caption) override { boxes.emplace_back(text, caption); }

    // Delivers the listener's messages until `done` holds or the time is up.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
            poll(&p, 1, 20);
            while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
                uint32_t window = 0, id = 0;
                if (windows_->TranslateEvent(e, &window, &id) && procs_.count(window)) {
                    TMessage m;
                    m.Msg = id;
                    auto proc = procs_[window];
                    proc(m);
                }
                free(e);
            }
        }
        return true;
    }

    std::vector<std::pair<std::string, std::string>> boxes;

private:
    xcb_connection_t* conn_;
    std::unique_ptr<platform::IHookWindows> windows_;
    std::map<uint32_t, std::function<void(TMessage&)>> procs_;
};

struct TEvent {
    bool click;
    uint32_t handle;
    int x, y;
};

class MouseHookX11 : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DISPLAY();
        ASSERT_TRUE(pointer.Ok());
        host = std::make_unique<TX11Host>();
        hook = std::make_unique<TMouseHook>(*host);
        hook->SetDLLName(VISTREL_HOOK_LIBRARY);
        hook->OnMouseMove = [this](uint32_t h, int x, int y) { events.push_back({false, h, x, y}); };
        hook->OnMouseClick = [this](uint32_t h, int x, int y) { events.push_back({true, h, x, y}); };
    }
    void TearDown() override {
        hook.reset();
        host.reset();
    }
    void Move(int x, int y) { pointer.MoveTo(x, y, 1); }
    void Click() { pointer.Click(); }
    bool WaitFor(bool click, int x, int y) {
        return host->PumpUntil(
            [&] {
                for (const TEvent& e : events)
                    if (e.click == click && e.x == x && e.y == y) return true;
                return false;
            },
            5s);
    }

    guitest::TXTestPointer pointer;
    guitest::TDisplay display;
    std::unique_ptr<TX11Host> host;
    std::unique_ptr<TMouseHook> hook;
    std::vector<TEvent> events;
};

}  // namespace

TEST_F(MouseHookX11, MovesWarpsAndClicksReachTheListenerWithThePointersPlace) {
    const uint32_t target = display.CreatePatternWindow(guitest::TRectI{200, 150, 300, 200});
    hook->SetBlocked(false);
    ASSERT_TRUE(hook->Start());
    EXPECT_TRUE(hook->Active());
    EXPECT_TRUE(hook->DLLLoaded());

    Move(350, 250);
    ASSERT_TRUE(WaitFor(false, 350, 250));
    EXPECT_EQ(events.back().handle, target) << "the window under the pointer";
    // What the library wrote before it sent the message.
    {
        const int fd = shm_open((std::string("/") + kMappingName).c_str(), O_RDONLY, 0);
        ASSERT_GE(fd, 0);
        auto* bytes = static_cast<unsigned char*>(mmap(nullptr, kRecordSize, PROT_READ, MAP_SHARED, fd, 0));
        const TMappingMem record = DecodeMappingMem(bytes);
        EXPECT_EQ(record.MouseStruct.x, 350);
        EXPECT_EQ(record.MouseStruct.y, 250);
        EXPECT_EQ(record.MouseStruct.window, target);
        EXPECT_EQ(record.Handle, hook->ListenerHandle());
        munmap(bytes, kRecordSize);
        close(fd);
    }

    // A warped pointer makes no raw motion; the library sees it all the same.
    xcb_warp_pointer(display.Conn(), XCB_NONE, display.Root(), 0, 0, 0, 0, 1200, 700);
    xcb_flush(display.Conn());
    EXPECT_TRUE(WaitFor(false, 1200, 700));

    display.TakeButtonPresses(target);
    Move(260, 180);
    Click();
    ASSERT_TRUE(WaitFor(true, 260, 180));
    EXPECT_EQ(events.back().handle, target);
    // Not blocked: the window got its click as usual.
    EXPECT_TRUE(guitest::WaitUntil([&] { return display.TakeButtonPresses(target) > 0; }, 3s));

    // While active the setters refuse, and say so.
    hook->SetBlocked(true);
    hook->SetDLLName("another.so");
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {"Cannot set block property of hook because hook is active!", "Info"},
        {"Cannot activate hook because DLL name is not set.", "Info"}};
    EXPECT_EQ(host->boxes, refusals);
    EXPECT_FALSE(hook->Blocked());
    EXPECT_EQ(hook->DLLName(), VISTREL_HOOK_LIBRARY);

    hook->Stop();
    EXPECT_FALSE(hook->Active());
    EXPECT_FALSE(HookDLLLoaded());
    // Nothing more comes, and the library has taken its shared memory away.
    events.clear();
    Move(400, 300);
    Click();
    host->PumpUntil([] { return false; }, 500ms);
    EXPECT_TRUE(events.empty());
    EXPECT_LT(shm_open((std::string("/") + kMappingName).c_str(), O_RDONLY, 0), 0);
    // Stopped, the setters take their values again.
    hook->SetBlocked(true);
    EXPECT_TRUE(hook->Blocked());
    EXPECT_EQ(host->boxes.size(), 2u);
    display.Destroy(target);
}

TEST_F(MouseHookX11, ABlockedHookKeepsTheClicksFromTheWindows) {
    const uint32_t target = display.CreatePatternWindow(guitest::TRectI{600, 300, 200, 200});
    Move(700, 400);
    ASSERT_TRUE(hook->Blocked());
    ASSERT_TRUE(hook->Start());
    display.TakeButtonPresses(target);
    Click();
    ASSERT_TRUE(WaitFor(true, 700, 400)) << "the hook hears the click";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(display.TakeButtonPresses(target), 0) << "the window got a blocked click";

    hook->Stop();
    Click();
    EXPECT_TRUE(guitest::WaitUntil([&] { return display.TakeButtonPresses(target) > 0; }, 3s))
        << "the grab outlived the hook";
    display.Destroy(target);
}

namespace {

// What a run of the hook killed while it was on leaves behind: a child process
// enables the real library (reporting to the root window) and dies by SIGKILL.
bool LeaveObjectOfAKilledRun(uint32_t root) {
    int ready[2];
    if (pipe(ready) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        void* library = dlopen(VISTREL_HOOK_LIBRARY, RTLD_NOW);
        auto enable = library ? reinterpret_cast<TEnableMouseHook>(dlsym(library, kEnableExport)) : nullptr;
        const char ok = enable && enable(root, 0) ? 1 : 0;
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    const bool enabled = read(ready[0], &ok, 1) == 1 && ok == 1;
    close(ready[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return enabled;
}

}  // namespace

// Anyone on the machine may create the fixed name first. The library never
// reports into an object it does not own alone: it takes the per-user name when
// another user holds the fixed one, makes its own leftovers anew, and does not
// start, saying why, when another user holds both names.
TEST_F(MouseHookX11, TheRecordIsWrittenOnlyWhereNobodyElseCanReadIt) {
    if (geteuid() != 0) GTEST_SKIP() << "planting another user's object needs root";
    const std::string fixed = kMappingName;
    const std::string own = UserMappingName(geteuid());
    enum class TBefore { Free, OtherUsersOpen, OtherUsersPrivate, OursOpen, OursKilledRun, OtherUsersBoth };
    const struct {
        const char* what;
        TBefore before;
        bool perUserName;  // the record is written under the per-user name
    } cases[] = {
        {"the name free", TBefore::Free, false},
        {"another user's object, open to all", TBefore::OtherUsersOpen, true},
        {"another user's object, private to them", TBefore::OtherUsersPrivate, true},
        {"an object of ours, open to others", TBefore::OursOpen, false},
        {"the object of a run of ours that was killed", TBefore::OursKilledRun, false},
        {"both names another user's: no start", TBefore::OtherUsersBoth, true},
    };
    int step = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hooktest::UnlinkHookNames();
        std::vector<std::unique_ptr<hooktest::TPlantedShm>> planted;
        auto plant = [&](const std::string& name, uid_t uid, mode_t mode) {
            planted.push_back(std::make_unique<hooktest::TPlantedShm>(name, uid, mode));
            return planted.back()->Ok();
        };
        switch (c.before) {
        case TBefore::Free: break;
        case TBefore::OtherUsersOpen: ASSERT_TRUE(plant(fixed, hooktest::kNobody, 0666)); break;
        case TBefore::OtherUsersPrivate: ASSERT_TRUE(plant(fixed, hooktest::kNobody, 0600)); break;
        case TBefore::OursOpen: ASSERT_TRUE(plant(fixed, geteuid(), 0644)); break;
        case TBefore::OursKilledRun: ASSERT_TRUE(LeaveObjectOfAKilledRun(display.Root())); break;
        case TBefore::OtherUsersBoth:
            ASSERT_TRUE(plant(fixed, hooktest::kNobody, 0666));
            ASSERT_TRUE(plant(own, hooktest::kNobody, 0666));
            break;
        }
        const bool otherUsers = c.perUserName;
        const std::string recordIn = c.perUserName ? own : fixed;
        const bool starts = c.before != TBefore::OtherUsersBoth;

        events.clear();
        host->boxes.clear();
        hook->SetBlocked(false);
        ASSERT_EQ(hook->Start(), starts);
        if (starts) {
            const int x = 300 + 10 * ++step, y = 200;
            Move(x, y);
            ASSERT_TRUE(WaitFor(false, x, y));
            const hooktest::TShmLook record = hooktest::LookAt(recordIn);
            ASSERT_TRUE(record.exists) << recordIn;
            EXPECT_EQ(record.uid, geteuid());
            EXPECT_EQ(record.mode, 0600u);
            ASSERT_EQ(record.bytes.size(), kRecordSize);
            EXPECT_EQ(DecodeMappingMem(record.bytes.data()).MouseStruct.x, x);
            EXPECT_TRUE(host->boxes.empty());
            hook->Stop();
            EXPECT_FALSE(hooktest::LookAt(recordIn).exists) << "left behind";
        } else {
            const std::vector<std::pair<std::string, std::string>> said = {
                {"cannot create share memory! shared memory \"" + fixed +
                     "\" belongs to user 65534; shared memory \"" + own + "\" belongs to user 65534",
                 "Error"}};
            EXPECT_EQ(host->boxes, said);
            EXPECT_FALSE(hook->Active());
            Move(500, 500);
        }
        // Another user's objects are left as they were: there, and never written.
        if (otherUsers) {
            for (const std::string& name : {fixed, own}) {
                if (name == own && c.before != TBefore::OtherUsersBoth) continue;
                const hooktest::TShmLook other = hooktest::LookAt(name);
                EXPECT_TRUE(other.exists) << name;
                EXPECT_EQ(other.uid, hooktest::kNobody) << name;
                EXPECT_TRUE(hooktest::AllZero(other.bytes)) << name;
            }
        }
    }
    hooktest::UnlinkHookNames();
}
