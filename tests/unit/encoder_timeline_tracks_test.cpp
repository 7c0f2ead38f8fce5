// One clock, several sound sources: each source is its own track of the run's
// timeline, placed against the one base and cut at the one set of pauses, and a
// source's drift or bursts never move another's sound. Timestamps are injected,
// as a capture device with two sources would hand them over on one clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "encoder/Timeline.h"
#include "support/TimelineRun.h"

using encoder::AudioPlacement;
using encoder::Timeline;
using encoder::TimelineConfig;

namespace {

using timelinetest::kSecond;

int64_t UsOf(int64_t samples, int rate) { return samples * kSecond / rate; }

// One sound source: blocks of `blockSamples` recorded from `firstSampleUs` on by a
// card whose clock runs `rateFactor` times its nominal rate, each stamped when it
// was handed over (its last sample's true time plus `delayUs(i)`). Blocks that
// completed before the first frame are discarded, as the device does; a source
// can stop delivering at `lastUs` (it lags, or its server stalled).
struct Source : timelinetest::TPlacementTally {
    int rate = 44100;
    int64_t blockSamples = 4410;  // the device hands on a tenth of a second
    int64_t firstSampleUs = -330000;  // the first kept block began before the picture
    double rateFactor = 1.0;
    int64_t baseDelayUs = 2000;  // the least delay of a hand-over
    std::function<int64_t(int)> delayUs = [this](int) { return baseDelayUs; };
    int64_t lastUs = Timeline::kNever;

    // Results, following every kept sample to its place in the file.
    std::vector<AudioPlacement> placements;
    std::vector<int64_t> starts;  // true start of each fed block

    double TrueRate() const { return rate * rateFactor; }
    int64_t TrueTime(int64_t block, int64_t sample) const {
        return firstSampleUs + std::llround((block * blockSamples + sample) * kSecond / TrueRate());
    }

    void Follow(const Timeline& timeline, const std::vector<AudioPlacement>& taken) {
        for (const AudioPlacement& p : taken) {
            placements.push_back(p);
            Count(timeline, p, starts.at(p.Block), baseDelayUs, blockSamples, rate, TrueRate());
        }
    }
};

// A delivery that waits for the end of its burst: the source goes out every
// `periodUs` (give or take a quarter), stamps clustered at each burst's end.
std::function<int64_t(int)> Bursts(const Source& s, int64_t periodUs, int64_t untilUs) {
    auto ends = std::make_shared<std::vector<int64_t>>(1, -kSecond);
    for (int k = 0; ends->back() < untilUs; ++k) {
        const int64_t wobble = ((k * 7919) % 501 - 250) * periodUs / 1000;
        ends->push_back(ends->back() + periodUs + wobble);
    }
    const int64_t first = s.firstSampleUs;
    const int64_t block = s.blockSamples;
    const double rate = s.TrueRate();
    const int64_t least = s.baseDelayUs;
    return [=](int i) {
        const int64_t end = first + std::llround((i + 1) * block * kSecond / rate);
        return *std::lower_bound(ends->begin(), ends->end(), end) - end + least;
    };
}

// Feeds the sources' blocks to one timeline in the order the device would read
// them (by stamp, all on one clock), track i for source i, with the pauses and
// the end applied as the clock passes them. Track 0 is the config's; the others
// are added.
struct SharedClockRun : timelinetest::TCuts {
    int64_t seconds = 20;
    std::vector<int> tracks;  // the timeline's number for each source

