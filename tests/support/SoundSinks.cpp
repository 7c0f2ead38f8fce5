#include "support/SoundSinks.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include <pulse/pulseaudio.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace soundtest {
namespace {

using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
// Short buffers on both streams: the tone's switch and the monitor's first data
// should not wait behind a default two-second buffer.
constexpr int kLatencyMs = 20;
// How much sound the monitor must have delivered before the sink counts as
// running on time (a just-loaded sink's monitor may take 1 to 2 s to start).
constexpr size_t kSettledBytes = kRate * kChannels * sizeof(float) / 10;  // 100 ms
constexpr auto kStartTimeout = 10s;
constexpr auto kStallTime = 1s;
constexpr auto kPoll = 2ms;

std::string NextSinkName() {
    static std::atomic<int> counter{0};
    return "vt" + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

// The sink's description as a proplist value inside a module argument: single
// quotes round the proplist, double quotes round the value, so blanks survive.
std::string SinkArguments(const std::string& sink, const std::string& description) {
    std::string escaped;
    for (char c : description) {
        if (c == '"' || c == '\'' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return "sink_name=" + sink + " rate=" + std::to_string(kRate) + " channels=" + std::to_string(kChannels) +
           " sink_properties='device.description=\"" + escaped + "\"'";
}

}  // namespace

// One libpulse connection for the sink's lifetime: it loads the sink, plays the
// tone, keeps a reader on the monitor and switches the mute. Every call from the
// test's thread holds the threaded main loop's lock; the callbacks run on its
// thread with the lock already held.
class TToneSink::TMuteSwitch {
public:
    TMuteSwitch() = default;
    ~TMuteSwitch() { Close(); }
    TMuteSwitch(const TMuteSwitch&) = delete;
    TMuteSwitch& operator=(const TMuteSwitch&) = delete;

    bool Connect(std::string& error) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return Fail(error, "cannot make a PulseAudio main loop");
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "vistrel-test-tone");
        if (!context_) return Fail(error, "cannot make a PulseAudio context");
        pa_context_set_state_callback(context_, &TMuteSwitch::Signal, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
            return Fail(error, std::string("cannot connect to the sound server: ") + pa_strerror(pa_context_errno(context_)));
        if (pa_threaded_mainloop_start(loop_) < 0) return Fail(error, "cannot start the PulseAudio main loop");
        started_ = true;
        Lock lock(loop_);
        const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) return true;
            if (!PA_CONTEXT_IS_GOOD(state))
                return Fail(error, std::string("the sound server refused the connection: ") + ServerError());
            if (!Before(deadline)) return Fail(error, "the sound server did not answer the connection");
            Pause();
        }
    }

    bool LoadModule(const std::string& arguments, int* module, std::string& error) {
        Lock lock(loop_);
        struct TResult {
            TMuteSwitch* self;
            uint32_t index = PA_INVALID_INDEX;
            bool done = false;
        } result{this};
        pa_operation* op = pa_context_load_module(
            context_, "module-null-sink", arguments.c_str(),
            [](pa_context*, uint32_t index, void* data) {
                auto* r = static_cast<TResult*>(data);
                r->index = index;
                r->done = true;
                pa_threaded_mainloop_signal(r->self->loop_, 0);
            },
            &result);
        if (!WaitFor(op, [&] { return result.done; }))
            return Fail(error, "the sound server did not answer the module load: " + ServerError());
        if (result.index == PA_INVALID_INDEX)
            return Fail(error, "the sound server refused module-null-sink " + arguments + ": " + ServerError());
        *module = static_cast<int>(result.index);
        return true;
    }

    bool UnloadModule(int module, std::string& error) {
        Lock lock(loop_);
        struct TResult {
            TMuteSwitch* self;
            int success = 0;
            bool done = false;
        } result{this};
        pa_operation* op = pa_context_unload_module(
            context_, static_cast<uint32_t>(module),
            [](pa_context*, int success, void* data) {
                auto* r = static_cast<TResult*>(data);
                r->success = success;
                r->done = true;
                pa_threaded_mainloop_signal(r->self->loop_, 0);
            },
            &result);
        if (!WaitFor(op, [&] { return result.done; }) || !result.success)
            return Fail(error, "the sound server did not unload module " + std::to_string(module) + ": " + ServerError());
        return true;
    }

