#include "encoder/Timeline.h"

#include <algorithm>

namespace encoder {
namespace {

constexpr int64_t kMinusInfinity = INT64_MIN / 4;

// Rounds a / b to the nearest integer, halves away from zero; b > 0.
int64_t DivRound(__int128 a, int64_t b) {
    return static_cast<int64_t>(a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b));
}

// The fewest blocks whose stamps are judged together.
constexpr int64_t kBlocksPerWindow = 6;
// How many recent windows tell the spread a source usually shows.
constexpr size_t kSpreadsKept = 3 * kBlocksPerWindow;

// A mismatch this small between where sound is and where it belongs is rounding.
constexpr int64_t kRoundingSamples = 2;

}  // namespace

TimelineConfig TimelineConfig::ForLive(bool hasVideo, int audioRate, bool stampedAtEnd, bool soundBeforePicture) {
    TimelineConfig c;
    c.Live = true;
    c.HasVideo = hasVideo;
    c.AudioRate = audioRate;
    c.AudioStampedAtEnd = stampedAtEnd;
    c.SoundBeforePicture = soundBeforePicture;
    // A live source's error may grow up to the tolerance before a correction: at
    // 40 ms a sound card 100 ppm fast would stand 40 ms off the picture before its
    // first step. The window's spread still keeps bursts and jitter from reading
    // as drift, so the floor can be half that.
    c.DriftToleranceUs = 20'000;
    return c;
}

TimelineConfig TimelineConfig::ForFile(bool hasVideo, int audioRate) {
    TimelineConfig c;
    c.Live = false;
    c.HasVideo = hasVideo;
    c.AudioRate = audioRate;
    c.AudioStampedAtEnd = false;
    // A file's stamps are exact: any gap or overlap wider than this is real.
    c.DriftToleranceUs = 60'000;
    c.DriftWindowUs = 0;
    c.SettleUs = 0;
    return c;
}

int64_t AudioPlacement::KeptSamples() const {
    int64_t n = 0;
    for (const AudioRange& r : Keep) n += r.Count;
    return n;
}

Timeline::Timeline(const TimelineConfig& config) : FConfig(config) {
    if (FConfig.AudioRate > 0) AddAudioTrack(FConfig.AudioRate);
}

int Timeline::AddAudioTrack(int audioRate) {
    SoundTrack track;
    track.Rate = std::max(audioRate, 0);
    FTracks.push_back(std::move(track));
    return static_cast<int>(FTracks.size()) - 1;
}

Timeline::SoundTrack* Timeline::TrackAt(int track) {
    return track >= 0 && track < AudioTracks() ? &FTracks[static_cast<size_t>(track)] : nullptr;
}

const Timeline::SoundTrack* Timeline::TrackAt(int track) const {
    return track >= 0 && track < AudioTracks() ? &FTracks[static_cast<size_t>(track)] : nullptr;
}

void Timeline::SetBase(int64_t inputUs) {
    FHasBase = true;
    FBaseUs = inputUs;
}

void Timeline::NoteArrival(int64_t wallUs, int64_t stampUs) {
    // A packet can only be read after it was stamped: the least delay seen is the
    // closest estimate of the offset between the two clocks.
    const int64_t offset = wallUs - stampUs;
    if (!FHasOffset || offset < FWallOffsetUs) FWallOffsetUs = offset;
    FHasOffset = true;
}

void Timeline::NoteNow(int64_t inputUs) { FNowUs = std::max(FNowUs, inputUs); }

int64_t Timeline::InputTimeOfWall(int64_t wallUs) const { return FHasOffset ? wallUs - FWallOffsetUs : wallUs; }

void Timeline::PauseAt(int64_t inputUs) {
    if (!FCuts.empty() && FCuts.back().To == kNever) return;  // already paused
    if (!FCuts.empty() && inputUs < FCuts.back().To) inputUs = FCuts.back().To;
    FCuts.push_back({inputUs, kNever});
}

void Timeline::ResumeAt(int64_t inputUs) {
    if (FCuts.empty() || FCuts.back().To != kNever) return;  // not paused
    Cut& open = FCuts.back();
    if (inputUs <= open.From) {
        FCuts.pop_back();  // a pause of no length cuts nothing
        return;
    }
    open.To = inputUs;
}

void Timeline::EndAt(int64_t inputUs) {
    // Stopped while paused: the recording ended where the pause began.
    if (!FCuts.empty() && FCuts.back().To == kNever) {
        inputUs = std::min(inputUs, FCuts.back().From);
        FCuts.pop_back();
    }
    FEndUs = std::min(FEndUs, inputUs);
}

bool Timeline::IsCut(int64_t inputUs) const {
    if (inputUs >= FEndUs) return true;
    for (const Cut& c : FCuts)
        if (inputUs >= c.From && inputUs < c.To) return true;
    return false;
}

int64_t Timeline::OutputTime(int64_t inputUs) const {
    const int64_t t = std::min(inputUs, FEndUs);
    int64_t cut = 0;
    for (const Cut& c : FCuts) {
        if (c.From >= t) break;
        cut += std::min(t, c.To) - c.From;
    }
    return t - FBaseUs - cut;
}