    void Feed(Timeline& timeline, std::vector<Source*> sources) {
        timeline.NoteArrival(0, 0);    // wall time = input time
        (void)timeline.PlaceVideo(0);  // the first frame is the base
        tracks.clear();
        for (size_t i = 0; i < sources.size(); ++i)
            tracks.push_back(i == 0 && timeline.AudioTracks() > 0 ? 0 : timeline.AddAudioTrack(sources[i]->rate));
        struct Arrival {
            int64_t stamp;
            size_t source;
            int block;
        };
        std::vector<Arrival> arrivals;
        for (size_t i = 0; i < sources.size(); ++i) {
            const Source& s = *sources[i];
            for (int b = 0;; ++b) {
                const int64_t trueStart = s.TrueTime(b, 0);
                if (trueStart > seconds * kSecond || trueStart >= s.lastUs) break;
                arrivals.push_back({s.TrueTime(b + 1, 0) + s.delayUs(b), i, b});
            }
        }
        std::stable_sort(arrivals.begin(), arrivals.end(),
                         [](const Arrival& a, const Arrival& b) { return a.stamp < b.stamp; });
        TProgress cuts;
        for (const Arrival& a : arrivals) {
            PassTo(timeline, a.stamp, cuts);
            timeline.NoteNow(a.stamp);
            Source& s = *sources[a.source];
            if (s.TrueTime(a.block + 1, 0) <= 0) continue;  // completed before the first frame
            timeline.AddAudio(tracks[a.source], a.stamp, s.blockSamples);
            s.starts.push_back(s.TrueTime(a.block, 0));
            for (size_t i = 0; i < sources.size(); ++i)
                sources[i]->Follow(timeline, timeline.TakeAudio(tracks[i], false));
        }
        Finish(timeline);
        for (size_t i = 0; i < sources.size(); ++i) sources[i]->Follow(timeline, timeline.TakeAudio(tracks[i], true));
    }
};

bool SamePlacements(const std::vector<AudioPlacement>& a, const std::vector<AudioPlacement>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].Block != b[i].Block || a[i].SilenceBefore != b[i].SilenceBefore) return false;
        if (a[i].Keep.size() != b[i].Keep.size()) return false;
        for (size_t k = 0; k < a[i].Keep.size(); ++k)
            if (a[i].Keep[k].Offset != b[i].Keep[k].Offset || a[i].Keep[k].Count != b[i].Keep[k].Count) return false;
    }
    return true;
}

// The two sources of a ten-minute recording: a card whose crystal runs 100 ppm
// fast, and a server that hands its sound over in bursts of about 2 s.
Source FastCard() {
    Source s;
    s.rate = 44100;
    s.rateFactor = 1.0001;
    s.delayUs = [](int i) { return int64_t{2000} + (i * 7919) % 5001; };
    return s;
}

Source BurstySource(int64_t seconds) {
    Source s;
    s.rate = 48000;
    s.blockSamples = 4800;
    s.firstSampleUs = -170000;
    s.delayUs = Bursts(s, 2 * kSecond, (seconds + 10) * kSecond);
    return s;
}

}  // namespace

// Side by side on one clock, each source is placed exactly as it would be alone:
// the fast card is corrected whenever its error passes the tolerance and so kept
// within it of the picture, the bursty one is left continuous, and neither
// correction nor burst reaches the other track.
TEST(EncoderTimelineTracks, EachSourceIsHeldToThePictureOnItsOwn) {
    SharedClockRun run;
    run.seconds = 600;
    // As the capture device runs: its sound starts before the first frame.
    const auto config = [](int rate) { return TimelineConfig::ForLive(true, rate, true, true); };
    Source fast = FastCard(), bursty = BurstySource(run.seconds);
    Timeline both(config(fast.rate));
    run.Feed(both, {&fast, &bursty});
    ASSERT_EQ(both.AudioTracks(), 2);

    Source fastAlone = FastCard(), burstyAlone = BurstySource(run.seconds);
    Timeline one(config(fastAlone.rate));
    Timeline other(config(burstyAlone.rate));
    SharedClockRun single = run;
    single.Feed(one, {&fastAlone});
    single.Feed(other, {&burstyAlone});
    EXPECT_TRUE(SamePlacements(fast.placements, fastAlone.placements)) << "the bursts moved the fast card's sound";
    EXPECT_TRUE(SamePlacements(bursty.placements, burstyAlone.placements)) << "the drift moved the bursty sound";

    // 100 ppm of 600 s is 60 ms, corrected by dropping what ran ahead (a fast
    // card): never more than that, and what is left uncorrected at the end lies
    // within the tolerance (plus the drift of the two windows that must agree,
    // 12 s at 100 ppm, and the jitter of the hand-over).
    const int64_t tolerance = config(fast.rate).DriftToleranceUs;
    const int64_t driftUs = 60000;
    const int64_t correctedUs = UsOf(fast.droppedSamples, fast.rate);
    EXPECT_EQ(fast.silences, 0);
    EXPECT_GT(correctedUs, 0);
    EXPECT_LE(correctedUs, driftUs + 1000);
    EXPECT_LE(driftUs - correctedUs, tolerance + 1200 + 5000);
    EXPECT_LE(fast.maxMisplacedUs, tolerance + 1200 + 5000 + 1000);
    EXPECT_EQ(bursty.silences, 0);
    EXPECT_EQ(bursty.droppedSamples, 0);
    EXPECT_LE(bursty.maxMisplacedUs, UsOf(bursty.blockSamples, bursty.rate) + 10000);
}

