// vistrel-steps on the test desktop with archive names that other parsers of the
// command line would take for their own options (Qt's "-platform NAME" and
// "-display NAME" among them): the program starts, shows its window and writes
// the archive under exactly that name.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "support/GuiTestSupport.h"
#include "support/StepsTestSupport.h"
#include "support/TestDesktop.h"
#include "support/TestPaths.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kSteps = std::string(testpaths::kBinDir) + "/vistrel-steps";

TEST(StepsRecorderArguments, AnArchiveNamedLikeAnOptionIsWrittenUnderThatName) {
    VISTREL_NEEDS_DISPLAY();
    guitest::TDisplay display;
    const fs::path dir = fs::temp_directory_path() / ("vistrel-steps-arguments-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path startFolder = fs::current_path();
    for (const std::string name : {"-platform", "-display", "--help", "-style=x"}) {
        SCOPED_TRACE(name);
        // Relative, so that the word itself begins with the dash; the recorder starts in `dir`.
        fs::current_path(dir);
        stepstest::TChild recorder(kSteps, {"/output", name, "/sc", "0"}, (dir / "steps.log").string());
        fs::current_path(startFolder);
        ASSERT_TRUE(guitest::WaitUntil([&] { return display.FindMappedByTitle("Problem Steps Recorder") != 0; }, 15s))
            << "no window; " << recorder.Log();
        recorder.Kill(SIGTERM);
        recorder.WaitExit(30s);
        std::string member;
        EXPECT_FALSE(stepstest::ReadZipMember((dir / name).string(), &member).empty())
            << "no archive named " << name << "; " << recorder.Log();
        ASSERT_TRUE(guitest::WaitUntil([&] { return display.FindMappedByTitle("Problem Steps Recorder") == 0; }, 10s));
    }
    fs::remove_all(dir);
}

}  // namespace
