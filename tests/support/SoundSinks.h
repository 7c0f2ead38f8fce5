#pragma once
// Sound sources of a test's own on the test desktop's sound server (PulseAudio or
// PipeWire's pulse server): a null sink with a continuous tone playing into it, so
// its monitor is a real source with a known sound, which the test can switch on at
// a known instant, or remove from the server while a recording reads it.
//
// The tone is a playback stream of the sink's own that starts muted: unmuting a
// stream that already plays reaches a monitor reader within a few milliseconds,
// where a tone started through a pipe into pacat arrives about 0.6 s late (the
// pipe fills while pacat starts and never drains). Everything goes over one
// libpulse connection kept for the sink's lifetime, so a switch costs one round
// trip and no process start.
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "support/AvSyncScene.h"

namespace soundtest {

class TToneSink {
public:
    // A sink named uniquely within the machine ("vt<pid>_<n>") with the given
    // description, and `frequency` Hz at peak `amplitude` (0..1; 0 is digital
    // silence) playing into it in stereo at 48 kHz. Waits until the monitor
    // delivers sound, so a recording started next gets its first block on time.
    TToneSink(const std::string& description, double frequency, double amplitude, bool startMuted);
    ~TToneSink();
    TToneSink(const TToneSink&) = delete;
    TToneSink& operator=(const TToneSink&) = delete;

    bool Ready() const { return ready_; }
    const std::string& Error() const { return error_; }
    const std::string& SinkName() const { return sink_; }
    std::string SourceName() const;   // "<sink>.monitor"
    std::string Description() const;  // "Monitor of <description>", as the server lists the source
    double Frequency() const { return frequency_; }
    double Amplitude() const { return amplitude_; }
    // Lets the tone through; returns once the server has done it.
    void Unmute();
    // The same in two halves, so that several sinks and the picture switch together.
    void BeginUnmute();
    void FinishUnmute();
    // Removes the sink (and so its monitor source) from the server, as a USB
    // headset that is pulled out. False with Error() when the server refuses.
    bool Unload();

private:
    class TMuteSwitch;

    // Drops a sink that did not come up, before the next is made.
    void Discard();

    std::string sink_;
    std::string description_;
    double frequency_ = 0;
    double amplitude_ = 0;
    std::string error_;
    bool ready_ = false;
    int module_ = -1;
    std::unique_ptr<TMuteSwitch> mute_;
};

// Unmutes every sink and paints the root in one step, as a user's click that
// starts a sound and changes the picture; returns the instant the server painted.
avsync::TClock::time_point SwitchTones(avsync::TRootPainter& painter, std::initializer_list<TToneSink*> sinks,
                                       avsync::TColour colour);

// The peak amplitude (0..1) of the `frequency` Hz component of `mono`, by the
// Goertzel filter over the whole vector; a pure tone of peak A gives A.
double ToneAmplitude(const std::vector<float>& mono, int rate, double frequency);

// Where a tone of `frequency` Hz and peak `amplitude` starts in `track`, at or
// after `notBefore` (seconds on the file's timeline); NaN when it never does.
// Other tones at least a few hundred hertz away do not count: 10 ms Hann windows
// step by 1 ms, and the onset is the centre of the first window that holds half
// the tone's amplitude, which is where a tone switched on at once begins.
double ToneStart(const avsync::TSoundTrack& track, double frequency, double amplitude, double notBefore);

// The `n`-th sound stream of a file (0 = the first), laid out by its timestamps
// as avsync::DecodeSoundTrack lays out the first, with what the container says of it.
struct TSoundStream {
    bool found = false;
    avsync::TSoundTrack track;  // the first channel
    std::string title;          // the stream's name: its "title", else (MP4) its handler's name
    std::string handler;        // its handler's name alone (MP4: "SoundHandler" when it was given none)
    bool isDefault = false;     // AV_DISPOSITION_DEFAULT
};
TSoundStream DecodeSoundStream(const std::string& path, int n);
// How many sound streams the file has (-1 when it cannot be opened).
int CountSoundStreams(const std::string& path);

}  // namespace soundtest
