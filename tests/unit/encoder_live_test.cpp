// Runs of the encoder component from a live input (the test device, which makes
// frames and sound on the wall clock): pause and resume cut the paused stretch
// with sound and picture still together, Stop while paused, Stop(true) with events
// waiting, a fatal error in the middle, constant-rate AVI, and the Qt bridge.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "encoder/FFEncoder.h"
#include "recording/EncoderQtBridge.h"
#include "support/MediaFiles.h"
#include "support/MediaProbe.h"
#include "support/MediaTestDevice.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string LiveInput(const std::string& size = "320,240", const std::string& rate = "25", const std::string& extra = "") {
    return " -f " + std::string(media::kTestDeviceName) + "  -s " + size + " -r " + rate + " -b 2500k -qscale 6 -ar 44100 -ac 2 -sample_fmt s16 " + extra;
}

struct Events {
    std::vector<std::string> Items;
    std::vector<TTerminateInfo> Terminates;
    int Progress = 0;
    int ProgressWhilePaused = 0;
};

void Bind(TFFEncoder& encoder, Events& ev) {
    encoder.OnProgress = [&ev, &encoder](TFFEncoder*, const TProgressInfo*) {
        ev.Items.push_back("progress");
        ++ev.Progress;
        if (encoder.Paused()) ++ev.ProgressWhilePaused;
    };
    encoder.OnTerminate = [&ev](TFFEncoder*, const TTerminateInfo& info) {
        ev.Items.push_back("terminate " + std::to_string(info.TaskIndex));
        ev.Terminates.push_back(info);
    };
}

// Delivers events on this thread for about the given time.
void Pump(TFFEncoder& encoder, double seconds) {
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) encoder.WaitAndDeliverEvents(20);
}

class EncoderLive : public ::testing::Test {
protected:
    void SetUp() override { media::RegisterTestDevice(); }
    int Prepare(TFFEncoder& encoder, const std::string& file, const std::string& output,
                const std::string& input = LiveInput(), bool hook = true) {
        TInputOptions in;
        InitInputOptions(in);
        in.Options = input;
        const int task = encoder.AddTask("video=0:audio=-1", in);
        EXPECT_GE(task, 0) << encoder.LastErrMsg();
        if (task < 0) return task;
        TOutputOptions out;
        InitOutputOptions(out);
        out.Options = output;
        out.VideoOutputHook = hook;
        const int r = encoder.SetOutput(task, file, out);
        EXPECT_GE(r, 0) << encoder.LastErrMsg();
        return r < 0 ? r : task;
    }
    // Records the input into FILE for about SECONDS and stops; the run must end
    // without an error.
    void Record(const std::string& file, const std::string& output, const std::string& input, double seconds,
                bool hook = true) {
        TFFEncoder encoder;
        Events ev;
        Bind(encoder, ev);
        ASSERT_GE(Prepare(encoder, file, output, input, hook), 0);
        ASSERT_TRUE(encoder.Start(1));
        Pump(encoder, seconds);
        encoder.Stop(true);
        ASSERT_EQ(ev.Terminates.size(), 2u);
        EXPECT_FALSE(ev.Terminates[0].Exception) << ev.Terminates[0].ExceptionMsg;
    }
    media::TempDir FDir;
};

// The test device's phases as they come out of the file: a bright picture
// (green at the centre) and loud sound (RMS, between the quiet 0.035 and the
// loud 0.35).
bool Bright(const media::BgraFrame& f) { return f.At(f.Width / 2, f.Height / 2)[1] > 120; }
constexpr double kLoudRms = 0.12;

// Fraction of video frames whose brightness phase matches the loudness of the
// sound at the same output time, leaving out frames near a phase change.
double PhaseAgreement(const std::string& file, int* comparedOut) {
    const auto frames = media::DecodeVideoFrames(file);
    const media::AudioSamples audio = media::DecodeAudio(file);
    int compared = 0, agree = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        const auto& f = frames[i];
        const bool bright = Bright(f);
        const bool prevBright = Bright(frames[i - 1]);
        const bool nextBright = i + 1 < frames.size() ? Bright(frames[i + 1]) : bright;
        if (bright != prevBright || bright != nextBright) continue;  // close to a change
        const double t = f.Time - audio.StartTime;
        if (t < 0) continue;
        const size_t at = static_cast<size_t>(t * audio.SampleRate);
        const double rms = audio.Rms(0, at, static_cast<size_t>(audio.SampleRate / 50));
        if (at + audio.SampleRate / 50 > audio.Planes[0].size()) continue;
        ++compared;
        if ((rms > kLoudRms) == bright) ++agree;
    }
    if (comparedOut) *comparedOut = compared;
    return compared ? double(agree) / compared : 0;
}

