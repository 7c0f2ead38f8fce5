// Sound and picture line up in what is written: a colour change and a tone that
// start at the same instant on the test desktop must land at the same place in the
// file, through vistrel-cli and through the recording control with a pause, and a
// source that delivers its sound in long bursts must still give unbroken sound.
//
// Tolerances, and where they come from:
// - 50 ms between the tone's onset and the first frame showing the new colour.
//   With sound and picture in line the first such frame comes 0 to 33.4 ms after
//   the change (one frame interval at 29.95 fps: it is stamped at its grab), so the
//   tone leads it by up to that much plus half a 5 ms analysis window; the tone
//   lags by the scene source's delay (its 10 ms period and a fraction of a
//   millisecond of hand-over, held under 15 ms by
//   SourceReachesAClientWithinOnePeriod), a 5 ms window and a few milliseconds of
//   resampling filter. Honest results lie within -36..+25 ms.
// - 100 ms between the start of sound and the start of picture: a few AAC frames
//   (23 ms each) and the source's 10 ms period, with room for scheduling.
// - File durations: one frame interval plus 150 ms. The recording's wall-clock
//   span is known only from outside the encoder: the device opens and the worker
//   starts around the moment the command returns, and Stop ends on the next packet;
//   each end costs up to a frame interval and a few tens of milliseconds of
//   scheduling on a busy two-core machine.
// - Silent gaps: a gap is at least 30 ms of windows below 0.01 RMS (the quiet bed
//   is about 0.04, the tone about 0.4); a whole AAC frame of silence is 23 ms, so
//   only a real loss of sound reaches it.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include "capture/CaptureDevice.h"
#include "encoder/FFEncoder.h"
#include "recording/RecordingControl.h"
#include "support/AudioTestSupport.h"
#include "support/AvSyncScene.h"
#include "support/MediaProbe.h"
#include "support/RecordingCli.h"
#include "support/RecordingTestSupport.h"
#include "support/TestDesktop.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using avsync::TClock;

namespace {

using avsync::kDurationTolerance;
using avsync::kSilentRms;
using avsync::kStartTolerance;
using avsync::kSyncTolerance;
using avsync::kToneRms;
constexpr double kFrameRate = 29.95;  // Normal video quality
constexpr double kLongestGap = 0.030;
constexpr int kBlockBytes = 65536;  // the capture device's default sound block

double SecondsBetween(TClock::time_point from, TClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string Ms(double seconds) {
    if (std::isnan(seconds)) return "none";
    std::ostringstream text;
    text.precision(0);
    text << std::fixed << seconds * 1000 << " ms";
    return text.str();
}

class AvSync : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DESKTOP();
        folder = recordingtest::FreshTestFolder("vistrel-avsync-");
        painter = std::make_unique<avsync::TRootPainter>();
        ASSERT_TRUE(painter->Ready()) << "cannot reach the X display";
        painter->Paint(avsync::kBefore.r, avsync::kBefore.g, avsync::kBefore.b);
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(folder);
    }
    std::string Options(const std::map<std::string, std::string>& keys) {
        return recordingtest::WriteOptionsFile((folder / "Options.ini").string(), folder.string(), keys);
    }
    // Runs vistrel-cli record on the source's server in the background.
    std::future<recordingtest::TRunResult> StartCli(const avsync::TPipeSoundSource& source, const std::string& output,
                                                    int seconds, const std::string& audioQuality, int killAfterMs = 0) {
        const std::vector<std::string> args{"record",   "--region", "100,100,320x240", "--seconds",
                                            std::to_string(seconds), "--output", output, "--options",
                                            Options({{"audioquality", audioQuality}})};
        const std::map<std::string, std::string> env{{"PULSE_SERVER", source.Address()}};
        return std::async(std::launch::async,
                          [args, env, killAfterMs] {
                              return recordingtest::RunProgram(recordingtest::CliPath(), args, env, 90, killAfterMs, SIGKILL);
                          });
    }

    fs::path folder;
    std::unique_ptr<avsync::TRootPainter> painter;
};

// What a sync claim needs from a written file, measured once.
struct TSyncMeasure {
    avsync::TFileFacts facts;
    avsync::TColourChange change;
    avsync::TSoundTrack track;
    std::vector<avsync::TWindow> windows;
    double onset = avsync::kNoTime;
    double firstSound = avsync::kNoTime;
    std::string Describe() const {
        std::ostringstream text;
        text << facts.Describe() << "; first marker frame " << Ms(change.firstShowing) << " (frame before "
             << Ms(change.lastBefore) << "), tone onset " << Ms(onset) << ", tone minus picture "
             << Ms(onset - change.firstShowing) << "; first sound " << Ms(firstSound) << ", sound minus picture start "
             << Ms(firstSound - facts.videoStart);
        return text.str();
    }
};

