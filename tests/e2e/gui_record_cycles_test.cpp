// Thirty recordings in one run of the program leave nothing behind: after each
// record/stop cycle the process holds the same files, threads, shared memory and
// X server resources as after the first ones, and its memory does not creep up.
#include <gtest/gtest.h>

#include <dirent.h>
#include <xcb/res.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/GuiTestSupport.h"
#include "support/MediaProbe.h"
#include "support/TestDesktop.h"

using namespace guitest;
using namespace std::chrono_literals;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in quarantine, so resident memory says
// nothing about leaks there; its own leak check covers them.
constexpr bool kMeasureMemory = false;
#else
constexpr bool kMeasureMemory = true;
#endif

// What one process holds, as the system and the X server count it.
struct THoldings {
    int files = 0;
    int threads = 0;
    long residentKb = 0;
    int sysvSegments = 0;   // System V shared memory created by or attached to it
    int posixSegments = 0;  // mappings of /dev/shm files and memory files
    std::map<std::string, uint32_t> xResources;  // by type name
    std::string Describe() const {
        std::ostringstream s;
        s << "files " << files << ", threads " << threads << ", RSS " << residentKb << " kB, SysV shm "
          << sysvSegments << ", POSIX shm " << posixSegments << ", X:";
        for (const auto& [type, count] : xResources) s << " " << type << "=" << count;
        return s.str();
    }
};

int CountEntries(const std::string& folder) {
    int n = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* e = readdir(dir))
            if (e->d_name[0] != '.') ++n;
        closedir(dir);
    }
    return n;
}

std::map<std::string, uint32_t> XResourcesOf(xcb_connection_t* conn, pid_t pid) {
    std::map<std::string, uint32_t> counts;
    // Client 0 with the pid mask: the pid of every client the server knows.
    xcb_res_client_id_spec_t wanted{};
    wanted.mask = XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID;
    std::unique_ptr<xcb_res_query_client_ids_reply_t, decltype(&free)> ids(
        xcb_res_query_client_ids_reply(conn, xcb_res_query_client_ids(conn, 1, &wanted), nullptr), free);
    if (!ids) return counts;
    // Every connection of the process: the GUI's and any a library opened.
    for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem; xcb_res_client_id_value_next(&it)) {
        // Which client, and which of its ids the value holds; the value itself
        // is read through xcb, which counts it in 32-bit words.
        [[maybe_unused]] const auto& [clientId, valueBytes] = *it.data;
        if (!(clientId.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) ||
            xcb_res_client_id_value_value_length(it.data) < 1 ||
            static_cast<pid_t>(*xcb_res_client_id_value_value(it.data)) != pid)
            continue;
        std::unique_ptr<xcb_res_query_client_resources_reply_t, decltype(&free)> res(
            xcb_res_query_client_resources_reply(
                conn, xcb_res_query_client_resources(conn, clientId.client), nullptr),
            free);
        if (!res) continue;
        for (auto r = xcb_res_query_client_resources_types_iterator(res.get()); r.rem; xcb_res_type_next(&r)) {
            std::unique_ptr<xcb_get_atom_name_reply_t, decltype(&free)> name(
                xcb_get_atom_name_reply(conn, xcb_get_atom_name(conn, r.data->resource_type), nullptr), free);
            const std::string type = name ? std::string(xcb_get_atom_name_name(name.get()),
                                                        xcb_get_atom_name_name_length(name.get()))
                                          : std::to_string(r.data->resource_type);
            counts[type] += r.data->count;
        }
    }
    return counts;
}

THoldings HoldingsOf(xcb_connection_t* conn, pid_t pid) {
    THoldings h;
    const std::string proc = "/proc/" + std::to_string(pid);
    h.files = CountEntries(proc + "/fd");
    h.threads = CountEntries(proc + "/task");
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) h.residentKb = std::atol(line.c_str() + 6);
    // key shmid perms size cpid lpid nattch ...: created by it, or last attached by it
    // and still attached.
    std::ifstream sysv("/proc/sysvipc/shm");
    std::string line;
    std::getline(sysv, line);
    while (std::getline(sysv, line)) {
        std::istringstream f(line);
        long key, id, perms, size, cpid, lpid, nattch;
        if ((f >> key >> id >> perms >> size >> cpid >> lpid >> nattch) &&
            (cpid == pid || (lpid == pid && nattch > 0)))
            ++h.sysvSegments;
    }
    std::ifstream maps(proc + "/maps");
    while (std::getline(maps, line))
        if (line.find(" /dev/shm/") != std::string::npos || line.find(" /memfd:") != std::string::npos)
            ++h.posixSegments;
    h.xResources = XResourcesOf(conn, pid);
    return h;
}

}  // namespace

