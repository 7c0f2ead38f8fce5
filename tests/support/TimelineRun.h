#pragma once
// Pieces of a timeline test that feeds injected timestamps: the user's pauses and
// end reaching the timeline as the clock passes them, and the tally that follows
// every kept sample of a source to its place in the file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "encoder/Timeline.h"

namespace timelinetest {

constexpr int64_t kSecond = 1000000;

// Pauses and the end, in input time.
struct TCuts {
    std::vector<std::pair<int64_t, int64_t>> pauses;
    int64_t endUs = encoder::Timeline::kNever;

    // How far a run has told the timeline of the pauses.
    struct TProgress {
        size_t nextPause = 0;
        bool paused = false;
    };

    // Tells the timeline of every pause, resume and the end that the clock has
    // passed at `stamp`, as the user's clicks reach it during a run.
    void PassTo(encoder::Timeline& timeline, int64_t stamp, TProgress& progress) const {
        while (progress.nextPause < pauses.size()) {
            const auto& [p, r] = pauses[progress.nextPause];
            if (!progress.paused && stamp >= p) {
                timeline.PauseAt(p);
                progress.paused = true;
            }
            if (progress.paused && stamp >= r) {
                timeline.ResumeAt(r);
                progress.paused = false;
                ++progress.nextPause;
                continue;
            }
            break;
        }
        if (stamp >= endUs && !timeline.Ended()) timeline.EndAt(endUs);
    }
    // An end the clock never reached still ends the run.
    void Finish(encoder::Timeline& timeline) const {
        if (endUs != encoder::Timeline::kNever && !timeline.Ended()) timeline.EndAt(endUs);
    }
};

// Where one source's kept samples landed, against where they belong.
struct TPlacementTally {
    int64_t maxMisplacedUs = 0;   // largest |file position - true position| of a kept sample
    int64_t silenceSamples = 0;   // silence put in
    int64_t droppedSamples = 0;   // samples of uncut time that were not kept
    int64_t placedSamples = 0;    // file position at the end
    int silences = 0;
    int64_t firstSoundOutUs = -1;  // file time of the first kept sample

    // Counts one placement of a block whose first sample was recorded at
    // `blockStartUs` by a card really running at `trueRate` samples a second
    // (`rate` is what the file plays at); a hand-over's least delay `baseDelayUs`
    // is all the timeline can know of the truth.
    void Count(const encoder::Timeline& timeline, const encoder::AudioPlacement& p, int64_t blockStartUs,
               int64_t baseDelayUs, int64_t blockSamples, int rate, double trueRate) {
        if (p.SilenceBefore > 0) ++silences;
        silenceSamples += p.SilenceBefore;
        placedSamples += p.SilenceBefore;
        const auto trueTimeOf = [&](int64_t k) {
            return blockStartUs + baseDelayUs + std::llround(double(k) * kSecond / trueRate);
        };
        int64_t kept = 0;
        for (const auto& r : p.Keep) {
            for (int64_t k : {r.Offset, r.Offset + r.Count - 1}) {
                const int64_t shouldBe = timeline.OutputTime(trueTimeOf(k));
                const int64_t is = std::llround((placedSamples + (k - r.Offset)) * double(kSecond) / rate);
                maxMisplacedUs = std::max<int64_t>(maxMisplacedUs, std::llabs(is - shouldBe));
                if (firstSoundOutUs < 0) firstSoundOutUs = is;
            }
            placedSamples += r.Count;
            kept += r.Count;
        }
        // Samples of the block that lie in no cut but were not kept were dropped
        // (counted in steps of 16 samples, so each range edge may be off by 16).
        int64_t uncut = 0;
        for (int64_t k = 0; k < blockSamples; k += 16) {
            const int64_t t = trueTimeOf(k);
            if (t >= 0 && !timeline.IsCut(t)) uncut += 16;
        }
        droppedSamples += std::max<int64_t>(0, uncut - kept - 32 * static_cast<int64_t>(p.Keep.size() + 1));
    }
};

}  // namespace timelinetest
