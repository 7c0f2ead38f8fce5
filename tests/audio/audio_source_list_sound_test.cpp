// The sound server's sources through the platform interface, on the test desktop's
// own server (PulseAudio or PipeWire's pulse server): the listing as pactl shows it,
// a source opened by its name records that source, a name the server does not know
// is refused in our words, and a stream opened by name ends when its source is
// removed where a numbered one is moved to another source as before.
//
// Each test loads null sinks of its own (unique names), so tests may share the
// desktop; tones are played into them by sox through pacat, the one way that works
// on both servers. Levels are read in stereo: PipeWire's down-mix to mono adds 3 dB.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/SoundLevel.h"
#include "platform/AudioInput.h"
#include "platform/AudioSources.h"
#include "platform/Platform.h"
#include "support/AudioTestSupport.h"

namespace {

using platform::IAudioSource;
using platform::TAudioSourceInfo;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
const platform::TAudioFormat kStereo{platform::TAudioSampleFormat::S16LE, kRate, kChannels};

std::string Pactl(const std::string& args, int* status = nullptr) {
    return audiotest::RunCommand("LC_ALL=C pactl " + args + " 2>&1", status);
}

std::string UniqueSinkName(const char* tag) { return "vtp" + std::to_string(getpid()) + "_" + tag; }

// A null sink of the test's own; optionally a continuous tone plays into it.
// The destructor removes it and stops the tone.
class TTestSink {
public:
    TTestSink(const char* tag, const std::string& description) : name_(UniqueSinkName(tag)) {
        int status = 0;
        const std::string out = Pactl("load-module module-null-sink sink_name=" + name_ + " rate=48000 channels=2 " +
                                          "\"sink_properties='device.description=\\\"" + description + "\\\"'\"",
                                      &status);
        if (status == 0) module_ = std::atoi(out.c_str());
        else error_ = "pactl load-module: " + out;
    }
    ~TTestSink() {
        Unload();
        StopTone();
    }
    TTestSink(const TTestSink&) = delete;
    TTestSink& operator=(const TTestSink&) = delete;

    bool Loaded() const { return module_ >= 0; }
    const std::string& Error() const { return error_; }
    const std::string& Name() const { return name_; }
    std::string Monitor() const { return name_ + ".monitor"; }

    // In a process group of its own so that the pipeline's two processes stop together.
    bool PlayTone(double frequency, double amplitude) {
        const std::string pipeline = "sox -q -n -r 48000 -c 2 -b 16 -e signed -t raw - synth sine " +
                                     std::to_string(frequency) + " vol " + std::to_string(amplitude) +
                                     " | pacat --playback -d " + name_ +
                                     " --rate=48000 --channels=2 --format=s16le --latency-msec=20"
                                     " --client-name=vistrel-test-tone";
        tone_ = fork();
        if (tone_ == 0) {
            setpgid(0, 0);
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            execl("/bin/sh", "sh", "-c", pipeline.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (tone_ < 0) return false;
        setpgid(tone_, tone_);
        return true;
    }

    bool Unload() {
        if (module_ < 0) return true;
        int status = 0;
        const std::string out = Pactl("unload-module " + std::to_string(module_), &status);
        if (status != 0) {
            error_ = "pactl unload-module: " + out;
            return false;
        }
        module_ = -1;
        return true;
    }

private:
    void StopTone() {
        if (tone_ <= 0) return;
        kill(-tone_, SIGTERM);
        waitpid(tone_, nullptr, 0);
        tone_ = -1;
    }

    std::string name_;
    std::string error_;
    int module_ = -1;
    pid_t tone_ = -1;
};

// One source as pactl describes it.
struct TPactlSource {
    std::string name;
    std::string description;
    std::string monitorOfSink;  // empty for "n/a"
};

std::vector<TPactlSource> PactlSources() {
    std::vector<TPactlSource> sources;
    std::istringstream lines(Pactl("list sources"));
    auto field = [](const std::string& line, const std::string& key, std::string* value) {
        const size_t at = line.find(key);
        if (at == std::string::npos || line.find_first_not_of(" \t") != at) return false;
        *value = line.substr(at + key.size());
        return true;
    };
    std::string line, value;
    while (std::getline(lines, line)) {
        if (line.rfind("Source #", 0) == 0) sources.emplace_back();
        else if (sources.empty()) continue;
        else if (field(line, "Name: ", &value)) sources.back().name = value;
        else if (field(line, "Description: ", &value)) sources.back().description = value;
        else if (field(line, "Monitor of Sink: ", &value)) sources.back().monitorOfSink = value == "n/a" ? "" : value;
    }
    return sources;
}

std::string PactlDefaultSource() {
    std::istringstream lines(Pactl("info"));
    const std::string key = "Default Source: ";
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    return "";
}

// Keeps a few blocks queued and gathers what comes back, until the stream ends.
class TCollector {
public:
    TCollector() : blocks_(4, std::vector<uint8_t>(kRate / 50 * kChannels * 2)) {}

    static void Callback(IAudioSource* source, IAudioSource::TMessage message, void* instance,
                         const IAudioSource::TBlock* block) {
        auto* self = static_cast<TCollector*>(instance);
        std::lock_guard<std::mutex> lock(self->mutex_);
        if (message == IAudioSource::TMessage::Closed) self->closed_ = true;
        if (message == IAudioSource::TMessage::Data && block) {
            const auto* samples = reinterpret_cast<const int16_t*>(block->data);
            self->samples_.insert(self->samples_.end(), samples, samples + block->recorded / 2);
            if (!self->closed_) source->AddBuffer(block->data, block->length, block->tag);
        }
        self->changed_.notify_all();
    }

    void QueueAll(IAudioSource* source) {
        for (auto& block : blocks_) source->AddBuffer(block.data(), static_cast<uint32_t>(block.size()), nullptr);
    }

    // The bound only keeps a broken server from hanging the test; nothing is timed.
    template <typename Done>
    bool WaitUntil(Done done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return done(*this); });
    }

