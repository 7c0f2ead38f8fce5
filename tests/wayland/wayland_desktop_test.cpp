// The Wayland test desktop itself (scripts/test-env.sh --wayland), which every
// other test of this kind stands on: a native window fills the output and gets
// the compositor's clicks where they were aimed, the run's folder names live
// daemons, and the bare-bus variant has no screen-sharing portal at all, not
// even one the bus could start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "support/GuiTestSupport.h"
#include "support/TestPaths.h"
#include "support/WaylandClients.h"
#include "support/WaylandDesktop.h"

namespace {

using waylandtest::TButton;
using waylandtest::TClient;

// What the portal answers for the ScreenCast interface's version, or the error.
int AskPortalVersion(std::string* answer) {
    return guitest::RunCommand(
        "busctl --user call org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop "
        "org.freedesktop.DBus.Properties Get ss org.freedesktop.portal.ScreenCast version 2>&1",
        answer);
}

std::map<std::string, pid_t> ReadPids(const std::string& path) {
    std::map<std::string, pid_t> pids;
    std::ifstream in(path);
    std::string name;
    pid_t pid = 0;
    while (in >> name >> pid) pids[name] = pid;
    return pids;
}

std::string Command(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string comm;
    std::getline(in, comm);
    return comm;
}

// Running, and not a zombie waiting for its parent.
bool Alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t end = stat.rfind(") ");
    return end != std::string::npos && stat.size() > end + 2 && stat[end + 2] != 'Z';
}

// The compositor's own picture of one pixel (grim), as 0xRRGGBB; -1 when grim failed.
long ScreenPixel(int x, int y, std::string* error) {
    std::string ppm;
    const int status =
        guitest::RunCommand("grim -g '" + std::to_string(x) + "," + std::to_string(y) + " 1x1' -t ppm - 2>&1", &ppm);
    if (status != 0 || ppm.size() < 3 || ppm.compare(0, 2, "P6") != 0) {
        *error = "grim failed (exit " + std::to_string(status) + "): " + ppm;
        return -1;
    }
    const auto* rgb = reinterpret_cast<const unsigned char*>(ppm.data() + ppm.size() - 3);
    return (long(rgb[0]) << 16) | (long(rgb[1]) << 8) | long(rgb[2]);
}

struct TClickCase {
    const char* where;
    int x, y;
};

class WaylandDesktopClicks : public ::testing::TestWithParam<TClickCase> {};

// sway tiles a lone window over the whole output with no border, so output
// and surface coordinates are the same: the window is on screen at every spot,
// corners too, and a click there comes back at the spot it was aimed at.
TEST_P(WaylandDesktopClicks, ColourWindowGetsTheCompositorsClickWhereAimed) {
    VISTREL_NEEDS_WAYLAND();
    const TClickCase& c = GetParam();
    std::unique_ptr<TClient> window;
    ASSERT_TRUE(waylandtest::ShowColourWindow(&window, 0xCC3300));
    std::string error;
    EXPECT_EQ(ScreenPixel(c.x, c.y, &error), 0xCC3300) << c.where << ": the window is not on screen there " << error;
    ASSERT_TRUE(waylandtest::MovePointer(c.x, c.y, /*click=*/true));
    TButton button;
    ASSERT_TRUE(waylandtest::WaitForButton(*window, &button)) << c.where;
    EXPECT_EQ(button.button, waylandtest::kLeftButton) << c.where;
    EXPECT_EQ(button.x, c.x) << c.where;
    EXPECT_EQ(button.y, c.y) << c.where;
    EXPECT_TRUE(window->Running()) << window->Output();
}

INSTANTIATE_TEST_SUITE_P(Points, WaylandDesktopClicks,
                         ::testing::Values(TClickCase{"middle", 960, 540}, TClickCase{"top left", 3, 2},
                                           TClickCase{"bottom right", 1916, 1077}, TClickCase{"left half", 300, 700}),
                         [](const auto& info) {
                             std::string name = info.param.where;
                             for (char& ch : name) if (ch == ' ') ch = '_';
                             return name;
                         });