TEST_F(EncoderLive, PauseCutsThePausedStretchWithSoundAndPictureInStep) {
    TFFEncoder encoder;
    encoder.SetProgressInterval(100);
    Events ev;
    Bind(encoder, ev);
    const std::string file = FDir.File("pause.mp4");
    ASSERT_GE(Prepare(encoder, file, "-f mp4 -vol 256 -ar 44100 -c:v libx264 -b:v 2000k -c:a aac -strict experimental -s 320x240"), 0);
    ASSERT_TRUE(encoder.Start(1));
    Pump(encoder, 1.2);
    encoder.Pause();
    EXPECT_TRUE(encoder.Paused());
    const int progressAtPause = ev.Progress;
    Pump(encoder, 1.5);
    // At most the one that was already on its way when the pause came.
    EXPECT_LE(ev.Progress - progressAtPause, 1);
    encoder.Resume();
    EXPECT_FALSE(encoder.Paused());
    Pump(encoder, 1.3);
    encoder.Stop(true);
    EXPECT_FALSE(encoder.Working());
    EXPECT_EQ(ev.ProgressWhilePaused, 0);
    ASSERT_EQ(ev.Terminates.size(), 2u);
    EXPECT_FALSE(ev.Terminates[0].Exception) << ev.Terminates[0].ExceptionMsg;

    const media::MediaInfo info = media::ProbeMedia(file);
    ASSERT_TRUE(info.Opened && info.Video() && info.Audio()) << info.Error;
    // Ran 4.0 s of which 1.5 s paused.
    EXPECT_NEAR(info.Video()->Duration, 2.5, 0.35);
    EXPECT_NEAR(info.Audio()->Duration, info.Video()->Duration, 0.15);
    EXPECT_NEAR(static_cast<double>(info.Video()->Packets), 25 * info.Video()->Duration, 4);
    int compared = 0;
    const double agreement = PhaseAgreement(file, &compared);
    EXPECT_GT(compared, 30);
    EXPECT_GT(agreement, 0.9) << "picture and sound out of step after the cut";
}

// The test device turns its sound quiet or loud on the same microsecond as its
// picture turns dark or bright. In a recording into MP4 fragments, each change
// of the sound must land between the last frame before the picture's change and
// the first after it. Frames come every 10 ms here; the AAC encoder's own delay
// (23 ms at 44.1 kHz), left in the sound, would put every change after both.
TEST_F(EncoderLive, SoundChangesBetweenTheFramesAroundThePictureChange) {
    const std::string file = FDir.File("steps.mp4");
    ASSERT_NO_FATAL_FAILURE(Record(file, "-f mp4 -ar 44100 -c:v libx264 -b:v 2000k -c:a aac -s 320x240",
                                   LiveInput("320,240", "100"), 2.4));

    const auto frames = media::DecodeVideoFrames(file);
    const media::AudioSamples audio = media::DecodeAudio(file);
    ASSERT_FALSE(frames.empty());
    ASSERT_GT(audio.SampleRate, 0);
    // Loudness over one period of the 440 Hz tone.
    const size_t period = static_cast<size_t>(std::lround(audio.SampleRate / 440.0));
    const auto loudAt = [&](double t) {
        const double from = (t - audio.StartTime) * audio.SampleRate;
        return from >= 0 && audio.Rms(0, static_cast<size_t>(from), period) > kLoudRms;
    };
    int changes = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        if (Bright(frames[i]) == Bright(frames[i - 1])) continue;
        const double before = frames[i - 1].Time, after = frames[i].Time;
        // The sound's change: the middle of the first window, from 40 ms ahead of
        // the picture's, whose loudness matches the new picture.
        double sound = -1;
        for (double t = before - 0.040; t < after + 0.060; t += 0.0005) {
            if (loudAt(t) == Bright(frames[i])) {
                sound = t + 0.5 * period / audio.SampleRate;
                break;
            }
        }
        ++changes;
        EXPECT_GE(sound, before - 0.003) << "picture changed between " << before << " and " << after << " s";
        EXPECT_LE(sound, after + 0.003) << "picture changed between " << before << " and " << after << " s";
    }
    EXPECT_GE(changes, 3);
}

