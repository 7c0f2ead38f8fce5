// The run's clock with injected timestamps: where sound and picture land in the
// file, for blocks stamped at completion, pauses, drift, bursts and the end.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "encoder/Timeline.h"
#include "support/TimelineRun.h"

using encoder::AudioPlacement;
using encoder::Timeline;
using encoder::TimelineConfig;

namespace {

using timelinetest::kSecond;

// A sound source as the capture device sees it: blocks of `blockSamples` recorded
// from `firstSampleUs` on by a card whose clock runs `rateFactor` times the
// nominal rate, each stamped when it was handed over (its last sample's true time
// plus `delayUs(i)`). Blocks completed before the first frame are discarded, as
// the device does. Feeds everything to the timeline, with the pauses and the end
// applied as the clock passes them, and follows each kept sample to its place in
// the file.
struct SourceRun : timelinetest::TCuts, timelinetest::TPlacementTally {
    int rate = 11025;
    int64_t blockSamples = 16384;  // 65,536 bytes of 16-bit stereo
    int64_t firstSampleUs = -700000;
    double rateFactor = 1.0;
    int64_t baseDelayUs = 3000;  // the least delay of a hand-over: all the timeline can know of the truth
    std::function<int64_t(int)> delayUs = [this](int) { return baseDelayUs; };
    int64_t seconds = 20;

    void Run(Timeline& timeline) {
        timeline.NoteArrival(0, 0);  // wall time = input time
        (void)timeline.PlaceVideo(0);  // the first frame is the base
        TProgress cuts;
        std::vector<int64_t> starts;  // true start of each fed block
        const double trueRate = rate * rateFactor;
        for (int i = 0;; ++i) {
            const int64_t trueStart = firstSampleUs + std::llround(i * blockSamples * kSecond / trueRate);
            const int64_t trueEnd = firstSampleUs + std::llround((i + 1) * blockSamples * kSecond / trueRate);
            if (trueStart > seconds * kSecond) break;
            const int64_t stamp = trueEnd + delayUs(i);
            PassTo(timeline, stamp, cuts);
            timeline.NoteNow(stamp);
            if (trueEnd <= 0) continue;  // completed before the first frame: discarded
            const uint64_t id = timeline.AddAudio(stamp, blockSamples);
            (void)id;
            starts.push_back(trueStart);
            Follow(timeline, timeline.TakeAudio(false), starts, trueRate);
        }
        Finish(timeline);
        Follow(timeline, timeline.TakeAudio(true), starts, trueRate);
    }

    void Follow(const Timeline& timeline, const std::vector<AudioPlacement>& placements,
                const std::vector<int64_t>& starts, double trueRate) {
        for (const AudioPlacement& p : placements)
            Count(timeline, p, starts.at(p.Block), baseDelayUs, blockSamples, rate, trueRate);
    }
};

int64_t UsOf(int64_t samples, int rate) { return samples * kSecond / rate; }

}  // namespace

