// The program's side of the mouse hook without a display: the shared record as
// the hook library lays it out, decoded into the events' X and Y; the listener
// when the shared memory is missing or not ours alone; and the loader's refusals.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/MouseHook.h"
#include "support/HookSharedMemory.h"

using namespace mousehook;

namespace {

// The window system's part, played by the test: message ids by name, one
// listener whose procedure the test calls, and the message boxes it was shown.
class TTestHost : public IListenerHost {
public:
    uint32_t RegisterWindowMessage(const std::string& name) override {
        auto [it, added] = ids.emplace(name, 0xC000u + static_cast<uint32_t>(ids.size()));
        return it->second;
    }
    uint32_t AllocateHWnd(std::function<void(TMessage&)> wndProc) override {
        proc = std::move(wndProc);
        return 77;
    }
    void DeallocateHWnd(uint32_t) override { proc = nullptr; }
    void MessageBox(const std::string& text, const std::string& caption) override { boxes.emplace_back(text, caption); }

    std::map<std::string, uint32_t> ids;
    std::function<void(TMessage&)> proc;
    std::vector<std::pair<std::string, std::string>> boxes;
};

const std::string kShmPath = std::string("/") + kMappingName;

// The hook library's side: the named object with the record in it.
class TLibraryRecord {
public:
    explicit TLibraryRecord(const std::string& path = kShmPath) : path_(path) {
        fd_ = shm_open(path_.c_str(), O_RDWR | O_CREAT, 0600);
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(ftruncate(fd_, 28), 0);
        bytes_ = static_cast<unsigned char*>(mmap(nullptr, 28, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0));
    }
    ~TLibraryRecord() {
        munmap(bytes_, 28);
        close(fd_);
        shm_unlink(path_.c_str());
    }
    void Put(size_t offset, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<unsigned char>(v >> (8 * i));
    }

private:
    std::string path_;
    int fd_ = -1;
    unsigned char* bytes_ = nullptr;
};

struct TEvent {
    std::string kind;
    uint32_t handle;
    int x, y;
};

TMessage Message(uint32_t id) {
    TMessage m;
    m.Msg = id;
    m.WParam = 0xDEAD;  // the library's own parameters mean nothing to the program
    m.LParam = 0xBEEF;
    return m;
}

}  // namespace

TEST(MouseHookRecord, XAndYOfTheRecordReachTheEventsAsUnsignedWords) {
    shm_unlink(kShmPath.c_str());
    TLibraryRecord record;
    TTestHost host;
    TMouseHook hook(host);
    std::vector<TEvent> events;
    hook.OnMouseMove = [&](uint32_t h, int x, int y) { events.push_back({"move", h, x, y}); };
    hook.OnMouseClick = [&](uint32_t h, int x, int y) { events.push_back({"click", h, x, y}); };

    struct Case {
        int32_t x, y;
        int expectX, expectY;
    } cases[] = {
        {0, 0, 0, 0},
        {1919, 1079, 1919, 1079},
        {-1, -1, 65535, 65535},
        {-5, -32768, 65531, 32768},
        {32767, 32768, 32767, 32768},
        {40000, 65535, 40000, 65535},
        {70000, -70000, 4464, 61072},
    };
    uint32_t window = 0x400001;
    for (const Case& c : cases) {
        // What the library writes: its own words at 0 and 4, then x, y, the
        // window, the hit-test code and the extra information.
        record.Put(0, 0x11111111);
        record.Put(4, 0x22222222);
        record.Put(8, static_cast<uint32_t>(c.x));
        record.Put(12, static_cast<uint32_t>(c.y));
        record.Put(16, ++window);
        record.Put(20, 0x33333333);
        record.Put(24, 0x44444444);
        for (uint32_t id : {hook.MSG_MOUSEMOVE, hook.MSG_MOUSECLICK}) {
            TMessage m = Message(id);
            hook.ListenerWndProc(m);
            ASSERT_FALSE(events.empty()) << "x " << c.x << " y " << c.y;
            const TEvent e = events.back();
            events.clear();
            EXPECT_EQ(e.kind, id == hook.MSG_MOUSEMOVE ? "move" : "click");
            EXPECT_EQ(e.handle, window);
            EXPECT_EQ(e.x, c.expectX) << "x " << c.x;
            EXPECT_EQ(e.y, c.expectY) << "y " << c.y;
            // The message carries them on: the window first, x and y in the second.
            EXPECT_EQ(m.WParam, window);
            EXPECT_EQ(m.LParam, static_cast<uint64_t>(c.expectX) | static_cast<uint64_t>(c.expectY) << 16);
        }
    }
    // Another message to the listener is no mouse event.
    TMessage other = Message(hook.MSG_MOUSECLICK + 100);
    hook.ListenerWndProc(other);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(host.boxes.empty());
    // The two names give two different ids.
    EXPECT_NE(hook.MSG_MOUSEMOVE, hook.MSG_MOUSECLICK);
}

