// vistrel-cli's command line for record and screenshot, called directly: what each
// word sets, the exact words of each refusal, and the order the rules apply in
// (the first wrong word is the one named; a help request ends the reading).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/CliCommands.h"
#include "support/CliParse.h"

using clitest::Line;
using clitest::Parse;
using clitest::TParse;

TEST(CliCommandLine, RefusalsSayExactlyWhichWordIsWrong) {
    const struct {
        std::vector<std::string> words;
        std::string says;
    } cases[] = {
        {{}, "no command given"},
        {{"film", "--help"}, "unknown command \"film\""},
        {{"record", "--seconds"}, "--seconds needs a value"},
        {{"record", "--output"}, "--output needs a value"},
        {{"record", "--seconds", "0"}, "--seconds wants a positive number of seconds, not \"0\""},
        {{"record", "--seconds", ""}, "--seconds wants a positive number of seconds, not \"\""},
        {{"record", "--seconds", "inf"}, "--seconds wants a positive number of seconds, not \"inf\""},
        {{"record", "--seconds", "2s"}, "--seconds wants a positive number of seconds, not \"2s\""},
        {{"record", "--seconds", "604801"}, "--seconds wants a positive number of seconds, not \"604801\""},
        {{"record", "--output", ""}, "--output wants a file name"},
        {{"record", "--region", "1,2,3"}, "--region wants X,Y,WxH with a width and height above 0, not \"1,2,3\""},
        {{"screenshot", "--seconds", "3"}, "unknown option \"--seconds\" for screenshot"},
        // The first wrong word stops the reading: a later help request is not reached.
        {{"record", "--frobnicate", "--help"}, "unknown option \"--frobnicate\" for record"},
        {{"record", "--seconds", "-1", "--frobnicate"}, "--seconds wants a positive number of seconds, not \"-1\""},
        {{"screenshot", "--fullscreen", "--region", "0,0,10x10"}, "--region and --fullscreen exclude each other"},
    };
    for (const auto& c : cases) {
        const TParse parse = Parse(c.words);
        EXPECT_FALSE(parse.ok) << Line(c.words);
        EXPECT_EQ(parse.error, c.says) << Line(c.words);
    }
}

TEST(CliCommandLine, WordsSetTheRunAndHelpEndsTheReading) {
    const TParse full = Parse({"record"});
    ASSERT_TRUE(full.ok) << full.error;
    EXPECT_EQ(full.arguments.command, cli::TCliCommand::Record);
    EXPECT_TRUE(full.arguments.fullScreen) << "no region: the whole screen";
    EXPECT_FALSE(full.arguments.region);
    EXPECT_EQ(full.arguments.seconds, 0);

    const TParse region =
        Parse({"record", "--region", "-10,20,300x40", "--seconds", "2.5", "--output", "/tmp/a b.mp4"});
    ASSERT_TRUE(region.ok) << region.error;
    ASSERT_TRUE(region.arguments.region);
    EXPECT_EQ(region.arguments.region->x, -10);
    EXPECT_EQ(region.arguments.region->y, 20);
    EXPECT_EQ(region.arguments.region->width, 300);
    EXPECT_EQ(region.arguments.region->height, 40);
    EXPECT_FALSE(region.arguments.fullScreen);
    EXPECT_EQ(region.arguments.seconds, 2.5);
    EXPECT_EQ(region.arguments.output, "/tmp/a b.mp4");

    const TParse shot = Parse({"screenshot", "--fullscreen", "--output", "x.png"});
    ASSERT_TRUE(shot.ok) << shot.error;
    EXPECT_EQ(shot.arguments.command, cli::TCliCommand::Screenshot);
    EXPECT_TRUE(shot.arguments.fullScreen);
    EXPECT_EQ(shot.arguments.output, "x.png");

    // A help request wherever it stands asks for the usage text, before the rule
    // between a region and the whole screen and before whatever follows it.
    const std::vector<std::vector<std::string>> helps = {
        {"help"},
        {"-h", "record"},
        {"--help"},
        {"record", "--region", "0,0,10x10", "--fullscreen", "--help"},
        {"screenshot", "-h", "--frobnicate"},
        {"encode", "--help", "-i"},
    };
    for (const auto& words : helps) {
        const TParse help = Parse(words);
        EXPECT_TRUE(help.ok) << Line(words) << ": " << help.error;
        EXPECT_EQ(help.arguments.command, cli::TCliCommand::Help) << Line(words);
    }

    const TParse encode = Parse({"encode", "-i", "in.mkv", "-t", "3", "out.mp4"});
    ASSERT_TRUE(encode.ok) << encode.error;
    EXPECT_EQ(encode.arguments.command, cli::TCliCommand::Encode);
    EXPECT_EQ(encode.arguments.encode.input, "in.mkv");
    EXPECT_EQ(encode.arguments.encode.output, "out.mp4");
    EXPECT_EQ(encode.arguments.encode.outputOptions, "-t 3");
}
