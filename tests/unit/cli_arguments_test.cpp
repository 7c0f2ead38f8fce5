// vistrel-cli's command line and its checks of a region against the screen, called
// directly: the rows that reach the far ends of an int, and the inputs the fuzzer
// (fuzz/cli_arguments_fuzzer.cpp) found, stay here.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/CliCommands.h"
#include "cli/CliDisplay.h"
#include "settings/Options.h"

namespace fs = std::filesystem;

namespace {

// A number of 3919 digits, as the fuzzer gave it: the regular expression the
// region was matched with before recursed once per character and ran out of stack.
std::string FuzzerLongNumber() { return "9999999" + std::string(3330, '0') + std::string(582, '9'); }

}  // namespace

TEST(CliRegion, ParsesOrRefusesWithTheReason) {
    const struct {
        std::string text;
        bool ok;
        base::TRect region;  // when ok
        const char* says;         // part of the refusal when not ok
    } cases[] = {
        {"100,80,640x480", true, {100, 80, 640, 480}, ""},
        {" -1920 , 0 , 1920 X 1080 ", true, {-1920, 0, 1920, 1080}, ""},
        {"0,0,2147483647x2147483647", true, {0, 0, INT_MAX, INT_MAX}, ""},
        {"-2147483648,-2147483648,2147483647x2147483647", true, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, ""},
        {"0,0,640x480" + std::string(1000000, ' '), true, {0, 0, 640, 480}, ""},
        {"2147483647,0,10x10", false, {}, "reaches beyond the coordinates a screen can have"},
        {"0,2147483640,10x10", false, {}, "reaches beyond"},
        {"-2147483649,0,10x10", false, {}, "reaches beyond"},
        {"0,0,99999999999x10", false, {}, "reaches beyond"},
        {"0,0,10x" + std::string(400, '9'), false, {}, "reaches beyond"},
        // The fuzzer's: a width past INT_MAX whose right edge, after a negative X, seemed to fit.
        {"-1920,0,89999991920x910", false, {}, "reaches beyond"},
        {"-2147483648,0,2147483648x10", false, {}, "reaches beyond"},
        {"1,2,0x10", false, {}, "--region wants X,Y,WxH"},
        {"1,2,3", false, {}, "--region wants"},
        {"a,b,cxd", false, {}, "--region wants"},
        {"+1,2,3x4", false, {}, "--region wants"},
        {"1,2,-3x4", false, {}, "--region wants"},
        {"1,2,3x4,", false, {}, "--region wants"},
        {std::string("1,2,3x4\0", 8), false, {}, "--region wants"},
        {FuzzerLongNumber(), false, {}, "--region wants"},
        {FuzzerLongNumber() + ",0,10x10", false, {}, "reaches beyond"},
        {std::string(1000000, ' '), false, {}, "--region wants"},
    };
    for (const auto& c : cases) {
        const std::string shown = c.text.substr(0, 60);
        base::TRect region{7, 7, 7, 7};
        std::string why;
        ASSERT_EQ(cli::ParseRegion(c.text, region, &why), c.ok) << shown << ": " << why;
        if (c.ok) {
            EXPECT_EQ(region.x, c.region.x) << shown;
            EXPECT_EQ(region.y, c.region.y) << shown;
            EXPECT_EQ(region.width, c.region.width) << shown;
            EXPECT_EQ(region.height, c.region.height) << shown;
        } else {
            EXPECT_NE(why.find(c.says), std::string::npos) << shown << ": " << why;
            EXPECT_EQ(region.width, 7) << "a refused text leaves the region as it was: " << shown;
        }
    }
}

TEST(CliRegion, SizeBeyondTheScreenIsRefusedNamingBoth) {
    const struct {
        base::TRect region;
        int screenWidth, screenHeight;
        const char* says;  // "" when the region is taken
    } cases[] = {
        {{0, 0, 1920, 1080}, 1920, 1080, ""},
        {{-100, 500, 640, 480}, 1920, 1080, ""},  // partly off screen: black where it is off
        {{0, 0, 1921, 1080}, 1920, 1080, "the region 1921x1080 at 0,0 is larger than the screen, which is 1920x1080"},
        {{0, 0, 1920, 1081}, 1920, 1080, "the region 1920x1081 at 0,0 is larger than the screen, which is 1920x1080"},
        {{5, 6, 99999, 99999}, 1920, 1080, "the region 99999x99999 at 5,6 is larger than the screen, which is 1920x1080"},
        {{0, 0, INT_MAX, INT_MAX}, 1920, 1080,
         "the region 2147483647x2147483647 at 0,0 is larger than the screen, which is 1920x1080"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cli::RegionSizeProblem(c.region, c.screenWidth, c.screenHeight), c.says) << c.region.width;
}

TEST(CliArguments, OptionsFileThatIsNoFileIsNamedForWhatItIs) {
    const fs::path folder = fs::temp_directory_path() / ("vistrel-cli-args-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "a-folder");
    const struct {
        std::string path;
        const char* says;
    } cases[] = {
        {(folder / "missing.ini").string(), "does not exist"},
        {(folder / "a-folder").string(), "is a folder, not a file"},
        {"/dev/null", "is not a regular file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words{"vistrel-cli", "record", "--options", c.path};
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        cli::TCliArguments arguments;
        std::string error;
        EXPECT_FALSE(cli::ParseCliArguments(static_cast<int>(argv.size()), argv.data(), arguments, error)) << c.path;
        EXPECT_EQ(error, "options file \"" + c.path + "\" " + c.says) << c.path;
        TOptions settings;
        error.clear();
        EXPECT_FALSE(cli::LoadSettingsFile(c.path, settings, error)) << c.path;
        EXPECT_EQ(error, "options file \"" + c.path + "\" " + c.says) << c.path;
    }
    fs::remove_all(folder);
}
