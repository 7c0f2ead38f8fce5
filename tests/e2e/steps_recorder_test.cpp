// vistrel-steps on the test desktop, used as a person would: it records three
// XTest clicks on a titled xterm and some typing, and SIGTERM makes it write the
// archive. The archive's document is checked as text and pictures, and opened in
// a real browser (headless Chromium) whose rendering must show the steps. Also:
// its command line errors, a write failure that keeps the steps, and the end of
// the desktop session (the display going away) that still writes the archive.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "support/GuiTestSupport.h"
#include "support/RecordingCli.h"
#include "support/StepsTestSupport.h"
#include "support/TestDesktop.h"
#include "support/TestPaths.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kSteps = std::string(testpaths::kBinDir) + "/vistrel-steps";
const char kControlTitle[] = "Problem Steps Recorder";
const uint32_t kTermColour = 0x20C040;

bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

TEST(StepsRecorderCommandLine, BadSwitchesExitWithTwoAndSayWhy) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* said;
    } cases[] = {
        {{"/sc", "1", "/arcmht", "1"}, 2, "no /output"},
        {{"/output", "/tmp/x.zip", "/bogus", "1"}, 2, "unknown switch \"/bogus\""},
        {{"/sc", "yes", "/output", "/tmp/x.zip"}, 2, "/sc takes 1 or 0"},
        {{"/?"}, 0, "Usage: vistrel-steps /output"},
    };
    for (const auto& c : cases) {
        const recordingtest::TRunResult r = recordingtest::RunProgram(kSteps, c.args, {{"DISPLAY", ""}}, 30);
        EXPECT_EQ(r.exitCode, c.status) << c.said;
        EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
    }
}

class StepsRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vistrel-steps-e2e-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "tmp");
    }
    void TearDown() override {
        recorder.reset();
        if (term) term->Kill(SIGTERM);
        term.reset();
        fs::remove_all(dir);
    }
    // The journal the running recorder keeps in its temporary folder.
    std::string Journal() {
        for (const auto& e : fs::directory_iterator(dir / "tmp"))
            if (e.path().filename().string().rfind("vistrel-steps-", 0) == 0)
                return stepstest::ReadFile((e.path() / "steps.txt").string());
        return {};
    }
    bool JournalHas(const std::string& text) {
        return guitest::WaitUntil([&] { return Journal().find(text) != std::string::npos; }, 10s);
    }
    void StartTerm(const std::string& title) {
        term = std::make_unique<stepstest::TChild>(
            "/usr/bin/xterm", std::vector<std::string>{"-T", title, "-geometry", "60x15+300+200", "-bg", "#20c040", "-fg", "#20c040"},
            (dir / "xterm.log").string());
        ASSERT_TRUE(guitest::WaitUntil([&] { return display.FindMappedByTitle(title) != 0; }, 15s)) << "no xterm";
        termRect = display.Geometry(display.FindMappedByTitle(title));
    }
    void StartRecorder(const std::string& output) {
        recorder = std::make_unique<stepstest::TChild>(
            kSteps, std::vector<std::string>{"/sc", "1", "/arcmht", "1", "/output", output}, (dir / "steps.log").string(),
            std::vector<std::string>{"TMPDIR=" + (dir / "tmp").string(), "QT_QPA_PLATFORM=xcb"});
        ASSERT_TRUE(guitest::WaitUntil([&] { return !display.MappedWindowsOf(recorder->Pid()).empty(); }, 15s))
            << recorder->Log();
        controlRect = display.Geometry(display.MappedWindowsOf(recorder->Pid()).front());
    }
    static void Click(int x, int y, int button = 1) {
        ASSERT_EQ(guitest::RunCommand("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click " +
                                      std::to_string(button)),
                  0);
    }

    fs::path dir;
    guitest::TDisplay display;
    std::unique_ptr<stepstest::TChild> term, recorder;
    guitest::TRectI termRect, controlRect;
};