// A still screen's repeats are left out of MP4, and the file is written in
// fragments as the sound comes, each stating its frames' durations. A picture
// after a still stretch must show when it came: each half-second's new picture
// within a frame of its change, not pulled back to a frame after the last one
// the file had.
TEST_F(EncoderLive, NewPictureAfterAStillStretchShowsWhenItCame) {
    const std::string file = FDir.File("still-steps.mp4");
    ASSERT_NO_FATAL_FAILURE(Record(file, "-f mp4 -ar 44100 -c:v libx264 -b:v 2000k -c:a aac -s 320x240",
                                   LiveInput("320,240", "30", "-repeats 1"), 3.8, false));

    const auto frames = media::DecodeVideoFrames(file);
    ASSERT_FALSE(frames.empty());
    // The repeats are left out: a few frames a half-second, not fifteen.
    EXPECT_LT(frames.size(), 60u);
    constexpr double kPeriod = 1.0 / 30;
    int changes = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        if (Bright(frames[i]) == Bright(frames[i - 1])) continue;
        const double change = std::round(frames[i].Time / 0.5) * 0.5;
        ++changes;
        EXPECT_GE(frames[i].Time, change - kPeriod / 2) << "the picture of " << change << " s";
        EXPECT_LE(frames[i].Time, change + kPeriod) << "the picture of " << change << " s";
    }
    EXPECT_GE(changes, 6);
}

TEST_F(EncoderLive, StopWhilePausedFinishesThePlayableFile) {
    TFFEncoder encoder;
    Events ev;
    Bind(encoder, ev);
    const std::string file = FDir.File("stop-paused.mp4");
    ASSERT_GE(Prepare(encoder, file, "-f mp4 -c:v libx264 -c:a aac -s 320x240"), 0);
    ASSERT_TRUE(encoder.Start(1));
    Pump(encoder, 0.8);
    encoder.Pause();
    Pump(encoder, 0.6);
    const auto before = Clock::now();
    encoder.Stop(true);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));
    EXPECT_FALSE(encoder.Working());
    EXPECT_FALSE(encoder.Paused());
    const std::vector<std::string> tail(ev.Items.end() - std::min<size_t>(ev.Items.size(), 3), ev.Items.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"progress", "terminate 0", "terminate -1"}));
    const media::MediaInfo info = media::ProbeMedia(file);
    ASSERT_TRUE(info.Opened && info.Video()) << info.Error;
    EXPECT_NEAR(info.Video()->Duration, 0.8, 0.3);
    EXPECT_EQ(media::DecodeVideoFrames(file).size(), static_cast<size_t>(info.Video()->Packets));
}

TEST_F(EncoderLive, StopWaitingOnTheMainThreadDeliversPendingEventsWithoutDeadlock) {
    TFFEncoder encoder;
    encoder.SetProgressInterval(100);
    Events ev;
    Bind(encoder, ev);
    const std::string file = FDir.File("pending.mp4");
    ASSERT_GE(Prepare(encoder, file, "-f mp4 -c:v libx264 -c:a aac -s 320x240"), 0);
    ASSERT_TRUE(encoder.Start(1));
    // Nothing delivers for a second: the worker is held by a waiting progress event.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(encoder.Working());
    const auto before = Clock::now();
    encoder.Stop(true);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));
    EXPECT_FALSE(encoder.Working());
    ASSERT_GE(ev.Items.size(), 3u);
    EXPECT_EQ(ev.Items.back(), "terminate -1");
    EXPECT_EQ(ev.Items[ev.Items.size() - 2], "terminate 0");
    EXPECT_TRUE(media::ProbeMedia(file).Opened);
    // A second Stop and a delivery with nothing pending are harmless.
    encoder.Stop(true);
    EXPECT_EQ(encoder.DeliverEvents(), 0);
    EXPECT_FALSE(encoder.WaitAndDeliverEvents(10));
}

