// "vistrel-cli encode" refusing what it cannot set up: every step of opening the
// input (its format, its options, the open itself, its streams) and of setting up
// the output (the muxer, the video and audio encoders, the options handed on, the
// encoders' open, the "-vf" chain) says in its own words what failed, the run
// ends with status 1, and no output file is left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/MediaFiles.h"
#include "support/RecordingCli.h"

using recordingtest::CliPath;
using recordingtest::RunProgram;

namespace {

bool HasLine(const std::string& text, const std::string& line) {
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        const std::string here = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (here == line) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

class CliEncodeSetup : public ::testing::Test {
protected:
    void SetUp() override {
        clip = dir.File("clip.mkv");
        silent = dir.File("silent.mkv");
        const std::string picture = "-f lavfi -i testsrc2=size=96x64:rate=10:duration=1 ";
        const std::string tone = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 ";
        for (const auto& [path, sources] : {std::pair{clip, picture + tone}, std::pair{silent, picture}}) {
            const std::string command = "ffmpeg -nostdin -v error -y " + sources + "-c:v ffv1 -c:a pcm_s16le '" + path + "'";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        subtitles = dir.File("words.srt");
        std::ofstream(subtitles) << "1\n00:00:00,000 --> 00:00:01,000\nonly words\n";
        notMatroska = dir.File("text.mkv");
        std::ofstream(notMatroska) << "no EBML header here\n";
    }

    media::TempDir dir;
    std::string clip, silent, subtitles, notMatroska;
};

struct Case {
    std::vector<std::string> args;  // before the output file
    std::string output;             // the output file's name in the test folder
    std::string message;            // the whole line after "vistrel-cli: "
};

TEST_F(CliEncodeSetup, EachStepThatFailsNamesWhatAndLeavesNoFile) {
    const std::string missing = dir.File("missing.mkv");
    const Case cases[] = {
        // The input: its format, its options, the open, its streams.
        {{"-f", "no_such_format", "-i", clip}, "a.mkv", "Unknown input format 'no_such_format'"},
        {{"-f", "gdicapture", "-bogus", "1", "-i", "video=0"}, "a.mkv",
         "Unrecognized input option 'bogus' (value '1') for format 'gdicapture'"},
        {{"-probesize", "abc", "-i", clip}, "a.mkv", "Invalid value 'abc' for input option 'probesize': Invalid argument"},
        {{"-i", missing}, "a.mkv", "Could not open input \"" + missing + "\": No such file or directory"},
        {{"-bogus", "1", "-i", clip}, "a.mkv", "Unrecognized input option 'bogus' for \"" + clip + "\""},
        {{"-i", subtitles}, "a.mkv", "Input \"" + subtitles + "\" has neither video nor audio"},
        // The output: the muxer, the video encoder, the audio encoder.
        {{"-i", clip, "-f", "no_such_muxer"}, "a.mkv", "Unknown output format 'no_such_muxer'"},
        {{"-i", clip}, "a.nosuchkind",
         "Could not choose an output format for \"" + dir.File("a.nosuchkind") + "\": Invalid argument"},
        {{"-i", clip, "-f", "wav"}, "a.wav", "Output format wav takes no video"},
        {{"-i", clip, "-c:v", "no_such_codec"}, "a.mkv", "Unknown encoder 'no_such_codec'"},
        {{"-i", clip, "-c:v", "libx264", "-pix_fmt", "bgra"}, "a.mp4",
         "Pixel format 'bgra' (option 'pix_fmt') is not supported by encoder libx264"},
        {{"-i", clip, "-c:v", "mpeg4", "-s", "99999x99999"}, "a.avi",
         "Frame size 99999x99999 is larger than video encoder mpeg4 can take"},
        {{"-i", clip, "-c:a", "aac", "-ar", "12345"}, "a.mp4", "Sample rate 12345 (option 'ar') is not supported by encoder aac"},
        // The options handed on to the encoders and the muxer.
        {{"-i", clip, "-c:v", "libx264", "-threads", "lots"}, "a.mkv",
         "Invalid value 'lots' for option 'threads' of encoder libx264: Invalid argument"},
        {{"-i", clip, "-foo:x", "1"}, "a.mkv", "Unsupported stream specifier in option 'foo:x'"},
        {{"-i", clip, "-c:v", "libx264", "-crf", "abc"}, "a.mp4", "Invalid value 'abc' for option 'crf': Invalid argument"},
        {{"-i", clip, "-bogus", "1"}, "a.mkv", "Unrecognized option 'bogus' (value '1'): no format or encoder takes it"},
        // The encoders' own refusal when they open, and the filter chain.
        {{"-i", clip, "-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv444p"}, "a.mp4",
         "Could not open video encoder libx264 for 96x64: Invalid argument"},
        {{"-i", clip, "-c:v", "ffv1", "-c:a", "mp2", "-ac", "3"}, "a.mkv", "Could not open audio encoder mp2: Invalid argument"},
        {{"-i", clip, "-vf", "nosuchfilter"}, "a.mkv",
         "Invalid video filter 'nosuchfilter' (option 'vf'): no filter named 'nosuchfilter'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"encode"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string output = dir.File(c.output);
        args.push_back(output);
        const auto run = RunProgram(CliPath(), args);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_TRUE(HasLine(run.err, "vistrel-cli: " + c.message)) << run.err;
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

// The error lines the demuxer logs while it fails end the message: the user reads
// why, not only that the data was invalid.
TEST_F(CliEncodeSetup, AnInputThatFailsToOpenEndsTheMessageWithItsOwnWords) {
    const auto run = RunProgram(CliPath(), {"encode", "-f", "matroska", "-i", notMatroska, dir.File("a.mkv")});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::string start = "vistrel-cli: Could not open input \"" + notMatroska +
                              "\" as 'matroska,webm': Invalid data found when processing input: ";
    const size_t at = run.err.find(start);
    ASSERT_NE(at, std::string::npos) << run.err;
    const std::string line = run.err.substr(at, run.err.find('\n', at) - at);
    EXPECT_NE(line.find("EBML header parsing failed", start.size()), std::string::npos) << line;
}

// An option of an encoder that this input leaves unused is accepted, as the
// ffmpeg tool accepts it: a silent clip with the sound encoder's own options.
TEST_F(CliEncodeSetup, OptionsOfAnEncoderTheInputLeavesUnusedAreAccepted) {
    const std::string output = dir.File("silent-out.mkv");
    const auto run = RunProgram(CliPath(), {"encode", "-i", silent, "-c:v", "ffv1", "-c:a", "aac", "-aac_coder", "twoloop",
                                            "-b:a", "96k", output});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(output));
}

}  // namespace
