#pragma once
// A scene for checking that sound and picture line up in a recording: a sound
// source whose every sample has a known moment, a screen whose colour changes at a
// known moment, and the measurements of a written file that tell where those
// moments landed in it.
//
// The source is a private PulseAudio server whose default source is a
// module-pipe-source. A writer thread feeds the pipe 10 ms at a time, each piece
// written when its last sample is due, so the server hands it on the way a sound
// card would at the end of a 10 ms period. The server reads the pipe as soon as
// data arrives, but only while some client records from the source, so a reader
// of the scene's own stays attached; the path from the pipe to a recording client
// adds about a millisecond (SourceLatency measures it). In the bursty delivery the writer holds
// back 1 to 2 s of sound and delivers it at once, on average still in real time:
// the shape of sources that run on long periods.
#include <sys/types.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/AudioTestSupport.h"
#include "support/MediaProbe.h"

struct xcb_connection_t;

namespace avsync {

// What the A/V check allows, on every desktop it runs on: a recording at Normal
// video quality (29.95 frames a second) of a tone that starts with a colour.
inline constexpr double kNormalFrame = 1 / 29.95;
inline constexpr double kSyncTolerance = 0.050;   // tone against picture
inline constexpr double kStartTolerance = 0.100;  // first sound against first picture
inline constexpr double kDurationTolerance = kNormalFrame + 0.150;
inline constexpr double kSilentRms = 0.01;
inline constexpr double kToneRms = 0.15;  // between the quiet bed (0.04) and the tone (0.4)

using TClock = std::chrono::steady_clock;
constexpr double kNoTime = std::numeric_limits<double>::quiet_NaN();

// What the source plays: a sine of `frequency` Hz with peak `amplitude` (0..1);
// amplitude 0 is digital silence.
struct TSignal {
    double frequency = 0;
    double amplitude = 0;
};
constexpr TSignal kSilence{0, 0};
// A quiet hum under the picture before the switch: sound is there (so the file's
// first sound is measurable) but far below and away from the marker tone.
constexpr TSignal kBed{250, 0.05};
// The marker tone that starts at the switch.
constexpr TSignal kMarkerTone{1000, 0.5};

enum class TDelivery { Steady, Bursty };

class TPipeSoundSource {
public:
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;

