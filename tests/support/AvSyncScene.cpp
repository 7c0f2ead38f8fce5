/*
 * Plays sound whose samples are tied to the steady clock, paints the root window, and measures
 * where a joint change of both landed in a written file. Switch edits a list of signal changes
 * under a mutex shared with the writer thread, and a count of samples already taken marks what can
 * no longer change. Setup runs in a fixed order: folder, server or module, FIFO, keep-alive
 * reader, clock origin, writer. On the file side, sound is laid out by timestamp and cut into
 * windows, which feed the tone, loudness and gap searches. A moment that was not found is NaN.
 */
#include "support/AvSyncScene.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include <xcb/xcb.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace avsync {
namespace {

// Counted per channel: 48000 / 100 = 480 samples, which is 1920 bytes of 16-bit stereo.
constexpr int kChunkSamples = TPipeSoundSource::kRate / 100;  // 10 ms

double Seconds(TClock::duration d) { return std::chrono::duration<double>(d).count(); }

// Writes everything unless `stopping` turns true while the pipe is full.
template <typename Stopping>
bool WriteAll(int fd, const void* data, size_t size, Stopping stopping) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        // EINTR retries at once. EAGAIN means the pipe is full: the 10 ms poll limits how long a
        // stop request can go unnoticed. Other errors give up.
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return false;
            if (stopping()) return false;
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 10);
            continue;
        }
        // A non-blocking write may take only part of the data, so the rest goes out on the next
        // turn.
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Whether some client records from source `name`: a server with several sources
// lists readers by the source's index, not its name.
bool SourceHasReader(const std::string& address, const std::string& name) {
    const std::string pactl = "pactl --server='" + address + "' ";
    std::istringstream sources(audiotest::RunCommand(pactl + "list sources short 2>/dev/null"));
    std::string index, sourceName, rest;
    // The break leaves `index` holding the matching line's first column. Without a match,
    // `sourceName` still holds the last name read, or nothing for an empty list, and the check
    // below returns false.
    while (std::getline(sources, index, '\t') && std::getline(sources, sourceName, '\t') && std::getline(sources, rest))
        if (sourceName == name) break;
    if (sourceName != name) return false;
    std::istringstream readers(audiotest::RunCommand(pactl + "list source-outputs short 2>/dev/null"));
    std::string output, source;
    // The second column of a source output is the index of the source it records from; it is
    // compared as text with the index found above.
    while (std::getline(readers, output, '\t') && std::getline(readers, source, '\t') && std::getline(readers, rest))
        if (source == index) return true;
    return false;
}

}  // namespace

// Each step runs only if the one before it succeeded. A failure does not throw: it sets error_ and
// leaves ready_ false, and the destructor still releases whatever was set up.
TPipeSoundSource::TPipeSoundSource(TSignal initial, TDelivery delivery, double rateFactor)
    : name_("avsync"), delivery_(delivery), rate_(kRate * rateFactor) {
    if (MakeFifoFolder() && StartOwnServer()) Start(initial);
}

// The server belongs to `host`, so the host has to outlive this source: the destructor unloads its
// module through the same address.
TPipeSoundSource::TPipeSoundSource(const TPipeSoundSource& host, const std::string& name, TSignal initial,
                                   double rateFactor)
    : address_(host.Address()), name_(name), delivery_(TDelivery::Steady), rate_(kRate * rateFactor) {
    if (MakeFifoFolder() && LoadIntoServer()) Start(initial);
}

bool TPipeSoundSource::MakeFifoFolder() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array. dir_ is set
    // only on success, which keeps the destructor from removing a folder that was not made.
    char pattern[] = "/tmp/vistrel-avsync.XXXXXX";
    if (!mkdtemp(pattern)) {
        error_ = "mkdtemp failed";
        return false;
    }
    dir_ = pattern;
    return true;
}

// The module makes the FIFO itself and refuses one that exists.
std::string TPipeSoundSource::PipeModuleArguments() const {
    // The server is told the nominal kRate even when rate_ differs. With a rateFactor of 1.001 it
    // expects 48000 samples a second while the writer delivers 48048, just like a fast card.
    return "source_name=" + name_ + " file=" + dir_ + "/fifo format=s16le rate=" + std::to_string(kRate) +
           " channels=" + std::to_string(kChannels);
}