TEST_F(EncoderLive, StopFromInsideAProgressHandlerDoesNotDeadlock) {
    TFFEncoder encoder;
    encoder.SetProgressInterval(100);
    Events ev;
    Bind(encoder, ev);
    bool stopped = false;
    encoder.OnProgress = [&](TFFEncoder* sender, const TProgressInfo*) {
        ev.Items.push_back("progress");
        if (!stopped) {
            stopped = true;
            sender->Stop(true);
            ev.Items.push_back("stopped");
        }
    };
    ASSERT_GE(Prepare(encoder, FDir.File("nested.mp4"), "-f mp4 -c:v libx264 -c:a aac -s 320x240"), 0);
    ASSERT_TRUE(encoder.Start(1));
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (encoder.WaitAndDeliverEvents(20)) ASSERT_LT(Clock::now(), deadline);
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(encoder.Working());
    ASSERT_FALSE(ev.Terminates.empty());
    EXPECT_EQ(ev.Terminates.back().TaskIndex, -1);
}

// Stop(true) from a thread other than the main one while the main thread ends the
// run too: the worker is joined once, every call returns, and the file is whole.
// From the worker itself (a hook handler) Stop(true) cannot wait for its own end,
// so it only asks for it.
TEST_F(EncoderLive, StopFromOtherThreadsWhileTheMainThreadEndsTheRun) {
    enum class MainEnds { Stop, DeliverThenClearTasks, Deliver };
    struct Case {
        const char* name;
        MainEnds main;
        bool stopFromHook;  // else from a thread of the test
        int rounds;
    };
    const Case cases[] = {
        {"other thread and main Stop(true)", MainEnds::Stop, false, 12},
        {"other thread and main ClearTasks", MainEnds::DeliverThenClearTasks, false, 12},
        {"the video hook on the worker", MainEnds::Deliver, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(round);
            const std::string file = FDir.File("stop-" + std::to_string(&c - cases) + "-" + std::to_string(round) + ".mp4");
            std::atomic<bool> otherFailed{false}, otherReturned{false};
            {
                TFFEncoder encoder;
                std::jthread other;  // declared after the component, so its call ends first
                Events ev;
                Bind(encoder, ev);
                std::atomic<int> hookCalls{0};
                if (c.stopFromHook) {
                    encoder.OnVideoOutputHook = [&](TFFEncoder* sender, THookInfo*) {
                        if (++hookCalls == 10) {
                            sender->Stop(true);
                            otherReturned = true;
                        }
                    };
                }
                ASSERT_GE(Prepare(encoder, file, "-f mp4 -c:v libx264 -c:a aac -s 320x240"), 0);
                ASSERT_TRUE(encoder.Start(1));
                Pump(encoder, 0.15);
                if (!c.stopFromHook) {
                    other = std::jthread([&] {
                        try {
                            encoder.Stop(true);
                        } catch (...) {
                            otherFailed = true;
                        }
                        otherReturned = true;
                    });
                }
                switch (c.main) {
                    case MainEnds::Stop:
                        encoder.Stop(true);
                        EXPECT_FALSE(encoder.Working());
                        EXPECT_EQ(ev.Items.back(), "terminate -1");
                        break;
                    case MainEnds::DeliverThenClearTasks:
                    case MainEnds::Deliver: {
                        const auto deadline = Clock::now() + std::chrono::seconds(10);
                        while (encoder.WaitAndDeliverEvents(20)) ASSERT_LT(Clock::now(), deadline) << "Stop(true) hung";
                        ASSERT_EQ(ev.Terminates.size(), 2u);
                        EXPECT_FALSE(ev.Terminates[0].Exception) << ev.Terminates[0].ExceptionMsg;
                        if (c.main == MainEnds::DeliverThenClearTasks) {
                            EXPECT_TRUE(encoder.ClearTasks()) << encoder.LastErrMsg();
                        }
                        break;
                    }
                }
                if (other.joinable()) other.join();
            }
            EXPECT_TRUE(otherReturned);
            EXPECT_FALSE(otherFailed);
            const media::MediaInfo info = media::ProbeMedia(file);
            ASSERT_TRUE(info.Opened && info.Video()) << info.Error;
            EXPECT_EQ(media::DecodeVideoFrames(file).size(), static_cast<size_t>(info.Video()->Packets));
        }
    }
}