    // A source on a sound server of its own. Its samples are paced by the steady
    // clock at `rateFactor` times kRate: above 1 it is a card whose crystal runs
    // fast (the tone's pitch still counts samples at kRate, as the receiver does).
    TPipeSoundSource(TSignal initial, TDelivery delivery, double rateFactor = 1.0);
    // A further source `name` on the server of `host`, delivered steadily.
    TPipeSoundSource(const TPipeSoundSource& host, const std::string& name, TSignal initial, double rateFactor = 1.0);
    ~TPipeSoundSource();
    TPipeSoundSource(const TPipeSoundSource&) = delete;
    TPipeSoundSource& operator=(const TPipeSoundSource&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Error() const { return error_; }
    // For PULSE_SERVER: the recording's default source is this one.
    std::string Address() const { return address_; }
    std::string SourceName() const { return name_; }
    // Samples due from `at` on carry `signal`. Samples already handed to the pipe
    // keep theirs, so the switch lands on the first one not yet written; returns
    // the moment it really takes effect.
    TClock::time_point Switch(TSignal signal, TClock::time_point at);
    // Seed of the burst lengths, for the failure message of a bursty run.
    unsigned Seed() const { return seed_; }

private:
    struct TChange {
        int64_t fromSample;
        TSignal signal;
    };
    bool MakeFifoFolder();
    std::string PipeModuleArguments() const;
    bool StartOwnServer();
    bool LoadIntoServer();
    // Opens the FIFO, starts the keep-alive reader and the writer.
    void Start(TSignal initial);
    void Writer();
    static float SampleAt(const std::vector<TChange>& changes, int64_t index);

    std::unique_ptr<audiotest::TPrivateSoundServer> server_;  // null on a host's server
    std::string address_;
    std::string name_;
    std::string dir_;
    std::string error_;
    bool ready_ = false;
    TDelivery delivery_;
    double rate_;  // samples a second by the steady clock
    unsigned seed_ = 0;
    int module_ = -1;  // loaded into a host's server, unloaded at the end
    int fd_ = -1;
    pid_t keepAlive_ = -1;
    TClock::time_point origin_;  // the moment of sample 0

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::vector<TChange> changes_;  // by fromSample
    int64_t written_ = 0;           // samples handed to the pipe (or being rendered)
    std::thread writer_;
};

// How long a sound switched on at the source takes to reach a recording client of
// the server (parec with a 5 ms fragment), in seconds; NaN when it never came.
double SourceLatency(TPipeSoundSource& source);

// Paints the root window of $DISPLAY over one connection kept open, so a switch
// costs one request and one round trip.
class TRootPainter {
public:
    TRootPainter();
    ~TRootPainter();
    TRootPainter(const TRootPainter&) = delete;
    TRootPainter& operator=(const TRootPainter&) = delete;
    bool Ready() const { return conn_ != nullptr; }
    // Returns once the server has painted.
    void Paint(int red, int green, int blue);

private:
    xcb_connection_t* conn_ = nullptr;
    uint32_t root_ = 0;
};

struct TColour {
    int r, g, b;
};
constexpr TColour kBefore{0x20, 0x80, 0xC0};
constexpr TColour kMarkerColour{0xE0, 0x10, 0x10};

// The root turns `colour` and the source plays `signal` from the same instant
// (the moment the server has painted); returns that instant.
TClock::time_point SwitchScene(TRootPainter& painter, TPipeSoundSource& source, TColour colour, TSignal signal);

// --- Measurements of a written file. Times are seconds on the file's timeline. ---

// The first frame at or after `notBefore` whose centre pixel shows `colour`, and
// the frame before it.
struct TColourChange {
    double firstShowing = kNoTime;
    double lastBefore = kNoTime;
};
TColourChange FindColourChange(const std::vector<media::BgraFrame>& frames, TColour colour,
                               double notBefore = -1e9);

// The first audio channel laid out by its frames' timestamps: a hole between two
// frames stays silent instead of closing up.
struct TSoundTrack {
    int sampleRate = 0;
    double start = kNoTime;  // time of samples[0]
    std::vector<float> samples;
    double End() const { return sampleRate ? start + double(samples.size()) / sampleRate : kNoTime; }
};
// The file's first (best) sound stream.
TSoundTrack DecodeSoundTrack(const std::string& path);
// Stream `index` of an opened file, read from where the reading stands; false (and
// an empty track) when it has no decoder that opens.
bool DecodeSoundTrack(AVFormatContext* in, int index, TSoundTrack& track);

// Loudness and the share of `frequency` in consecutive short windows.
struct TWindow {
    double time;  // start of the window
    double rms;
    double share;
};
std::vector<TWindow> AnalyseWindows(const TSoundTrack& track, double frequency, double windowSeconds = 0.005);

// The first window at or after `notBefore` as loud as `minRms` that is mostly
// `frequency` (share at least `minShare`).
double ToneOnset(const std::vector<TWindow>& windows, double notBefore, double minRms, double minShare = 0.5);
// The first window at least `minRms` loud.
double FirstSound(const std::vector<TWindow>& windows, double minRms);
// Seconds of windows at least `minRms` loud.
double SoundSeconds(const std::vector<TWindow>& windows, double minRms);

struct TGap {
    double start;
    double length;
};
// Stretches inside [from, to) quieter than `minRms` (times outside the track count
// as silent), each at least `minLength` long.
std::vector<TGap> SilentGaps(const TSoundTrack& track, const std::vector<TWindow>& windows, double from, double to,
                             double minRms, double minLength);
std::string DescribeGaps(const std::vector<TGap>& gaps, size_t max = 6);

// Everything a sync test reports about a file, in one line for failure messages.
struct TFileFacts {
    media::MediaInfo info;
    double videoStart = kNoTime, videoDuration = kNoTime;
    int64_t videoFrames = 0;
    double audioStart = kNoTime, audioDuration = kNoTime;
    std::string Describe() const;
};
TFileFacts ReadFileFacts(const std::string& path);

}  // namespace avsync
