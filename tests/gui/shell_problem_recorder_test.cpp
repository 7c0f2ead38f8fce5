// "Problem Recorder" in the main menu of the running program, picked with the
// pointer and keys: it starts vistrel-steps from the program's folder with its
// words as they are, the output folder's problem.zip as one argument whatever
// the folder is named, and that recorder writes the archive there when it is
// told to stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/GuiTestSupport.h"
#include "support/RunningProgram.h"
#include "support/StepsTestSupport.h"
#include "support/TestDesktop.h"
#include "support/TestPaths.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> CommandLineOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> words;
    for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
    return words;
}

std::vector<fs::path> ArchivesUnder(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().extension() == ".zip") found.push_back(e.path());
    return found;
}

// Runs the program with the output folder `folder` (in its home folder when
// `inHome`, else as given: relative to where it starts, which is its home), picks
// "Problem Recorder" and checks the recorder's arguments and its archive.
void CheckProblemRecorder(const std::string& name, bool inHome) {
    guitest::TDisplay display;
    guitest::TRunningProgram program(display);
    const guitest::TTempHome& home = program.Home();
    const std::string folder = inHome ? home.Path() + "/" + name : name;
    {
        std::ofstream ini(home.Path() + "/.config/corvane/Options.ini", std::ios::trunc);
        ini << "[Options]\noutputfolder=" << folder << "\nimgformat=PNG\n";
    }
    const fs::path startFolder = fs::current_path();
    fs::current_path(home.Path());  // the program and the recorder start here
    const ::testing::AssertionResult started = program.Start();
    fs::current_path(startFolder);
    ASSERT_TRUE(started);

    const guitest::TRectI g = display.Geometry(program.Frame());
    ASSERT_TRUE(program.OpenMenu([&] {
        EXPECT_EQ(guitest::RunCommand("xdotool mousemove " + std::to_string(g.x + 677 + 10) + " " +
                                      std::to_string(g.y + 9) + " click 1"),
                  0);  // btnMenu
    }));
    // Hide, Restore, Setting, Open output folder, Problem Recorder.
    ASSERT_EQ(guitest::RunCommand("xdotool key Down Down Down Down Down Return"), 0);

    uint32_t recorderWindow = 0;
    ASSERT_TRUE(guitest::WaitUntil(
        [&] { return (recorderWindow = display.FindMappedByTitle("Problem Steps Recorder")) != 0; }, 15s))
        << "no steps recorder window; " << program.Output();
    std::string pidText;
    guitest::RunCommand("xprop -id " + std::to_string(recorderWindow) + " _NET_WM_PID", &pidText);
    const pid_t recorder = static_cast<pid_t>(std::atoi(pidText.substr(pidText.find("= ") + 2).c_str()));
    ASSERT_GT(recorder, 0) << pidText;

    const std::string argument = folder + "/problem.zip";
    const std::vector<std::string> expected{std::string(testpaths::kBinDir) + "/vistrel-steps",
                                            "/sc", "1", "/arcmht", "1", "/output", argument};
    EXPECT_EQ(CommandLineOf(recorder), expected);
    EXPECT_TRUE(program.Process().Running()) << "the menu does not wait for the recorder";

    kill(recorder, SIGTERM);
    // The archive appears under its name only once it is complete.
    const fs::path archive = fs::path(home.Path()) / argument;
    ASSERT_TRUE(guitest::WaitUntil([&] { return fs::exists(archive); }, 30s)) << "no archive at " << archive;
    std::string member;
    EXPECT_FALSE(stepstest::ReadZipMember(archive.string(), &member).empty()) << "no archive at " << archive;
    EXPECT_EQ(member, "problem.mht");
    // No other archive anywhere: no piece of the path became a path of its own.
    EXPECT_EQ(ArchivesUnder(home.Path()), std::vector<fs::path>{archive});
    EXPECT_TRUE(guitest::WaitUntil([&] { return display.FindMappedByTitle("Problem Steps Recorder") == 0; }, 10s));
}

TEST(ProblemRecorderMenu, StartsTheStepsRecorderWithTheArchiveInTheOutputFolderAsOneArgument) {
    VISTREL_NEEDS_DISPLAY();
    const struct {
        const char* what;
        std::string folder;
        bool inHome;
    } cases[] = {
        {"a plain folder", "out", true},
        {"quotes and blanks that would end the path and add a switch", "out/My Videos/x\" /output \"evil", true},
        {"a leading dash, a backslash before a quote and a trailing backslash", "-x \\\" /sc 0 \\", false},
        {"a byte that is no UTF-8", "out/caf\xE9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CheckProblemRecorder(c.folder, c.inHome);
    }
}

}  // namespace
