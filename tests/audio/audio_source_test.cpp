// The PulseAudio recording source on its own: the block cycle, Reset's hand-back,
// the notifications, and the result codes of refused opens.
#include <gtest/gtest.h>

#include <pulse/def.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/PulseAudioSource.h"
#include "support/AudioTestSupport.h"

namespace {

using platform::IAudioSource;
using platform::TPulseAudioSource;

// These tests drive a recording source against a private sound server whose sink plays a steady
// tone, and judge it by the notifications it sends. Each notification is copied into a
// mutex-guarded list, so a test can block until enough blocks are full and afterwards check order,
// tags and sizes. The fixture starts a server per test and points the client at it through an
// environment variable; the last test points that variable at a path with no server instead.
struct TEvent {
    TPulseAudioSource::TMessage message;
    intptr_t tag;
    uint32_t recorded;
    uint32_t length;
};

// Records every notification; never queues a block again.
struct TRecorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TEvent> events;

    // Copies the block's fields at the moment of the call, so later changes to the block don't
    // alter the event. Notifications without a block are stored with zeros.
    static void Callback(IAudioSource*, TPulseAudioSource::TMessage message, void* instance,
                         const TPulseAudioSource::TBlock* block) {
        auto* self = static_cast<TRecorder*>(instance);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->events.push_back({message, block ? reinterpret_cast<intptr_t>(block->tag) : 0,
                                block ? block->recorded : 0, block ? block->length : 0});
        self->changed.notify_all();
    }
    // Counts since the recorder was created, not since this call. On timeout it returns whatever
    // the condition then gives.
    bool WaitForData(size_t count, int timeout_ms) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return Count(TPulseAudioSource::TMessage::Data) >= count; });
    }
    // Takes no lock: the wait condition calls it with the mutex already held, and locking a
    // std::mutex again on the same thread is undefined.
    size_t Count(TPulseAudioSource::TMessage message) const {
        size_t n = 0;
        for (const auto& e : events) n += e.message == message;
        return n;
    }
    // Returns a copy, so a test can index the events while further ones are still being added.
    std::vector<TEvent> Snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

class AudioSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<audiotest::TPrivateSoundServer>(
            std::vector<std::string>{"module-null-sink sink_name=null", "module-sine sink=null frequency=1000"});
        ASSERT_TRUE(server_->Running()) << server_->Error();
        ASSERT_TRUE(server_->StartKeepAliveReader("null.monitor"));
        // Needs the running server's address, so it comes after the server checks. Members are
        // destroyed in reverse order, so the variable is restored before the server goes away.
        env_ = std::make_unique<audiotest::TScopedEnv>("PULSE_SERVER", server_->Address().c_str());
        monitor_ = static_cast<uint32_t>(audiotest::SourcePosition(server_->Address(), "null.monitor"));
    }
    std::unique_ptr<audiotest::TPrivateSoundServer> server_;
    std::unique_ptr<audiotest::TScopedEnv> env_;
    uint32_t monitor_ = 0;
};

