// "Problem Recorder" in the main menu of the running program, picked with the
// pointer and keys: it starts vistrel-steps from the program's folder with the
// parameter text's words, the output folder's problem.zip as one argument, and
// that recorder writes the archive there when it is told to stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/GuiTestSupport.h"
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

TEST(ProblemRecorderMenu, StartsTheStepsRecorderOnTheOutputFolder) {
    VISTREL_NEEDS_DISPLAY();
    guitest::TDisplay display;
    guitest::TTempHome home;
    guitest::TProgram program(home);
    const uint32_t frame = guitest::WaitForMainWindow(display, program.Pid(), 15s);
    ASSERT_NE(frame, 0u) << program.Output();
    const guitest::TRectI g = display.Geometry(frame);
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(guitest::RunCommand("xdotool mousemove " + std::to_string(g.x + 677 + 10) + " " + std::to_string(g.y + 9) +
                                  " click 1"),
              0);  // btnMenu
    std::this_thread::sleep_for(500ms);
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

    const std::string archive = home.OutputFolder() + "/problem.zip";
    const std::vector<std::string> expected{std::string(testpaths::kBinDir) + "/vistrel-steps",
                                            "/sc", "1", "/arcmht", "1", "/output", archive};
    EXPECT_EQ(CommandLineOf(recorder), expected);
    EXPECT_TRUE(program.Running()) << "the menu does not wait for the recorder";

    kill(recorder, SIGTERM);
    // The archive appears under its name only once it is complete.
    ASSERT_TRUE(guitest::WaitUntil([&] { return fs::exists(archive); }, 30s)) << "no archive at " << archive;
    std::string member;
    EXPECT_FALSE(stepstest::ReadZipMember(archive, &member).empty()) << "no archive at " << archive;
    EXPECT_EQ(member, "problem.mht");
}

}  // namespace