TSyncMeasure MeasureSync(const std::string& path) {
    TSyncMeasure m;
    m.facts = avsync::ReadFileFacts(path);
    m.change = avsync::FindColourChange(media::DecodeVideoFrames(path), avsync::kMarkerColour);
    m.track = avsync::DecodeSoundTrack(path);
    m.windows = avsync::AnalyseWindows(m.track, avsync::kMarkerTone.frequency);
    m.onset = avsync::ToneOnset(m.windows, -1e9, kToneRms);
    m.firstSound = avsync::FirstSound(m.windows, kSilentRms);
    return m;
}

}  // namespace

TEST_F(AvSync, SourceReachesAClientWithinOnePeriod) {
    avsync::TPipeSoundSource source(avsync::kSilence, avsync::TDelivery::Steady);
    ASSERT_TRUE(source.Ready()) << source.Error();
    const double latency = avsync::SourceLatency(source);
    RecordProperty("source_latency_ms", std::to_string(latency * 1000));
    // One 10 ms period plus the server's hand-over (measured: 10.4 ms at worst),
    // with a few milliseconds for a late wake-up of the writer; the other
    // tolerances lean on it.
    EXPECT_LT(latency, 0.015) << "worst of five switches: " << Ms(latency);
}

struct TQualityCase {
    const char* quality;
    int captureRate;
};
void PrintTo(const TQualityCase& c, std::ostream* out) { *out << c.quality; }

class CliAvSync : public AvSync, public ::testing::WithParamInterface<TQualityCase> {};

TEST_P(CliAvSync, ToneStartsWithTheColourAndSoundWithThePicture) {
    constexpr int kSeconds = 7;
    avsync::TPipeSoundSource source(avsync::kBed, avsync::TDelivery::Steady);
    ASSERT_TRUE(source.Ready()) << source.Error();
    const std::string output = (folder / "sync.mp4").string();
    const auto launched = TClock::now();
    auto child = StartCli(source, output, kSeconds, GetParam().quality);
    std::this_thread::sleep_until(launched + 3s);
    avsync::SwitchScene(*painter, source, avsync::kMarkerColour, avsync::kMarkerTone);
    const recordingtest::TRunResult run = child.get();
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const TSyncMeasure m = MeasureSync(output);
    ASSERT_NE(m.facts.info.Video(), nullptr) << m.facts.info.Error;
    ASSERT_NE(m.facts.info.Audio(), nullptr);
    const std::string measured = std::string(GetParam().quality) + " (" + std::to_string(GetParam().captureRate) +
                                 " Hz capture): " + m.Describe();
    RecordProperty("measured", measured);
    ASSERT_FALSE(std::isnan(m.change.firstShowing)) << "the colour change is not in the picture; " << measured;
    ASSERT_FALSE(std::isnan(m.onset)) << "the tone is not in the sound; " << measured;

    EXPECT_LE(std::abs(m.onset - m.change.firstShowing), kSyncTolerance) << measured;
    EXPECT_LE(std::abs(m.facts.audioStart - m.facts.videoStart), kStartTolerance)
        << "audio stream starts " << Ms(m.facts.audioStart - m.facts.videoStart) << " after the video; " << measured;
    EXPECT_LE(std::abs(m.firstSound - m.facts.videoStart), kStartTolerance) << measured;
    EXPECT_NEAR(m.facts.info.Duration, kSeconds, kDurationTolerance) << measured;
}

INSTANTIATE_TEST_SUITE_P(AudioQualities, CliAvSync,
                         ::testing::Values(TQualityCase{"Low Quality", 8000}, TQualityCase{"Normal Quality", 11025},
                                           TQualityCase{"Best Quality", 44100}),
                         [](const auto& info) {
                             const std::string quality = info.param.quality;
                             return quality.substr(0, quality.find(' '));
                         });