// Blocks stamped at completion, every audio quality the recorder offers: the
// first block is trimmed at the first frame, and every kept sample lands within a
// few milliseconds of its true time, with no silence and no drop.
TEST(EncoderTimeline, BlocksStampedAtCompletionLandAtTheirFirstSample) {
    struct Case {
        const char* name;
        int rate;
        int64_t blockSamples;
    };
    const Case cases[] = {
        {"Low: 8000 Hz mono, 4.1 s blocks", 8000, 32768},
        {"Normal: 11025 Hz stereo, 1.49 s blocks", 11025, 16384},
        {"Best: 44100 Hz stereo, 0.37 s blocks", 44100, 16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline timeline(TimelineConfig::ForLive(true, c.rate, true));
        SourceRun run;
        run.rate = c.rate;
        run.blockSamples = c.blockSamples;
        run.firstSampleUs = -UsOf(c.blockSamples, c.rate) / 3;  // the first kept block began before the picture
        run.Run(timeline);
        EXPECT_LE(run.maxMisplacedUs, 5000);
        EXPECT_EQ(run.silences, 0);
        EXPECT_EQ(run.droppedSamples, 0);
        EXPECT_LE(run.firstSoundOutUs, 1000) << "sound starts with the picture";
    }
}

// A source that only began after the first frame: silence up to its first sample.
TEST(EncoderTimeline, SoundThatBeginsAfterThePictureIsPrecededBySilence) {
    Timeline timeline(TimelineConfig::ForLive(true, 44100, true));
    SourceRun run;
    run.rate = 44100;
    run.firstSampleUs = 300000;
    run.seconds = 5;
    run.Run(timeline);
    EXPECT_EQ(run.silences, 1);
    EXPECT_NEAR(static_cast<double>(UsOf(run.silenceSamples, 44100)), 300000 + run.baseDelayUs, 1000);
    EXPECT_LE(run.maxMisplacedUs, 5000);
}

// Pauses: inside one block, across block edges, back to back, and a stop while
// paused. Sound is cut at the pause's own instants and closes up with no hole.
TEST(EncoderTimeline, PausesCutSoundAtTheirInstants) {
    struct Case {
        const char* name;
        int rate;
        int64_t blockSamples;
        std::vector<std::pair<int64_t, int64_t>> pauses;
    };
    const Case cases[] = {
        {"pause inside one 4.1 s block", 8000, 32768, {{5100000, 6300000}}},
        {"pause across several 0.37 s blocks", 44100, 16384, {{2000000, 5000000}}},
        {"back-to-back pauses", 11025, 16384, {{3000000, 3400000}, {3450000, 4000000}, {4000001, 4200000}}},
        {"a pause the length of one sample", 44100, 16384, {{2500000, 2500023}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline timeline(TimelineConfig::ForLive(true, c.rate, true));
        SourceRun run;
        run.rate = c.rate;
        run.blockSamples = c.blockSamples;
        run.pauses = c.pauses;
        run.seconds = 12;
        run.endUs = 10 * kSecond;
        run.Run(timeline);
        int64_t paused = 0;
        for (const auto& [p, r] : c.pauses) paused += r - p;
        EXPECT_LE(run.maxMisplacedUs, 5000);
        EXPECT_EQ(run.silences, 0) << "no hole after a resume";
        EXPECT_EQ(run.droppedSamples, 0);
        // The sound lasts the recorded time: run - paused.
        EXPECT_NEAR(static_cast<double>(UsOf(run.placedSamples, c.rate)), 10.0 * kSecond - paused, 1000);
        EXPECT_EQ(timeline.OutputTime(10 * kSecond), 10 * kSecond - paused);
    }
}

// The picture is cut at the same instants as the sound.
TEST(EncoderTimeline, VideoFramesInACutAreDroppedAndTheRestCloseUp) {
    Timeline timeline(TimelineConfig::ForLive(true, 0, true));
    ASSERT_EQ(timeline.PlaceVideo(500000), 0);  // base
    timeline.PauseAt(1500000);
    EXPECT_EQ(timeline.PlaceVideo(1400000), 900000);
    EXPECT_FALSE(timeline.PlaceVideo(1500000));
    EXPECT_FALSE(timeline.PlaceVideo(4000000)) << "still paused";
    timeline.ResumeAt(4500000);
    EXPECT_FALSE(timeline.PlaceVideo(4499999));
    EXPECT_EQ(timeline.PlaceVideo(4500000), 1000000) << "the first frame after the resume follows on";
    EXPECT_EQ(timeline.PlaceVideo(4533333), 1033333);
    timeline.PauseAt(5000000);
    timeline.EndAt(9000000);  // stopped while paused: the end is the pause
    EXPECT_FALSE(timeline.PlaceVideo(5000000));
    EXPECT_FALSE(timeline.PlaceVideo(9500000));
    EXPECT_EQ(timeline.OutputTime(9000000), 1500000);
    EXPECT_EQ(timeline.AudioPaddingUntil(1500000), 0) << "no sound at all: nothing to pad";
}

// A sound card whose clock runs off the screen's: corrected, slowly, both ways;
// a card on time with ordinary jitter is never touched.
TEST(EncoderTimeline, DriftIsCorrectedOnlyWhenItIsReal) {
    struct Case {
        const char* name;
        double rateFactor;
        int jitterUs;
        bool corrected;
    };
    const Case cases[] = {
        {"on time, 20 ms jitter", 1.0, 20000, false},
        {"card 0.2% slow", 0.998, 5000, true},
        {"card 0.2% fast", 1.002, 5000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline timeline(TimelineConfig::ForLive(true, 44100, true));
        SourceRun run;
        run.rate = 44100;
        run.rateFactor = c.rateFactor;
        run.seconds = 600;
        run.baseDelayUs = 2000;
        run.delayUs = [&](int i) { return int64_t{2000} + (i * 7919) % (c.jitterUs + 1); };
        run.Run(timeline);
        // The tolerance, plus the drift of the two windows that must agree before a
        // correction (12 s at 0.2% is 24 ms; a real card drifts some twenty times
        // slower), plus jitter.
        EXPECT_LE(run.maxMisplacedUs, 40000 + 24000 + c.jitterUs + 5000);
        if (!c.corrected) {
            EXPECT_EQ(run.silences, 0);
            EXPECT_EQ(run.droppedSamples, 0);
        } else {
            // 0.2% of 600 s is 1.2 s, corrected in steps just past the tolerance.
            const int64_t correctedUs = UsOf(run.silenceSamples + run.droppedSamples, 44100);
            EXPECT_NEAR(static_cast<double>(correctedUs), 1.2 * kSecond, 0.1 * kSecond);
            EXPECT_GE(run.silences + (run.droppedSamples > 0 ? 1 : 0), 1);
        }
    }
}

// A source that hands over 1-2 s at a time: stamps arrive in clusters, up to two
// seconds late. None of that is drift; the sound stays continuous.
TEST(EncoderTimeline, BurstsAreNotReadAsDrift) {
    struct Case {
        int rate;
        int64_t blockSamples;
        bool soundBeforePicture;
    };
    const Case cases[] = {{11025, 4096, false}, {11025, 16384, true}, {44100, 16384, false}, {44100, 16384, true}};
    for (const Case& c : cases) {
        for (int pattern = 0; pattern < 4; ++pattern) {
            SCOPED_TRACE(::testing::Message() << c.rate << " Hz, blocks of " << c.blockSamples << ", pattern " << pattern
                                              << (c.soundBeforePicture ? ", sound before picture" : ""));
            Timeline timeline(TimelineConfig::ForLive(true, c.rate, true, c.soundBeforePicture));
            SourceRun run;
            run.rate = c.rate;
            run.blockSamples = c.blockSamples;
            run.seconds = 600;
            run.baseDelayUs = 2000;
            // The source goes out in bursts of 1 to 2 s: a block waits for the end of its burst.
            auto boundaries = std::make_shared<std::vector<int64_t>>(1, int64_t{-kSecond} * (pattern % 2));
            for (int k = 0; boundaries->back() < 700 * kSecond; ++k)
                boundaries->push_back(boundaries->back() + kSecond + ((k + 31 * pattern) * 7919 % 1000) * 1000);
            const double blockUs = static_cast<double>(run.blockSamples) * kSecond / c.rate;
            run.delayUs = [=](int i) {
                const auto end = static_cast<int64_t>((i + 1) * blockUs) + run.firstSampleUs;
                const int64_t deliveredAt = *std::lower_bound(boundaries->begin(), boundaries->end(), end);
                return deliveredAt - end + 2000;
            };
            run.Run(timeline);
            EXPECT_EQ(run.silences, 0);
            EXPECT_EQ(run.droppedSamples, 0);
            // Such a source tells when a block began only to within one block.
            EXPECT_LE(run.maxMisplacedUs, static_cast<int64_t>(blockUs) + 10000);
        }
    }
}

// A real loss (the server stalled and samples never came) is silence in the
// file, capped like repeated frames.
TEST(EncoderTimeline, LostSoundBecomesSilenceUpToTheCap) {
    for (int64_t lostUs : {int64_t{800000}, int64_t{30} * kSecond}) {
        SCOPED_TRACE(lostUs);
        Timeline timeline(TimelineConfig::ForLive(true, 44100, true));
        ASSERT_TRUE(timeline.PlaceVideo(0));
        const int64_t block = 16384;
        const int64_t blockUs = UsOf(block, 44100);
        int64_t silence = 0;
        auto feed = [&](int64_t end) {
            timeline.NoteNow(end);
            timeline.AddAudio(end, block);
            for (const auto& p : timeline.TakeAudio()) silence += p.SilenceBefore;
        };
        int64_t end = blockUs;
        for (int i = 0; i < 40; ++i, end += blockUs) feed(end);
        end += lostUs;
        for (int i = 0; i < 40; ++i, end += blockUs) feed(end);
        EXPECT_NEAR(static_cast<double>(UsOf(silence, 44100)), static_cast<double>(std::min(lostUs, 10 * kSecond)),
                    5000);
    }
}

// The end: sound stops at the stop instant and is padded to the picture's end.
TEST(EncoderTimeline, SoundEndsWithThePicture) {
    Timeline timeline(TimelineConfig::ForLive(true, 11025, true));
    SourceRun run;
    run.seconds = 12;
    run.endUs = 10 * kSecond;
    run.Run(timeline);
    EXPECT_NEAR(static_cast<double>(timeline.AudioPlacedUs()), 10.0 * kSecond, 200);
    EXPECT_EQ(timeline.AudioPaddingUntil(10 * kSecond), 0);
    EXPECT_NEAR(static_cast<double>(UsOf(timeline.AudioPaddingUntil(10 * kSecond + 33333), 11025)), 33333, 200);
}

// A device whose sound runs before its first frame, behind a source that delivers
// in bursts: the late stamps of the first blocks do not open the file with silence.
TEST(EncoderTimeline, SoundRunningBeforeThePictureNeverStartsWithSilence) {
    for (bool soundBeforePicture : {false, true}) {
        SCOPED_TRACE(soundBeforePicture);
        Timeline timeline(TimelineConfig::ForLive(true, 11025, true, soundBeforePicture));
        SourceRun run;
        run.seconds = 12;
        run.firstSampleUs = -300000;
        // The first two blocks are handed over together, 2.2 s after the first one completed.
        run.delayUs = [](int i) { return i == 0 ? int64_t{2200000} : i == 1 ? int64_t{714000} : int64_t{3000}; };
        run.Run(timeline);
        if (soundBeforePicture) {
            EXPECT_EQ(run.silences, 0);
            EXPECT_EQ(run.firstSoundOutUs, 0);
        } else {
            EXPECT_GE(run.silences, 1) << "without that knowledge the late stamps are all there is";
        }
    }
}

// A source that ran ahead of the clock at its start (it handed over a first
// buffer at once) makes the sound seem to reach past the present. Such a block
// waits, so a stop that comes meanwhile still ends the sound with the picture.
TEST(EncoderTimeline, SoundReachingPastThePresentWaitsForTheStop) {
    Timeline timeline(TimelineConfig::ForLive(true, 11025, true));
    ASSERT_TRUE(timeline.PlaceVideo(0));
    const int64_t block = 16384;  // 1.486 s
    const int64_t stamps[] = {1972513, 3974895, 3977183, 5977250};
    int64_t placedSamples = 0;
    for (int64_t stamp : stamps) {
        timeline.NoteNow(stamp);
        timeline.AddAudio(stamp, block);
        for (const auto& p : timeline.TakeAudio()) placedSamples += p.SilenceBefore + p.KeptSamples();
        EXPECT_LE(UsOf(placedSamples, 11025), stamp + 1000) << "no sound placed beyond the present";
    }
    timeline.NoteNow(6030000);
    timeline.EndAt(6030000);
    for (const auto& p : timeline.TakeAudio(true)) placedSamples += p.SilenceBefore + p.KeptSamples();
    EXPECT_NEAR(static_cast<double>(UsOf(placedSamples, 11025)), 6030000.0, 1000);
    EXPECT_NEAR(static_cast<double>(timeline.AudioPlacedUs()), static_cast<double>(UsOf(placedSamples, 11025)), 1);
}

// Sound alone: the first sound is the base, and with the settling there is
// nothing to trim.
TEST(EncoderTimeline, SoundAloneStartsAtItsFirstSample) {
    Timeline timeline(TimelineConfig::ForLive(false, 8000, true));
    timeline.NoteNow(4096000);
    timeline.AddAudio(4096000, 32768);  // 4.1 s stamped at completion
    auto placed = timeline.TakeAudio();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].SilenceBefore, 0);
    ASSERT_EQ(placed[0].Keep.size(), 1u);
    EXPECT_EQ(placed[0].Keep[0].Offset, 0);
    EXPECT_EQ(placed[0].Keep[0].Count, 32768);
    EXPECT_EQ(timeline.OutputTime(0), 0);
}

// A file's stamps mark first samples and are exact: a gap is silence at once, an
// overlap is dropped at once.
TEST(EncoderTimeline, FileStampsAreTakenAtTheirWord) {
    Timeline timeline(TimelineConfig::ForFile(true, 48000));
    timeline.SetBase(0);
    std::vector<AudioPlacement> placed;
    auto feed = [&](int64_t stamp, int64_t samples) {
        timeline.AddAudio(stamp, samples);
        for (auto& p : timeline.TakeAudio()) placed.push_back(p);
    };
    feed(0, 48000);        // 0 .. 1 s
    feed(1500000, 48000);  // half a second missing
    feed(2300000, 48000);  // 0.2 s overlapping
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(placed[0].SilenceBefore, 0);
    EXPECT_EQ(placed[1].SilenceBefore, 24000);
    EXPECT_EQ(placed[2].SilenceBefore, 0);
    ASSERT_EQ(placed[2].Keep.size(), 1u);
    EXPECT_EQ(placed[2].Keep[0].Offset, 9600);
}

// The input clock of a live input is learnt from arrivals: the least delay wins.
TEST(EncoderTimeline, WallTimeMapsThroughTheLeastDelayedArrival) {
    Timeline timeline(TimelineConfig::ForLive(true, 44100, true));
    EXPECT_EQ(timeline.InputTimeOfWall(123), 123) << "no arrival yet";
    timeline.NoteArrival(1'000'050'000, 40000);
    timeline.NoteArrival(1'000'060'000, 58000);
    timeline.NoteArrival(1'000'090'000, 60000);
    EXPECT_EQ(timeline.InputTimeOfWall(1'001'000'000), 1'000'000 - 2000);
}
