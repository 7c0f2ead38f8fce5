// "vistrel-cli encode": the words of the command line taken apart into the
// encoder's input and output option strings, checked by what the encoder's own
// tokenizer makes of them again.
#include <gtest/gtest.h>

#include "cli/CliCommands.h"
#include "encoder/OptionString.h"

namespace {

using Words = std::vector<std::string>;

// Turns an option string back into words, so that the rows compare what the encoder would read and
// not how the splitter chose to quote it. It uses EXPECT because gtest's ASSERT macros need a
// function that returns void; after a tokenizer failure the caller still gets whatever was
// collected, with the failure already recorded.
Words Tokens(const std::string& options) {
    Words tokens;
    std::string error;
    EXPECT_TRUE(encoder::TokenizeOptionString(options, tokens, error)) << error << " in " << options;
    return tokens;
}

struct SplitCase {
    const char* what;
    Words words;
    Words input;   // tokens of the input option string
    std::string inputName;
    Words output;  // tokens of the output option string
    std::string outputFile;
    // Also decides which checks a row gets: when it is set, the four expected results above are
    // not looked at and stay empty in the table.
    const char* error;  // null when the split succeeds; else a part of the message
};

// Words before -i become input options and those after it output options, with the last word as
// the file. The exception is -t, which counts for the output wherever it stands and comes out at
// the end: "-t 4 -c:v libx264" gives "-c:v libx264 -t 4", and of -t 9 and -t 3 only the later one
// remains. Options are paired with values by position, so -20,-10 is a value despite its dash, and
// in "-t out.mkv" the file name is used up as the length, leaving no output.
TEST(CliEncodeArguments, SplitsAtTheInputAndTheLastWord) {
    const SplitCase cases[] = {
        {"the screen, -t after -i",
         {"-f", "gdicapture", "-framerate", "10", "-video_size", "320x240", "-capture_offset", "100,50", "-i", "video=0",
          "-t", "4", "-c:v", "libx264", "out.mp4"},
         {"-f", "gdicapture", "-framerate", "10", "-video_size", "320x240", "-capture_offset", "100,50"},
         "video=0",
         {"-c:v", "libx264", "-t", "4"},
         "out.mp4",
         nullptr},
        {"a file, no input options",
         {"-i", "in.mkv", "-vf", "nativeeq=20:10", "-c:v", "ffv1", "-pix_fmt", "yuv420p", "out.mkv"},
         {},
         "in.mkv",
         {"-vf", "nativeeq=20:10", "-c:v", "ffv1", "-pix_fmt", "yuv420p"},
         "out.mkv",
         nullptr},
        {"-t before -i is the output's length", {"-t", "00:00:02.5", "-i", "in.mkv", "out.mkv"}, {}, "in.mkv",
         {"-t", "00:00:02.5"}, "out.mkv", nullptr},
        {"the last -t wins", {"-t", "9", "-i", "in.mkv", "-t", "3", "out.mkv"}, {}, "in.mkv", {"-t", "3"}, "out.mkv",
         nullptr},
        {"negative values pair by position", {"-capture_offset", "-20,-10", "-i", "video=0", "o.mp4"},
         {"-capture_offset", "-20,-10"}, "video=0", {}, "o.mp4", nullptr},
        {"blanks and quotes survive the option string",
         {"-i", "my clip.mkv", "-vf", "drawtext=text='a b':x=1", "-metadata", "title=say \"hi\" \\ bye", "out 1.mkv"},
         {},
         "my clip.mkv",
         {"-vf", "drawtext=text='a b':x=1", "-metadata", "title=say \"hi\" \\ bye"},
         "out 1.mkv",
         nullptr},
        {"an empty value stays a value", {"-i", "in.mkv", "-metadata", "", "out.mkv"}, {}, "in.mkv",
         {"-metadata", ""}, "out.mkv", nullptr},
        {"no -i", {"-f", "gdicapture", "out.mp4"}, {}, "", {}, "", "needs an input: -i INPUT"},
        {"-i without a name", {"-i"}, {}, "", {}, "", "-i needs a value"},
        {"-i twice", {"-i", "a.mkv", "-i", "b.mkv", "out.mkv"}, {}, "", {}, "", "-i is given twice"},
        {"nothing after the input", {"-i", "in.mkv"}, {}, "", {}, "", "needs an output file"},
        {"an option where the file should be", {"-i", "in.mkv", "-c:v", "ffv1", "-y"}, {}, "", {}, "",
         "\"-y\" is an option, not an output file"},
        {"a value without its option", {"-i", "in.mkv", "ffv1", "-c:v", "out.mkv"}, {}, "", {}, "",
         "expected an option starting with '-' but found \"ffv1\""},
        {"-t takes the file as its value", {"-i", "in.mkv", "-t", "out.mkv"}, {}, "", {}, "", "needs an output file"},
        {"-t last", {"-i", "in.mkv", "-c:v", "ffv1", "-t"}, {}, "", {}, "", "\"-t\" is an option, not an output file"},
    };
    for (const SplitCase& c : cases) {
        // Names the row in every failure below, including one raised inside Tokens, whose own
        // message cannot tell which row called it.
        SCOPED_TRACE(c.what);
        cli::TEncodeArguments got;
        std::string error;
        const bool ok = cli::SplitEncodeArguments(c.words, got, error);
        if (c.error) {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            // After a refusal only the message is checked; nothing is expected of what the split
            // left in got.
            continue;
        }
        // Stops before the option strings of a failed split are tokenized and compared, which
        // would only bury the real error.
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(Tokens(got.inputOptions), c.input) << got.inputOptions;
        EXPECT_EQ(got.input, c.inputName);
        EXPECT_EQ(Tokens(got.outputOptions), c.output) << got.outputOptions;
        EXPECT_EQ(got.output, c.outputFile);
    }
}

// Goes through the full command-line parser instead of calling the splitter directly, to show that
// the encode verb hands its remaining words on and that the result lands in arguments.encode.
TEST(CliEncodeArguments, TheVerbReachesTheSplit) {
    const char* good[] = {"vistrel-cli", "encode", "-i", "in.mkv", "out.mkv"};
    cli::TCliArguments arguments;
    std::string error;
    // The count includes the program name and must match the array above. The cast only satisfies
    // the char** parameter: the words are string literals, so the parser must not write to them.
    ASSERT_TRUE(cli::ParseCliArguments(5, const_cast<char**>(good), arguments, error)) << error;
    EXPECT_EQ(arguments.command, cli::TCliCommand::Encode);
    EXPECT_EQ(arguments.encode.output, "out.mkv");

    const char* help[] = {"vistrel-cli", "encode", "--help"};
    // The same arguments object is used again and still says Encode from the call before, so
    // finding Help below shows that the command was set anew. Help is also accepted without the
    // input and output that encode otherwise demands.
    ASSERT_TRUE(cli::ParseCliArguments(3, const_cast<char**>(help), arguments, error));
    EXPECT_EQ(arguments.command, cli::TCliCommand::Help);
    EXPECT_NE(cli::UsageText().find("vistrel-cli encode [input options] -i INPUT [output options] OUTPUT"),
              std::string::npos);
}

}  // namespace