TEST_F(AvSync, PauseCutsSoundAndPictureAtTheSamePlace) {
    avsync::TPipeSoundSource source(avsync::kBed, avsync::TDelivery::Steady);
    ASSERT_TRUE(source.Ready()) << source.Error();
    audiotest::TScopedEnv pulse("PULSE_SERVER", source.Address().c_str());
    recordingtest::EnsureApp();
    gdicapture_register();

    TOptions settings = recordingtest::DefaultRecordingSettings();
    settings.OutPutFolder = folder.string();
    settings.AddLogo = "0";
    settings.AddTimestample = "0";
    recordingtest::THostSpy host;
    TFFEncoder encoder;
    recording::TRecordingControl control(host, encoder, settings);
    const std::string output = (folder / "pause.mp4").string();
    control.OutputFileOverride = output;

    // The GUI thread's share until `until`; notes when the shown text last changed.
    std::string shown;
    TClock::time_point shownAt;
    auto pump = [&](TClock::time_point until) {
        while (TClock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            encoder.WaitAndDeliverEvents(10);
            if (host.recordInfo != shown && host.recordInfo.rfind("Recording[", 0) == 0) {
                shown = host.recordInfo;
                shownAt = TClock::now();
            }
        }
    };

    ASSERT_TRUE(control.StartRecord()) << (host.messages.empty() ? "" : host.messages[0]);
    const auto started = TClock::now();
    pump(started + 2s);
    control.TogglePause();
    const auto paused = TClock::now();
    ASSERT_TRUE(encoder.Paused());
    pump(paused + 1500ms);
    avsync::SwitchScene(*painter, source, avsync::kMarkerColour, avsync::kMarkerTone);
    pump(paused + 3s);
    control.TogglePause();
    const auto resumed = TClock::now();
    ASSERT_FALSE(encoder.Paused());
    pump(resumed + 2s);
    const auto stopping = TClock::now();
    const std::string lastShown = shown;
    const auto lastShownAt = shownAt;
    control.StopRecording();
    ASSERT_TRUE(host.messages.empty()) << host.messages[0];

    const double beforePause = SecondsBetween(started, paused);
    const double recorded = beforePause + SecondsBetween(resumed, stopping);
    const TSyncMeasure m = MeasureSync(output);
    ASSERT_NE(m.facts.info.Video(), nullptr) << m.facts.info.Error;
    ASSERT_NE(m.facts.info.Audio(), nullptr);
    std::ostringstream head;
    head.precision(3);
    head << std::fixed << "recorded " << recorded << " s (pause after " << beforePause << " s); ";
    const std::string measured = head.str() + m.Describe();
    RecordProperty("measured", measured);
    ASSERT_FALSE(std::isnan(m.change.firstShowing)) << "the colour change is not in the picture; " << measured;
    ASSERT_FALSE(std::isnan(m.onset)) << "the tone is not in the sound; " << measured;

    // Both changes happened during the pause, so both appear where the pause was cut.
    EXPECT_LE(std::abs(m.onset - m.change.firstShowing), kSyncTolerance) << measured;
    EXPECT_NEAR(m.change.firstShowing - m.facts.videoStart, beforePause, kDurationTolerance) << measured;
    EXPECT_NEAR(m.facts.info.Duration, recorded, kDurationTolerance) << measured;
    // The picture lasts as long as the recording, the pause cut out: a still
    // screen needs few frames, but the last of them lasts until the stop.
    EXPECT_NEAR(m.facts.videoDuration, recorded, kDurationTolerance) << measured;

    // Sound runs on without a break across the pause. At the very end the device
    // may still hold up to one block it had not handed over when recording stopped
    // (65,536 bytes of 11,025 Hz stereo at Normal quality, 1.49 s).
    const double heldBack = kBlockBytes / (11025.0 * 4);
    const double videoEnd = m.facts.videoStart + m.facts.videoDuration;
    const auto gaps = avsync::SilentGaps(m.track, m.windows, m.facts.videoStart, videoEnd - heldBack - 0.1, kSilentRms,
                                         kLongestGap);
    EXPECT_TRUE(gaps.empty()) << avsync::DescribeGaps(gaps) << "; " << measured;

    // The elapsed time shown is the time recorded until that text came, to the second.
    std::smatch hms;
    ASSERT_TRUE(std::regex_match(lastShown, hms, std::regex(R"(Recording\[(\d+):(\d\d):(\d\d)\])"))) << lastShown;
    const int shownSeconds = std::stoi(hms[1]) * 3600 + std::stoi(hms[2]) * 60 + std::stoi(hms[3]);
    const double recordedThen = beforePause + std::max(0.0, SecondsBetween(resumed, lastShownAt));
    EXPECT_NEAR(shownSeconds, recordedThen, 1.0) << lastShown << " when " << recordedThen << " s were recorded";
}

