/*
 * Runs a program as a child process for a test and collects its exit code and output, with helpers
 * for what surrounds such a run. They make a clean folder, write an options file, find the
 * program's log, paint the desktop a known colour and measure how much of a recording is a given
 * tone. Apart from the environment, which RunProgram reads and passes on with changes, the
 * functions share no state.
 */
#include "RecordingCli.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "TestPaths.h"

extern char** environ;

namespace recordingtest {
namespace {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string CliPath() { return std::string(testpaths::kBinDir) + "/vistrel-cli"; }

// Works only inside a running test, whose name becomes part of the path. The slashes in a
// parameterised test's name would otherwise make subfolders, and the process id keeps test
// processes running side by side apart.
std::filesystem::path FreshTestFolder(const std::string& prefix) {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / (prefix + name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Returns the first log met in the tree, or an empty string when there is none or the folder
// cannot be opened.
std::string AppLogIn(const std::string& home) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home, ec))
        if (entry.path().filename() == "vistrel.log") return ReadWhole(entry.path().string());
    return {};
}

// Output goes to temporary files rather than pipes, so a child that prints a lot never blocks
// while the parent only waits. The exit code is set only when the child ends by itself in time;
// after a signal or a timeout it keeps its initial value.
TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& extraEnv, int timeoutSeconds,
                      int sigtermAfterMs, int signal) {
    TRunResult result;
    char outName[] = "/tmp/vistrel-run-out.XXXXXX";
    char errName[] = "/tmp/vistrel-run-err.XXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    if (outFd < 0 || errFd < 0) return result;

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        // Names given by the caller are left out here and added below, so none appears twice. One
        // given with an empty value is not added again, which removes it from the child's
        // environment.
        if (!extraEnv.count(name)) environment.push_back(text);
    }
    for (const auto& [name, value] : extraEnv)
        if (!value.empty()) environment.push_back(name + "=" + value);

    // These arrays only point into strings that must live until execve. They are built before the
    // fork, which leaves the child nothing to allocate.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, 1);
        dup2(errFd, 2);
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only if execve failed; the caller then sees exit code 127, as from a shell.
        _exit(127);
    }
    close(outFd);
    close(errFd);
    if (pid > 0) {
        const auto started = std::chrono::steady_clock::now();
        const auto deadline = started + std::chrono::seconds(timeoutSeconds);
        bool termSent = false;
        int status = 0;
        for (;;) {
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            // The signal is sent once, and not at all when the delay is 0. The loop then goes on
            // waiting, so the child has the rest of the timeout to finish.
            if (sigtermAfterMs > 0 && !termSent &&
                std::chrono::steady_clock::now() > started + std::chrono::milliseconds(sigtermAfterMs)) {
                kill(pid, signal);
                termSent = true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                result.timedOut = true;
                kill(pid, SIGKILL);
                // SIGKILL cannot be ignored, so this wait ends and leaves no zombie.
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!result.timedOut && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    }
    result.out = ReadWhole(outName);
    result.err = ReadWhole(errName);
    unlink(outName);
    unlink(errName);
    return result;
}

std::string WriteOptionsFile(const std::string& path, const std::string& outputFolder,
                             const std::map<std::string, std::string>& keys) {
    std::map<std::string, std::string> values{
        {"outputfolder", outputFolder}, {"videoquality", "Normal Quality"}, {"allowAudio", "1"},
        {"auduiochannel", "2(Stereo)"}, {"audioquality", "Normal Quality"}, {"present", "Default"},
        {"addlogo", "0"},               {"logofile", ""},                   {"logoposition", "Top Left Corner"},
        {"addtimestample", "0"},        {"hidemouse", "1"},                 {"usewindowdc", "0"},
        {"delaytime", "10"},
    };
    // The caller's keys replace the defaults above, and names not among them are added.
    for (const auto& [key, value] : keys) values[key] = value;
    std::ofstream out(path);
    out << "[Options]\n";
    for (const auto& [key, value] : values) out << key << "=" << value << "\n";
    return path;
}

bool PaintRootColour(int red, int green, int blue) {
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    if (!conn || xcb_connection_has_error(conn)) {
        if (conn) xcb_disconnect(conn);
        return false;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    // Depth 24 TrueColor: the pixel value is 0xRRGGBB.
    const uint32_t pixel = (static_cast<uint32_t>(red) << 16) | (static_cast<uint32_t>(green) << 8) |
                           static_cast<uint32_t>(blue);
    xcb_change_window_attributes(conn, screen->root, XCB_CW_BACK_PIXEL, &pixel);
    // A new background pixel does not repaint by itself; clearing does. Width and height 0 reach
    // to the window's edges, so this covers the whole root.
    xcb_clear_area(conn, 0, screen->root, 0, 0, 0, 0);
    // A round trip makes sure the server has painted before we leave.
    free(xcb_get_input_focus_reply(conn, xcb_get_input_focus(conn), nullptr));
    xcb_disconnect(conn);
    return true;
}

// Gives about 1 for a pure tone at the frequency and about 0 for sound without it, whatever the
// loudness. Each window goes through the Goertzel algorithm, which yields the power at one
// frequency without a full transform. Input shorter than one window, or silent throughout, gives
// 0.
double ToneShare(const std::vector<float>& samples, int sampleRate, double frequency) {
    if (samples.empty() || sampleRate <= 0) return 0;
    // Short windows: the source may come in bursts with gaps, which would smear a
    // single long transform. The median over the windows that carry sound.
    const size_t window = static_cast<size_t>(sampleRate / 20);  // 50 ms
    const double omega = 2 * M_PI * frequency / sampleRate;
    const double coefficient = 2 * std::cos(omega);
    std::vector<double> shares;
    for (size_t from = 0; from + window <= samples.size(); from += window) {
        double s1 = 0, s2 = 0, energy = 0;
        for (size_t i = from; i < from + window; ++i) {
            const double s0 = samples[i] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
            energy += static_cast<double>(samples[i]) * samples[i];
        }
        // Mean square per sample; a sine falls below this at an amplitude of about 0.0045.
        if (energy / window < 1e-5) continue;  // silence
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        // A pure tone of amplitude A over N samples: power = (A N / 2)^2, energy = A^2 N / 2.
        shares.push_back(power / (energy * window / 2.0));
    }
    if (shares.empty()) return 0;
    std::sort(shares.begin(), shares.end());
    return shares[shares.size() / 2];
}

}  // namespace recordingtest
