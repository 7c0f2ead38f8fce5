/*
 * Drives the real program through one test. Start launches it in the temporary home and returns
 * once its window is mapped and the ring's colour is on the screen; Stop ends it with SIGTERM and
 * judges the exit status, and the destructor does the same for a test that left it running. The
 * waits in between poll the home's folders, and failures carry the program's output.
 */
#include "support/WaylandProgram.h"

#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "support/RunningProgram.h"
#include "support/WaylandScene.h"

namespace waylandtest {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Whole files only: one being written has a hidden name until it is complete.
std::vector<std::string> WholeFiles(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code, a missing folder yields no entries instead of an exception.
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().rfind('.', 0) != 0 && e.is_regular_file(ec))
            names.push_back(e.path().filename().string());
    // Directory order is unspecified. WaitForRecordingData takes the last name as the newest,
    // which holds only while names sort by time.
    std::sort(names.begin(), names.end());
    return names;
}

std::string Listing(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text.empty() ? "nothing" : text;
}

}  // namespace

TWaylandProgram::TWaylandProgram(guitest::TDisplay& display, const std::string& extraOptions)
    : display_(display), home_(std::make_unique<guitest::TTempHome>("PNG", extraOptions)) {}

TWaylandProgram::~TWaylandProgram() {
    if (!process_ || !process_->Running()) return;
    const ::testing::AssertionResult stopped = Stop();
    if (!stopped) ADD_FAILURE() << "at the end of the test: " << stopped.message();
}

::testing::AssertionResult TWaylandProgram::Failure(const std::string& what) const {
    return ::testing::AssertionFailure() << what << "\n--- the program's output ---\n" << Output();
}

::testing::AssertionResult TWaylandProgram::Start() {
    process_ = std::make_unique<guitest::TProgram>(*home_);
    frame_ = guitest::WaitForMainWindow(display_, process_->Pid(), guitest::kShowTimeout);
    if (!frame_) return Failure("the program's frame was not mapped");
    // The header holds the ring's top band: its bottom row is the ring's colour.
    const guitest::TRectI g = display_.Geometry(frame_);
    // For a frame at (100, 50) that is 40 high this asks for (102, 88), just inside the lower left
    // corner.
    const ::testing::AssertionResult shown = WaitUntilShown(g.x + 2, g.y + g.height - 2, guitest::kIdleRingRgb);
    return shown ? shown : Failure(std::string("the ring did not show: ") + shown.message());
}

::testing::AssertionResult TWaylandProgram::Stop() {
    // A second call, or one before Start, finds nothing to stop and succeeds.
    if (!process_ || !process_->Running()) return ::testing::AssertionSuccess();
    process_->Kill(SIGTERM);
    const int status = process_->WaitExit(20s);
    if (status == -1) {
        process_->Kill(SIGKILL);
        process_->WaitExit(5s);
        return Failure("the program did not end within 20 s of SIGTERM and was killed");
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
    // The message shows the raw wait status: exit code 1 reads 256, death by signal 11 reads 11,
    // or 139 with a core dump.
    return Failure("after SIGTERM the program ended with status " + std::to_string(status));
}

std::vector<std::string> TWaylandProgram::Outputs() const { return WholeFiles(home_->OutputFolder()); }
std::vector<std::string> TWaylandProgram::Pictures() const { return WholeFiles(home_->ImagesFolder()); }

::testing::AssertionResult TWaylandProgram::WaitForRecordingData(size_t files) {
    const auto hasData = [&] {
        const std::vector<std::string> names = Outputs();
        std::error_code ec;
        // On an error file_size returns the largest value, which is above 0, so ec must be checked
        // too. `files` has to be at least 1, since back() needs a name.
        return names.size() == files && fs::file_size(OutputPath(names.back()), ec) > 0 && !ec;
    };
    if (guitest::WaitUntil(hasData, guitest::kShowTimeout)) return ::testing::AssertionSuccess();
    return Failure("no " + std::to_string(files) + " recording(s) with data in " + home_->OutputFolder() + ": " +
                   Listing(Outputs()));
}

::testing::AssertionResult TWaylandProgram::WaitForPictures(size_t count) {
    // The count must match exactly: a surplus picture also runs into the timeout.
    if (guitest::WaitUntil([&] { return Pictures().size() == count; }, guitest::kShowTimeout))
        return ::testing::AssertionSuccess();
    return Failure("no " + std::to_string(count) + " picture(s) in " + home_->ImagesFolder() + ": " +
                   Listing(Pictures()));
}

}  // namespace waylandtest
