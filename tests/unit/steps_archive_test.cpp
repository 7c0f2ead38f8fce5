// The steps recorder without a display: its command line, and the archive it
// writes: a zip (opened here with libzip) holding one MHT document whose parts,
// content types and base64 bodies a mail reader would take apart the same way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "app/ScreenshotWriter.h"
#include "steps/MhtDocument.h"
#include "steps/StepsArchive.h"
#include "steps/StepsArguments.h"
#include "steps/SystemInfo.h"
#include "support/StepsTestSupport.h"

namespace fs = std::filesystem;

namespace {

// The argument test runs whole argument lists through ParseStepsArguments and compares the parsed
// fields or a piece of the error. The archive tests share a fixture that gives them a scratch
// folder and small real PNG files. The main one passes four steps through BuildMht and
// WriteZipArchive, reads the zip back with the stepstest helpers and compares the decoded page and
// pictures with what went in. The others provoke write failures and feed os-release texts to
// DistributionName.
TEST(StepsArguments, Table) {
    using A = std::vector<std::string>;
    // In rows with ok false only the error text is compared; their pictures and maxPictures values
    // are fillers.
    const struct {
        A args;
        bool ok;
        bool pictures;
        int maxPictures;
        std::string output;  // for ok, else a piece of the error
    } cases[] = {
        {{"/sc", "1", "/arcmht", "1", "/output", "/home/a b/problem.zip"}, true, true, 25, "/home/a b/problem.zip"},
        {{"/SC", "0", "/Output", "x.zip"}, true, false, 25, "x.zip"},
        {{"/output", "x.zip", "/maxsc", "3"}, true, true, 3, "x.zip"},
        {{"/sc", "1", "/arcmht", "1"}, false, true, 25, "no /output"},
        {{}, false, true, 25, "no /output"},
        {{"/output", "x.zip", "/quiet"}, false, true, 25, "unknown switch \"/quiet\""},
        {{"--output", "x.zip"}, false, true, 25, "unknown switch \"--output\""},
        {{"x.zip"}, false, true, 25, "unknown switch \"x.zip\""},
        {{"/output"}, false, true, 25, "/output needs a value"},
        {{"/output", ""}, false, true, 25, "needs a file name"},
        {{"/sc", "2", "/output", "x.zip"}, false, true, 25, "/sc takes 1 or 0, not \"2\""},
        {{"/arcmht", "0", "/output", "x.zip"}, false, true, 25, "/arcmht takes 1"},
        {{"/maxsc", "0", "/output", "x.zip"}, false, true, 25, "/maxsc takes a number"},
        {{"/maxsc", "ten", "/output", "x.zip"}, false, true, 25, "/maxsc takes a number"},
    };
    for (const auto& c : cases) {
        const steps::TStepsParse r = steps::ParseStepsArguments(c.args);
        // Brackets keep empty arguments and spaces visible in a failure message: {"/output", ""}
        // prints as [/output][].
        std::string joined;
        for (const auto& a : c.args) joined += "[" + a + "]";
        // An assertion, because the branch below reads either the arguments or the error depending
        // on ok; a mismatch ends the whole table.
        ASSERT_EQ(r.ok, c.ok) << joined << " " << r.error;
        if (c.ok) {
            EXPECT_EQ(r.arguments.output, c.output) << joined;
            EXPECT_EQ(r.arguments.pictures, c.pictures) << joined;
            EXPECT_EQ(r.arguments.maxPictures, c.maxPictures) << joined;
        } else {
            EXPECT_NE(r.error.find(c.output), std::string::npos) << joined << " said: " << r.error;
        }
    }
    EXPECT_TRUE(steps::ParseStepsArguments({"/?"}).arguments.help);
}

using stepstest::Base64Decode;
using stepstest::ReadFile;
using TPart = stepstest::TMimePart;

class StepsArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart. Tests within one
        // process reuse the name, which works because TearDown removes the folder before the next
        // SetUp.
        dir = fs::temp_directory_path() / ("vistrel-steps-unit-" + std::to_string(getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Writes a 40x30 PNG of one colour and returns the path that WritePng reported, which the step
    // then carries. The check is an EXPECT because a fatal ASSERT cannot be used in a function
    // that returns a value.
    std::string Picture(const std::string& name, uint8_t r, uint8_t g, uint8_t b) {
        std::vector<uint8_t> bgrx(40 * 30 * 4);
        // Bytes go in blue, green, red order and the fourth stays 0, so red (255, 0, 0) is stored
        // as 0, 0, 255, 0.
        for (size_t i = 0; i < bgrx.size(); i += 4) bgrx[i] = b, bgrx[i + 1] = g, bgrx[i + 2] = r;
        const std::string path = (dir / name).string();
        std::string written, error;
        EXPECT_TRUE(screenshot::WritePng(path, bgrx.data(), 40, 30, 40 * 4, written, error)) << error;
        return written;
    }
    fs::path dir;
};

TEST_F(StepsArchiveTest, ZipHoldsOneMhtWithHtmlAndBase64Pictures) {
    steps::TRecordingInfo info{1765000000000, 1765000060000, "Debian GNU/Linux 12 (bookworm)", "The X.Org Foundation 12101007",
                               1920, 1080};
    std::vector<steps::TStep> list(4);
    // The window title holds every character that needs escaping in the page: angle brackets, a
    // single quote and an ampersand.
    list[0] = {1, steps::TStepKind::Click, 1765000001000, "left", 10, 20, "<script>alert('t')</script> & co", "xterm",
               "", Picture("a.png", 255, 0, 0), "image/png"};
    // This step and the comment after it have no picture, so four steps give only two image parts.
    list[1] = {2, steps::TStepKind::Keyboard, 1765000002000, "", 0, 0, "Term", "xterm", "", "", ""};
    list[2] = {3, steps::TStepKind::Comment, 1765000003000, "", 0, 0, "", "", "it <b>broke</b> \"here\"", "", ""};
    // With both the title and the program empty, the page must say "the desktop" instead.
    list[3] = {4, steps::TStepKind::Click, 1765000004000, "right", 5, 5, "", "", "", Picture("b.png", 0, 0, 255),
               "image/png"};
    // The old archive is replaced; the folder does not exist yet.
    const std::string zipPath = (dir / "new folder" / "problem.zip").string();
    std::string error;
    // The member name differs from the final one, so if the second write left this archive in
    // place, old.mht would be read back below.
    ASSERT_TRUE(steps::WriteZipArchive(zipPath, "old.mht", "old", &error)) << error;
    ASSERT_TRUE(steps::WriteZipArchive(zipPath, steps::MemberNameFor(zipPath), steps::BuildMht(info, list), &error))
        << error;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "new folder"), fs::directory_iterator{}), 1)
        << "no temporary file is left beside the archive";

    std::string member;
    const std::string mht = stepstest::ReadZipMember(zipPath, &member);
    ASSERT_FALSE(mht.empty());
    EXPECT_EQ(member, "problem.mht");
    std::string topType;
    const std::vector<TPart> parts = stepstest::MimeParts(mht, &topType);
    EXPECT_EQ(topType, "multipart/related");
    // The year is fixed by the recording times above, while the day, time and offset stay open
    // because they may vary with the local time zone.
    EXPECT_TRUE(std::regex_search(mht, std::regex("\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} "
                                                  "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) 2025 "
                                                  "[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}\r\n")))
        << mht.substr(0, 300);
    // One page plus two pictures. It must stop here on a mismatch, since parts 0 to 2 are indexed
    // below.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].headers.at("Content-Type"), "text/html; charset=\"utf-8\"");
    for (const TPart& p : parts) EXPECT_EQ(p.headers.at("Content-Transfer-Encoding"), "base64");
    const std::string html = Base64Decode(parts[0].body);
    // The pictures decode to exactly the files taken, and the page refers to each.
    const std::string files[] = {ReadFile(list[0].picturePath), ReadFile(list[3].picturePath)};
    for (int i = 0; i < 2; ++i) {
        // Part 0 is the page, so picture i is part i + 1, in the order of the steps.
        const TPart& p = parts[static_cast<size_t>(i) + 1];
        EXPECT_EQ(p.headers.at("Content-Type"), "image/png");
        EXPECT_EQ(Base64Decode(p.body), files[i]);
        const std::string id = p.headers.at("Content-ID");
        // Content-ID wraps the id in angle brackets but the cid: link does not, so the first and
        // last characters are cut: "<x>" becomes "x".
        EXPECT_NE(html.find("src=\"cid:" + id.substr(1, id.size() - 2) + "\""), std::string::npos) << id;
    }
    // The trailing space keeps "Step 1 " from matching a longer number such as "Step 10".
    for (const std::string& line : {std::string("Step 1 "), std::string("Step 2 "), std::string("Step 3 "), std::string("Step 4 ")})
        EXPECT_NE(html.find(line), std::string::npos) << line;
    EXPECT_LT(html.find("Step 1 "), html.find("Step 4 "));
    EXPECT_NE(html.find("User left click in &quot;&lt;script&gt;alert(&#39;t&#39;)&lt;/script&gt; &amp; co&quot; (xterm)"),
              std::string::npos);
    EXPECT_NE(html.find("User keyboard input in &quot;Term&quot; (xterm)"), std::string::npos);
    EXPECT_NE(html.find("User comment: it &lt;b&gt;broke&lt;/b&gt; &quot;here&quot;"), std::string::npos);
    EXPECT_NE(html.find("User right click in the desktop"), std::string::npos);
    // These search the whole page, so they also fail if the page's own markup starts to use a
    // plain script or b tag.
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_NE(html.find("Debian GNU/Linux 12 (bookworm); X server The X.Org Foundation 12101007; screen 1920x1080"),
              std::string::npos);
    // The count covers steps, not pictures, of which there are two.
    EXPECT_NE(html.find("<td id=\"step-count\">4</td>"), std::string::npos);
}

