#pragma once
// The one clock of a run. Every time that enters the encoder is stated here once,
// with its meaning, and turned into an output time at this one border:
//
// - input time: microseconds on the input's own clock (a packet's timestamp);
// - wall time: microseconds of the system clock the capture device stamps with
//   (pause, resume and stop are asked for in wall time);
// - output time: microseconds from the start of the file, with the paused
//   stretches cut out.
//
// The base (input time of output 0) is the first video frame when the input has
// video, else the first sound. A paused stretch and everything after a stop are
// cut from every stream at the same instants. Sound is placed by its first sample:
// a capture device stamps an audio block when it completes, so the block's start
// is its stamp minus its duration. The samples themselves are the sound's clock;
// the stamps only correct it, through the lower envelope of their error over a
// window, so that the latency jitter of a source (bursts of seconds included) is
// never read as drift, while a real drift or a real loss is corrected.
//
// No FFmpeg I/O here: the pipeline feeds times and sample counts and carries out
// what comes back. Not thread-safe: owned by the worker thread of one run.
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace encoder {

struct TimelineConfig {
    // A capture device: pauses cut, sound settles before it is placed, drift is
    // judged over a window. A file: no pauses, every stamp is taken at its word.
    bool Live = false;
    bool HasVideo = false;
    int AudioRate = 0;               // input samples per second; 0 without sound
    bool AudioStampedAtEnd = false;  // an audio stamp marks the end of its samples
    // The sound was already running when the first frame was taken (a device that
    // starts its sound at open): it cannot begin after the picture, whatever late
    // stamps of a source that delivers in bursts suggest.
    bool SoundBeforePicture = false;
    int64_t MaxSilenceUs = 10'000'000;  // longest silence put in at one place
    int64_t DriftToleranceUs = 40'000;  // sound within this of its stamps stays as it is
    int64_t DriftWindowUs = 6'000'000;  // stamps judged together (longer than any burst; at least six blocks)
    int64_t SettleUs = 2'500'000;       // sound gathered before the first is placed

    // The settings for a live input or a file.
    static TimelineConfig ForLive(bool hasVideo, int audioRate, bool stampedAtEnd, bool soundBeforePicture = false);
    static TimelineConfig ForFile(bool hasVideo, int audioRate);
};

struct AudioRange {
    int64_t Offset = 0;  // first sample of the block that is kept
    int64_t Count = 0;
};

// What to do with one audio block: write SilenceBefore samples of silence (at the
// input rate), then the Keep ranges of the block, back to back. An empty Keep
// drops the block.
struct AudioPlacement {
    uint64_t Block = 0;  // the number AddAudio gave the block
    int64_t SilenceBefore = 0;
    std::vector<AudioRange> Keep;

    int64_t KeptSamples() const;
};

class Timeline {
public:
    explicit Timeline(const TimelineConfig& config);

    // Input time of output 0 (a file's start time). Otherwise the first video
    // frame, or without video the first sound, sets it.
    void SetBase(int64_t inputUs);
    bool HasBase() const { return FHasBase; }

    // Live inputs: a packet stamped `stampUs` (for sound, the end of its samples)
    // was read at `wallUs`. The smallest difference is the input clock's offset.
    void NoteArrival(int64_t wallUs, int64_t stampUs);
    // Input time of a wall time; the wall time itself while no packet has arrived.
    int64_t InputTimeOfWall(int64_t wallUs) const;
    // Live inputs: the input clock has reached `inputUs` (a packet stamped then
    // has arrived). Sound is placed only once the clock has passed its end, so a
    // pause or a stop that comes meanwhile still cuts it.
    void NoteNow(int64_t inputUs);

    // Cuts, on the input clock. A pause while paused and a resume while running
    // are ignored; everything from End on is cut.
    void PauseAt(int64_t inputUs);
    void ResumeAt(int64_t inputUs);
    void EndAt(int64_t inputUs);
    bool Ended() const { return FEndUs != kNever; }

    // Output time of a video frame, or nothing when the frame lies in a cut.
    std::optional<int64_t> PlaceVideo(int64_t inputUs);

    // Sound tracks: one per sound source, each with its own rate, settled and
    // held to the picture on its own against the one base, the one set of cuts
    // and the one wall clock. Track 0 exists when the config has an AudioRate;
    // the forms without a track number are track 0. A track number the timeline
    // does not have announces nothing and places nothing.
    // Adds a track of `audioRate` samples per second and returns its number.
    int AddAudioTrack(int audioRate);
    int AudioTracks() const { return static_cast<int>(FTracks.size()); }

    // Announces an audio block of `samples` samples stamped `stampUs`; returns
    // its number within its track. Placements come out of TakeAudio, in order,
    // possibly later (a live input gathers SettleUs of sound first, waits for the
    // first frame, and places a block once the clock has passed where its sound
    // ends).
    uint64_t AddAudio(int64_t stampUs, int64_t samples) { return AddAudio(0, stampUs, samples); }
    uint64_t AddAudio(int track, int64_t stampUs, int64_t samples);
    // The placements decided so far. With `final`, every block still waiting is
    // decided now (end of the run).
    std::vector<AudioPlacement> TakeAudio(bool final = false) { return TakeAudio(0, final); }
    std::vector<AudioPlacement> TakeAudio(int track, bool final = false);

    // Silence (samples at the track's rate) that makes the sound last until
    // `endUs` of output time, the end of the picture; at most MaxSilenceUs.
    int64_t AudioPaddingUntil(int64_t endUs) const { return AudioPaddingUntil(0, endUs); }
    int64_t AudioPaddingUntil(int track, int64_t endUs) const;
    // Puts in the silence AudioPaddingUntil tells and counts it as placed: a
    // track that lags the others while the run goes on is filled up to `endUs`,
    // and the sound that comes later for that stretch is dropped as overlap.
    int64_t PadAudio(int track, int64_t endUs);
    // Output time up to which sound has been placed.
    int64_t AudioPlacedUs() const { return AudioPlacedUs(0); }
    int64_t AudioPlacedUs(int track) const;

    // Input time -> output time (the start of a cut for a time inside it).
    int64_t OutputTime(int64_t inputUs) const;
    bool IsCut(int64_t inputUs) const;

    static constexpr int64_t kNever = INT64_MAX;

private:
    struct Cut {
        int64_t From;
        int64_t To;  // kNever while still paused
    };
    struct PendingBlock {
        uint64_t Id;
        int64_t StartUs;  // measured start of its first sample
        int64_t Samples;
    };
    struct DriftSample {
        int64_t AtUs;
        int64_t ErrorUs;
    };

    // The state of one sound source on its way into the file.
    struct SoundTrack {
        int Rate = 0;  // input samples per second
        uint64_t NextBlock = 0;
        std::deque<PendingBlock> Pending;
        bool Settled = false;
        int64_t AnchorUs = 0;         // input time of the first sample of the sound
        int64_t SamplesIn = 0;        // samples received since the anchor
        int64_t PlacedSamples = 0;    // output position, in input-rate samples
        int64_t AcceptedLead = 0;     // samples the sound runs early after a capped silence
        std::deque<DriftSample> Drift;
        std::deque<int64_t> Spreads;  // of the recent windows, newest last
        int64_t UnconfirmedUs = 0;    // a correction the last window asked for, awaiting the next
        int64_t DriftWindowStart = 0;

        int64_t SamplesToUs(int64_t samples) const;
        int64_t UsToSamples(int64_t us) const;
    };

    SoundTrack* TrackAt(int track);
    const SoundTrack* TrackAt(int track) const;
    bool ReadyToSettle(const SoundTrack& t, bool final) const;
    void Settle(SoundTrack& t);
    AudioPlacement Place(SoundTrack& t, const PendingBlock& block);
    // Moves the anchor (and the block's predicted start) when the stamps say the
    // sound has drifted: a file's at once, a live source's by the window rules.
    void JudgeDrift(SoundTrack& t, int64_t measuredUs, int64_t blockSamples, int64_t& predictedUs);
    std::optional<int64_t> FileCorrection(int64_t errorUs) const;
    std::optional<int64_t> LiveCorrection(SoundTrack& t, int64_t measuredUs, int64_t errorUs, int64_t blockSamples);
    std::vector<AudioRange> KeptRanges(const SoundTrack& t, int64_t startUs, int64_t samples) const;
    // Where the block's kept sound meets the sound placed so far: silence for a
    // gap, the overlap dropped.
    void JoinPlaced(SoundTrack& t, int64_t startUs, AudioPlacement& placement) const;

    TimelineConfig FConfig;
    bool FHasBase = false;
    int64_t FBaseUs = 0;
    int64_t FNowUs = INT64_MIN;
    bool FHasOffset = false;
    int64_t FWallOffsetUs = 0;  // wall time - input time
    std::vector<Cut> FCuts;     // in order, not overlapping
    int64_t FEndUs = kNever;
    std::vector<SoundTrack> FTracks;
};

}  // namespace encoder