TEST_F(StepsRecorderTest, ClicksAndTypingBecomeStepsWithPicturesAndABrowserShowsThem) {
    VISTREL_NEEDS_DISPLAY();
    const std::string title = "Steps <Target> & \"Co\"";
    const std::string escapedTitle = "Steps &lt;Target&gt; &amp; &quot;Co&quot;";
    StartTerm(title);
    const std::string output = (dir / "new folder" / "problem.zip").string();
    StartRecorder(output);
    ASSERT_FALSE(HasFailure());

    // One click on the recorder's own window (not a step), three in the xterm.
    Click(controlRect.x + controlRect.width - 10, controlRect.y + controlRect.height / 2);
    const int cx[3] = {termRect.x + 40, termRect.x + termRect.width / 2, termRect.x + termRect.width - 40};
    const int cy[3] = {termRect.y + 30, termRect.y + termRect.height / 2, termRect.y + termRect.height - 30};
    for (int i = 0; i < 3; ++i) {
        Click(cx[i], cy[i]);
        ASSERT_TRUE(JournalHas("Step " + std::to_string(i + 1) + " ")) << Journal() << recorder->Log();
    }
    ASSERT_EQ(guitest::RunCommand("xdotool windowfocus " + std::to_string(display.FindMappedByTitle(title)) +
                                  " type --delay 20 hunter2secret"),
              0);
    ASSERT_TRUE(JournalHas("Step 4 ")) << Journal();
    recorder->Kill(SIGTERM);
    ASSERT_EQ(recorder->WaitExit(30s), 0) << recorder->Log();
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the journal goes once the archive is written";

    std::string member, type;
    const std::string mht = stepstest::ReadZipMember(output, &member);
    ASSERT_FALSE(mht.empty()) << "no readable zip at " << output;
    EXPECT_EQ(member, "problem.mht");
    const std::vector<stepstest::TMimePart> parts = stepstest::MimeParts(mht, &type);
    EXPECT_EQ(type, "multipart/related");
    ASSERT_EQ(parts.size(), 4u) << "the page and three pictures";
    const std::string html = stepstest::Base64Decode(parts[0].body);
    for (int i = 1; i <= 3; ++i) {
        const std::string head = "Step " + std::to_string(i) + " (";
        const size_t at = html.find(head);
        ASSERT_NE(at, std::string::npos) << head << html;
        const std::string step = html.substr(at, html.find("</div>", at) - at);
        EXPECT_NE(step.find("User left click in &quot;" + escapedTitle + "&quot; (xterm)"), std::string::npos) << step;
        EXPECT_NE(step.find("<img src=\"cid:step" + std::to_string(i) + "@"), std::string::npos) << step;
    }
    EXPECT_NE(html.find("User keyboard input in &quot;" + escapedTitle + "&quot; (xterm)"), std::string::npos) << html;
    EXPECT_EQ(html.find("Step 5 ("), std::string::npos) << "one step for the burst of typing";
    EXPECT_NE(html.find("<td id=\"step-count\">4</td>"), std::string::npos);
    for (const char* secret : {"hunter", "secret", "h u n t"}) {
        EXPECT_EQ(html.find(secret), std::string::npos) << secret;
        EXPECT_EQ(mht.find(secret), std::string::npos) << secret;
    }

    // The first three pictures: the screen with the xterm, marked where it was clicked.
    for (int i = 0; i < 3; ++i) {
        const stepstest::TMimePart& p = parts[static_cast<size_t>(i) + 1];
        EXPECT_EQ(p.headers.at("Content-Type"), "image/png");
        const std::string png = (dir / ("step" + std::to_string(i + 1) + ".png")).string();
        stepstest::WriteFile(png, stepstest::Base64Decode(p.body));
        int w = 0, h = 0;
        std::vector<uint32_t> px;
        ASSERT_TRUE(guitest::LoadImage(png, &w, &h, &px)) << png;
        ASSERT_EQ(w, display.Width());
        ASSERT_EQ(h, display.Height());
        auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] & 0xFFFFFF; };
        EXPECT_EQ(at(cx[i] + 13, cy[i]), 0xFF0000u) << "the mark of click " << i + 1;
        EXPECT_EQ(at(cx[i], cy[i] - 13), 0xFF0000u) << "the mark of click " << i + 1;
        const int ox = i == 0 ? cx[2] : cx[0], oy = i == 0 ? cy[2] : cy[0];  // another click's place: unmarked
        EXPECT_EQ(at(ox + 13, oy), kTermColour) << "picture " << i + 1;
    }

    // A browser opens the document and shows the steps with their pictures.
    const std::string mhtPath = (dir / "problem.mht").string();
    stepstest::WriteFile(mhtPath, mht);
    const std::string shot = (dir / "browser.png").string();
    ASSERT_EQ(guitest::RunCommand("chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=800,1400 "
                                  "--screenshot='" + shot + "' 'file://" + mhtPath + "' >/dev/null 2>&1"),
              0);
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    ASSERT_TRUE(guitest::LoadImage(shot, &w, &h, &px)) << shot;
    // Scaled into the page, the pictures still show the xterm's colour over large
    // areas and the red click marks; the page itself has neither.
    int termPixels = 0, markPixels = 0;
    for (uint32_t p : px) {
        termPixels += Near(p & 0xFFFFFF, kTermColour, 12);
        markPixels += Near(p & 0xFFFFFF, 0xFF0000, 60);
    }
    const int termArea = static_cast<int>(termRect.width * termRect.height * (760.0 / display.Width()) * (760.0 / display.Width()));
    EXPECT_GT(termPixels, termArea) << "at least two pictures of the xterm are on the page";
    EXPECT_GT(markPixels, 10) << "the click marks are on the page";
}

