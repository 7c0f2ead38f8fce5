// A new file never replaces an earlier one, through the real programs: twenty
// screenshots taken at once, two recordings started together, a recording
// stopped and started again within its second, an explicit output that is
// there, and the steps recorder run where its report already lies. Each keeps
// the first file's name as it always was and gives the later ones the next free
// name ("-2", "-3", ...); every file is whole (libpng and ffmpeg read it
// without an error).
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "capture/CaptureDevice.h"
#include "encoder/FFEncoder.h"
#include "recording/RecordingControl.h"
#include "support/GuiTestSupport.h"
#include "support/MediaProbe.h"
#include "support/RecordingCli.h"
#include "support/RecordingTestSupport.h"
#include "support/StepsTestSupport.h"
#include "support/TestDesktop.h"
#include "support/TestPaths.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using recordingtest::CliPath;
using recordingtest::RunProgram;
using recordingtest::TRunResult;

namespace {

// What follows "Wrote " on the program's output, up to the end of the line or
// the size in brackets that a screenshot adds.
std::string WrittenName(const std::string& out) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(R"(Wrote (.*?)( \(\d+x\d+\))?\n)"))) return {};
    return m[1];
}

// ffmpeg, reading every packet and decoding every frame, finds nothing to say.
std::string DecodeErrors(const std::string& path) {
    std::string out;
    const int status = guitest::RunCommand("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1", &out);
    if (status != 0 && out.empty()) out = "ffmpeg exit status " + std::to_string(status);
    return out;
}

// A PNG libpng reads to its last row, or the reason it does not.
std::string PngProblem(const std::string& path, int width, int height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return image.message;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return image.message;
    if (static_cast<int>(image.width) != width || static_cast<int>(image.height) != height)
        return "size " + std::to_string(image.width) + "x" + std::to_string(image.height);
    return {};
}

std::set<std::string> NamesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
    return names;
}

// Sleeps to the start of the next wall-clock second, so that programs started
// now name their files within one second.
void WaitForANewSecond() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::this_thread::sleep_for(1s - (now % 1s) + 20ms);
}

class FreeNames : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DESKTOP();
        folder = fs::temp_directory_path() /
                 ("vistrel-free-names-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                  "-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder / "out");
        options = recordingtest::WriteOptionsFile((folder / "Options.ini").string(), (folder / "out").string());
        ASSERT_TRUE(recordingtest::PaintRootColour(0x20, 0x80, 0xC0));
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(folder);
    }
    // Runs vistrel-cli with these argument lists all at once.
    std::vector<TRunResult> RunTogether(const std::vector<std::vector<std::string>>& argLists) {
        std::vector<std::future<TRunResult>> runs;
        for (const auto& args : argLists)
            runs.push_back(std::async(std::launch::async, [args] { return RunProgram(CliPath(), args, {}, 60); }));
        std::vector<TRunResult> results;
        for (auto& r : runs) results.push_back(r.get());
        return results;
    }
    fs::path folder;
    std::string options;
};

TEST_F(FreeNames, TwentyScreenshotsAtOnceLeaveTwentyWholeFiles) {
    constexpr int kShots = 20;
    WaitForANewSecond();
    const std::vector<TRunResult> runs = RunTogether(std::vector<std::vector<std::string>>(
        kShots, {"screenshot", "--region", "0,0,160x120", "--options", options}));
    std::set<std::string> printed;
    for (const TRunResult& run : runs) {
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const std::string name = WrittenName(run.out);
        ASSERT_FALSE(name.empty()) << run.out;
        printed.insert(name);
    }
    EXPECT_EQ(printed.size(), static_cast<size_t>(kShots)) << "each screenshot names a file of its own";

    const fs::path images = folder / "out" / "Images";
    const std::set<std::string> names = NamesIn(images);
    EXPECT_EQ(names.size(), static_cast<size_t>(kShots)) << "no part file is left";
    std::set<std::string> plainNames;
    for (const std::string& name : names) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(name, m, std::regex(R"((\d{8}_\d{6})(-\d+)?\.png)"))) << name;
        if (!m[2].matched) plainNames.insert(m[1]);
        EXPECT_TRUE(printed.count((images / name).string())) << name << " was not printed by any run";
        EXPECT_EQ(PngProblem((images / name).string(), 160, 120), "") << name;
    }
    // Twenty starts in a second or two: most share a second, whose first file
    // keeps the plain name.
    EXPECT_LT(plainNames.size(), names.size());
}

TEST_F(FreeNames, TwoRecordingsStartedTogetherGiveTwoWholeFiles) {
    WaitForANewSecond();
    const std::vector<std::string> args{"record", "--region", "0,0,320x240", "--seconds", "2", "--options", options};
    const std::vector<TRunResult> runs = RunTogether({args, args});
    std::vector<std::string> written;
    for (const TRunResult& run : runs) {
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string name = WrittenName(run.out);
        ASSERT_FALSE(name.empty()) << run.out;
        EXPECT_NE(run.out.find(" to " + name + "\n"), std::string::npos) << "it started on the name it wrote: " << run.out;
        written.push_back(name);
    }
    ASSERT_NE(written[0], written[1]) << "both wrote " << written[0];
    EXPECT_EQ(NamesIn(folder / "out"), (std::set<std::string>{fs::path(written[0]).filename().string(),
                                                              fs::path(written[1]).filename().string()}));
    std::set<std::string> stems;
    for (const std::string& name : written) {
        std::smatch m;
        const std::string file = fs::path(name).filename().string();
        ASSERT_TRUE(std::regex_match(file, m, std::regex(R"((\d{8}_\d{6})_rec(-2)?\.mp4)"))) << file;
        stems.insert(m[1]);
        EXPECT_EQ(DecodeErrors(name), "") << name;
        const media::MediaInfo info = media::ProbeMedia(name);
        ASSERT_NE(info.Video(), nullptr) << name;
        EXPECT_NEAR(info.Video()->Duration, 2.0, 0.6) << name;
        EXPECT_TRUE(media::IsOrdinaryMp4(name)) << name;
    }
    if (stems.size() == 1) {
        EXPECT_TRUE(written[0].find("_rec-2.mp4") != std::string::npos || written[1].find("_rec-2.mp4") != std::string::npos);
    }
}