    // The tone plays from the start (muted when told), its phase running on
    // without a break, so unmuting lets it through at once. PipeWire's server
    // ignores PA_STREAM_START_MUTED: a muted tone starts corked, is muted by
    // hand, and only then runs.
    bool StartTone(const std::string& sink, double frequency, double amplitude, bool muted, std::string& error) {
        Lock lock(loop_);
        frequency_ = frequency;
        amplitude_ = amplitude;
        const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, kRate, kChannels};
        tone_ = pa_stream_new(context_, "tone", &sampleFormat, nullptr);
        if (!tone_) return Fail(error, "cannot make the tone's stream: " + ServerError());
        pa_stream_set_state_callback(tone_, &TMuteSwitch::SignalStream, this);
        pa_stream_set_write_callback(tone_, &TMuteSwitch::WriteTone, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kLatencyMs * 1000, &sampleFormat));
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
            (muted ? PA_STREAM_START_MUTED | PA_STREAM_START_CORKED : PA_STREAM_START_UNMUTED));
        if (pa_stream_connect_playback(tone_, sink.c_str(), &attr, flags, nullptr, nullptr) < 0)
            return Fail(error, "cannot play the tone into " + sink + ": " + ServerError());
        if (!WaitReady(tone_, "the tone's stream into " + sink, error)) return false;
        if (!muted) return true;
        if (!WaitFor(pa_context_set_sink_input_mute(context_, pa_stream_get_index(tone_), 1, &TMuteSwitch::Done, this)))
            return Fail(error, "cannot mute the tone in " + sink + ": " + ServerError());
        if (!WaitFor(pa_stream_cork(tone_, 0, &TMuteSwitch::StreamDone, this)))
            return Fail(error, "cannot start the tone in " + sink + ": " + ServerError());
        return true;
    }

    bool StartReader(const std::string& source, std::string& error) {
        Lock lock(loop_);
        return ConnectReader(source, error);
    }

    // PipeWire 0.3.65 now and then hands a new reader of a just-made sink's
    // monitor a few tens of milliseconds and then nothing more; a reader
    // connected again gets the stream going.
    bool WaitForMonitorData(const std::string& source, std::string& error) {
        Lock lock(loop_);
        const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
        size_t seen = monitorBytes_;
        auto progressed = std::chrono::steady_clock::now();
        while (monitorBytes_ < kSettledBytes) {
            const auto now = std::chrono::steady_clock::now();
            if (now > deadline)
                return Fail(error, source + " delivered " + std::to_string(monitorBytes_) + " bytes in " +
                                       std::to_string(kStartTimeout.count()) + " s");
            if (!reader_ || !PA_STREAM_IS_GOOD(pa_stream_get_state(reader_)))
                return Fail(error, "the reader of " + source + " ended: " + ServerError());
            if (monitorBytes_ != seen) {
                seen = monitorBytes_;
                progressed = now;
            } else if (now - progressed > kStallTime) {
                DropStream(&reader_);
                monitorBytes_ = 0;
                seen = 0;
                progressed = now;
                if (!ConnectReader(source, error)) return false;
            }
            Pause();
        }
        return true;
    }

    // Returns at once; Finish waits for the server. Split so that several sinks
    // and the picture can switch together.
    void BeginUnmute() {
        Lock lock(loop_);
        if (!tone_ || pa_stream_get_state(tone_) != PA_STREAM_READY) return;
        if (unmute_) pa_operation_unref(unmute_);
        unmute_ = pa_context_set_sink_input_mute(context_, pa_stream_get_index(tone_), 0, &TMuteSwitch::Done, this);
    }
    void FinishUnmute() {
        Lock lock(loop_);
        if (!unmute_) return;
        const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
        while (pa_operation_get_state(unmute_) == PA_OPERATION_RUNNING && Before(deadline)) Pause();
        pa_operation_unref(unmute_);
        unmute_ = nullptr;
    }

    // Our own streams leave first, so that an unload takes away only the
    // recording's reader, as a pulled-out device would.
    void StopStreams() {
        Lock lock(loop_);
        DropStream(&tone_);
        DropStream(&reader_);
    }

    void Close() {
        if (loop_ && context_) StopStreams();
        if (started_) {
            {
                Lock lock(loop_);
                if (unmute_) pa_operation_unref(unmute_);
                unmute_ = nullptr;
                pa_context_disconnect(context_);
            }
            pa_threaded_mainloop_stop(loop_);
            started_ = false;
        }
        if (context_) pa_context_unref(context_);
        context_ = nullptr;
        if (loop_) pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
    }

