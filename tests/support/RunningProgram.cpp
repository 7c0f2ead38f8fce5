/*
 * Drives one child program through a GUI test: it starts the program in its own temporary home,
 * polls the display and the home's folders until an expected state shows, and ends the program
 * with SIGTERM. The waits share one shape, a condition polled by WaitUntil until a timeout, and go
 * through Failure, which appends the program's output. Start has to come before Stop or the window
 * waits can do anything useful, since it sets the process and frame they work on; the home exists
 * from construction.
 */
#include "RunningProgram.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace guitest {

namespace {

// A start under the sanitizers takes several times as long as a plain one.
constexpr std::chrono::seconds kStartTimeout{15};
// The close sequence finishes a recording's file before the program ends.
constexpr std::chrono::seconds kStopTimeout{10};

// Only position 0 counts: ".a.png" is hidden, "a.png" is not.
bool Hidden(const fs::path& p) { return p.filename().string().rfind('.', 0) == 0; }

// Plain files of `folder` whose names are not hidden, sorted.
std::vector<std::string> VisibleFiles(const std::string& folder) {
    // A folder that cannot be opened yields the end iterator and so an empty list, not an
    // exception.
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (!Hidden(e.path()) && e.is_regular_file(ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Listing(const std::vector<std::string>& names) {
    if (names.empty()) return "nothing";
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

// Takes a raw wait status, or -1 for a program that has not ended. On Linux 256 reads as "exit
// status 1" and 15 as "killed by signal 15".
std::string StatusText(int status) {
    if (status == -1) return "still running";
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

}  // namespace

TRunningProgram::TRunningProgram(TDisplay& display, const std::string& imgFormat, const std::string& extraOptions)
    : FDisplay(display), FHome(std::make_unique<TTempHome>(imgFormat, extraOptions)) {}

TRunningProgram::~TRunningProgram() {
    // A program that no longer runs is not judged here, whatever its exit status. A destructor
    // cannot return a result, so a bad stop is reported with ADD_FAILURE.
    if (!FProcess || !FProcess->Running()) return;
    const ::testing::AssertionResult stopped = Stop();
    if (!stopped) ADD_FAILURE() << "at the end of the test: " << stopped.message();
}

::testing::AssertionResult TRunningProgram::Failure(const std::string& what) const {
    return ::testing::AssertionFailure() << what << "\n--- the program's output ---\n" << Output();
}

::testing::AssertionResult TRunningProgram::Start(const std::string& executable) {
    // Set before the first wait, so a failed Start still has output to report and a process for
    // the destructor to stop. A second Start uses the same home, with whatever the first run left
    // there.
    FProcess = std::make_unique<TProgram>(*FHome, executable);
    FFrame = WaitForMainWindow(FDisplay, FProcess->Pid(), kStartTimeout);
    if (FFrame == 0)
        return Failure("the program's frame was not mapped within " + std::to_string(kStartTimeout.count()) + " s");
    return WaitForFirstPaint();
}

// The ring is drawn in the same paint as the header: once it shows, the frame
// looks as the user sees it.
::testing::AssertionResult TRunningProgram::WaitForFirstPaint() {
    uint32_t seen = 0;
    const bool painted = WaitUntil(
        [&] {
            const TRectI g = FDisplay.Geometry(FFrame);
            // Two pixels in from the left edge, halfway down: a frame at (100, 50) with height 200
            // is sampled at (102, 150). The geometry is read anew each round, so a frame that
            // moves is followed.
            seen = FDisplay.Pixel(g.x + 2, g.y + g.height / 2);
            return seen == kIdleRingRgb;
        },
        kShowTimeout);
    if (painted) return ::testing::AssertionSuccess();
    std::ostringstream what;
    what << "the frame's left band did not show the ring colour " << std::hex << kIdleRingRgb << " within "
         << std::dec << kShowTimeout.count() << " s (it showed " << std::hex << seen << ")";
    return Failure(what.str());
}

::testing::AssertionResult TRunningProgram::Stop() {
    if (!FProcess || !FProcess->Running()) return ::testing::AssertionSuccess();
    FProcess->Kill(SIGTERM);
    const int status = FProcess->WaitExit(kStopTimeout);
    // -1 means the time ran out. The wait after SIGKILL collects the process; its status is
    // ignored, as the stop has failed already.
    if (status == -1) {
        FProcess->Kill(SIGKILL);
        FProcess->WaitExit(5s);
        return Failure("the program did not end within " + std::to_string(kStopTimeout.count()) +
                       " s of SIGTERM and was killed");
    }
    // WEXITSTATUS means something only after WIFEXITED. A program that dies of the SIGTERM itself
    // therefore fails, even though it ended in time.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
    return Failure("after SIGTERM the program ended with " + StatusText(status));
}

std::vector<std::string> TRunningProgram::Pictures() const { return VisibleFiles(FHome->ImagesFolder()); }

::testing::AssertionResult TRunningProgram::WaitForPictures(size_t count, std::chrono::milliseconds timeout) {
    // Both listings must match exactly: a leftover hidden file that only Images() reports, or one
    // picture too many, keeps the wait going until it fails.
    if (WaitUntil([&] { return Pictures().size() == count && FHome->Images().size() == count; }, timeout))
        return ::testing::AssertionSuccess();
    return Failure("waited " + std::to_string(timeout.count()) + " ms for " + std::to_string(count) +
                   " pictures and nothing else in " + FHome->ImagesFolder() + "; it holds " +
                   Listing(FHome->Images()));
}

std::vector<std::string> TRunningProgram::Outputs() const { return VisibleFiles(FHome->OutputFolder()); }

::testing::AssertionResult TRunningProgram::WaitForRecordingData(size_t files) {
    const auto hasData = [&] {
        const std::vector<std::string> names = Outputs();
        std::error_code ec;
        // "Newest" is the last name in sorted order. On an error file_size returns the largest
        // uintmax_t, which is above 0, so ec has to be checked after it.
        return names.size() == files && fs::file_size(OutputPath(names.back()), ec) > 0 && !ec;
    };
    if (WaitUntil(hasData, kShowTimeout)) return ::testing::AssertionSuccess();
    return Failure("waited " + std::to_string(kShowTimeout.count()) + " s for " + std::to_string(files) +
                   " files in " + FHome->OutputFolder() + ", the newest with data; it holds " + Listing(Outputs()));
}

::testing::AssertionResult TRunningProgram::OpenMenu(const std::function<void()>& click) {
    // Counted before the click, so windows already up do not pass for the menu: with 1 mapped, the
    // wait needs at least 2.
    const size_t before = FDisplay.MappedWindowsOf(Pid()).size();
    click();
    if (WaitUntil([&] { return FDisplay.MappedWindowsOf(Pid()).size() > before; }, kShowTimeout))
        return ::testing::AssertionSuccess();
    return Failure("no menu came up: the program still maps " + std::to_string(before) + " windows after " +
                   std::to_string(kShowTimeout.count()) + " s");
}

}  // namespace guitest
