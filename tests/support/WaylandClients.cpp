/*
 * Runs a helper program as a child whose stdout and stderr share one pipe, and turns what arrives
 * into lines that tests wait on. Nothing reads in the background: WaitForLine, WaitExit and Output
 * call Read, which moves bytes through pending_ into lines_, while Running reaps the child and
 * keeps its status. A pipe_ of -1 means no more lines can come, a status_ other than -1 that there
 * is no child left to wait for.
 */
#include "support/WaylandClients.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace waylandtest {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Clamped at zero because poll takes a negative timeout as forever; a remainder under 1 ms also
// counts as none.
milliseconds Left(steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    return left.count() > 0 ? left : milliseconds(0);
}

}  // namespace

TClient::TClient(const std::string& program, const std::vector<std::string>& args) : program_(program) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        lines_.push_back(program + ": no pipe: " + strerror(errno));
        // Shaped like a wait status: the exit code sits in bits 8 to 15, so WEXITSTATUS gives 127.
        status_ = 127 << 8;
        return;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program_.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // The copies dup2 makes do not carry O_CLOEXEC, so they survive execv while both original
        // ends close.
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        execv(program_.c_str(), argv.data());
        // Reached only when execv fails; stderr is the pipe by now, so the message arrives as a
        // line. _exit skips the exit handlers and stdio buffers copied from the parent.
        fprintf(stderr, "cannot run %s: %s\n", program_.c_str(), strerror(errno));
        _exit(127);
    }
    // Were the parent's write end left open, read would never report the end of the output.
    close(fds[1]);
    pipe_ = fds[0];
    if (pid_ < 0) {
        lines_.push_back(program + ": cannot fork: " + strerror(errno));
        status_ = 127 << 8;
    }
}

TClient::~TClient() {
    if (Running()) Stop();
    if (pipe_ >= 0) close(pipe_);
}

bool TClient::Running() {
    // Once the child is reaped its number may pass to another process, so a kept status rules out
    // any further waitpid or kill.
    if (pid_ <= 0 || status_ != -1) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        return false;
    }
    return true;
}

void TClient::Read(milliseconds timeout) {
    if (pipe_ < 0) {  // all read: only the time to pass
        std::this_thread::sleep_for(timeout);
        return;
    }
    pollfd fd{pipe_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return;
    char chunk[4096];
    const ssize_t got = read(pipe_, chunk, sizeof chunk);
    if (got <= 0) {  // the program and its children closed it
        close(pipe_);
        pipe_ = -1;
        if (!pending_.empty()) lines_.push_back(pending_);
        pending_.clear();
        return;
    }
    pending_.append(chunk, static_cast<size_t>(got));
    for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        lines_.push_back(pending_.substr(0, end));
        pending_.erase(0, end + 1);
    }
}

::testing::AssertionResult TClient::WaitForLine(const std::string& prefix, std::string* line, milliseconds timeout) {
    const auto deadline = steady_clock::now() + timeout;
    for (;;) {
        // Lines passed over are consumed too: a later wait does not find them.
        for (; next_ < lines_.size(); ++next_) {
            if (lines_[next_].rfind(prefix, 0) != 0) continue;
            if (line) *line = lines_[next_];
            ++next_;
            return ::testing::AssertionSuccess();
        }
        // Checked after the scan, so lines already read still count, as does the unfinished one
        // that Read adds when the output ends.
        if (pipe_ < 0 || Left(deadline).count() == 0) break;
        Read(std::min(Left(deadline), milliseconds(100)));
    }
    return ::testing::AssertionFailure() << program_ << " printed no \"" << prefix << "\" line within "
                                         << timeout.count() << " ms" << (Running() ? "" : " (it ended)")
                                         << "; it printed:\n" << Output();
}

// Keeps reading while it waits, since a child facing a full pipe would block and not end. The 20
// ms slices bound how late an exit is noticed when a grandchild holds the pipe open.
int TClient::WaitExit(milliseconds timeout) {
    const auto deadline = steady_clock::now() + timeout;
    while (Running() && Left(deadline).count() > 0) Read(std::min(Left(deadline), milliseconds(20)));
    return status_;
}

int TClient::Stop() {
    if (Running()) kill(pid_, SIGTERM);
    if (WaitExit() == -1 && Running()) {
        kill(pid_, SIGKILL);
        WaitExit();
    }
    return status_;
}

std::string TClient::Output() {
    Read(milliseconds(0));
    std::string text;
    for (const std::string& line : lines_) text += line + "\n";
    return text + pending_;
}

::testing::AssertionResult ShowColourWindow(std::unique_ptr<TClient>* window, uint32_t rgb,
                                            const std::vector<std::string>& extraArgs) {
    char colour[8];
    snprintf(colour, sizeof colour, "%06X", rgb & 0xFFFFFFu);
    std::vector<std::string> args{"--colour", colour};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    *window = std::make_unique<TClient>(kColourWindow, args);
    return (*window)->WaitForLine("ready");
}

::testing::AssertionResult WaitForButton(TClient& window, TButton* button) {
    std::string line;
    ::testing::AssertionResult found = window.WaitForLine("button ", &line);
    if (!found) return found;
    if (sscanf(line.c_str(), "button %d %d %d", &button->button, &button->x, &button->y) != 3)
        return ::testing::AssertionFailure() << "not a button line: \"" << line << "\"";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult MovePointer(int x, int y, bool click, int holdMs) {
    std::vector<std::string> args{std::to_string(x), std::to_string(y), "--hold-ms", std::to_string(holdMs)};
    if (click) args.push_back("--click");
    TClient pointer(kVirtualPointer, args);
    const int status = pointer.WaitExit();
    // -1 is WaitExit's mark for a timeout, not a wait status, so it is ruled out before the macros
    // see it.
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "wl_virtual_pointer " << x << " " << y << (click ? " --click" : "")
                                         << (status == -1 ? " did not end" : " failed") << ":\n" << pointer.Output();
}

}  // namespace waylandtest