// An output the user named that is there already is kept; the recording takes
// the next free name and says so, as a default name would.
TEST_F(FreeNames, ExplicitOutputThatIsThereIsKept) {
    const std::string output = (folder / "out" / "talk.mp4").string();
    stepstest::WriteFile(output, "an earlier file");
    const TRunResult run = RunProgram(
        CliPath(), {"record", "--region", "0,0,320x240", "--seconds", "1.5", "--output", output, "--options", options});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string next = (folder / "out" / "talk-2.mp4").string();
    EXPECT_EQ(WrittenName(run.out), next) << run.out;
    EXPECT_EQ(stepstest::ReadFile(output), "an earlier file");
    EXPECT_EQ(DecodeErrors(next), "");
}

// The main window's recording control, stopped and started again within one
// second of its clock: the second recording is beside the first, not over it. A
// start that fails once the name is taken leaves no empty file behind.
class SameSecondRecordings : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DESKTOP();
        recordingtest::EnsureApp();
        gdicapture_register();
    }
    fs::path folder = recordingtest::FreshFolder("same-second");
    TOptions settings = recordingtest::ControlTestSettings(folder);
    recordingtest::THostSpy host;
    TFFEncoder encoder;
};

TEST_F(SameSecondRecordings, StoppedAndStartedAgainKeepsBoth) {
    recording::TRecordingControl control(host, encoder, settings);
    std::tm second{};
    second.tm_year = 2027 - 1900, second.tm_mon = 0, second.tm_mday = 3, second.tm_hour = 10, second.tm_min = 15;
    control.LocalNow = [second] { return second; };
    std::vector<std::string> files;
    for (int run = 0; run < 3; ++run) {
        ASSERT_TRUE(control.StartRecord()) << (host.messages.empty() ? "" : host.messages[0]);
        recordingtest::Pump(encoder, 1200);
        control.btnStopClick();
        files.push_back(control.OutputFile());
    }
    EXPECT_TRUE(host.messages.empty()) << host.messages[0];
    EXPECT_EQ(files, (std::vector<std::string>{(folder / "20270103_101500_rec.mp4").string(),
                                               (folder / "20270103_101500_rec-2.mp4").string(),
                                               (folder / "20270103_101500_rec-3.mp4").string()}));
    for (const std::string& file : files) {
        EXPECT_EQ(DecodeErrors(file), "") << file;
        const media::MediaInfo info = media::ProbeMedia(file);
        ASSERT_NE(info.Video(), nullptr) << file;
        EXPECT_GT(info.Video()->Duration, 0.5) << file;
    }
    EXPECT_EQ(NamesIn(folder).size(), 3u);

    // The preset whose container follows the file name, and a name no container
    // has: the output fails after its name was claimed.
    settings.Present = "PowerPoint";
    control.OutputFileOverride = (folder / "talk.nosuchformat").string();
    host.messages.clear();
    EXPECT_FALSE(control.StartRecord());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].rfind("Create output file failed:", 0), 0u) << host.messages[0];
    EXPECT_EQ(NamesIn(folder).size(), 3u) << "the claimed name is given back";
}

// vistrel-steps run twice onto one /output: the first report stays as it was,
// the second is the next free name with its document named to match.
TEST_F(FreeNames, StepsRecorderKeepsTheEarlierReport) {
    const std::string steps = std::string(testpaths::kBinDir) + "/vistrel-steps";
    const std::string output = (folder / "out" / "problem.zip").string();
    fs::create_directories(folder / "tmp");
    auto record = [&](int click) {
        stepstest::TChild recorder(steps, {"/sc", "0", "/output", output}, (folder / "steps.log").string(),
                                   {"TMPDIR=" + (folder / "tmp").string(), "QT_QPA_PLATFORM=xcb"});
        // The journal's first line is written before the watch starts; a click
        // then shows the watch is running.
        ASSERT_TRUE(guitest::WaitUntil([&] { return !NamesIn(folder / "tmp").empty(); }, 15s)) << recorder.Log();
        std::this_thread::sleep_for(500ms);
        ASSERT_EQ(guitest::RunCommand("xdotool mousemove " + std::to_string(20 + click) + " 20 click 1"), 0);
        std::this_thread::sleep_for(500ms);
        recorder.Kill(SIGTERM);
        ASSERT_EQ(recorder.WaitExit(30s), 0) << recorder.Log();
    };
    record(1);
    const std::string first = stepstest::ReadFile(output);
    ASSERT_FALSE(first.empty());
    record(2);
    EXPECT_EQ(stepstest::ReadFile(output), first) << "the earlier report is untouched";
    const std::string second = (folder / "out" / "problem-2.zip").string();
    std::string member;
    const std::string mht = stepstest::ReadZipMember(second, &member);
    ASSERT_FALSE(mht.empty()) << "no whole archive at " << second;
    EXPECT_EQ(member, "problem-2.mht");
    EXPECT_EQ(NamesIn(folder / "out"), (std::set<std::string>{"problem.zip", "problem-2.zip"}));
}

}  // namespace