TEST_F(EncoderLive, ClearTasksRefusesDuringARun) {
    TFFEncoder encoder;
    Events ev;
    Bind(encoder, ev);
    ASSERT_GE(Prepare(encoder, FDir.File("busy.mp4"), "-f mp4 -c:v libx264 -c:a aac -s 320x240"), 0);
    ASSERT_TRUE(encoder.Start(1));
    Pump(encoder, 0.3);
    EXPECT_FALSE(encoder.ClearTasks());
    EXPECT_FALSE(encoder.LastErrMsg().empty());
    EXPECT_FALSE(encoder.Start(1));
    TInputOptions in;
    InitInputOptions(in);
    in.Options = LiveInput();
    EXPECT_LT(encoder.AddTask("video=0", in), 0);
    encoder.Stop(true);
    EXPECT_TRUE(encoder.ClearTasks());
    EXPECT_TRUE(encoder.LastErrMsg().empty());
}

TEST_F(EncoderLive, FatalInputErrorEndsWithExceptionAndKeepsThePlayableFile) {
    TFFEncoder encoder;
    Events ev;
    Bind(encoder, ev);
    const std::string file = FDir.File("fatal.mp4");
    ASSERT_GE(Prepare(encoder, file, "-f mp4 -c:v libx264 -c:a aac -s 320x240", LiveInput("320,240", "25", "-fail_after 60")), 0);
    ASSERT_TRUE(encoder.Start(1));
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (encoder.WaitAndDeliverEvents(50)) ASSERT_LT(Clock::now(), deadline);
    ASSERT_EQ(ev.Terminates.size(), 2u);
    EXPECT_EQ(ev.Terminates[0].TaskIndex, 0);
    EXPECT_TRUE(ev.Terminates[0].Exception);
    EXPECT_FALSE(ev.Terminates[0].Finished);
    EXPECT_NE(ev.Terminates[0].ExceptionMsg.find("Input/output error"), std::string::npos) << ev.Terminates[0].ExceptionMsg;
    EXPECT_EQ(ev.Terminates[1].TaskIndex, -1);
    EXPECT_TRUE(ev.Terminates[1].Finished);
    EXPECT_FALSE(ev.Terminates[1].Exception);
    EXPECT_TRUE(ev.Terminates[1].ExceptionMsg.empty());
    const media::MediaInfo info = media::ProbeMedia(file);
    ASSERT_TRUE(info.Opened && info.Video()) << info.Error;
    EXPECT_GT(info.Video()->Packets, 10);
}

TEST_F(EncoderLive, AviGetsAConstantFrameRate) {
    TFFEncoder encoder;
    Events ev;
    Bind(encoder, ev);
    const std::string file = FDir.File("cfr.avi");
    ASSERT_GE(Prepare(encoder, file, "-vol 300  -ac 2 -ar 48000 -b:v 2500k -b:a 128k  -c:v mpeg4 -c:a aac -strict experimental -s 321x241",
                      LiveInput("321,241", "29.95")),
              0);
    ASSERT_TRUE(encoder.Start(1));
    Pump(encoder, 2.0);
    encoder.Stop(true);
    const media::MediaInfo info = media::ProbeMedia(file);
    ASSERT_TRUE(info.Opened && info.Video() && info.Audio()) << info.Error;
    EXPECT_EQ(info.Video()->Codec, "mpeg4");
    EXPECT_EQ(info.Video()->Width, 322);
    EXPECT_EQ(info.Video()->Height, 242);
    EXPECT_NEAR(info.Video()->AvgFrameRate, 29.95, 0.01);
    // Every frame sits on the grid, and the grid has no holes. (FFmpeg's AVI
    // demuxer hides the second packet of an MPEG-4 + AAC file, the ffmpeg tool's
    // own files included, hence the one frame of slack.)
    const auto frames = media::DecodeVideoFrames(file);
    ASSERT_GT(frames.size(), 40u);
    for (const auto& f : frames) {
        const double slot = f.Time * 29.95;
        EXPECT_NEAR(slot, std::round(slot), 1e-3) << f.Time;
    }
    EXPECT_NEAR(static_cast<double>(frames.size()), frames.back().Time * 29.95 + 1, 1.01);
    EXPECT_NEAR(info.Audio()->Duration, frames.back().Time, 0.15);
}

