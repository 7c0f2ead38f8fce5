// A sound source goes away while vistrel-cli records it, as a USB headset that is
// pulled out: with a second source still there the recording goes on to its end,
// the remaining sound to the end and the lost one silent from its loss, and the
// user is told once; with the only source gone the recording ends as it always
// has, and what was recorded up to there plays.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/MediaProbe.h"
#include "support/RecordingCli.h"
#include "support/SoundSinks.h"
#include "support/TestDesktop.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using recordingtest::CliPath;
using recordingtest::RunProgram;

namespace {

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// The amplitude of `frequency` in the stretch [from, to) seconds of the file's timeline.
double ToneBetween(const avsync::TSoundTrack& track, double frequency, double from, double to) {
    const auto index = [&track](double t) {
        const double at = (t - track.start) * track.sampleRate;
        return static_cast<std::size_t>(std::clamp(at, 0.0, static_cast<double>(track.samples.size())));
    };
    const std::vector<float> part(track.samples.begin() + index(from), track.samples.begin() + index(to));
    if (part.size() < static_cast<std::size_t>(track.sampleRate / 10)) return -1;  // too little to judge
    return soundtest::ToneAmplitude(part, track.sampleRate, frequency);
}

class CliSourceLost : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DESKTOP();
        folder = recordingtest::FreshTestFolder("vistrel-e2e-");
        ASSERT_TRUE(recordingtest::PaintRootColour(0x50, 0x30, 0x30));
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(folder);
    }

    // Records six seconds of `sources` and unloads `pulled` two seconds after the
    // recording's file appears.
    recordingtest::TRunResult RecordAndPull(const std::vector<std::string>& sources, soundtest::TToneSink& pulled,
                                            const std::string& output) {
        std::vector<std::string> args{"record", "--region", "0,0,320x240", "--seconds", "6", "--output", output,
                                      "--options",
                                      recordingtest::WriteOptionsFile((folder / "Options.ini").string(),
                                                                      (folder / "out").string())};
        for (const std::string& source : sources) {
            args.push_back("--audio-source");
            args.push_back(source);
        }
        auto running = std::async(std::launch::async, [&] { return RunProgram(CliPath(), args, {}, 60); });
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!fs::exists(output) && running.wait_for(20ms) == std::future_status::timeout &&
               std::chrono::steady_clock::now() < deadline) {
        }
        if (running.wait_for(2s) == std::future_status::timeout) {
            EXPECT_TRUE(pulled.Unload()) << pulled.Error();
        } else {
            ADD_FAILURE() << "the recording ended before the source was pulled";
        }
        return running.get();
    }

    fs::path folder;
};

}  // namespace

TEST_F(CliSourceLost, WithASecondSourceTheRecordingGoesOnToItsEnd) {
    soundtest::TToneSink kept("Kept Test Input", 440, 0.5, false);
    soundtest::TToneSink pulled("Pulled Test Headset", 1000, 0.5, false);
    ASSERT_TRUE(kept.Ready()) << kept.Error();
    ASSERT_TRUE(pulled.Ready()) << pulled.Error();
    const std::string output = (folder / "lost.mp4").string();

    const auto run = RecordAndPull({kept.SourceName(), pulled.SourceName()}, pulled, output);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Wrote " + output), std::string::npos) << run.out;
    EXPECT_EQ(Count(run.err, "vistrel-cli: Lost the sound input '" + pulled.Description() + "'; recording goes on\n"),
              1)
        << run.err;
    EXPECT_EQ(Count(run.err, kept.Description()), 0) << "the kept input was named: " << run.err;

    const media::MediaInfo info = media::ProbeMedia(output);
    ASSERT_TRUE(info.Opened) << info.Error;
    ASSERT_NE(info.Video(), nullptr);
    EXPECT_NEAR(info.Video()->Duration, 6.0, 0.6) << "the recording lasts as long as asked";
    EXPECT_TRUE(media::IsOrdinaryMp4(output)) << "a finished file";
    EXPECT_EQ(soundtest::CountSoundStreams(output), 1) << "the two inputs mixed";

    const soundtest::TSoundStream sound = soundtest::DecodeSoundStream(output, 0);
    ASSERT_TRUE(sound.found);
    const double end = sound.track.End();
    EXPECT_GT(end, 5.0);
    // The pulled one was there at the start and is silent after its loss (about
    // two seconds in); the kept one sounds from the start to the end.
    EXPECT_GT(ToneBetween(sound.track, 1000, 0.3, 1.2), 0.25) << "the pulled input before it was pulled";
    const double afterLoss = ToneBetween(sound.track, 1000, 3.8, end - 0.2);
    EXPECT_GE(afterLoss, 0.0) << "too little sound after the loss to judge";
    EXPECT_LT(afterLoss, 0.01) << "the pulled input after it was pulled";
    EXPECT_GT(ToneBetween(sound.track, 440, 0.3, 1.2), 0.25) << "the kept input at the start";
    EXPECT_GT(ToneBetween(sound.track, 440, end - 1.2, end - 0.2), 0.25) << "the kept input to the end";
}

TEST_F(CliSourceLost, TheOnlySourceLostEndsTheRecordingAsBefore) {
    soundtest::TToneSink only("Only Test Headset", 440, 0.5, false);
    ASSERT_TRUE(only.Ready()) << only.Error();
    const std::string output = (folder / "only.mp4").string();

    const auto run = RecordAndPull({only.SourceName()}, only, output);
    EXPECT_NE(run.exitCode, 0) << run.out;
    EXPECT_NE(run.err.find("The sound input was lost"), std::string::npos) << run.err;
    EXPECT_EQ(Count(run.err, "; recording goes on"), 0) << "no other input to go on with: " << run.err;

    // What was recorded up to the loss plays.
    const media::MediaInfo info = media::ProbeMedia(output);
    ASSERT_TRUE(info.Opened) << info.Error;
    ASSERT_NE(info.Video(), nullptr);
    EXPECT_GT(info.Video()->Duration, 1.0);
    EXPECT_LT(info.Video()->Duration, 5.0) << "the recording ended at the loss";
    const media::AudioSamples sound = media::DecodeAudio(output);
    ASSERT_FALSE(sound.Planes.empty());
    EXPECT_GT(recordingtest::ToneShare(sound.Planes[0], sound.SampleRate, 440), 0.5);
}
