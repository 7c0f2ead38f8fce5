// The real program records by hotkey and its output folder is deleted under the
// recording: the stop ends in "Record Failed:" with the reason, in a message box
// and in the application log, and the program carries on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/GuiTestSupport.h"
#include "support/TestDesktop.h"

namespace fs = std::filesystem;
using namespace guitest;
using namespace std::chrono_literals;

namespace {

// The application log of a program run in `home` (log4d.ini puts it under the
// documents folder, which is the home itself when it has no "Documents").
std::string AppLogIn(const std::string& home) {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(home, ec)) {
        if (entry.path().filename() != "vistrel.log") continue;
        std::ifstream in(entry.path());
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    return {};
}

bool OutputHasData(const TTempHome& home) {
    std::error_code ec;
    for (const std::string& name : home.Outputs())
        if (fs::file_size(home.OutputFolder() + "/" + name, ec) > 0) return true;
    return false;
}

}  // namespace

TEST(RecordingOutputLost, AFolderDeletedUnderTheRecordingShowsRecordFailed) {
    VISTREL_NEEDS_DISPLAY();
    TDisplay display;
    TTempHome home("PNG", "allowaudio=0\n");
    TProgram program(home);
    ASSERT_NE(WaitForMainWindow(display, program.Pid(), 15s), 0u) << program.Output();
    std::this_thread::sleep_for(500ms);

    ASSERT_EQ(RunCommand("xdotool key ctrl+F5"), 0);
    ASSERT_TRUE(WaitUntil([&] { return OutputHasData(home); }, 10s)) << "no recording began; " << program.Output();
    std::this_thread::sleep_for(1s);
    fs::remove_all(home.OutputFolder());
    ASSERT_EQ(RunCommand("xdotool key ctrl+F5"), 0);

    uint32_t box = 0;
    ASSERT_TRUE(WaitUntil([&] { return (box = display.FindMappedByTitle("Error")) != 0; }, 15s))
        << "no error box after the stop; " << program.Output();
    const std::string log = AppLogIn(home.Path());
    EXPECT_NE(log.find("Record Failed:the recording is lost: its folder \"" + home.OutputFolder() +
                       "\" was deleted while \"" + home.OutputFolder() + "/"),
              std::string::npos)
        << log;
    RunCommand("xdotool windowfocus --sync " + std::to_string(box) + " key Return");
    EXPECT_TRUE(WaitUntil([&] { return display.FindMappedByTitle("Error") == 0; }, 5s));
    EXPECT_TRUE(program.Running());
}