    // Stereo frames since the first sound (a sample other than zero); 0 before it.
    size_t FramesOfSound() const {
        for (size_t i = 0; i < samples_.size(); ++i)
            if (samples_[i] != 0) return (samples_.size() - i) / kChannels;
        return 0;
    }
    size_t Frames() const { return samples_.size() / kChannels; }
    bool Closed() const { return closed_; }

    // The interleaved samples from `skipFrames` after the first sound.
    std::vector<int16_t> SoundAfter(size_t skipFrames) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t first = 0;
        while (first < samples_.size() && samples_[first] == 0) ++first;
        first -= first % kChannels;
        first += skipFrames * kChannels;
        if (first >= samples_.size()) return {};
        return std::vector<int16_t>(samples_.begin() + static_cast<long>(first), samples_.end());
    }
    size_t FramesNow() {
        std::lock_guard<std::mutex> lock(mutex_);
        return Frames();
    }

private:
    std::vector<std::vector<uint8_t>> blocks_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int16_t> samples_;
    bool closed_ = false;
};

std::vector<double> LeftChannel(const std::vector<int16_t>& interleaved) {
    std::vector<double> left;
    for (size_t i = 0; i < interleaved.size(); i += kChannels) left.push_back(interleaved[i] / 32768.0);
    return left;
}

class AudioSourceListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("VISTREL_TEST_ENV"), nullptr) << "run inside scripts/test-env.sh";
        system_ = platform::MakeAudioSystem();
        ASSERT_NE(system_, nullptr);
    }
    std::vector<TAudioSourceInfo> List(std::string* defaultName = nullptr) {
        std::vector<TAudioSourceInfo> sources;
        std::string def, error;
        EXPECT_TRUE(system_->ListSources(&sources, &def, &error)) << error;
        EXPECT_EQ(error, "");
        if (defaultName) *defaultName = def;
        return sources;
    }
    std::unique_ptr<platform::IAudioSystem> system_;
};

TEST_F(AudioSourceListTest, ListsEverySourceAsPactlDoesWithDescriptionAndMonitoredSink) {
    TTestSink sink("list", "Probe Output");
    ASSERT_TRUE(sink.Loaded()) << sink.Error();

    const std::vector<TAudioSourceInfo> ours = List();
    const std::vector<TPactlSource> theirs = PactlSources();
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].name, theirs[i].name) << "position " << i;
        EXPECT_EQ(ours[i].description, theirs[i].description) << ours[i].name;
        EXPECT_EQ(ours[i].monitorOfSink, theirs[i].monitorOfSink) << ours[i].name;
    }

    const TAudioSourceInfo* monitor = platform::FindSource(ours, sink.Monitor());
    ASSERT_NE(monitor, nullptr) << sink.Monitor() << " not listed";
    EXPECT_EQ(monitor->description, "Monitor of Probe Output");
    EXPECT_EQ(monitor->monitorOfSink, sink.Name());
    // The numbered devices are the same listing: its count is the device count.
    std::string whyNone;
    EXPECT_EQ(system_->CountDevices(&whyNone), static_cast<int>(ours.size())) << whyNone;
}

TEST_F(AudioSourceListTest, DefaultSourceIsTheServersAndIsListed) {
    std::string defaultName;
    const std::vector<TAudioSourceInfo> sources = List(&defaultName);
    EXPECT_EQ(defaultName, PactlDefaultSource());
    EXPECT_NE(platform::FindSource(sources, defaultName), nullptr) << defaultName;
}

