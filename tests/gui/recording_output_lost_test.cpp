// The real program records by hotkey and its output folder is deleted under the
// recording: the stop ends in "Record Failed:" with the reason, in a message box
// and in the application log, and the program carries on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/GuiTestSupport.h"
#include "support/RecordingCli.h"
#include "support/RunningProgram.h"
#include "support/TestDesktop.h"

namespace fs = std::filesystem;
using namespace guitest;
using namespace std::chrono_literals;

TEST(RecordingOutputLost, AFolderDeletedUnderTheRecordingShowsRecordFailed) {
    VISTREL_NEEDS_DISPLAY();
    TDisplay display;
    TRunningProgram program(display, "PNG", "allowaudio=0\n");
    ASSERT_TRUE(program.Start());

    ASSERT_EQ(RunCommand("xdotool key ctrl+F5"), 0);
    ASSERT_TRUE(program.WaitForRecordingData(1)) << "no recording began";
    // Well under way: the file has grown past what the recording's start wrote.
    const std::string file = program.OutputPath(program.Outputs().front());
    std::error_code ec;
    const uintmax_t started = fs::file_size(file, ec);
    ASSERT_TRUE(WaitUntil([&] { return fs::file_size(file, ec) > started && !ec; }, kShowTimeout))
        << file << " stayed at " << started << " bytes; " << program.Output();
    fs::remove_all(program.Home().OutputFolder());
    ASSERT_EQ(RunCommand("xdotool key ctrl+F5"), 0);

    uint32_t box = 0;
    ASSERT_TRUE(WaitUntil([&] { return (box = display.FindMappedByTitle("Error")) != 0; }, 15s))
        << "no error box after the stop; " << program.Output();
    const std::string log = recordingtest::AppLogIn(program.Home().Path());
    const std::string folder = program.Home().OutputFolder();
    EXPECT_NE(log.find("Record Failed:the recording is lost: its folder \"" + folder + "\" was deleted while \"" +
                       folder + "/"),
              std::string::npos)
        << log;
    RunCommand("xdotool windowfocus --sync " + std::to_string(box) + " key Return");
    EXPECT_TRUE(WaitUntil([&] { return display.FindMappedByTitle("Error") == 0; }, kShowTimeout));
    EXPECT_TRUE(program.Process().Running());
}
