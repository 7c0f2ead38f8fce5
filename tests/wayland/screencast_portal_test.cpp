// The ScreenCast portal's handshake against the real portal of the Wayland test
// desktop (xdg-desktop-portal + xdg-desktop-portal-wlr with chooser_type=none, so
// it grants without a dialog): the stream it hands back, the restore token's
// round trip, a refused token, the PipeWire fd, and a bus without any portal.
//
// A cancelled dialog (response 1) cannot be had here: portal-wlr with
// chooser_type=none never asks, so that answer is not tested.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/ScreenCastPortal.h"
#include "support/WaylandDesktop.h"

namespace {

using platform::EPortalAnswer;
using platform::TScreenCastPortal;
using platform::TScreenCastStart;

// The test desktop grants at once; a busy machine is only slow.
constexpr int kAnswerTimeoutMs = 10000;
constexpr const char* kRestoredLine = "restoring session from data";

// 8-4-4-4-12 lower-case hex digits, as the portal writes its tokens.
bool IsUuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// portal-wlr's log in the desktop's work folder; "" when the desktop names none.
std::string PortalWlrLogPath() {
    const std::string work = testdesktop::WaylandWork();
    return work.empty() ? "" : work + "/portal-wlr.log";
}

int CountRestoredLines(const std::string& logPath) {
    const std::string log = ReadFile(logPath);
    int count = 0;
    for (size_t at = log.find(kRestoredLine); at != std::string::npos; at = log.find(kRestoredLine, at + 1)) ++count;
    return count;
}

// portal-wlr writes its log on its own time: wait a little for the count to reach `at_least`.
int WaitRestoredLines(const std::string& logPath, int at_least) {
    int count = CountRestoredLines(logPath);
    for (int i = 0; i < 20 && count < at_least; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        count = CountRestoredLines(logPath);
    }
    return count;
}

::testing::AssertionResult Started(TScreenCastPortal& portal, const std::string& token, TScreenCastStart* start) {
    std::string error;
    if (!portal.Open(&error)) return ::testing::AssertionFailure() << "Open: " << error;
    if (!portal.StartMonitorCast(true, token, kAnswerTimeoutMs, start, &error))
        return ::testing::AssertionFailure() << "StartMonitorCast: " << error;
    if (start->answer != EPortalAnswer::Granted) return ::testing::AssertionFailure() << "the answer is not Granted";
    return ::testing::AssertionSuccess();
}

// A session bus of the test's own that activates nothing and has no portal on
// it: D-Bus activation would bring the portal back on the desktop's bus.
class TBareBus {
public:
    TBareBus() {
        char folder[] = "/tmp/vistrel-bare-bus.XXXXXX";
        if (!mkdtemp(folder)) return;
        folder_ = folder;
        const std::string config = folder_ + "/bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig>\n  <type>session</type>\n"
                                 "  <listen>unix:dir=" << folder_ << "</listen>\n"
                                 "  <auth>EXTERNAL</auth>\n"
                                 "  <policy context=\"default\">\n"
                                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                                 "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n"
                                 "</busconfig>\n";
        Spawn(config);
    }
    ~TBareBus() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!folder_.empty()) std::system(("rm -rf '" + folder_ + "'").c_str());
    }
    TBareBus(const TBareBus&) = delete;
    TBareBus& operator=(const TBareBus&) = delete;

    const std::string& Address() const { return address_; }

private:
    // dbus-daemon prints its address on a pipe once it listens.
    void Spawn(const std::string& config) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 3);
            execlp("dbus-daemon", "dbus-daemon", "--nofork", "--print-address=3", ("--config-file=" + config).c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        char buffer[512];
        std::string text;
        ssize_t n;
        while (text.find('\n') == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        close(out[0]);
        address_ = text.substr(0, text.find('\n'));
    }

    std::string folder_;
    std::string address_;
    pid_t pid_ = -1;
};

// Sets an environment variable for one scope.
class TScopedEnv {
public:
    TScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        setenv(name, value.c_str(), 1);
    }
    ~TScopedEnv() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

TEST(ScreenCastPortal, StartWithoutTokenSharesTheWholeOutputAndGivesAToken) {
    VISTREL_NEEDS_WAYLAND();
    TScreenCastPortal portal;
    TScreenCastStart start;
    ASSERT_TRUE(Started(portal, "", &start));
    EXPECT_FALSE(start.token_refused);
    EXPECT_TRUE(IsUuid(start.restore_token)) << "token: \"" << start.restore_token << "\"";
    ASSERT_EQ(start.streams.size(), 1u);
    EXPECT_NE(start.streams[0].node, 0u);
    EXPECT_EQ(start.streams[0].width, 1920);
    EXPECT_EQ(start.streams[0].height, 1080);
    EXPECT_EQ(start.streams[0].x, 0);
    EXPECT_EQ(start.streams[0].y, 0);
    portal.ProcessBus();
    EXPECT_FALSE(portal.SessionClosed());
}