bool TPipeSoundSource::StartOwnServer() {
    server_ = std::make_unique<audiotest::TPrivateSoundServer>(
        std::vector<std::string>{"module-pipe-source " + PipeModuleArguments()});
    if (!server_->Running()) {
        error_ = server_->Error();
        return false;
    }
    address_ = server_->Address();
    int status = -1;
    server_->Pactl("set-default-source " + name_ + " 2>&1", &status);
    if (status != 0) {
        error_ = "set-default-source failed: " + server_->Pactl("list sources short 2>&1");
        return false;
    }
    return true;
}

bool TPipeSoundSource::LoadIntoServer() {
    int status = -1;
    const std::string out = audiotest::RunCommand(
        "pactl --server='" + address_ + "' load-module module-pipe-source " + PipeModuleArguments() + " 2>&1", &status);
    if (status != 0) {
        error_ = "cannot load the pipe source " + name_ + ": " + out;
        return false;
    }
    // On success pactl prints the new module's index; the destructor needs it to unload this
    // source without stopping the host's server.
    module_ = std::atoi(out.c_str());
    return true;
}

// Needs the pipe module loaded already, since that is what creates the FIFO. Each early return
// leaves ready_ false, with the reason in error_.
void TPipeSoundSource::Start(TSignal initial) {
    // The server holds the FIFO open for reading and writing, so this does not block.
    // Non-blocking writes let the writer see a stop while the pipe is full.
    fd_ = open((dir_ + "/fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = "cannot open the FIFO of source " + name_ + ": " + std::strerror(errno);
        return;
    }
    // Room for a whole burst: delivery then does not wait for the server's reads.
    if (delivery_ == TDelivery::Bursty) fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
    // The server stops reading the pipe while nobody records from the source; the
    // pipe would then fill with old sound that a recording gets first. A reader of
    // our own keeps it drained and on time.
    keepAlive_ = fork();
    // The reader's sound goes to its standard output, so both outputs are sent to /dev/null. If
    // exec fails, _exit leaves without running the exit handlers copied from the test process.
    if (keepAlive_ == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const std::string server = "--server=" + address_;
        execlp("parec", "parec", server.c_str(), "-d", name_.c_str(), "--raw", "--latency-msec=10",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    bool reading = false;
    // Up to 100 tries with 50 ms pauses, so at least 5 s before giving up. The loop is skipped
    // when fork failed.
    for (int i = 0; i < 100 && keepAlive_ > 0 && !reading; ++i) {
        reading = SourceHasReader(address_, name_);
        if (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!reading) {
        error_ = "the keep-alive reader (parec) did not connect to source " + name_;
        return;
    }
    // A failed run names its seed; VISTREL_BURST_SEED replays that run's bursts.
    const char* replay = std::getenv("VISTREL_BURST_SEED");
    seed_ = replay ? static_cast<unsigned>(std::strtoul(replay, nullptr, 10)) : std::random_device{}();
    // The list starts with a change at sample 0, so SampleAt finds a signal for every index.
    changes_.push_back({0, initial});
    // Set before the thread starts, because Writer reads origin_ without the lock. It is also
    // taken after the reader is attached, so the wait for parec does not count as overdue sound.
    origin_ = TClock::now();
    writer_ = std::thread([this] { Writer(); });
    ready_ = true;
}

// The order matters: the writer is joined before its descriptor is closed, the module is unloaded
// while its server still runs, and the folder with the FIFO goes last.
TPipeSoundSource::~TPipeSoundSource() {
    {
        // Setting stop_ under the mutex keeps the writer from missing the wake-up between testing
        // the flag and going to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
    if (keepAlive_ > 0) {
        kill(keepAlive_, SIGTERM);
        waitpid(keepAlive_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
    if (module_ >= 0) audiotest::RunCommand("pactl --server='" + address_ + "' unload-module " + std::to_string(module_));
    server_.reset();
    if (!dir_.empty()) audiotest::RunCommand("rm -rf '" + dir_ + "'");
}

TClock::time_point TPipeSoundSource::Switch(TSignal signal, TClock::time_point at) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Rounds up to the first sample not earlier than `at`. If `at` is 1.005 s after the origin,
    // that is sample 48240 at the nominal rate; if 48480 samples are already taken, the switch
    // lands on 48480 and 1.01 s after the origin is returned.
    int64_t from = static_cast<int64_t>(std::ceil(Seconds(at - origin_) * rate_));
    // Samples already in the pipe cannot change: the switch lands on the next one.
    from = std::max(from, written_);
    while (!changes_.empty() && changes_.back().fromSample >= from) changes_.pop_back();
    // Changes at or after the new one were dropped above, so the list stays strictly ascending.
    // The entry for sample 0 is removed only when the new change also starts at 0.
    changes_.push_back({from, signal});
    return origin_ + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(double(from) / rate_));
}

float TPipeSoundSource::SampleAt(const std::vector<TChange>& changes, int64_t index) {
    const TSignal* signal = &changes.front().signal;
    for (const TChange& change : changes)
        if (change.fromSample <= index) signal = &change.signal;
    if (signal->amplitude <= 0) return 0;
    return static_cast<float>(signal->amplitude * std::sin(2 * M_PI * signal->frequency * double(index) / kRate));
}

void TPipeSoundSource::Writer() {
    std::mt19937 random(seed_);
    std::uniform_int_distribution<int> burstChunks(100, 200);  // 1 to 2 s in 10 ms steps
    // Due times come from the total sample count and origin_, so a late wake-up delays one piece
    // but does not add up over the run.
    int64_t next = 0;
    std::vector<int16_t> pcm;
    for (;;) {
        // A burst is 48000 to 96000 samples, at most 384000 bytes, which fits in the 1 MiB asked
        // for the pipe in Start.
        const int64_t count = delivery_ == TDelivery::Steady ? kChunkSamples : int64_t(burstChunks(random)) * kChunkSamples;
        // A piece goes out when its last sample is due, as a card hands over a
        // period it has finished.
        const auto due = origin_ + std::chrono::duration_cast<TClock::duration>(
                                       std::chrono::duration<double>(double(next + count) / rate_));
        // A copy taken under the lock lets the piece be rendered and written without holding up
        // Switch.
        std::vector<TChange> changes;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // wait_until returns the value of stop_: true ends the thread at once, even in the
            // middle of a long burst, and false means the piece is due.
            if (wake_.wait_until(lock, due, [this] { return stop_; })) return;
            written_ = next + count;  // from here on a switch can only reach later samples
            changes = changes_;
        }
        pcm.resize(static_cast<size_t>(count) * kChannels);
        for (int64_t i = 0; i < count; ++i) {
            // Amplitude 1 maps to 32767, so signals within 0..1 fit in 16 bits.
            const auto value = static_cast<int16_t>(std::lround(SampleAt(changes, next + i) * 32767.0));
            for (int c = 0; c < kChannels; ++c) pcm[static_cast<size_t>(i) * kChannels + c] = value;
        }
        // WriteAll runs with the mutex released, so reading stop_ here has to take it again.
        auto stopping = [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            return stop_;
        };
        if (!WriteAll(fd_, pcm.data(), pcm.size() * sizeof(int16_t), stopping)) return;
        next += count;
    }
}

// Returns the worst of five trials, or NaN if the pipe or fork failed or a trial heard nothing
// within 2 s. The figure includes the time a new sample waits for the rest of its piece, up to 10
// ms in steady delivery.
double SourceLatency(TPipeSoundSource& source) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return kNoTime;
    const std::string server = "--server=" + source.Address();
    const std::string device = source.SourceName();
    const pid_t pid = fork();
    if (pid == 0) {
        // dup2 clears close-on-exec on the copy, so parec keeps only its standard output and not
        // the original pipe ends.
        dup2(fds[1], 1);
        execlp("parec", "parec", server.c_str(), "-d", device.c_str(), "--raw", "--format=s16le", "--rate=48000",
               "--channels=2", "--latency-msec=5", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's write end closed, read reports end of file once parec exits, so a reader
    // that failed to start ends the wait early.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return kNoTime;
    }
    // Reads what arrives until `until`; true when a non-silent sample came.
    auto readUntil = [&](TClock::time_point until, bool stopAtSound) {
        int16_t buffer[4096];
        for (;;) {
            // Fractions of a millisecond are cut off, so the wait may end just under 1 ms before
            // `until`.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - TClock::now()).count();
            if (left <= 0) return false;
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) return false;
            if (!stopAtSound) continue;
            // `n` counts bytes and a sample has two. Any non-zero value on either channel counts
            // as sound, which works because silence is sent as exact zeros.
            for (ssize_t i = 0; i < n / 2; ++i)
                if (buffer[i] != 0) return true;
        }
    };
    // The client's stream has to run first; then silence, and the tone at a known moment.
    double worst = 0;
    source.Switch(kSilence, TClock::now());
    readUntil(TClock::now() + std::chrono::milliseconds(500), false);
    for (int trial = 0; trial < 5 && !std::isnan(worst); ++trial) {
        // Drains the previous trial's tone for 150 ms; leftovers would otherwise be taken for the
        // new one and make the latency look too short.
        source.Switch(kSilence, TClock::now());
        readUntil(TClock::now() + std::chrono::milliseconds(150), false);
        const TClock::time_point on = source.Switch(kMarkerTone, TClock::now());
        if (!readUntil(on + std::chrono::seconds(2), true)) {
            worst = kNoTime;
            break;
        }
        // Measured from the moment Switch reports, not from the call, so a switch that lands late
        // does not count as latency.
        worst = std::max(worst, Seconds(TClock::now() - on));
    }
    kill(pid, SIGTERM);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    // The source is left silent whatever it played before, so a caller that wants its first signal
    // back has to switch again.
    source.Switch(kSilence, TClock::now());
    return worst;
}

TRootPainter::TRootPainter() {
    conn_ = xcb_connect(nullptr, nullptr);
    // A failed xcb_connect still returns an object that must be released. Clearing conn_ then
    // makes Ready false and Paint do nothing.
    if (!conn_ || xcb_connection_has_error(conn_)) {
        if (conn_) xcb_disconnect(conn_);
        conn_ = nullptr;
        return;
    }
    // Takes the first screen of the display.
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
}

TRootPainter::~TRootPainter() {
    if (conn_) xcb_disconnect(conn_);
}

void TRootPainter::Paint(int red, int green, int blue) {
    if (!conn_) return;
    // Depth 24 TrueColor: the pixel value is 0xRRGGBB.
    const uint32_t pixel = (static_cast<uint32_t>(red) << 16) | (static_cast<uint32_t>(green) << 8) |
                           static_cast<uint32_t>(blue);
    // A new background pixel shows only when an area is cleared; a width and height of 0 clear the
    // whole window.
    xcb_change_window_attributes(conn_, root_, XCB_CW_BACK_PIXEL, &pixel);
    xcb_clear_area(conn_, 0, root_, 0, 0, 0, 0);
    // The server handles a connection's requests in order, so this reply proves that the clear
    // before it was processed. Waiting for it also flushes the queued requests; the reply is ours
    // to free.
    free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}

TClock::time_point SwitchScene(TRootPainter& painter, TPipeSoundSource& source, TColour colour, TSignal signal) {
    // Paint waits for the server, so the clock is read after the colour is in place and the sound
    // does not lead the picture.
    painter.Paint(colour.r, colour.g, colour.b);
    return source.Switch(signal, TClock::now());
}

TColourChange FindColourChange(const std::vector<media::BgraFrame>& frames, TColour colour, double notBefore) {
    // Tolerance: the flat colour goes through 4:2:0 and H.264 and comes back within
    // a few steps; 40 still tells the two scene colours far apart.
    constexpr int kTolerance = 40;
    TColourChange change;
    // Frames before `notBefore` are skipped without being remembered, so lastBefore stays NaN when
    // the first frame considered already shows the colour.
    double previous = kNoTime;
    for (const media::BgraFrame& frame : frames) {
        if (frame.Time < notBefore) continue;
        // Pixels are stored blue, green, red. The scene colours differ by 192 in red (224 against
        // 32), well beyond the tolerance.
        const uint8_t* p = frame.At(frame.Width / 2, frame.Height / 2);
        if (std::abs(p[2] - colour.r) <= kTolerance && std::abs(p[1] - colour.g) <= kTolerance &&
            std::abs(p[0] - colour.b) <= kTolerance) {
            change.firstShowing = frame.Time;
            change.lastBefore = previous;
            return change;
        }
        previous = frame.Time;
    }
    return change;
}

bool DecodeSoundTrack(AVFormatContext* in, int index, TSoundTrack& track) {
    track = TSoundTrack{};
    track.sampleRate = in->streams[index]->codecpar->sample_rate;
    const double timeBase = av_q2d(in->streams[index]->time_base);
    SwrContext* swr = nullptr;
    std::vector<std::vector<float>> planes;
    const bool decoded = media::DecodeStreamFrames(in, index, [&](AVFrame* frame) {
        // The converter is built from the first frame, which carries the real sample format and
        // channel layout. Input and output rates are equal, so only the format changes, to planar
        // float.
        if (!swr) {
            swr_alloc_set_opts2(&swr, &frame->ch_layout, AV_SAMPLE_FMT_FLTP, frame->sample_rate, &frame->ch_layout,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
            swr_init(swr);
        }
        // The sources play the same on every channel: the first one tells all.
        planes.assign(static_cast<size_t>(frame->ch_layout.nb_channels),
                      std::vector<float>(static_cast<size_t>(frame->nb_samples)));
        std::vector<uint8_t*> out;
        for (auto& plane : planes) out.push_back(reinterpret_cast<uint8_t*>(plane.data()));
        const int got = swr_convert(swr, out.data(), frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
                                    frame->nb_samples);
        const int64_t pts = frame->best_effort_timestamp;
        if (got > 0 && pts != AV_NOPTS_VALUE) {
            const double time = double(pts) * timeBase;
            // The first frame with a timestamp sets the track's start; frames without one are left
            // out.
            if (std::isnan(track.start)) track.start = time;
            // A frame's place comes from its time: with a start of 0.5 s, a frame at 1.5 s goes to
            // sample 48000 at 48 kHz. A frame earlier than the start is put at 0.
            const auto at = static_cast<size_t>(std::max<int64_t>(0, std::llround((time - track.start) * track.sampleRate)));
            // Grows with zeros, so a hole stays silent: if 1024 samples are filled and the next
            // frame begins at 2048, the 1024 between stay 0. Overlapping frames overwrite what was
            // there.
            if (track.samples.size() < at + static_cast<size_t>(got)) track.samples.resize(at + static_cast<size_t>(got), 0.f);
            std::copy(planes.front().begin(), planes.front().begin() + got,
                      track.samples.begin() + static_cast<std::ptrdiff_t>(at));
        }
        return true;
    });
    swr_free(&swr);
    if (!decoded) track = TSoundTrack{};
    return decoded;
}

// A file that does not open or has no sound gives an empty track with sampleRate 0, for which
// AnalyseWindows returns no windows.
TSoundTrack DecodeSoundTrack(const std::string& path) {
    TSoundTrack track;
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return track;
    if (avformat_find_stream_info(in, nullptr) >= 0) {
        const int index = av_find_best_stream(in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index >= 0) DecodeSoundTrack(in, index, track);
    }
    avformat_close_input(&in);
    return track;
}

std::vector<TWindow> AnalyseWindows(const TSoundTrack& track, double frequency, double windowSeconds) {
    std::vector<TWindow> windows;
    if (track.sampleRate <= 0) return windows;
    // The default 5 ms gives 240 samples at 48 kHz. Windows do not overlap, and a shorter
    // remainder at the end is dropped.
    const auto length = static_cast<size_t>(std::lround(windowSeconds * track.sampleRate));
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / track.sampleRate);
    for (size_t from = 0; from + length <= track.samples.size(); from += length) {
        // Goertzel's algorithm: a two-value recurrence that yields the strength of one frequency
        // without a full transform. Its state restarts with each window, so windows do not affect
        // each other.
        double s1 = 0, s2 = 0, energy = 0;
        for (size_t i = from; i < from + length; ++i) {
            const double x = track.samples[i];
            const double s0 = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
            energy += x * x;
        }
        // For a 1000 Hz tone of amplitude 0.5 over 240 samples, power is 60^2 = 3600 and energy is
        // 30, so the share is 3600 / (30 * 120) = 1.
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        // A pure tone of amplitude A over N samples: power = (A N / 2)^2, energy = A^2 N / 2.
        const double share = energy > 1e-9 ? power / (energy * double(length) / 2.0) : 0.0;
        windows.push_back({track.start + double(from) / track.sampleRate, std::sqrt(energy / double(length)), share});
    }
    return windows;
}

// Returns a window's start, so the result is only as fine as the window length. A tone filling
// half a window after silence has half the energy and a quarter of the power, a share of about
// 0.5, right at the default limit.
double ToneOnset(const std::vector<TWindow>& windows, double notBefore, double minRms, double minShare) {
    for (const TWindow& w : windows)
        if (w.time >= notBefore && w.rms >= minRms && w.share >= minShare) return w.time;
    return kNoTime;
}

double FirstSound(const std::vector<TWindow>& windows, double minRms) {
    for (const TWindow& w : windows)
        if (w.rms >= minRms) return w.time;
    return kNoTime;
}

double SoundSeconds(const std::vector<TWindow>& windows, double minRms) {
    // The step is taken from the first two windows, so a single window counts as no sound.
    if (windows.size() < 2) return 0;
    const double step = windows[1].time - windows[0].time;
    return step * double(std::count_if(windows.begin(), windows.end(), [&](const TWindow& w) { return w.rms >= minRms; }));
}

std::vector<TGap> SilentGaps(const TSoundTrack& track, const std::vector<TWindow>& windows, double from, double to,
                             double minRms, double minLength) {
    std::vector<TGap> gaps;
    // With too few windows to give a step, the whole range counts as one silent gap. An empty
    // range, or one with a NaN end, gives no gaps.
    if (windows.size() < 2 || !(to > from)) {
        if (to > from && to - from >= minLength) gaps.push_back({from, to - from});
        return gaps;
    }
    const double step = windows[1].time - windows[0].time;
    // Walk a grid aligned with the windows; places outside the track are silent.
    const auto first = static_cast<int64_t>(std::floor((from - track.start) / step));
    const auto last = static_cast<int64_t>(std::ceil((to - track.start) / step));
    double gapStart = kNoTime;
    // Ends the gap in progress, if there is one; a NaN gapStart means there is none. Clipping to
    // the range comes before the length test, so the parts the grid adds outside it do not count.
    auto close = [&](double end) {
        if (std::isnan(gapStart)) return;
        const double start = std::max(gapStart, from);
        const double stop = std::min(end, to);
        if (stop - start >= minLength) gaps.push_back({start, stop - start});
        gapStart = kNoTime;
    };
    for (int64_t i = first; i < last; ++i) {
        const double time = track.start + double(i) * step;
        const bool loud = i >= 0 && i < static_cast<int64_t>(windows.size()) && windows[static_cast<size_t>(i)].rms >= minRms;
        if (!loud && std::isnan(gapStart)) gapStart = time;
        if (loud) close(time);
    }
    // A gap still open at the end of the range has no loud window to end it, so it is closed here.
    close(track.start + double(last) * step);
    return gaps;
}

// Two gaps read like "2 silent gap(s): 0.120 s at 3.500 s, 0.080 s at 7.250 s". The count covers
// all gaps even when only `max` are listed.
std::string DescribeGaps(const std::vector<TGap>& gaps, size_t max) {
    std::ostringstream text;
    text.precision(3);
    text << std::fixed << gaps.size() << " silent gap(s)";
    for (size_t i = 0; i < gaps.size() && i < max; ++i)
        text << (i ? ", " : ": ") << gaps[i].length << " s at " << gaps[i].start << " s";
    if (gaps.size() > max) text << ", ...";
    return text.str();
}

// A missing stream keeps its defaults, NaN times and 0 frames, so comparisons against its times
// come out false.
TFileFacts ReadFileFacts(const std::string& path) {
    TFileFacts facts;
    facts.info = media::ProbeMedia(path);
    if (const media::StreamInfo* video = facts.info.Video()) {
        facts.videoStart = video->StartTime;
        facts.videoDuration = video->Duration;
        facts.videoFrames = video->Packets;
    }
    if (const media::StreamInfo* audio = facts.info.Audio()) {
        facts.audioStart = audio->StartTime;
        facts.audioDuration = audio->Duration;
    }
    return facts;
}

std::string TFileFacts::Describe() const {
    std::ostringstream text;
    text.precision(3);
    text << std::fixed << "file " << info.Duration << " s; video starts " << videoStart << " s, lasts " << videoDuration
         << " s, " << videoFrames << " frames; audio starts " << audioStart << " s, lasts " << audioDuration << " s";
    return text.str();
}

}  // namespace avsync