TEST_F(AudioSourceListTest, EachSourceOpenedByNameRecordsItsOwnTone) {
    struct TTone {
        const char* tag;
        const char* description;
        double frequency;
        double amplitude;
    };
    // Neither frequency is one the test desktop plays itself, so the default
    // source can't pass for either.
    const std::vector<TTone> tones = {{"lo", "Probe Low", 700, 0.25}, {"hi", "Probe High", 1500, 0.4}};
    std::vector<std::unique_ptr<TTestSink>> sinks;
    for (const TTone& tone : tones) {
        sinks.push_back(std::make_unique<TTestSink>(tone.tag, tone.description));
        ASSERT_TRUE(sinks.back()->Loaded()) << sinks.back()->Error();
        ASSERT_TRUE(sinks.back()->PlayTone(tone.frequency, tone.amplitude));
    }
    for (size_t i = 0; i < tones.size(); ++i) {
        SCOPED_TRACE(sinks[i]->Monitor());
        EXPECT_EQ(system_->QueryFormat(sinks[i]->Monitor(), kStereo), platform::kAudioNoError);

        TCollector collector;
        IAudioSource* opened = nullptr;
        ASSERT_EQ(system_->Open(&opened, sinks[i]->Monitor(), kStereo, &TCollector::Callback, &collector),
                  platform::kAudioNoError);
        std::unique_ptr<IAudioSource> source(opened);
        collector.QueueAll(source.get());
        ASSERT_EQ(source->Start(), platform::kAudioNoError);
        // The first 0.1 s of sound is left out: the tone may be starting there.
        ASSERT_TRUE(collector.WaitUntil([](const TCollector& c) { return c.FramesOfSound() >= kRate * 6 / 10; }))
            << "no sound from " << sinks[i]->Monitor();
        source->Close();

        const std::vector<int16_t> sound = collector.SoundAfter(kRate / 10);
        ASSERT_GE(sound.size(), static_cast<size_t>(kRate / 2 * kChannels));
        EXPECT_NEAR(audiotest::ZeroCrossingFrequency(LeftChannel(sound), kRate), tones[i].frequency,
                    tones[i].frequency * 0.02);
        EXPECT_NEAR(base::PeakOfS16(sound.data(), sound.size()), tones[i].amplitude, 0.01);
    }
}

TEST_F(AudioSourceListTest, NameTheServerDoesNotListIsRefusedInOurWords) {
    TTestSink sink("known", "Probe Known");
    ASSERT_TRUE(sink.Loaded()) << sink.Error();
    const std::vector<TAudioSourceInfo> known = List();

    // A sink's own name is not a source: only its monitor is.
    const std::vector<std::string> names = {UniqueSinkName("nowhere") + ".monitor", sink.Name()};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(system_->QueryFormat(name, kStereo), platform::kAudioErrUnknownSource);
        TCollector collector;
        IAudioSource* opened = reinterpret_cast<IAudioSource*>(&collector);
        EXPECT_EQ(system_->Open(&opened, name, kStereo, &TCollector::Callback, &collector),
                  platform::kAudioErrUnknownSource);
        EXPECT_EQ(opened, nullptr);
        EXPECT_EQ(collector.FramesNow(), 0u);

        const std::string text = platform::UnknownSourceText(name, known);
        EXPECT_EQ(text.rfind("no sound source \"" + name + "\"; the sound server has: ", 0), 0u) << text;
        for (const TAudioSourceInfo& source : known)
            EXPECT_NE(text.find(source.name + " (" + source.description + ")"), std::string::npos) << text;
    }
    EXPECT_EQ(system_->ErrorText(platform::kAudioErrUnknownSource), "The sound server has no source of that name.");
    EXPECT_EQ(platform::UnknownSourceText("x", {}), "no sound source \"x\"; the sound server has no source");
}

TEST_F(AudioSourceListTest, StreamByNameEndsWhenItsSourceGoesOneByNumberIsMoved) {
    struct TCase {
        const char* what;
        bool byName;
    };
    for (const TCase& c : {TCase{"by name", true}, TCase{"by number", false}}) {
        SCOPED_TRACE(c.what);
        TTestSink sink(c.byName ? "bound" : "moved", "Probe Unplugged");
        ASSERT_TRUE(sink.Loaded()) << sink.Error();
        ASSERT_TRUE(sink.PlayTone(900, 0.3));

        TCollector collector;
        IAudioSource* opened = nullptr;
        int code = 0;
        if (c.byName) {
            code = system_->Open(&opened, sink.Monitor(), kStereo, &TCollector::Callback, &collector);
        } else {
            const int position = audiotest::SourcePosition("", sink.Monitor());
            ASSERT_GE(position, 0);
            code = system_->Open(&opened, static_cast<uint32_t>(position), kStereo, &TCollector::Callback, &collector);
        }
        ASSERT_EQ(code, platform::kAudioNoError);
        std::unique_ptr<IAudioSource> source(opened);
        collector.QueueAll(source.get());
        ASSERT_EQ(source->Start(), platform::kAudioNoError);
        ASSERT_TRUE(collector.WaitUntil([](const TCollector& c) { return c.FramesOfSound() > 0; }));

        ASSERT_TRUE(sink.Unload()) << sink.Error();
        if (c.byName) {
            EXPECT_TRUE(collector.WaitUntil([](const TCollector& c) { return c.Closed(); }))
                << "the stream outlived its source";
            EXPECT_TRUE(source->Closed());
        } else {
            // Moved: it goes on delivering, for half a second and more, and stays open.
            const size_t before = collector.FramesNow();
            EXPECT_TRUE(collector.WaitUntil(
                [before](const TCollector& c) { return c.Closed() || c.Frames() >= before + kRate / 2; }));
            EXPECT_FALSE(source->Closed());
            EXPECT_GE(collector.FramesNow(), before + kRate / 2);
        }
        source->Close();
    }
}

}  // namespace