TEST_F(AudioSourceTest, BlocksCompleteInOrderAndResetHandsBackTheRest) {
    const platform::TAudioFormat format{platform::TAudioSampleFormat::S16LE, 44100, 2};
    constexpr uint32_t kLength = 4410 * 4;  // 0.1 s
    // Never resized afterwards, so the data pointers queued below stay valid for the whole test.
    std::vector<std::vector<uint8_t>> blocks(3, std::vector<uint8_t>(kLength));

    TRecorder recorder;
    TPulseAudioSource* source = nullptr;
    ASSERT_EQ(TPulseAudioSource::Open(&source, monitor_, format, &TRecorder::Callback, &recorder), platform::kAudioNoError);
    ASSERT_NE(source, nullptr);
    // Tags run from 1 to 3, so each equals its block's index in the event list, where Opened takes
    // index 0.
    for (intptr_t i = 0; i < 3; ++i)
        ASSERT_EQ(source->AddBuffer(blocks[i].data(), kLength, reinterpret_cast<void*>(i + 1)), 0);

    // Nothing is recorded before Start.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The one event is Opened.
    EXPECT_EQ(recorder.Snapshot().size(), 1u);

    ASSERT_EQ(source->Start(), 0);
    // Waiting for two of the three blocks leaves the third queued and not yet full for Reset to
    // return.
    ASSERT_TRUE(recorder.WaitForData(2, 3000));
    ASSERT_EQ(source->Reset(), 0);
    // Reset has returned the third block before it returns itself.
    const auto after_reset = recorder.Snapshot();
    EXPECT_EQ(source->Close(), 0);
    // A second Close succeeds too, and the total of five events below shows that it reports
    // nothing.
    EXPECT_EQ(source->Close(), 0);
    EXPECT_EQ(source->AddBuffer(blocks[0].data(), kLength, nullptr), platform::kAudioErrInvalidHandle);
    EXPECT_TRUE(source->Closed());
    delete source;

    const auto events = recorder.Snapshot();
    // Opened and three Data events; Close then adds the fifth. These are fatal checks because the
    // code below indexes the list.
    ASSERT_EQ(after_reset.size(), 4u);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].message, TPulseAudioSource::TMessage::Opened);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(events[i].message, TPulseAudioSource::TMessage::Data);
        EXPECT_EQ(events[i].tag, i) << "blocks come back in the order they were queued";
        EXPECT_EQ(events[i].length, kLength);
    }
    EXPECT_EQ(events[1].recorded, kLength);
    EXPECT_EQ(events[2].recorded, kLength);
    EXPECT_LT(events[3].recorded, kLength) << "the block being filled comes back with what it holds";
    EXPECT_EQ(events[3].recorded % 4, 0u) << "whole sample frames";
    EXPECT_EQ(events[4].message, TPulseAudioSource::TMessage::Closed) << "closed exactly once";
    // The sound itself: the sink's 1000 Hz tone.
    std::vector<double> samples;
    // Takes the first channel of each 4-byte frame, low byte first. The int16_t cast restores the
    // sign: bytes 0x00, 0xC0 give 49152, which becomes -16384 and so -0.5.
    for (size_t i = 0; i + 3 < kLength; i += 4)
        samples.push_back(int16_t(blocks[0][i] | (blocks[0][i + 1] << 8)) / 32768.0);
    // A tenth of a second holds about 100 cycles, so the 10 Hz tolerance is about one cycle.
    EXPECT_NEAR(audiotest::ZeroCrossingFrequency(samples, 44100), 1000.0, 10.0);
}

TEST_F(AudioSourceTest, RefusalsCarryTheServersCode) {
    // A count of 258 cut to 8 bits would be 2, a valid stereo format, so that case fails if the
    // value is narrowed before it is checked.
    struct {
        const char* name;
        uint32_t device;
        platform::TAudioFormat format;
        int code;
    } const cases[] = {
        {"accepted", platform::kDefaultAudioDevice, {platform::TAudioSampleFormat::U8, 8000, 1}, 0},
        {"accepted by number", monitor_, {platform::TAudioSampleFormat::S16LE, 48000, 2}, 0},
        {"no such source", 99, {platform::TAudioSampleFormat::S16LE, 44100, 2}, platform::kAudioErrBadDevice},
        {"too many channels", platform::kDefaultAudioDevice, {platform::TAudioSampleFormat::S16LE, 44100, 40},
         PA_ERR_INVALID},
        {"channel count past 8 bits", platform::kDefaultAudioDevice,
         {platform::TAudioSampleFormat::S16LE, 44100, 258}, PA_ERR_INVALID},
        {"rate too high", platform::kDefaultAudioDevice, {platform::TAudioSampleFormat::S16LE, 10000000, 2},
         PA_ERR_INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The query and the real open must give the same code for each case.
        EXPECT_EQ(TPulseAudioSource::QueryFormat(c.device, c.format), c.code);
        TPulseAudioSource* source = nullptr;
        TRecorder recorder;
        EXPECT_EQ(TPulseAudioSource::Open(&source, c.device, c.format, &TRecorder::Callback, &recorder), c.code);
        EXPECT_EQ(source != nullptr, c.code == 0);
        // There is no Close call here, so the Closed event expected below has to come from the
        // deletion. After a refusal the pointer is null and deleting it does nothing.
        delete source;
        // A refused open reports nothing at all; an accepted one Opened and Closed.
        EXPECT_EQ(recorder.Snapshot().size(), c.code == 0 ? 2u : 0u);
    }
    std::string why;
    EXPECT_EQ(TPulseAudioSource::CountDevices(&why), 1);  // the sink's monitor
    EXPECT_TRUE(why.empty());
}

TEST(AudioSourceNoServer, CountsNothingAndSaysWhy) {
    audiotest::TScopedEnv env("PULSE_SERVER", "unix:/tmp/vistrel-no-such-dir/native");
    std::string why;
    EXPECT_EQ(TPulseAudioSource::CountDevices(&why), 0);
    EXPECT_EQ(why, "no sound server: Connection refused");
    TPulseAudioSource* source = nullptr;
    // The null callback is fine here because a refused open sends no notification.
    EXPECT_EQ(TPulseAudioSource::Open(&source, platform::kDefaultAudioDevice, {platform::TAudioSampleFormat::S16LE, 44100, 2},
                                 nullptr, nullptr),
              PA_ERR_CONNECTIONREFUSED);
    EXPECT_EQ(source, nullptr);
}

}  // namespace