private:
    // With the main loop's lock held.
    bool ConnectReader(const std::string& source, std::string& error) {
        const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, kRate, kChannels};
        reader_ = pa_stream_new(context_, "keep-alive", &sampleFormat, nullptr);
        if (!reader_) return Fail(error, "cannot make the monitor's reader: " + ServerError());
        pa_stream_set_state_callback(reader_, &TMuteSwitch::SignalStream, this);
        pa_stream_set_read_callback(reader_, &TMuteSwitch::ReadMonitor, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kLatencyMs * 1000, &sampleFormat));
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(reader_, source.c_str(), &attr, flags) < 0)
            return Fail(error, "cannot read " + source + ": " + ServerError());
        return WaitReady(reader_, "the reader of " + source, error);
    }
    void DropStream(pa_stream** stream) {
        if (!*stream) return;
        pa_stream_set_write_callback(*stream, nullptr, nullptr);
        pa_stream_set_read_callback(*stream, nullptr, nullptr);
        pa_stream_set_state_callback(*stream, nullptr, nullptr);
        pa_stream_disconnect(*stream);
        pa_stream_unref(*stream);
        *stream = nullptr;
    }
    // Every wait polls with a deadline instead of sleeping until a callback
    // signals: a server that stops answering must fail the test, not hang it.
    void Pause() {
        pa_threaded_mainloop_unlock(loop_);
        std::this_thread::sleep_for(kPoll);
        pa_threaded_mainloop_lock(loop_);
    }
    bool Before(std::chrono::steady_clock::time_point deadline) const {
        return std::chrono::steady_clock::now() < deadline;
    }

    class Lock {
    public:
        explicit Lock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    bool Fail(std::string& error, const std::string& text) {
        error = text;
        return false;
    }
    std::string ServerError() const {
        return context_ ? pa_strerror(pa_context_errno(context_)) : std::string("no connection");
    }
    template <typename Finished>
    bool WaitFor(pa_operation* op, Finished finished) {
        if (!op) return false;
        const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
        while (!finished() && pa_operation_get_state(op) == PA_OPERATION_RUNNING && Before(deadline)) Pause();
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
        pa_operation_unref(op);
        return finished();
    }
    // For operations whose callback only signals: done when the server answered.
    bool WaitFor(pa_operation* op) {
        if (!op) return false;
        const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
        while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && Before(deadline)) Pause();
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
        const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        pa_operation_unref(op);
        return done;
    }
    bool WaitReady(pa_stream* stream, const std::string& what, std::string& error) {
        const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            if (state == PA_STREAM_READY) return true;
            if (!PA_STREAM_IS_GOOD(state)) return Fail(error, what + " failed: " + ServerError());
            if (!Before(deadline)) return Fail(error, what + " did not start");
            Pause();
        }
    }

    static void Signal(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<TMuteSwitch*>(self)->loop_, 0);
    }
    static void SignalStream(pa_stream*, void* self) {
        pa_threaded_mainloop_signal(static_cast<TMuteSwitch*>(self)->loop_, 0);
    }
    static void Done(pa_context*, int, void* self) {
        pa_threaded_mainloop_signal(static_cast<TMuteSwitch*>(self)->loop_, 0);
    }
    static void StreamDone(pa_stream*, int, void* self) {
        pa_threaded_mainloop_signal(static_cast<TMuteSwitch*>(self)->loop_, 0);
    }
    static void WriteTone(pa_stream* stream, size_t bytes, void* data) {
        auto* self = static_cast<TMuteSwitch*>(data);
        void* buffer = nullptr;
        if (pa_stream_begin_write(stream, &buffer, &bytes) < 0 || !buffer) return;
        auto* samples = static_cast<float*>(buffer);
        const size_t frames = bytes / (sizeof(float) * kChannels);
        const double step = 2 * M_PI * self->frequency_ / kRate;
        for (size_t i = 0; i < frames; ++i) {
            const auto value = static_cast<float>(self->amplitude_ * std::sin(step * double(self->tonePosition_++)));
            for (int c = 0; c < kChannels; ++c) samples[i * kChannels + c] = value;
        }
        pa_stream_write(stream, buffer, frames * sizeof(float) * kChannels, nullptr, 0, PA_SEEK_RELATIVE);
    }
    static void ReadMonitor(pa_stream* stream, size_t, void* data) {
        auto* self = static_cast<TMuteSwitch*>(data);
        const void* buffer = nullptr;
        size_t bytes = 0;
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &buffer, &bytes) < 0) return;
            if (bytes == 0) break;
            self->monitorBytes_ += bytes;
            pa_stream_drop(stream);
        }
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool started_ = false;
    pa_stream* tone_ = nullptr;
    pa_stream* reader_ = nullptr;
    pa_operation* unmute_ = nullptr;
    double frequency_ = 0;
    double amplitude_ = 0;
    int64_t tonePosition_ = 0;
    size_t monitorBytes_ = 0;
};

