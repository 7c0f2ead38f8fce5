/*
 * Support for audio tests: it runs shell commands and child processes, starts a throwaway
 * PulseAudio server, captures libav log lines, decodes packets to samples and checks that threads
 * and descriptors are given back. A private server lives in its own temporary directory, which
 * holds its socket, runtime directory and logs; queries reach it through pactl at that socket.
 * Children are started by one spawn helper and ended by one stop helper, which resets the stored
 * pid so that a later stop does nothing. Leak checks take their counts first, run the sound code,
 * then wait for the counts to come back.
 */
#include "support/AudioTestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
}

#include "capture/GDICapture.h"
#include "platform/Platform.h"

// POSIX leaves it to the program to declare this itself.
extern char** environ;

namespace audiotest {
namespace {

// Gives -1 when the directory cannot be opened, so a failure is not mistaken for an empty
// directory.
int CountDirEntries(const char* path) {
    DIR* dir = opendir(path);
    if (!dir) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count - (std::strcmp(path, "/proc/self/fd") == 0 ? 1 : 0);  // the DIR's own descriptor
}

// An empty name adds no option, which leaves the choice of server to pactl and its environment.
std::string ServerOption(const std::string& server) {
    return server.empty() ? std::string() : " --server='" + server + "'";
}

// The child gets our environment without DISPLAY and PULSE_SERVER, so it cannot reach the desktop
// or a sound server through them unless extra_env names them again. Gives the pid, or -1 if the
// start failed; the caller has to reap the child, which StopPid does.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, const std::string& log) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        for (const auto& extra : extra_env)
            if (entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0) replaced = true;
        if (!replaced && entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("PULSE_SERVER=", 0) != 0)
            env_strings.push_back(entry);
    }
    for (const auto& extra : extra_env) env_strings.push_back(extra);
    std::vector<char*> envp;
    // The pointers lead into the strings of env_strings, so nothing may be added to that vector
    // from here until the spawn.
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_strings = args;
    std::vector<char*> argv;
    for (auto& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Has to follow the opening of descriptor 1: standard error becomes a copy of whatever 1 is at
    // that moment, the log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Sends the signal, then polls for about 5 seconds (50 times 100 ms) before it falls back on
// SIGKILL and a blocking wait. The pid ends as -1.
void StopPid(pid_t& pid, int signal_number) {
    // Zero or a negative pid would make kill signal a whole group of processes instead of one
    // child.
    if (pid <= 0) return;
    kill(pid, signal_number);
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace

// Collects standard output alone; a command that wants its errors in the result has to redirect
// them. The status is the exit code, or -1 if the pipe could not be opened or the shell did not
// exit normally.
std::string RunCommand(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        if (status) *status = -1;
        return output;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    int rc = pclose(pipe);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return output;
}

int CountThreads() { return CountDirEntries("/proc/self/task"); }
int CountOpenFds() { return CountDirEntries("/proc/self/fd"); }

int CountServerClients(const std::string& server, const std::string& app_name) {
    std::string out = RunCommand("pactl" + ServerOption(server) + " list clients 2>/dev/null");
    // The closing quote belongs to the search, so a client whose name merely begins with app_name
    // is not counted.
    const std::string needle = "application.name = \"" + app_name + "\"";
    int count = 0;
    for (size_t pos = out.find(needle); pos != std::string::npos; pos = out.find(needle, pos + 1)) ++count;
    return count;
}

// Counts lines from zero and ignores the server's own index: with sources listed as 4 and 9, the
// second is at position 1. Gives -1 for a name that is not listed.
int SourcePosition(const std::string& server, const std::string& name) {
    std::istringstream lines(RunCommand("pactl" + ServerOption(server) + " list sources short 2>/dev/null"));
    std::string line;
    int position = 0;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, source_name;
        fields >> index >> source_name;
        if (source_name == name) return position;
        ++position;
    }
    return -1;
}

// Returns once the server answers; a failure is left in error_ instead of being thrown, so the
// caller has to look at it before using the server.
TPrivateSoundServer::TPrivateSoundServer(const std::vector<std::string>& modules) {
    // An array and not a literal pointer, because mkdtemp writes the final name into it.
    char pattern[] = "/tmp/vistrel-audio-test.XXXXXX";
    if (!mkdtemp(pattern)) {
        error_ = "mkdtemp failed";
        return;
    }
    dir_ = pattern;
    mkdir((dir_ + "/runtime").c_str(), 0700);
    // With -n the default startup script is skipped, so the modules are the ones given here; the
    // idle time of -1 keeps the server up while it has no clients.
    std::vector<std::string> args = {"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                                     "-n",         "--use-pid-file=no"};
    for (const auto& module : modules) {
        args.push_back("-L");
        args.push_back(module);
    }
    // Loaded after the caller's modules, so they are in place before a client can connect through
    // the socket.
    args.push_back("-L");
    args.push_back("module-native-protocol-unix auth-anonymous=1 socket=" + dir_ + "/native");
    pid_ = Spawn(args, {"XDG_RUNTIME_DIR=" + dir_ + "/runtime"}, dir_ + "/pulse.log");
    if (pid_ <= 0) {
        error_ = "pulseaudio could not be started";
        return;
    }
    // Up to 150 tries with 100 ms between them, about 15 seconds plus the time pactl itself takes.
    for (int i = 0; i < 150; ++i) {
        int status = -1;
        Pactl("info >/dev/null 2>&1", &status);
        if (status == 0) return;
        // A server that died early is reaped here, and its pid forgotten, so that the StopPid
        // below does not signal a number that may belong to another process by then.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    error_ = "pulseaudio did not answer: " + RunCommand("cat '" + dir_ + "/pulse.log'");
    StopPid(pid_, SIGTERM);
}

// The directory goes last, since both children keep their logs in it.
TPrivateSoundServer::~TPrivateSoundServer() {
    StopPid(reader_pid_, SIGTERM);
    StopPid(pid_, SIGTERM);
    if (!dir_.empty()) RunCommand("rm -rf '" + dir_ + "'");
}

std::string TPrivateSoundServer::Pactl(const std::string& args, int* status) const {
    return RunCommand("pactl --server='" + Address() + "' " + args, status);
}

// Records the source into /dev/null, then waits up to about 10 seconds until the first latency in
// the sink list is above 0 and below 100000 usec: 20000 will do, 0 or 250000 will not. After a
// false return a reader that did start keeps running until Kill or the destructor.
bool TPrivateSoundServer::StartKeepAliveReader(const std::string& source) {
    reader_pid_ = Spawn({"parec", "--server=" + Address(), "--latency-msec=20", "-d", source, "/dev/null"}, {},
                        dir_ + "/parec.log");
    if (reader_pid_ <= 0) return false;
    const std::regex latency(R"(Latency: (\d+) usec)");
    for (int i = 0; i < 100; ++i) {
        std::string sinks = Pactl("list sinks 2>/dev/null");
        std::smatch m;
        if (std::regex_search(sinks, m, latency) && std::stol(m[1]) > 0 && std::stol(m[1]) < 100000) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// SIGKILL gives the server no chance to say goodbye to its clients, as in a crash. The directory
// stays until the destructor.
void TPrivateSoundServer::Kill() {
    StopPid(reader_pid_, SIGKILL);
    StopPid(pid_, SIGKILL);
}

// A null value removes the variable for the lifetime of the object. had_old_ tells a variable that
// was unset from one that was empty, so the destructor can restore either state.
TScopedEnv::TScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
        had_old_ = true;
        old_ = old;
    }
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

TScopedEnv::~TScopedEnv() {
    if (had_old_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

// The log callback is a plain function without a pointer of ours, so it finds the active capture
// here; this allows one capture at a time.
TLogCapture* TLogCapture::current_ = nullptr;

TLogCapture::TLogCapture() {
    current_ = this;
    av_log_set_level(AV_LOG_DEBUG);
    av_log_set_callback(&TLogCapture::Callback);
}

// The default callback comes back before current_ is cleared. The level is set to AV_LOG_INFO,
// whatever it was before the capture.
TLogCapture::~TLogCapture() {
    av_log_set_callback(av_log_default_callback);
    av_log_set_level(AV_LOG_INFO);
    current_ = nullptr;
}

// libav may log from several threads, hence the lock around the list. A message is cut to 1023
// characters.
void TLogCapture::Callback(void*, int level, const char* fmt, va_list args) {
    TLogCapture* self = current_;
    if (!self) return;
    char text[1024];
    vsnprintf(text, sizeof text, fmt, args);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back({level, text});
}

std::vector<TLogCapture::TLine> TLogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool TLogCapture::Has(int level, const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& line : lines_)
        if (line.level == level && line.text.find(text) != std::string::npos) return true;
    return false;
}

std::string TLogCapture::Dump() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    // No line break is added: the messages bring their own.
    for (const auto& line : lines_) all += "[" + std::to_string(line.level) + "] " + line.text;
    return all;
}

// Decodes the packets in order into one vector of doubles per channel, full scale being 1.0: a
// 16-bit 16384 becomes 0.5, and so does an 8-bit 192 after its middle of 128 is taken off. On
// false, why holds the reason and out may hold what was decoded so far.
bool DecodeAudio(const AVCodecParameters* par, const std::vector<AVPacket*>& packets, TDecodedAudio* out,
                 std::string* why) {
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec) {
        *why = "no decoder";
        return false;
    }
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    bool ok = dec && frame && avcodec_parameters_to_context(dec, par) >= 0 && avcodec_open2(dec, codec, nullptr) >= 0;
    if (!ok) *why = "decoder did not open";
    out->sample_rate = dec ? dec->sample_rate : 0;
    out->channels = dec ? dec->ch_layout.nb_channels : 0;
    out->channel.assign(out->channels, {});
    // Takes frames until the decoder wants more input or has ended; it runs after each packet
    // because one packet may yield no frame or several.
    auto drain = [&]() {
        while (avcodec_receive_frame(dec, frame) >= 0) {
            const auto fmt = static_cast<AVSampleFormat>(frame->format);
            const bool planar = av_sample_fmt_is_planar(fmt);
            const int nch = frame->ch_layout.nb_channels;
            for (int i = 0; i < frame->nb_samples; ++i) {
                for (int c = 0; c < nch && c < out->channels; ++c) {
                    // Planar audio has a plane per channel; packed audio has one plane with the
                    // channels interleaved, so in stereo sample 3 of channel 1 is at index 3 * 2 +
                    // 1 = 7.
                    const int plane = planar ? c : 0;
                    const int index = planar ? i : i * nch + c;
                    double v = 0;
                    // Asking for the packed equivalent lets one case serve both layouts, as FLTP
                    // becomes FLT. Formats other than these three come out as zeros.
                    switch (av_get_packed_sample_fmt(fmt)) {
                    case AV_SAMPLE_FMT_U8: v = (frame->extended_data[plane][index] - 128) / 128.0; break;
                    case AV_SAMPLE_FMT_S16:
                        v = reinterpret_cast<const int16_t*>(frame->extended_data[plane])[index] / 32768.0;
                        break;
                    case AV_SAMPLE_FMT_FLT:
                        v = reinterpret_cast<const float*>(frame->extended_data[plane])[index];
                        break;
                    default: break;
                    }
                    out->channel[c].push_back(v);
                }
            }
            av_frame_unref(frame);
        }
    };
    for (size_t i = 0; ok && i < packets.size(); ++i) {
        if (avcodec_send_packet(dec, packets[i]) < 0) {
            *why = "packet " + std::to_string(i) + " refused by the decoder";
            ok = false;
        }
        drain();
    }
    if (ok) {
        // A null packet tells the decoder that the input has ended, so it hands out the frames it
        // still holds.
        avcodec_send_packet(dec, nullptr);
        drain();
    }
    av_frame_free(&frame);
    avcodec_free_context(&dec);
    return ok;
}

// Two crossings make one period: crossings at samples 100, 150 and 200 at 48000 Hz give (3 - 1) /
// 2 * 48000 / 100 = 480 Hz. With fewer than three crossings, as in silence, the result is 0.
double ZeroCrossingFrequency(const std::vector<double>& samples, int sample_rate) {
    if (samples.size() < 2 || sample_rate <= 0) return 0;
    // Crossings between the first and last one, so partial periods at the ends don't count.
    long first = -1, last = -1, crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if ((samples[i - 1] < 0) != (samples[i] < 0)) {
            if (first < 0) first = static_cast<long>(i);
            last = static_cast<long>(i);
            ++crossings;
        }
    }
    if (crossings < 3 || last <= first) return 0;
    return (crossings - 1) / 2.0 * sample_rate / static_cast<double>(last - first);
}

// Threads and descriptors may take a moment to go, so this polls for up to 2 seconds (40 times 50
// ms). It returns the last count even if that still differs, which lets the caller's check print
// it.
int SettledCount(int (*count)(), int baseline) {
    int value = count();
    for (int i = 0; i < 40 && value != baseline; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        value = count();
    }
    return value;
}

// Uses the sound system once before counting, so that anything its first use leaves open is part
// of the baseline and not taken for a leak.
TProcessCounts CountBeforeSound() {
    std::string ignored;
    platform::MakeAudioSystem()->CountDevices(&ignored);
    return {CountThreads(), CountOpenFds()};
}

// Asks for equality, so a count below the baseline fails as well.
void ExpectCountsBack(const TProcessCounts& before) {
    EXPECT_EQ(SettledCount(&CountThreads, before.threads), before.threads) << "a thread stayed behind";
    EXPECT_EQ(SettledCount(&CountOpenFds, before.fds), before.fds) << "a descriptor stayed behind";
}

// Names the input format outright, so libav does not have to guess it from the name. Returns
// libav's code, negative on failure; after success the caller has to close *fc.
int OpenCaptureDevice(AVFormatContext** fc, const std::string& name, const std::map<std::string, std::string>& options) {
    AVDictionary* dict = nullptr;
    for (const auto& [key, value] : options) av_dict_set(&dict, key.c_str(), value.c_str(), 0);
    const int rc = avformat_open_input(fc, name.c_str(), &gdicapture_format, &dict);
    // On return the dictionary holds the options that nobody took; they are freed here without
    // being reported, after a failure too.
    av_dict_free(&dict);
    return rc;
}

}  // namespace audiotest