// The layout the library and the program share, byte for byte: each field at its
// offset, low byte first, x and y as two's complement; and back again unchanged.
TEST(MouseHookRecord, EachFieldHasItsOffsetLowByteFirstAndDecodesBack) {
    TMappingMem record;
    record.Handle = 0x04030201;
    record.MsgID = 0x14131211;
    record.MouseStruct = {-2, 0x34333231, 0x44434241, 0x54535251, 0x64636261};
    const std::vector<unsigned char> expected = {
        0x01, 0x02, 0x03, 0x04,  // 0 the listener
        0x11, 0x12, 0x13, 0x14,  // 4 the message
        0xFE, 0xFF, 0xFF, 0xFF,  // 8 x
        0x31, 0x32, 0x33, 0x34,  // 12 y
        0x41, 0x42, 0x43, 0x44,  // 16 the window
        0x51, 0x52, 0x53, 0x54,  // 20 the hit-test code
        0x61, 0x62, 0x63, 0x64,  // 24 the extra information
    };
    ASSERT_EQ(expected.size(), kRecordSize);
    std::vector<unsigned char> bytes(kRecordSize, 0xEE);
    EncodeMappingMem(record, bytes.data());
    EXPECT_EQ(bytes, expected);

    const TMappingMem back = DecodeMappingMem(expected.data());
    EXPECT_EQ(back.Handle, record.Handle);
    EXPECT_EQ(back.MsgID, record.MsgID);
    EXPECT_EQ(back.MouseStruct.x, -2);
    EXPECT_EQ(back.MouseStruct.y, record.MouseStruct.y);
    EXPECT_EQ(back.MouseStruct.window, record.MouseStruct.window);
    EXPECT_EQ(back.MouseStruct.hitTestCode, record.MouseStruct.hitTestCode);
    EXPECT_EQ(back.MouseStruct.extraInfo, record.MouseStruct.extraInfo);
}

TEST(MouseHookRecord, WithoutTheSharedMemoryBothMessagesShowAndTheEventIsDropped) {
    shm_unlink(kShmPath.c_str());
    TTestHost host;
    TMouseHook hook(host);
    int moves = 0;
    hook.OnMouseMove = [&](uint32_t, int, int) { ++moves; };
    TMessage m = Message(hook.MSG_MOUSEMOVE);
    hook.ListenerWndProc(m);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"cannot create share memory!", "Error"}, {"cannot map share memory!", "Error"}};
    EXPECT_EQ(host.boxes, expected);
    EXPECT_EQ(moves, 0);
    // The next message tries again, and once the library has made it, it is read.
    TLibraryRecord record;
    record.Put(8, 12);
    record.Put(12, 34);
    host.boxes.clear();
    hook.ListenerWndProc(m);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(moves, 1);
}