TEST_F(AvSync, BurstySourceGivesUnbrokenSound) {
    constexpr int kSeconds = 12;
    avsync::TPipeSoundSource source(avsync::kMarkerTone, avsync::TDelivery::Bursty);
    ASSERT_TRUE(source.Ready()) << source.Error();
    const std::string output = (folder / "bursty.mp4").string();
    const recordingtest::TRunResult run = StartCli(source, output, kSeconds, "Normal Quality").get();
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const avsync::TFileFacts facts = avsync::ReadFileFacts(output);
    ASSERT_NE(facts.info.Video(), nullptr) << facts.info.Error;
    ASSERT_NE(facts.info.Audio(), nullptr);
    const avsync::TSoundTrack track = avsync::DecodeSoundTrack(output);
    const auto windows = avsync::AnalyseWindows(track, avsync::kMarkerTone.frequency);
    const double sound = avsync::SoundSeconds(windows, kSilentRms);
    std::ostringstream text;
    text.precision(3);
    text << std::fixed << facts.Describe() << "; " << sound << " s of sound; burst seed " << source.Seed();
    const std::string measured = text.str();
    RecordProperty("measured", measured);

    // When recording stops, up to one whole burst (2 s) has been played by the
    // source but not yet delivered: that end may be silent, nothing else. The
    // extra 0.1 s covers the last AAC frame and the device's last partial block
    // being cut at the stop.
    constexpr double kUndelivered = 2.0 + 0.1;
    const double videoEnd = facts.videoStart + facts.videoDuration;
    const auto gaps = avsync::SilentGaps(track, windows, facts.videoStart, videoEnd - kUndelivered, kSilentRms,
                                         kLongestGap);
    EXPECT_TRUE(gaps.empty()) << avsync::DescribeGaps(gaps) << "; " << measured;
    EXPECT_GE(sound, facts.videoDuration - kUndelivered) << measured;
    EXPECT_LE(sound, facts.videoDuration + kStartTolerance) << measured;
    EXPECT_NEAR(facts.info.Duration, kSeconds, kDurationTolerance) << measured;
}

// A recorder killed outright (a crash, the out-of-memory killer, a power cut)
// leaves a file that plays everything but its last moments. The screen changes
// 1.5 s before the kill, 6 s into a 20 s recording: that change is in the file,
// and at least 4 s of picture and of sound decode. Sound can only be kept once
// the device has a block of it, so the test takes the short blocks of Best
// quality (0.37 s); this scene's sound source adds about a second of its own. A
// still screen's last picture is re-sent only every half second, so its stretch
// in the file may end about a second before the sound does.
TEST_F(AvSync, KilledRecordingKeepsAllButTheLastMoments) {
    avsync::TPipeSoundSource source(avsync::kMarkerTone, avsync::TDelivery::Steady);
    ASSERT_TRUE(source.Ready()) << source.Error();
    const std::string output = (folder / "killed.mp4").string();
    const auto launched = TClock::now();
    auto child = StartCli(source, output, 20, "Best Quality", 6000);
    std::this_thread::sleep_until(launched + 4500ms);
    avsync::SwitchScene(*painter, source, avsync::kMarkerColour, avsync::kMarkerTone);
    const recordingtest::TRunResult run = child.get();
    EXPECT_EQ(run.exitCode, -1) << "the recorder was killed";
    ASSERT_TRUE(fs::exists(output));

    const std::vector<media::BgraFrame> frames = media::DecodeVideoFrames(output);
    ASSERT_FALSE(frames.empty()) << "nothing of the picture decodes";
    const double picture = frames.back().Time - frames.front().Time + 1 / kFrameRate;
    const avsync::TColourChange change = avsync::FindColourChange(frames, avsync::kMarkerColour);
    const avsync::TSoundTrack track = avsync::DecodeSoundTrack(output);
    const auto windows = avsync::AnalyseWindows(track, avsync::kMarkerTone.frequency);
    const double sound = avsync::SoundSeconds(windows, kSilentRms);
    std::ostringstream text;
    text.precision(3);
    text << std::fixed << frames.size() << " frames over " << picture << " s, the change at " << change.firstShowing
         << " s; " << sound << " s of sound";
    RecordProperty("measured", text.str());
    EXPECT_FALSE(std::isnan(change.firstShowing)) << "the change 1.5 s before the kill is lost; " << text.str();
    EXPECT_GE(picture, 4.0) << text.str();
    EXPECT_GE(sound, 4.0) << text.str();
    const media::PlayerReport player = media::PlayInMpv(output);
    EXPECT_TRUE(player.Played) << player.Output;
    // No half-made copy lies beside it.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find(".finishing"), std::string::npos) << entry.path();
}