// The token of an earlier start is honoured: the same token comes back and
// portal-wlr restores the earlier choice. Any other token starts afresh with a
// new token; one that is not a UUID is refused by the portal and dropped.
TEST(ScreenCastPortal, RestoreTokens) {
    VISTREL_NEEDS_WAYLAND();
    const std::string log = PortalWlrLogPath();
    ASSERT_FALSE(log.empty()) << "the desktop names no work folder (VISTREL_WAYLAND_WORK)";
    std::string earlier;
    {
        TScreenCastPortal portal;
        TScreenCastStart start;
        ASSERT_TRUE(Started(portal, "", &start));
        earlier = start.restore_token;
        ASSERT_TRUE(IsUuid(earlier)) << earlier;
    }
    struct TCase {
        const char* what;
        std::string sent;
        bool same_back;
        bool refused;
    };
    const TCase cases[] = {
        {"the token of an earlier start", earlier, true, false},
        {"a UUID the portal never gave", "0b8f1c3e-5d2a-4c61-9e7f-2a4b6c8d0e1f", false, false},
        {"a token that is not a UUID", "vistrel-not-a-token", false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int restored_before = CountRestoredLines(log);
        TScreenCastPortal portal;
        TScreenCastStart start;
        ASSERT_TRUE(Started(portal, c.sent, &start));
        EXPECT_EQ(start.token_refused, c.refused);
        EXPECT_TRUE(IsUuid(start.restore_token)) << start.restore_token;
        EXPECT_EQ(start.restore_token == c.sent, c.same_back) << "sent " << c.sent << ", got " << start.restore_token;
        ASSERT_EQ(start.streams.size(), 1u);
        EXPECT_NE(start.streams[0].node, 0u);
        const int restored = WaitRestoredLines(log, restored_before + 1);
        EXPECT_EQ(restored - restored_before, c.same_back ? 1 : 0) << "\"" << kRestoredLine << "\" lines in " << log;
    }
}

TEST(ScreenCastPortal, OpenPipeWireRemoteGivesASocketTheCallerOwns) {
    VISTREL_NEEDS_WAYLAND();
    TScreenCastPortal portal;
    TScreenCastStart start;
    ASSERT_TRUE(Started(portal, "", &start));
    std::string error;
    const int fd = portal.OpenPipeWireRemote(&error);
    ASSERT_GE(fd, 0) << error;
    struct stat info {};
    EXPECT_EQ(fstat(fd, &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    // The caller's fd outlives the portal object.
    portal.Close();
    EXPECT_EQ(fstat(fd, &info), 0);
    close(fd);
}

TEST(ScreenCastPortal, InterfaceVersions) {
    VISTREL_NEEDS_WAYLAND();
    TScreenCastPortal portal;
    std::string error;
    ASSERT_TRUE(portal.Open(&error)) << error;
    EXPECT_GE(portal.InterfaceVersion("org.freedesktop.portal.ScreenCast"), 1u);
    // This desktop's portals offer no global shortcuts.
    EXPECT_EQ(portal.InterfaceVersion("org.freedesktop.portal.GlobalShortcuts"), 0u);
    EXPECT_EQ(portal.InterfaceVersion("org.example.NoSuchInterface"), 0u);
}

TEST(ScreenCastPortal, ClosedPortalRefusesEveryStepAndClosesTwice) {
    VISTREL_NEEDS_WAYLAND();
    TScreenCastPortal portal;
    TScreenCastStart start;
    ASSERT_TRUE(Started(portal, "", &start));
    portal.Close();
    portal.Close();
    std::string error;
    EXPECT_FALSE(portal.StartMonitorCast(false, "", kAnswerTimeoutMs, &start, &error));
    EXPECT_EQ(start.answer, EPortalAnswer::Failed);
    EXPECT_EQ(error, "the screen-sharing portal is not open");
    EXPECT_EQ(portal.OpenPipeWireRemote(&error), -1);
    EXPECT_EQ(error, "cannot open the screen-sharing stream: no screen-sharing session");
    EXPECT_EQ(portal.InterfaceVersion("org.freedesktop.portal.ScreenCast"), 0u);
    EXPECT_FALSE(portal.SessionClosed());
    // Open again on the same object: a new connection and a new session.
    ASSERT_TRUE(Started(portal, "", &start));
}

TEST(ScreenCastPortal, BusWithoutPortalSaysSo) {
    TBareBus bus;
    ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
    const TScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.Address());
    TScreenCastPortal portal;
    std::string error;
    EXPECT_FALSE(portal.Open(&error));
    EXPECT_EQ(error.rfind("no screen-sharing portal on the session bus: ", 0), 0u) << error;
    EXPECT_NE(error.find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos) << error;
    EXPECT_NE(error.find("org.freedesktop.portal.Desktop"), std::string::npos) << error;
}

}  // namespace