TEST_F(StepsRecorderTest, WriteFailureIsShownAndTheStepsAreKept) {
    VISTREL_NEEDS_DISPLAY();
    stepstest::WriteFile((dir / "plain-file").string(), "not a folder");
    const std::string output = (dir / "plain-file" / "problem.zip").string();
    StartRecorder(output);
    ASSERT_FALSE(HasFailure());
    Click(display.Width() - 20, display.Height() - 20);  // the bare desktop
    ASSERT_TRUE(JournalHas("Step 1 (")) << recorder->Log();
    recorder->Kill(SIGTERM);
    ASSERT_TRUE(guitest::WaitUntil([&] { return recorder->Log().find("could not be saved") != std::string::npos; }, 20s))
        << recorder->Log();
    // The message box waits for the user.
    uint32_t box = 0;
    ASSERT_TRUE(guitest::WaitUntil(
        [&] {
            for (uint32_t w : display.MappedWindowsOf(recorder->Pid()))
                if (display.Geometry(w).width != controlRect.width) box = w;
            return box != 0;
        },
        10s));
    EXPECT_TRUE(recorder->Running());
    const std::string log = recorder->Log();
    EXPECT_NE(log.find((dir / "plain-file").string()), std::string::npos) << log;
    EXPECT_NE(log.find("The steps taken are kept in \"" + (dir / "tmp").string() + "/vistrel-steps-"), std::string::npos)
        << log;
    EXPECT_NE(Journal().find("User left click in the desktop"), std::string::npos) << Journal();
    guitest::RunCommand("xdotool windowfocus " + std::to_string(box) + " key Return");
    EXPECT_EQ(recorder->WaitExit(20s), 1) << recorder->Log();
    EXPECT_NE(Journal().find("Step 1 ("), std::string::npos) << "the steps outlive the failure";
    EXPECT_FALSE(fs::exists(output));
}