std::optional<int64_t> Timeline::PlaceVideo(int64_t inputUs) {
    if (!FHasBase) SetBase(inputUs);
    if (IsCut(inputUs)) return std::nullopt;
    return std::max<int64_t>(OutputTime(inputUs), 0);
}

int64_t Timeline::SoundTrack::SamplesToUs(int64_t samples) const {
    return Rate > 0 ? DivRound(static_cast<__int128>(samples) * 1000000, Rate) : 0;
}

int64_t Timeline::SoundTrack::UsToSamples(int64_t us) const {
    return Rate > 0 ? DivRound(static_cast<__int128>(us) * Rate, 1000000) : 0;
}

uint64_t Timeline::AddAudio(int track, int64_t stampUs, int64_t samples) {
    SoundTrack* t = TrackAt(track);
    if (!t) return 0;
    const uint64_t id = t->NextBlock++;
    if (samples < 0) samples = 0;
    const int64_t start = FConfig.AudioStampedAtEnd ? stampUs - t->SamplesToUs(samples) : stampUs;
    t->Pending.push_back({id, start, samples});
    return id;
}

bool Timeline::ReadyToSettle(const SoundTrack& t, bool final) const {
    if (t.Pending.empty()) return false;
    if (final) return true;
    // With video, sound is measured against the first frame: wait for it.
    if (FConfig.HasVideo && !FHasBase) return false;
    int64_t gathered = 0;
    for (const PendingBlock& b : t.Pending) gathered += b.Samples;
    return t.SamplesToUs(gathered) >= FConfig.SettleUs;
}

void Timeline::Settle(SoundTrack& t) {
    // Each block says where the first sample of the sound lay, late by the delay
    // with which it was delivered; the earliest of them is the closest.
    int64_t before = 0;
    bool first = true;
    for (const PendingBlock& b : t.Pending) {
        const int64_t anchor = b.StartUs - t.SamplesToUs(before);
        if (first || anchor < t.AnchorUs) t.AnchorUs = anchor;
        first = false;
        before += b.Samples;
    }
    if (!FHasBase) SetBase(t.AnchorUs);
    if (FConfig.SoundBeforePicture && t.AnchorUs > FBaseUs) t.AnchorUs = FBaseUs;
    t.SamplesIn = 0;
    t.Settled = true;
    t.Drift.clear();
    t.DriftWindowStart = t.Pending.front().StartUs;
}

void Timeline::JudgeDrift(SoundTrack& t, int64_t measuredUs, int64_t blockSamples, int64_t& predictedUs) {
    const int64_t error = measuredUs - predictedUs;
    const std::optional<int64_t> correction =
        FConfig.DriftWindowUs > 0 ? LiveCorrection(t, measuredUs, error, blockSamples) : FileCorrection(error);
    if (!correction) return;
    t.AnchorUs += *correction;
    predictedUs += *correction;
}

std::optional<int64_t> Timeline::FileCorrection(int64_t errorUs) const {
    if (errorUs > FConfig.DriftToleranceUs || errorUs < -FConfig.DriftToleranceUs) return errorUs;
    return std::nullopt;
}

std::optional<int64_t> Timeline::LiveCorrection(SoundTrack& t, int64_t measuredUs, int64_t errorUs,
                                                int64_t blockSamples) {
    // Long blocks give few stamps a window: it spans several blocks whatever their size.
    const int64_t window = std::max(FConfig.DriftWindowUs, kBlocksPerWindow * t.SamplesToUs(blockSamples));
    // Delivery delay only ever makes a stamp late, so the lower envelope of the
    // errors is the drift; a window longer than any burst keeps the bursts out.
    t.Drift.push_back({measuredUs, errorUs});
    while (!t.Drift.empty() && t.Drift.front().AtUs < measuredUs - window) t.Drift.pop_front();
    if (measuredUs - t.DriftWindowStart < window) return std::nullopt;
    int64_t lowest = t.Drift.front().ErrorUs;
    int64_t highest = lowest;
    for (const DriftSample& d : t.Drift) {
        lowest = std::min(lowest, d.ErrorUs);
        highest = std::max(highest, d.ErrorUs);
    }
    // A source that hands over its sound in bursts hides where a block began by
    // up to the spread of its delays; nothing within that spread is drift. One
    // window of such a source may happen to look narrow, so the spread a source
    // usually shows counts too: the median of the recent windows (one wide
    // window, such as the one where sound was lost, does not make it).
    const int64_t spread = highest - lowest;
    t.Spreads.push_back(spread);
    if (t.Spreads.size() > kSpreadsKept) t.Spreads.pop_front();
    std::vector<int64_t> sorted(t.Spreads.begin(), t.Spreads.end());
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const int64_t tolerance = std::max({FConfig.DriftToleranceUs, spread, sorted[sorted.size() / 2]});
    if (lowest <= tolerance && lowest >= -tolerance) {
        t.UnconfirmedUs = 0;
        return std::nullopt;
    }
    // Corrected only when two windows in a row, one after the other, ask for it in
    // the same direction, and by the smaller of the two: a run of late bursts fills
    // one window now and then, hardly ever two.
    const bool confirms = t.UnconfirmedUs != 0 && (t.UnconfirmedUs > 0) == (lowest > 0);
    const int64_t agreed = lowest > 0 ? std::min(lowest, t.UnconfirmedUs) : std::max(lowest, t.UnconfirmedUs);
    t.UnconfirmedUs = confirms ? 0 : lowest;
    t.Drift.clear();
    t.DriftWindowStart = measuredUs;
    if (!confirms) return std::nullopt;
    return agreed;
}

