// What "vistrel-cli encode" prints names who said it: each line of the capture
// device and of the program's filters begins "[<name> @ 0x...]", as FFmpeg's own
// do, and the device's options reach the device through its option class.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/MediaFiles.h"
#include "support/RecordingCli.h"
#include "support/TestDesktop.h"

using recordingtest::CliPath;
using recordingtest::RunProgram;

namespace {

// Whether a line of `err` is "[<writer> @ 0x...] " followed by text containing
// each of `parts`, in order.
bool WroteLine(const std::string& err, const std::string& writer, const std::vector<std::string>& parts) {
    std::istringstream lines(err);
    const std::string head = "[" + writer + " @ 0x";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(head, 0) != 0)
            continue;
        size_t at = line.find("] ", head.size());
        for (const std::string& part : parts)
            if (at != std::string::npos)
                at = line.find(part, at);
        if (at != std::string::npos)
            return true;
    }
    return false;
}

TEST(CliLogWriters, DeviceAndFilterLinesNameTheirWriter) {
    VISTREL_NEEDS_DESKTOP();
    media::TempDir dir;
    struct Case {
        std::vector<std::string> input;   // the input's options, before "-i video=0"
        std::vector<std::string> output;  // the output's, before the output file
        int exitCode;
        const char* writer;
        std::vector<std::string> line;    // what the writer's line says, in order
    };
    const Case cases[] = {
        {{"-framerate", "10", "-video_size", "64x48", "-capture_offset", "8,4"}, {}, 0, "gdicapture",
         {"ready for screen capturing 64x48x", " at (8,4)"}},
        {{"-framerate", "10", "-video_size", "64x48"}, {"-vf", "nativeeq=150:0"}, 0, "nativeeq",
         {"Invalid brightness value 150, force to 100"}},
        {{"-framerate", "10", "-video_size", "64x48"}, {"-vf", "scale=32:24,nativehue=0:130"}, 0, "nativehue",
         {"Invalid saturation value 130, force to 100"}},
        {{"-framerate", "abc"}, {}, 1, "gdicapture", {"Could not parse framerate \"abc\"."}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.front());
        std::vector<std::string> args = {"encode", "-f", "gdicapture"};
        args.insert(args.end(), c.input.begin(), c.input.end());
        args.insert(args.end(), {"-i", "video=0", "-t", "0.5", "-c:v", "ffv1"});
        args.insert(args.end(), c.output.begin(), c.output.end());
        args.push_back(dir.File("out" + std::to_string(n++) + ".mkv"));
        const auto run = RunProgram(CliPath(), args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE(WroteLine(run.err, c.writer, c.line)) << run.err;
    }
}

}  // namespace