TEST_F(StepsRecorderTest, TheDisplayGoingAwayStillWritesTheArchive) {
    VISTREL_NEEDS_DISPLAY();
    // A display of its own that the test can end, as a logout ends the session's.
    stepstest::TChild xvfb("/usr/bin/Xvfb",
                           {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset"},
                           (dir / "xvfb.log").string());
    // Its display number comes as a line of digits among its warnings.
    std::string number;
    ASSERT_TRUE(guitest::WaitUntil(
        [&] {
            std::istringstream lines(xvfb.Log());
            for (std::string line; std::getline(lines, line);)
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) number = line;
            return !number.empty();
        },
        15s));
    const std::string displayName = ":" + number;
    const std::string output = (dir / "problem.zip").string();
    recorder = std::make_unique<stepstest::TChild>(
        kSteps, std::vector<std::string>{"/output", output}, (dir / "steps.log").string(),
        std::vector<std::string>{"TMPDIR=" + (dir / "tmp").string(), "QT_QPA_PLATFORM=xcb", "DISPLAY=" + displayName});
    ASSERT_TRUE(guitest::WaitUntil([&] { return !Journal().empty(); }, 15s)) << recorder->Log();
    ASSERT_EQ(guitest::RunCommand("DISPLAY=" + displayName + " xdotool mousemove 700 500 click 1"), 0);
    ASSERT_TRUE(JournalHas("Step 1 (")) << recorder->Log();
    xvfb.Kill(SIGTERM);
    EXPECT_EQ(recorder->WaitExit(30s), 0) << recorder->Log();
    std::string member, type;
    const std::string mht = stepstest::ReadZipMember(output, &member);
    ASSERT_FALSE(mht.empty()) << recorder->Log();
    const std::vector<stepstest::TMimePart> parts = stepstest::MimeParts(mht, &type);
    ASSERT_EQ(parts.size(), 2u);
    const std::string html = stepstest::Base64Decode(parts[0].body);
    EXPECT_NE(html.find("User left click in the desktop"), std::string::npos) << html;
    EXPECT_NE(html.find("screen 800x600"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

TEST_F(StepsRecorderTest, PauseCommentsAndTheMostRecentPictures) {
    VISTREL_NEEDS_DISPLAY();
    const std::string output = (dir / "problem.zip").string();
    recorder = std::make_unique<stepstest::TChild>(
        kSteps, std::vector<std::string>{"/sc", "1", "/maxsc", "2", "/output", output}, (dir / "steps.log").string(),
        std::vector<std::string>{"TMPDIR=" + (dir / "tmp").string(), "QT_QPA_PLATFORM=xcb"});
    uint32_t control = 0;
    ASSERT_TRUE(guitest::WaitUntil([&] { return (control = display.FindMappedByTitle(kControlTitle)) != 0; }, 15s))
        << recorder->Log();
    const std::string focus = "xdotool windowfocus " + std::to_string(control) + " key ";
    const int x = display.Width() - 30, y = display.Height() - 30;  // the bare desktop

    Click(x, y);
    ASSERT_TRUE(JournalHas("Step 1 ("));
    ASSERT_EQ(guitest::RunCommand(focus + "alt+p"), 0);  // Pause
    ASSERT_TRUE(JournalHas("Paused at "));
    Click(x, y);  // not recorded
    ASSERT_EQ(guitest::RunCommand(focus + "alt+s"), 0);  // Start again
    ASSERT_TRUE(JournalHas("Recording again at "));
    ASSERT_EQ(guitest::RunCommand(focus + "alt+a"), 0);  // Add comment
    uint32_t box = 0;
    ASSERT_TRUE(guitest::WaitUntil([&] { return (box = display.FindMappedByTitle("Add comment")) != 0; }, 10s));
    ASSERT_EQ(guitest::RunCommand("xdotool windowfocus " + std::to_string(box) +
                                  " type --delay 20 'It <broke> & here'"),
              0);
    ASSERT_EQ(guitest::RunCommand("xdotool windowfocus " + std::to_string(box) + " key Return"), 0);
    ASSERT_TRUE(JournalHas("Step 2 (")) << Journal();
    Click(x, y);
    ASSERT_TRUE(JournalHas("Step 3 ("));
    Click(x, y);
    ASSERT_TRUE(JournalHas("Step 4 ("));
    recorder->Kill(SIGTERM);
    ASSERT_EQ(recorder->WaitExit(30s), 0) << recorder->Log();

    std::string member, type;
    const std::vector<stepstest::TMimePart> parts = stepstest::MimeParts(stepstest::ReadZipMember(output, &member), &type);
    ASSERT_EQ(parts.size(), 3u) << "the page and the two most recent pictures";
    const std::string html = stepstest::Base64Decode(parts[0].body);
    EXPECT_NE(html.find("<td id=\"step-count\">4</td>"), std::string::npos) << html;
    EXPECT_NE(html.find("Step 2 ("), std::string::npos);
    EXPECT_NE(html.find("User comment: It &lt;broke&gt; &amp; here"), std::string::npos) << html;
    EXPECT_EQ(html.find("keyboard"), std::string::npos) << "typing into the recorder's own box is not a step";
    EXPECT_EQ(html.find("cid:step1@"), std::string::npos);
    EXPECT_NE(html.find("cid:step3@"), std::string::npos);
    EXPECT_NE(html.find("cid:step4@"), std::string::npos);
}

}  // namespace