std::vector<AudioRange> Timeline::KeptRanges(const SoundTrack& t, int64_t startUs, int64_t samples) const {
    // The stretches of [start, end) outside every cut: before the base, the pauses,
    // and from the end on.
    std::vector<std::pair<int64_t, int64_t>> cuts;
    cuts.emplace_back(kMinusInfinity, FBaseUs);
    for (const Cut& c : FCuts) cuts.emplace_back(c.From, c.To);
    cuts.emplace_back(FEndUs, kNever);

    auto offsetOf = [&](int64_t at) {
        if (at == kNever) return samples;
        return std::clamp<int64_t>(t.UsToSamples(at - startUs), 0, samples);
    };
    std::vector<AudioRange> keep;
    int64_t from = 0;  // first sample not yet judged
    for (const auto& [a, b] : cuts) {
        const int64_t cutFrom = offsetOf(a);
        if (cutFrom > from) keep.push_back({from, cutFrom - from});
        from = std::max(from, offsetOf(b));
        if (from >= samples) break;
    }
    return keep;
}

void Timeline::JoinPlaced(SoundTrack& t, int64_t startUs, AudioPlacement& placement) const {
    // Where the first kept sample belongs in the file, against where the sound so
    // far ends: a gap is filled with silence, an overlap is dropped.
    const int64_t target =
        t.UsToSamples(OutputTime(startUs + t.SamplesToUs(placement.Keep.front().Offset))) - t.AcceptedLead;
    const int64_t gap = target - t.PlacedSamples;
    if (gap > kRoundingSamples) {
        const int64_t cap = t.UsToSamples(FConfig.MaxSilenceUs);
        placement.SilenceBefore = std::min(gap, cap);
        t.AcceptedLead += gap - placement.SilenceBefore;
        t.PlacedSamples += placement.SilenceBefore;
    } else if (gap < -kRoundingSamples) {
        int64_t drop = -gap;
        std::vector<AudioRange> rest;
        for (AudioRange r : placement.Keep) {
            const int64_t take = std::min(drop, r.Count);
            drop -= take;
            r.Offset += take;
            r.Count -= take;
            if (r.Count > 0) rest.push_back(r);
        }
        placement.Keep = std::move(rest);
    }
}

AudioPlacement Timeline::Place(SoundTrack& t, const PendingBlock& block) {
    AudioPlacement placement;
    placement.Block = block.Id;
    int64_t start = t.AnchorUs + t.SamplesToUs(t.SamplesIn);
    JudgeDrift(t, block.StartUs, block.Samples, start);
    t.SamplesIn += block.Samples;
    placement.Keep = KeptRanges(t, start, block.Samples);
    if (placement.Keep.empty()) return placement;
    JoinPlaced(t, start, placement);
    t.PlacedSamples += placement.KeptSamples();
    return placement;
}

std::vector<AudioPlacement> Timeline::TakeAudio(int track, bool final) {
    std::vector<AudioPlacement> out;
    SoundTrack* t = TrackAt(track);
    if (!t) return out;
    if (!t->Settled) {
        if (!ReadyToSettle(*t, final)) return out;
        Settle(*t);
    }
    while (!t->Pending.empty()) {
        // A live block whose sound would reach past the present waits: a source
        // that delivers in bursts may be placed later than its samples truly lay,
        // and a pause or stop must still be able to cut what lies beyond now.
        const int64_t endUs = t->AnchorUs + t->SamplesToUs(t->SamplesIn + t->Pending.front().Samples);
        if (FConfig.Live && !final && endUs > FNowUs) break;
        out.push_back(Place(*t, t->Pending.front()));
        t->Pending.pop_front();
    }
    return out;
}

int64_t Timeline::AudioPaddingUntil(int track, int64_t endUs) const {
    const SoundTrack* t = TrackAt(track);
    if (!t) return 0;
    const int64_t missing = t->UsToSamples(endUs) - t->PlacedSamples;
    if (missing <= kRoundingSamples) return 0;
    return std::min(missing, t->UsToSamples(FConfig.MaxSilenceUs));
}

int64_t Timeline::PadAudio(int track, int64_t endUs) {
    const int64_t silence = AudioPaddingUntil(track, endUs);
    if (SoundTrack* t = TrackAt(track)) t->PlacedSamples += silence;
    return silence;
}

int64_t Timeline::AudioPlacedUs(int track) const {
    const SoundTrack* t = TrackAt(track);
    return t ? t->SamplesToUs(t->PlacedSamples) : 0;
}

}  // namespace encoder