// Anyone may create the fixed name first. The listener reads only an object that
// is ours alone; when the fixed one is not, the library and the listener both
// take the per-user name, and when that is not ours either, the user is told.
TEST(MouseHookRecord, TheListenerReadsOnlyARecordThatIsOursAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "planting another user's object needs root";
    const std::string own = UserMappingName(geteuid());
    const std::string belongs = "shared memory \"" + std::string(kMappingName) + "\" belongs to user 65534";
    const struct {
        const char* what;
        uid_t fixedOwner;
        mode_t fixedMode;
        bool perUserTaken;  // by another user too
        std::vector<std::pair<std::string, std::string>> boxes;
    } cases[] = {
        {"the fixed name another user's, open to all", hooktest::kNobody, 0666, false, {}},
        {"the fixed name another user's, private to them", hooktest::kNobody, 0600, false, {}},
        {"the fixed name ours, but open to others", 0, 0666, false, {}},
        {"both names another user's",
         hooktest::kNobody,
         0666,
         true,
         {{"cannot create share memory! " + belongs + "; shared memory \"" + own + "\" belongs to user 65534",
           "Error"},
          {"cannot map share memory!", "Error"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hooktest::UnlinkHookNames();
        // Planted with a pattern: a reading of it shows as x and y of 0x5A5A.
        hooktest::TPlantedShm fixed(kMappingName, c.fixedOwner, c.fixedMode, 0x5A);
        ASSERT_TRUE(fixed.Ok()) << fixed.Error();
        std::unique_ptr<hooktest::TPlantedShm> taken;
        std::unique_ptr<TLibraryRecord> library;
        if (c.perUserTaken) {
            taken = std::make_unique<hooktest::TPlantedShm>(own, hooktest::kNobody, 0666, 0x5A);
            ASSERT_TRUE(taken->Ok()) << taken->Error();
        } else {
            library = std::make_unique<TLibraryRecord>("/" + own);
            library->Put(8, 12);
            library->Put(12, 34);
        }
        TTestHost host;
        TMouseHook hook(host);
        std::vector<TEvent> events;
        hook.OnMouseMove = [&](uint32_t h, int x, int y) { events.push_back({"move", h, x, y}); };
        TMessage m = Message(hook.MSG_MOUSEMOVE);
        hook.ListenerWndProc(m);
        EXPECT_EQ(host.boxes, c.boxes);
        if (c.perUserTaken) {
            EXPECT_TRUE(events.empty()) << "read " << events.front().x << "," << events.front().y;
        } else {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].x, 12) << "not the per-user record";
            EXPECT_EQ(events[0].y, 34);
        }
        EXPECT_EQ(hooktest::LookAt(kMappingName).bytes, std::vector<unsigned char>(28, 0x5A));
    }
    hooktest::UnlinkHookNames();
}

TEST(MouseHookLoader, AMissingLibraryIsSaidAndALibraryWithoutBothExportsIsUnloadedSilently) {
    TTestHost host;
    EXPECT_FALSE(LoadHookDLL("/nonexistent/libmousehook.so", host));
    const std::vector<std::pair<std::string, std::string>> notLoaded = {
        {"mousehook.dll library could not be loaded !", "Error"}};
    EXPECT_EQ(host.boxes, notLoaded);
    EXPECT_FALSE(HookDLLLoaded());

    host.boxes.clear();
    EXPECT_FALSE(LoadHookDLL(VISTREL_TEST_HOOK_WITHOUT_DISABLE, host));
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_FALSE(HookDLLLoaded());
    EXPECT_EQ(EnableMouseHookEntry(), nullptr);
    // Really gone from the process, not only forgotten.
    EXPECT_EQ(dlopen(VISTREL_TEST_HOOK_WITHOUT_DISABLE, RTLD_NOW | RTLD_NOLOAD), nullptr);

    // A hook that cannot load its library does not start and holds nothing.
    TMouseHook hook(host);
    EXPECT_EQ(hook.DLLName(), "mousehook.dll");
    EXPECT_TRUE(hook.Blocked());
    hook.SetDLLName(VISTREL_TEST_HOOK_WITHOUT_DISABLE);
    EXPECT_FALSE(hook.Start());
    EXPECT_FALSE(hook.Active());
    EXPECT_FALSE(hook.DLLLoaded());
    EXPECT_FALSE(host.proc) << "the listener was left open";
    hook.SetDLLName("");
    EXPECT_FALSE(hook.Start());
    EXPECT_FALSE(HookDLLLoaded());
}

TEST(MouseHookLoader, OneHookLibraryPerProcess) {
    TTestHost host;
    ASSERT_TRUE(LoadHookDLL(VISTREL_HOOK_LIBRARY, host));
    EXPECT_NE(EnableMouseHookEntry(), nullptr);
    EXPECT_NE(DisableMouseHookEntry(), nullptr);
    EXPECT_FALSE(LoadHookDLL(VISTREL_HOOK_LIBRARY, host));
    EXPECT_TRUE(host.boxes.empty());
    // A hook cannot start while another load holds the library.
    TMouseHook hook(host);
    hook.SetDLLName(VISTREL_HOOK_LIBRARY);
    EXPECT_FALSE(hook.Start());
    EXPECT_TRUE(HookDLLLoaded());
    FreeHookDLL();
    EXPECT_FALSE(HookDLLLoaded());
    EXPECT_EQ(DisableMouseHookEntry(), nullptr);
    ASSERT_TRUE(LoadHookDLL(VISTREL_HOOK_LIBRARY, host));
    FreeHookDLL();
}
