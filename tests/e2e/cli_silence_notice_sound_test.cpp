// vistrel-cli records two sources of the test's own, one of them giving nothing
// but digital silence: the user is told of that one, once, a few seconds into
// the recording (not at its start, and not only at its end), never of the one
// that sounds, and the recording goes on to its end with the sounding one in it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/MediaProbe.h"
#include "support/RecordingCli.h"
#include "support/SoundSinks.h"
#include "support/TestDesktop.h"

namespace fs = std::filesystem;
using recordingtest::CliPath;
using recordingtest::RunProgram;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(CliSilenceNotice, TheSilentSourceIsNamedOnceAndTheRecordingGoesOn) {
    VISTREL_NEEDS_DESKTOP();
    const fs::path folder = recordingtest::FreshTestFolder("vistrel-e2e-silence-");
    fs::create_directories(folder / "home");
    ASSERT_TRUE(recordingtest::PaintRootColour(0x40, 0x40, 0x80));
    soundtest::TToneSink tone("Sounding Test Input", 440, 0.5, false);
    soundtest::TToneSink silent("Silent Test Input", 1000, 0.0, false);
    ASSERT_TRUE(tone.Ready()) << tone.Error();
    ASSERT_TRUE(silent.Ready()) << silent.Error();

    const std::string output = (folder / "silence.mp4").string();
    const std::string options =
        recordingtest::WriteOptionsFile((folder / "Options.ini").string(), (folder / "out").string());
    // Standard error into standard output, so that the notice keeps its place
    // among the progress lines (one a second of the recording).
    const auto run = RunProgram("/bin/sh",
                                {"-c", "exec \"$0\" \"$@\" 2>&1", CliPath(), "record", "--region", "0,0,320x240",
                                 "--seconds", "6", "--output", output, "--options", options, "--audio-source",
                                 tone.SourceName(), "--audio-source", silent.SourceName()},
                                {{"HOME", (folder / "home").string()},
                                 {"XDG_CONFIG_HOME", (folder / "home" / ".config").string()}},
                                60);
    ASSERT_EQ(run.exitCode, 0) << run.out;

    const std::string notice = "vistrel-cli: No sound from '" + silent.Description() + "'";
    int notices = 0, progressBefore = 0, progress = 0;
    bool afterWrote = false;
    for (const std::string& line : Lines(run.out)) {
        if (line.rfind("Recording[", 0) == 0) ++progress;
        if (line.rfind("Wrote ", 0) == 0) afterWrote = true;
        if (line == notice) {
            if (notices++ == 0) progressBefore = progress;
            EXPECT_FALSE(afterWrote) << "told only after the recording ended:\n" << run.out;
        }
        EXPECT_EQ(line.find(tone.Description()), std::string::npos) << "the sounding input was named:\n" << run.out;
    }
    EXPECT_EQ(notices, 1) << run.out;
    // The silence rule waits three seconds of the recording: the notice comes
    // with the report of the third second or the one after, not earlier, and
    // not put off by a source whose first (silent) block came late.
    EXPECT_GE(progressBefore, 2) << run.out;
    EXPECT_LE(progressBefore, 4) << run.out;
    EXPECT_LT(progressBefore, progress) << run.out;
    const std::string log = recordingtest::AppLogIn((folder / "home").string());
    EXPECT_NE(log.find("No sound from '" + silent.Description() + "'"), std::string::npos)
        << "the application log has the notice";

    // The recording went on to its end, the sounding input in it throughout.
    const media::MediaInfo info = media::ProbeMedia(output);
    ASSERT_TRUE(info.Opened) << info.Error;
    ASSERT_NE(info.Video(), nullptr);
    EXPECT_NEAR(info.Video()->Duration, 6.0, 0.6);
    const soundtest::TSoundStream sound = soundtest::DecodeSoundStream(output, 0);
    ASSERT_TRUE(sound.found);
    const int rate = sound.track.sampleRate;
    const std::vector<float>& samples = sound.track.samples;
    ASSERT_GT(samples.size(), size_t(rate) * 5);
    const std::vector<float> lastSecond(samples.end() - rate - rate / 5, samples.end() - rate / 5);
    EXPECT_GT(soundtest::ToneAmplitude(lastSecond, rate, 440), 0.25) << "the tone to the end";
    if (!HasFailure()) fs::remove_all(folder);
}
