#pragma once
// Helpers for tests of the capture device's audio side: private sound servers a
// test may break at will, FFmpeg log capture, PCM decoding and tone measurement,
// and counts of the process's threads and descriptors to prove nothing stays behind.
#include <sys/types.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace audiotest {

// Runs a command through /bin/sh; returns its standard output. *status gets the exit status.
std::string RunCommand(const std::string& command, int* status = nullptr);

int CountThreads();  // entries of /proc/self/task
int CountOpenFds();  // entries of /proc/self/fd

// Waits a while for count() to come back to `baseline` (a thread that has finished
// its work takes a moment to leave /proc); the last count.
int SettledCount(int (*count)(), int baseline);

// The process's threads and descriptors before a test opens a sound input, taken
// after one call into the sound library so that its one-time state is part of them.
struct TProcessCounts {
    int threads = 0;
    int fds = 0;
};
TProcessCounts CountBeforeSound();
// Fails the running test when a thread or a descriptor stayed behind.
void ExpectCountsBack(const TProcessCounts& before);

// Opens the capture device `name` ("audio=-1", "video=…:audio=…") through
// libavformat with its own input format, as the encoder opens it; the result of
// avformat_open_input.
int OpenCaptureDevice(AVFormatContext** fc, const std::string& name, const std::map<std::string, std::string>& options);

// The packets of stream `index` among those a test read, in reading order; any
// packet record with a `stream` member will do.
template <typename TPacket>
std::vector<TPacket> PacketsOfStream(const std::vector<TPacket>& packets, int index) {
    std::vector<TPacket> out;
    for (const auto& p : packets)
        if (p.stream == index) out.push_back(p);
    return out;
}

// Clients of the sound server at `server` ("" = the one in the environment) whose
// application name is `app_name`.
int CountServerClients(const std::string& server, const std::string& app_name = "Vistrel Desk");

// Position of the source `name` in the server's listing order (pactl's), or -1.
int SourcePosition(const std::string& server, const std::string& name);

// A PulseAudio server of the test's own on a private socket, with the given
// modules ("module-null-sink sink_name=null", ...). Stopped by PID at destruction.
class TPrivateSoundServer {
public:
    explicit TPrivateSoundServer(const std::vector<std::string>& modules);
    ~TPrivateSoundServer();
    TPrivateSoundServer(const TPrivateSoundServer&) = delete;
    TPrivateSoundServer& operator=(const TPrivateSoundServer&) = delete;

    bool Running() const { return pid_ > 0; }
    const std::string& Error() const { return error_; }
    // "unix:<dir>/native", for PULSE_SERVER.
    std::string Address() const { return "unix:" + dir_ + "/native"; }
    std::string Pactl(const std::string& args, int* status = nullptr) const;
    // Attaches a short-latency reader to `source` (keeps a null sink running on
    // time) and waits until the sinks report a latency under 100 ms.
    bool StartKeepAliveReader(const std::string& source);
    // Kills the server at once (SIGKILL) and reaps it.
    void Kill();

private:
    std::string dir_;
    std::string error_;
    pid_t pid_ = -1;
    pid_t reader_pid_ = -1;
};

// Sets (or with a null value unsets) an environment variable for the scope.
class TScopedEnv {
public:
    TScopedEnv(const char* name, const char* value);
    ~TScopedEnv();
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_old_ = false;
};

// Collects FFmpeg's log lines while alive (one capture at a time).
class TLogCapture {
public:
    struct TLine {
        int level;
        std::string text;
    };
    TLogCapture();
    ~TLogCapture();
    std::vector<TLine> Lines() const;
    // True when some line at exactly `level` contains `text`.
    bool Has(int level, const std::string& text) const;
    std::string Dump() const;

private:
    static void Callback(void* avcl, int level, const char* fmt, va_list args);
    static TLogCapture* current_;
    mutable std::mutex mutex_;
    std::vector<TLine> lines_;
};

// PCM decoded through libavcodec with the stream's own parameters.
struct TDecodedAudio {
    int sample_rate = 0;
    int channels = 0;
    std::vector<std::vector<double>> channel;  // samples in -1..1 per channel
};
bool DecodeAudio(const AVCodecParameters* par, const std::vector<AVPacket*>& packets, TDecodedAudio* out,
                 std::string* why);

// Frequency of a pure tone from its zero crossings (rising and falling).
double ZeroCrossingFrequency(const std::vector<double>& samples, int sample_rate);

}  // namespace audiotest