TToneSink::TToneSink(const std::string& description, double frequency, double amplitude, bool startMuted)
    : description_(description), frequency_(frequency), amplitude_(amplitude) {
    // PipeWire 0.3.65 now and then leaves a just-made null sink's monitor without
    // any data, however often it is read again; a sink made afresh runs. Right
    // after a sink that a recording read was unloaded, that can last 20 to 30 s
    // (measured in the sanitizer build), so the fresh sinks go on for a minute.
    constexpr int kAttempts = 6;
    for (int attempt = 1; attempt <= kAttempts && !ready_; ++attempt) {
        if (attempt > 1) Discard();
        sink_ = NextSinkName();
        mute_ = std::make_unique<TMuteSwitch>();
        ready_ = mute_->Connect(error_) && mute_->LoadModule(SinkArguments(sink_, description_), &module_, error_) &&
                 mute_->StartTone(sink_, frequency_, amplitude_, startMuted, error_) &&
                 mute_->StartReader(SourceName(), error_) && mute_->WaitForMonitorData(SourceName(), error_);
        if (!ready_) error_ += " (sink " + std::to_string(attempt) + " of " + std::to_string(kAttempts) + ")";
    }
    if (ready_) error_.clear();
}

void TToneSink::Discard() {
    if (module_ >= 0) {
        mute_->StopStreams();
        std::string ignored;
        mute_->UnloadModule(module_, ignored);
        module_ = -1;
    }
    mute_.reset();
}

TToneSink::~TToneSink() {
    if (module_ >= 0) Unload();
}

std::string TToneSink::SourceName() const { return sink_ + ".monitor"; }

std::string TToneSink::Description() const { return "Monitor of " + description_; }

void TToneSink::Unmute() {
    mute_->BeginUnmute();
    mute_->FinishUnmute();
}

void TToneSink::BeginUnmute() { mute_->BeginUnmute(); }

void TToneSink::FinishUnmute() { mute_->FinishUnmute(); }

bool TToneSink::Unload() {
    if (module_ < 0) {
        error_ = "the sink " + sink_ + " is not loaded";
        return false;
    }
    mute_->StopStreams();
    const int module = module_;
    module_ = -1;
    return mute_->UnloadModule(module, error_);
}

avsync::TClock::time_point SwitchTones(avsync::TRootPainter& painter, std::initializer_list<TToneSink*> sinks,
                                       avsync::TColour colour) {
    // The unmute requests go out first: they reach the sound server while the
    // picture is painted, and the tone reaches a reader a millisecond or so
    // after the server has done them.
    for (TToneSink* sink : sinks) sink->BeginUnmute();
    painter.Paint(colour.r, colour.g, colour.b);
    const auto painted = avsync::TClock::now();
    for (TToneSink* sink : sinks) sink->FinishUnmute();
    return painted;
}

