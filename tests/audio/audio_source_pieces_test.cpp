// The PulseAudio recording source hands on a long block while it fills: each
// further piece of the asked length is reported with what the block holds so far,
// and what it reported stays as it was when the block comes back full.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/PulseAudioSource.h"
#include "support/AudioTestSupport.h"

namespace {

using platform::IAudioSource;
using platform::TPulseAudioSource;

struct TReport {
    IAudioSource::TMessage message;
    intptr_t tag;
    uint32_t recorded;
    std::vector<uint8_t> bytes;  // the block's first `recorded` bytes as they were then
};

struct TReports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TReport> reports;

    static void Callback(IAudioSource*, IAudioSource::TMessage message, void* instance, const IAudioSource::TBlock* block) {
        auto* self = static_cast<TReports*>(instance);
        TReport report{message, 0, 0, {}};
        if (block) {
            report.tag = reinterpret_cast<intptr_t>(block->tag);
            report.recorded = block->recorded;
            report.bytes.assign(block->data, block->data + block->recorded);
        }
        std::lock_guard<std::mutex> lock(self->mutex);
        self->reports.push_back(std::move(report));
        self->changed.notify_all();
    }
    bool WaitForData(int timeout_ms) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            for (const auto& r : reports)
                if (r.message == IAudioSource::TMessage::Data) return true;
            return false;
        });
    }
    std::vector<TReport> Snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return reports;
    }
};

TEST(AudioSourcePieces, ALongBlockIsReportedWhileItFills) {
    audiotest::TPrivateSoundServer server({"module-null-sink sink_name=null", "module-sine sink=null frequency=1000"});
    ASSERT_TRUE(server.Running()) << server.Error();
    ASSERT_TRUE(server.StartKeepAliveReader("null.monitor"));
    audiotest::TScopedEnv env("PULSE_SERVER", server.Address().c_str());
    const auto monitor = static_cast<uint32_t>(audiotest::SourcePosition(server.Address(), "null.monitor"));

    const platform::TAudioFormat format{platform::TAudioSampleFormat::S16LE, 44100, 2};
    constexpr uint32_t kFrame = 4;
    constexpr uint32_t kLength = 44100 * kFrame;  // 1 s
    constexpr uint32_t kPiece = 4410 * kFrame;    // 0.1 s
    std::vector<uint8_t> block(kLength);

    TReports reports;
    TPulseAudioSource* source = nullptr;
    ASSERT_EQ(TPulseAudioSource::Open(&source, monitor, format, &TReports::Callback, &reports), platform::kAudioNoError);
    source->HandOnEvery(kPiece);
    ASSERT_EQ(source->AddBuffer(block.data(), kLength, reinterpret_cast<void*>(7)), platform::kAudioNoError);
    ASSERT_EQ(source->Start(), platform::kAudioNoError);
    ASSERT_TRUE(reports.WaitForData(5000)) << "the block never filled";
    EXPECT_EQ(source->Close(), platform::kAudioNoError);
    delete source;

    const std::vector<TReport> all = reports.Snapshot();
    std::vector<TReport> partial;
    const TReport* full = nullptr;
    for (const TReport& r : all) {
        if (r.message == IAudioSource::TMessage::Partial) partial.push_back(r);
        if (r.message == IAudioSource::TMessage::Data && !full) full = &r;
    }
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(full->recorded, kLength);
    // A second of sound in pieces of a tenth: nine reports before the block is full
    // (fewer only when the server hands over more than a piece at once).
    EXPECT_GE(partial.size(), 5u);
    EXPECT_LE(partial.size(), 9u);
    uint32_t before = 0;
    for (size_t i = 0; i < partial.size(); ++i) {
        const TReport& r = partial[i];
        EXPECT_EQ(r.tag, 7) << "report " << i;
        EXPECT_EQ(r.recorded % kFrame, 0u) << "report " << i << ": whole sample frames";
        EXPECT_GE(r.recorded, before + kPiece) << "report " << i << ": at least a piece more";
        EXPECT_LT(r.recorded, kLength) << "report " << i;
        // What was reported is what the full block holds there.
        EXPECT_EQ(std::memcmp(r.bytes.data(), full->bytes.data(), r.recorded), 0) << "report " << i;
        before = r.recorded;
    }
}

}  // namespace