// Two pointers one after the other: the seat loses its pointer between them
// and the window must take the new one (tests click more than once).
TEST(WaylandDesktop, ColourWindowGetsClicksOfOnePointerAfterAnother) {
    VISTREL_NEEDS_WAYLAND();
    std::unique_ptr<TClient> window;
    ASSERT_TRUE(waylandtest::ShowColourWindow(&window, 0x00AA55));
    ASSERT_TRUE(waylandtest::MovePointer(100, 200, true));
    ASSERT_TRUE(waylandtest::MovePointer(1200, 800, true));
    TButton first, second;
    ASSERT_TRUE(waylandtest::WaitForButton(*window, &first));
    ASSERT_TRUE(waylandtest::WaitForButton(*window, &second));
    EXPECT_EQ(first.x, 100);
    EXPECT_EQ(first.y, 200);
    EXPECT_EQ(second.x, 1200);
    EXPECT_EQ(second.y, 800);
}

// The tests that stop a daemon find it by name in the run's folder.
TEST(WaylandDesktop, WorkFolderNamesTheRunningDaemons) {
    VISTREL_NEEDS_WAYLAND();
    const std::map<std::string, pid_t> pids = ReadPids(testdesktop::WaylandWork() + "/pids");
    const std::map<std::string, std::string> commands{
        {"sway", "sway"}, {"pipewire", "pipewire"}, {"portal-wlr", "xdg-desktop-por"}, {"portal", "xdg-desktop-por"}};
    for (const auto& [name, command] : commands) {
        ASSERT_EQ(pids.count(name), 1u) << "no \"" << name << " PID\" line in " << testdesktop::WaylandWork() << "/pids";
        const pid_t pid = pids.at(name);
        EXPECT_TRUE(Alive(pid)) << name << " " << pid;
        EXPECT_EQ(Command(pid), command) << name << " " << pid;
    }
}

// The desktop the tests run in has the portal; a bare-bus desktop started from
// here has none, and asking for it starts none; once that desktop ended, none
// of its daemons is left.
TEST(WaylandDesktop, BareBusHasNoPortalAndItsDesktopLeavesNothingBehind) {
    VISTREL_NEEDS_WAYLAND();
    std::string answer;
    ASSERT_EQ(AskPortalVersion(&answer), 0) << answer;
    EXPECT_EQ(answer, "v u 4\n");

    const std::string base = ::testing::TempDir() + "wayland_bare_bus_" + std::to_string(getpid());
    const std::string pidsCopy = base + ".pids", script = base + ".sh";
    std::ofstream(script) << "cp \"$VISTREL_WAYLAND_WORK/pids\" " << pidsCopy << "\n"
                          << "busctl --user call org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop "
                             "org.freedesktop.DBus.Properties Get ss org.freedesktop.portal.ScreenCast version 2>&1\n"
                          << "echo \"status $?\"\n"
                          << "busctl --user list --no-legend | awk '{ print \"name \" $1 }'\n";
    std::string out;
    const int status = guitest::RunCommand(
        std::string(testpaths::kSourceDir) + "/scripts/test-env.sh --wayland --bare-bus -- sh " + script + " 2>&1", &out);
    std::remove(script.c_str());
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(out.find("org.freedesktop.portal.Desktop was not provided by any .service files"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\nstatus 1\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("\nname org.freedesktop.portal.Desktop\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("\nname org.freedesktop.impl.portal"), std::string::npos) << out;

    const std::map<std::string, pid_t> pids = ReadPids(pidsCopy);
    EXPECT_GE(pids.size(), 5u) << out;
    EXPECT_EQ(pids.count("portal"), 0u);
    for (const auto& [name, pid] : pids) EXPECT_FALSE(Alive(pid)) << name << " " << pid << " " << Command(pid);
    std::remove(pidsCopy.c_str());
}

}  // namespace