TEST_F(StepsArchiveTest, FailureNamesTheFileAndLeavesNoArchive) {
    // A regular file used as a parent folder makes the write fail whatever the user's permissions,
    // even for root. The temporary stream closes at the end of the statement, so the file exists
    // before the write is tried.
    std::ofstream(dir / "plain-file") << "x";
    std::string error;
    const std::string underFile = (dir / "plain-file" / "problem.zip").string();
    EXPECT_FALSE(steps::WriteZipArchive(underFile, "problem.mht", "x", &error));
    EXPECT_NE(error.find((dir / "plain-file").string()), std::string::npos) << error;
    // A folder in the way of the name: the rename fails and nothing is left behind.
    fs::create_directories(dir / "taken.zip" / "inside");
    error.clear();
    EXPECT_FALSE(steps::WriteZipArchive((dir / "taken.zip").string(), "problem.mht", "x", &error));
    EXPECT_NE(error.find("taken.zip"), std::string::npos) << error;
    EXPECT_TRUE(fs::exists(dir / "taken.zip" / "inside"));
    // Just plain-file and taken.zip; the iterator does not descend, so "inside" is not counted,
    // and a leftover temporary file would make three.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 2);
}

TEST_F(StepsArchiveTest, DistributionFromOsRelease) {
    const struct {
        const char* text;
        const char* name;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
        {"# comment\nNAME=Fedora\nVERSION='40 (Workstation)'\n", "Fedora 40 (Workstation)"},
        {"PRETTY_NAME=\"A \\\"quoted\\\" one\"\n", "A \"quoted\" one"},
        {"", "Linux (distribution unknown)"},
    };
    // PRETTY_NAME is used when present, otherwise NAME and VERSION joined by a space; surrounding
    // quotes are dropped and escaped ones kept as plain quotes.
    for (const auto& c : cases) {
        // Opening truncates the previous row's text, and the temporary stream is flushed and
        // closed before the next line reads the file.
        std::ofstream((dir / "os-release").string()) << c.text;
        EXPECT_EQ(steps::DistributionName((dir / "os-release").string()), c.name) << c.text;
    }
    // A file that cannot be opened gives the same fallback as an empty one.
    EXPECT_EQ(steps::DistributionName((dir / "missing").string()), "Linux (distribution unknown)");
}

}  // namespace