// A recording's hook is asked before every frame. One that says it draws nothing
// gets no bitmap for that frame, and the device's picture goes to the encoder as
// it is; the frames it declined still count, so once it draws, its frame numbers
// go on from them.
TEST_F(EncoderLive, HookThatDrawsNothingIsSkippedAndItsFramesStillCount) {
    TFFEncoder encoder;
    Events ev;
    Bind(encoder, ev);
    constexpr int kDeclined = 15;
    std::atomic<int> questions{0}, firstDrawnNumber{-1};
    encoder.OnVideoOutputHook = [&](TFFEncoder*, THookInfo* info) {
        if (!info->Bitmap) {
            info->DrawsNothing = ++questions <= kDeclined;
            return;
        }
        if (firstDrawnNumber < 0) firstDrawnNumber = info->FrameNumber;
        TBitmap& bmp = *info->Bitmap;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 96; ++x) {
                uint8_t* p = bmp.Bits + y * bmp.Stride + x * 4;
                p[0] = p[1] = 0;
                p[2] = 255;
            }
    };
    const std::string file = FDir.File("declined.mp4");
    ASSERT_GE(Prepare(encoder, file, "-f mp4 -c:v libx264 -b:v 2000k -c:a aac -s 320x240"), 0);
    ASSERT_TRUE(encoder.Start(1));
    Pump(encoder, 1.6);
    encoder.Stop(true);
    ASSERT_EQ(ev.Terminates.size(), 2u);
    EXPECT_FALSE(ev.Terminates[0].Exception) << ev.Terminates[0].ExceptionMsg;
    EXPECT_EQ(firstDrawnNumber, kDeclined);

    const auto frames = media::DecodeVideoFrames(file);
    ASSERT_GT(frames.size(), static_cast<size_t>(kDeclined + 5));
    auto red = [](const media::BgraFrame& f) {
        const uint8_t* p = f.At(48, 32);
        return p[2] > 200 && p[1] < 60 && p[0] < 60;
    };
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(red(frames[i]), i >= kDeclined);
        // Where nothing is drawn the picture is the device's: grey, bright or dark.
        const uint8_t* p = frames[i].At(250, 200);
        EXPECT_LE(std::abs(p[2] - p[1]) + std::abs(p[1] - p[0]), 12);
    }
}