double ToneAmplitude(const std::vector<float>& mono, int rate, double frequency) {
    if (mono.empty() || rate <= 0) return 0;
    // Goertzel at an arbitrary frequency: the recurrence gives the last two
    // states, from which the DFT term at `frequency` follows.
    const double omega = 2 * M_PI * frequency / rate;
    const double coefficient = 2 * std::cos(omega);
    double s1 = 0, s2 = 0;
    for (float x : mono) {
        const double s0 = double(x) + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double real = s1 - s2 * std::cos(omega);
    const double imaginary = s2 * std::sin(omega);
    return 2 * std::sqrt(real * real + imaginary * imaginary) / double(mono.size());
}

double ToneStart(const avsync::TSoundTrack& track, double frequency, double amplitude, double notBefore) {
    const int rate = track.sampleRate;
    if (rate <= 0 || track.samples.empty() || std::isnan(track.start)) return avsync::kNoTime;
    const size_t window = static_cast<size_t>(rate / 100);  // 10 ms
    const size_t step = std::max<size_t>(1, static_cast<size_t>(rate / 1000));
    std::vector<double> hann(window);
    double weight = 0;
    for (size_t i = 0; i < window; ++i) {
        hann[i] = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(window - 1));
        weight += hann[i];
    }
    const double omega = 2 * M_PI * frequency / rate;
    const double firstCentre = std::max(0.0, (notBefore - track.start) * rate);
    for (size_t begin = static_cast<size_t>(std::max(0.0, firstCentre - double(window) / 2));
         begin + window <= track.samples.size(); begin += step) {
        double real = 0, imaginary = 0;
        for (size_t i = 0; i < window; ++i) {
            const double x = hann[i] * track.samples[begin + i];
            real += x * std::cos(omega * double(i));
            imaginary -= x * std::sin(omega * double(i));
        }
        const double found = 2 * std::sqrt(real * real + imaginary * imaginary) / weight;
        if (found >= amplitude / 2) return track.start + (double(begin) + double(window) / 2) / rate;
    }
    return avsync::kNoTime;
}

namespace {

// Opens `path` and finds its `n`-th sound stream; null with the file closed when
// there is none.
struct TOpenedSound {
    AVFormatContext* format = nullptr;
    int index = -1;
    ~TOpenedSound() { avformat_close_input(&format); }
};

bool OpenSoundStream(const std::string& path, int n, TOpenedSound& opened, int* count) {
    if (avformat_open_input(&opened.format, path.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(opened.format, nullptr) < 0) return false;
    int seen = 0;
    for (unsigned i = 0; i < opened.format->nb_streams; ++i) {
        if (opened.format->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        if (seen == n) opened.index = static_cast<int>(i);
        ++seen;
    }
    if (count) *count = seen;
    return true;
}

}  // namespace

int CountSoundStreams(const std::string& path) {
    TOpenedSound opened;
    int count = 0;
    return OpenSoundStream(path, -1, opened, &count) ? count : -1;
}

TSoundStream DecodeSoundStream(const std::string& path, int n) {
    TSoundStream result;
    TOpenedSound opened;
    if (!OpenSoundStream(path, n, opened, nullptr) || opened.index < 0) return result;
    const AVStream* stream = opened.format->streams[opened.index];
    // MP4 keeps a track's name in its handler, which is what editors show;
    // other containers keep the title.
    const AVDictionaryEntry* title = av_dict_get(stream->metadata, "title", nullptr, 0);
    if (!title) title = av_dict_get(stream->metadata, "handler_name", nullptr, 0);
    result.title = title ? title->value : "";
    const AVDictionaryEntry* handler = av_dict_get(stream->metadata, "handler_name", nullptr, 0);
    result.handler = handler ? handler->value : "";
    result.isDefault = (stream->disposition & AV_DISPOSITION_DEFAULT) != 0;
    result.found = avsync::DecodeSoundTrack(opened.format, opened.index, result.track);
    return result;
}

}  // namespace soundtest