TEST(GuiRecordCycles, ThirtyRecordingsLeaveNothingBehind) {
    VISTREL_NEEDS_DESKTOP();
    TDisplay display;
    TTempHome home("PNG", "allowAudio=1\npresent=Default\naddtimestample=1\n");
    TProgram program(home);
    ASSERT_NE(WaitForMainWindow(display, program.Pid(), 15s), 0u) << program.Output();
    std::this_thread::sleep_for(500ms);

    const std::regex recordingName(R"(\d{8}_\d{6}_rec\.mp4)");
    auto finished = [&] {
        int n = 0;
        for (const std::string& name : home.Outputs())
            if (std::regex_match(name, recordingName) && media::IsOrdinaryMp4(home.OutputFolder() + "/" + name)) ++n;
        return n;
    };
    // The program keeps a finished recording's encoder until the next start, and
    // the C library hands freed memory back at its own pace, so one reading swings
    // by some 20 MB between those two states. The highest of five readings is the
    // same state at the start and at the end.
    std::vector<long> resident;
    auto highestOfLast = [&](size_t n) { return *std::max_element(resident.end() - n, resident.end()); };
    auto cycle = [&](int n) {
        ASSERT_EQ(RunCommand("xdotool key ctrl+F5"), 0);
        std::this_thread::sleep_for(1s);
        ASSERT_EQ(RunCommand("xdotool key ctrl+F5"), 0);
        ASSERT_TRUE(WaitUntil([&] { return finished() == n; }, 15s))
            << "recording " << n << " did not finish; " << program.Output();
        // Every name is the start's second: the next start must fall in a new one.
        std::this_thread::sleep_for(1100ms);
        resident.push_back(HoldingsOf(display.Conn(), program.Pid()).residentKb);
    };

    // The first recordings load what stays for the program's life (codecs, fonts,
    // the sound server's connection state); the baseline is taken after them.
    constexpr int kWarmUp = 3, kCycles = 30, kReadings = 5;
    for (int i = 1; i <= kWarmUp; ++i) ASSERT_NO_FATAL_FAILURE(cycle(i));
    const THoldings before = HoldingsOf(display.Conn(), program.Pid());
    for (int i = kWarmUp + 1; i <= kWarmUp + kReadings; ++i) ASSERT_NO_FATAL_FAILURE(cycle(i));
    const long residentBefore = highestOfLast(kReadings);
    for (int i = kWarmUp + kReadings + 1; i <= kCycles; ++i) ASSERT_NO_FATAL_FAILURE(cycle(i));
    const THoldings after = HoldingsOf(display.Conn(), program.Pid());
    const long residentAfter = highestOfLast(kReadings);

    SCOPED_TRACE("after " + std::to_string(kWarmUp) + " recordings: " + before.Describe());
    SCOPED_TRACE("after " + std::to_string(kCycles) + " recordings: " + after.Describe());
    EXPECT_FALSE(before.xResources.empty()) << "the X server listed no resources of the program";
    EXPECT_EQ(after.files, before.files);
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.sysvSegments, before.sysvSegments);
    EXPECT_EQ(after.posixSegments, before.posixSegments);
    EXPECT_EQ(after.xResources, before.xResources);
    if (kMeasureMemory) {
        EXPECT_LT(residentAfter - residentBefore, 5 * 1024)
            << "highest RSS of recordings 4-8 " << residentBefore << " kB, of 26-30 " << residentAfter << " kB";
    }

    // And it still closes cleanly.
    EXPECT_TRUE(program.Running());
    program.Kill(SIGTERM);
    EXPECT_EQ(program.WaitExit(15s), 0) << program.Output();
}