TEST_F(EncoderLive, InputWithOnlyPictureOrOnlySoundGivesThatStreamOnly) {
    struct Case {
        const char* name;
        bool video, audio;
    };
    const Case cases[] = {{"video=0", true, false}, {"audio=-1", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFFEncoder encoder;
        Events ev;
        Bind(encoder, ev);
        TInputOptions in;
        InitInputOptions(in);
        in.Options = LiveInput();
        const int task = encoder.AddTask(c.name, in);
        ASSERT_GE(task, 0) << encoder.LastErrMsg();
        TOutputOptions out;
        InitOutputOptions(out);
        // The profile's base text: audio options stay in it even without sound.
        out.Options = "-f mp4 -vol 300 -b:a 128k -ar 44100 -c:v libx264 -b:v 2500k -c:a aac -strict experimental -s 320x240";
        out.VideoOutputHook = true;
        const std::string file = FDir.File(std::string(c.video ? "v" : "a") + ".mp4");
        ASSERT_GE(encoder.SetOutput(task, file, out), 0) << encoder.LastErrMsg();
        ASSERT_TRUE(encoder.Start(1));
        Pump(encoder, 1.0);
        encoder.Stop(true);
        ASSERT_EQ(ev.Terminates.size(), 2u);
        EXPECT_FALSE(ev.Terminates[0].Exception) << ev.Terminates[0].ExceptionMsg;
        const media::MediaInfo info = media::ProbeMedia(file);
        ASSERT_TRUE(info.Opened) << info.Error;
        EXPECT_EQ(info.Video() != nullptr, c.video);
        EXPECT_EQ(info.Audio() != nullptr, c.audio);
        const media::StreamInfo* s = c.video ? info.Video() : info.Audio();
        ASSERT_TRUE(s);
        EXPECT_NEAR(s->Duration, 1.0, 0.3);
    }
}

TEST_F(EncoderLive, VideoFilterAndOutputRateApply) {
    TFFEncoder encoder;
    Events ev;
    Bind(encoder, ev);
    const std::string file = FDir.File("filtered.avi");
    // The device's first half second is bright (200): negated it reads 55.
    ASSERT_GE(Prepare(encoder, file, "-c:v mpeg4 -q:v 2 -c:a aac -r 10 -vf negate -s 320x240"), 0);
    ASSERT_TRUE(encoder.Start(1));
    Pump(encoder, 1.2);
    encoder.Stop(true);
    const media::MediaInfo info = media::ProbeMedia(file);
    ASSERT_TRUE(info.Opened && info.Video()) << info.Error;
    EXPECT_NEAR(info.Video()->AvgFrameRate, 10, 0.01);
    const auto frames = media::DecodeVideoFrames(file, 2);
    ASSERT_FALSE(frames.empty());
    EXPECT_NEAR(frames[0].At(160, 120)[1], 55, 6);
}

TEST_F(EncoderLive, StopRightAfterStartEndsCleanly) {
    for (const char* output : {"-f mp4 -c:v libx264 -c:a aac -s 320x240", "-c:v mpeg4 -c:a aac -s 320x240"}) {
        SCOPED_TRACE(output);
        TFFEncoder encoder;
        Events ev;
        Bind(encoder, ev);
        const std::string file = FDir.File(std::string("quick.") + (output[1] == 'f' ? "mp4" : "avi"));
        ASSERT_GE(Prepare(encoder, file, output), 0);
        ASSERT_TRUE(encoder.Start(1));
        encoder.Stop(true);
        ASSERT_EQ(ev.Terminates.size(), 2u);
        EXPECT_FALSE(ev.Terminates[0].Exception) << ev.Terminates[0].ExceptionMsg;
        EXPECT_TRUE(media::ProbeMedia(file).Opened);
    }
}

TEST_F(EncoderLive, QtBridgeDeliversEventsOnTheGuiThread) {
    int argc = 1;
    char name[] = "encoder_live_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QObject context;
    TFFEncoder encoder;
    encoder.SetProgressInterval(200);
    Events ev;
    Bind(encoder, ev);
    bool allOnGui = true;
    const auto gui = std::this_thread::get_id();
    encoder.OnProgress = [&](TFFEncoder*, const TProgressInfo*) {
        allOnGui &= std::this_thread::get_id() == gui;
        ++ev.Progress;
    };
    auto terminate = encoder.OnTerminate;
    encoder.OnTerminate = [&, terminate](TFFEncoder* s, const TTerminateInfo& info) {
        allOnGui &= std::this_thread::get_id() == gui;
        terminate(s, info);
        if (info.TaskIndex < 0) app.quit();
    };
    BindEncoderToQtMainThread(encoder, &context);
    ASSERT_GE(Prepare(encoder, FDir.File("qt.mp4"), "-f mp4 -c:v libx264 -c:a aac -s 320x240"), 0);
    ASSERT_TRUE(encoder.Start(1));
    QTimer::singleShot(1500, &context, [&] { encoder.Stop(false); });
    QTimer::singleShot(15000, &app, [&] { app.exit(1); });  // a safety net, not a time bound
    EXPECT_EQ(app.exec(), 0);
    EXPECT_TRUE(allOnGui);
    EXPECT_GE(ev.Progress, 4);
    ASSERT_EQ(ev.Terminates.size(), 2u);
    EXPECT_FALSE(encoder.Working());
}

}  // namespace