// A pause and a stop cut every track at the same instants, whatever its rate and
// block size: each keeps the recorded time less the pauses, with no hole.
TEST(EncoderTimelineTracks, APauseCutsEveryTrackAtTheSameInstants) {
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, int64_t>> pauses;
    };
    const Case cases[] = {
        {"one pause", {{3000000, 5500000}}},
        {"back-to-back pauses", {{2000000, 2400000}, {2450000, 4000000}, {4000001, 4200000}}},
        {"a pause inside one long block", {{6100000, 6300000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedClockRun run;
        run.seconds = 12;
        run.pauses = c.pauses;
        run.endUs = 10 * kSecond;
        Source a;  // 44.1 kHz, a tenth of a second a block
        Source b;  // 11025 Hz in 1.49 s blocks, begun earlier
        b.rate = 11025;
        b.blockSamples = 16384;
        b.firstSampleUs = -700000;
        Timeline timeline(TimelineConfig::ForLive(true, a.rate, true));
        run.Feed(timeline, {&a, &b});
        int64_t paused = 0;
        for (const auto& [p, r] : c.pauses) paused += r - p;
        for (const Source* s : {&a, &b}) {
            SCOPED_TRACE(s->rate);
            EXPECT_LE(s->maxMisplacedUs, 5000) << "each kept sample lies where its time maps";
            EXPECT_EQ(s->silences, 0) << "no hole after a resume";
            EXPECT_EQ(s->droppedSamples, 0);
            EXPECT_NEAR(static_cast<double>(UsOf(s->placedSamples, s->rate)), 10.0 * kSecond - paused, 1000);
        }
        EXPECT_EQ(timeline.OutputTime(10 * kSecond), 10 * kSecond - paused);
    }
}

// A track that stopped delivering before the picture ended is padded up to the
// picture's end, at its own rate; a track that reached the end needs nothing.
// Filled while the run goes on, the lagging track drops its late sound for the
// filled stretch, so it never runs longer than the picture.
TEST(EncoderTimelineTracks, ALaggingTrackIsPaddedToThePicturesEnd) {
    SharedClockRun run;
    run.seconds = 12;
    run.endUs = 10 * kSecond;
    Source full;
    Source lagging;
    lagging.rate = 22050;
    lagging.blockSamples = 2205;
    lagging.lastUs = 7 * kSecond;
    Timeline timeline(TimelineConfig::ForLive(true, full.rate, true));
    run.Feed(timeline, {&full, &lagging});
    const int lag = run.tracks[1];
    ASSERT_FALSE(lagging.starts.empty());
    // Where its sound stops: the last block's end, as late as its hand-over.
    const int64_t stopsUs = lagging.starts.back() + UsOf(lagging.blockSamples, lagging.rate) + lagging.baseDelayUs;
    ASSERT_LT(stopsUs, 8 * kSecond);
    const double missing = static_cast<double>((10 * kSecond - stopsUs) * lagging.rate / kSecond);
    EXPECT_EQ(timeline.AudioPaddingUntil(0, 10 * kSecond), 0);
    EXPECT_NEAR(static_cast<double>(timeline.AudioPlacedUs(lag)), static_cast<double>(stopsUs), 1000);
    EXPECT_NEAR(static_cast<double>(timeline.AudioPaddingUntil(lag, 10 * kSecond)), missing, 30);
    EXPECT_NEAR(static_cast<double>(timeline.PadAudio(lag, 10 * kSecond)), missing, 30);
    EXPECT_NEAR(static_cast<double>(timeline.AudioPlacedUs(lag)), 10.0 * kSecond, 1000);
    EXPECT_EQ(timeline.AudioPaddingUntil(lag, 10 * kSecond), 0) << "padded once";

    // Mid-run: the second source's first second comes late; the track is filled
    // meanwhile, and what comes for the filled stretch is not placed twice.
    Timeline live(TimelineConfig::ForLive(true, 44100, true));
    live.NoteArrival(0, 0);
    (void)live.PlaceVideo(0);
    const int late = live.AddAudioTrack(44100);
    EXPECT_NEAR(static_cast<double>(live.PadAudio(late, kSecond)), 44100.0, 3);
    int64_t placed = 0;
    for (int i = 1; i <= 40; ++i) {
        live.NoteNow(i * kSecond / 10);
        live.AddAudio(late, i * kSecond / 10, 4410);
        for (const AudioPlacement& p : live.TakeAudio(late)) placed += p.SilenceBefore + p.KeptSamples();
    }
    EXPECT_NEAR(static_cast<double>(live.AudioPlacedUs(late)), 4.0 * kSecond, 5000);
    EXPECT_NEAR(static_cast<double>(placed), 3.0 * 44100, 250) << "the late first second was dropped";
}

// A track added at another rate counts its samples at that rate; it settles on
// its own, so a source that began after the picture opens with silence while
// the one already running does not.
TEST(EncoderTimelineTracks, ATrackAddedWithADifferentRateCountsAtItsRate) {
    struct Case {
        int configRate;  // 0: the run's timeline was made without sound
        int addedRate;
        int64_t addedFirstUs;
        int expectedNumber;
    };
    const Case cases[] = {{44100, 48000, 300000, 1}, {11025, 8000, 500000, 1}, {0, 22050, 250000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.configRate << " + " << c.addedRate);
        Timeline timeline(TimelineConfig::ForLive(true, c.configRate, true));
        EXPECT_EQ(timeline.AudioTracks(), c.configRate > 0 ? 1 : 0);
        SharedClockRun run;
        run.seconds = 8;
        run.endUs = 6 * kSecond;
        Source running;
        running.rate = c.configRate;
        Source added;
        added.rate = c.addedRate;
        added.blockSamples = c.addedRate / 10;
        added.firstSampleUs = c.addedFirstUs;
        std::vector<Source*> sources{&added};
        if (c.configRate > 0) sources.insert(sources.begin(), &running);
        run.Feed(timeline, sources);
        ASSERT_EQ(run.tracks.back(), c.expectedNumber);
        EXPECT_EQ(timeline.AudioTracks(), c.expectedNumber + 1);

        ASSERT_FALSE(added.placements.empty());
        const int64_t expectedSilence = (c.addedFirstUs + added.baseDelayUs) * c.addedRate / kSecond;
        EXPECT_NEAR(static_cast<double>(added.placements.front().SilenceBefore), static_cast<double>(expectedSilence),
                    c.addedRate / 1000.0);
        EXPECT_EQ(added.silences, 1);
        EXPECT_LE(added.maxMisplacedUs, 5000);
        EXPECT_NEAR(static_cast<double>(UsOf(added.placedSamples, c.addedRate)), 6.0 * kSecond, 1000);
        EXPECT_NEAR(static_cast<double>(timeline.AudioPlacedUs(c.expectedNumber)), 6.0 * kSecond, 1000);
        if (c.configRate > 0) {
            EXPECT_EQ(running.silences, 0);
            EXPECT_NEAR(static_cast<double>(UsOf(running.placedSamples, c.configRate)), 6.0 * kSecond, 1000);
        }
    }
}

// A track number the timeline does not have announces and places nothing.
TEST(EncoderTimelineTracks, AnUnknownTrackPlacesNothing) {
    Timeline timeline(TimelineConfig::ForLive(true, 44100, true));
    (void)timeline.PlaceVideo(0);
    timeline.NoteNow(5 * kSecond);
    for (int track : {-1, 1, 7}) {
        SCOPED_TRACE(track);
        timeline.AddAudio(track, 3 * kSecond, 44100 * 3);
        EXPECT_TRUE(timeline.TakeAudio(track, true).empty());
        EXPECT_EQ(timeline.AudioPaddingUntil(track, 5 * kSecond), 0);
        EXPECT_EQ(timeline.PadAudio(track, 5 * kSecond), 0);
        EXPECT_EQ(timeline.AudioPlacedUs(track), 0);
    }
    EXPECT_EQ(timeline.AudioTracks(), 1);
    EXPECT_TRUE(timeline.TakeAudio(true).empty()) << "nothing reached track 0 either";
}
