/*
 * Keeps a small ring of buffers going round between this object and an audio source. Open queues
 * them all and starts the source; Notify takes the peak of each filled one and queues it again,
 * until Close sets FClosing. The two threads share only the atomics and the buffers' memory.
 */
#include "app/SoundLevelMonitor.h"

#include "base/SoundLevel.h"
#include "platform/Platform.h"

namespace soundlevel {

using platform::IAudioSource;

TSoundLevelMonitor::TSoundLevelMonitor()
    : FSystem(platform::MakeAudioSystem()),
      FBlocks(kMonitorPieces, std::vector<int16_t>(kMonitorPieceFrames)) {}

// FBlocks is declared after FSource and so is destroyed before it; closing here ends the source
// while its buffers still exist.
TSoundLevelMonitor::~TSoundLevelMonitor() { Close(); }

bool TSoundLevelMonitor::Open(const std::string& source, std::string& error) {
    Close();
    // Set before anything can fail, so after a failed Open, Source() still names the one asked
    // for.
    FSourceName = source;
    const platform::TAudioFormat format{platform::TAudioSampleFormat::S16LE, kMonitorRate, 1};
    IAudioSource* opened = nullptr;
    // Close has just set this flag; left set, it would make TakePiece drop every piece.
    FClosing = false;
    FPiecesHeard = 0;
    // Before the open: a server that ends the stream at once says so after this.
    FListening = true;
    const int rc = FSystem->Open(&opened, source, format, &TSoundLevelMonitor::Notify, this);
    if (rc != platform::kAudioNoError) {
        FListening = false;
        error = "cannot listen to the sound source \"" + source + "\": " + FSystem->ErrorText(rc);
        return false;
    }
    FSource.reset(opened);
    for (std::vector<int16_t>& piece : FBlocks) {
        const int added = FSource->AddBuffer(reinterpret_cast<uint8_t*>(piece.data()),
                                             static_cast<uint32_t>(piece.size() * sizeof(int16_t)), nullptr);
        if (added != platform::kAudioNoError) {
            error = "cannot listen to the sound source \"" + source + "\": " + FSystem->ErrorText(added);
            // Some buffers may be queued by now, so the source is closed as well as the flags
            // reset.
            Close();
            return false;
        }
    }
    if (const int started = FSource->Start(); started != platform::kAudioNoError) {
        error = "cannot listen to the sound source \"" + source + "\": " + FSystem->ErrorText(started);
        Close();
        return false;
    }
    return true;
}

void TSoundLevelMonitor::Close() {
    // Blocks handed back by the close are not queued again.
    FClosing = true;
    if (FSource) FSource->Close();
    FSource.reset();
    FListening = false;
    FPeak = 0;
}

void TSoundLevelMonitor::Notify(IAudioSource* source, IAudioSource::TMessage message, void* instance,
                                const IAudioSource::TBlock* block) {
    auto* self = static_cast<TSoundLevelMonitor*>(instance);
    switch (message) {
    case IAudioSource::TMessage::Data:
        // The peak is read before the buffer goes back, since a queued buffer may be filled again.
        if (block) self->TakePiece(*block);
        if (block && !self->FClosing) source->AddBuffer(block->data, block->length, block->tag);
        break;
    case IAudioSource::TMessage::Closed:
        self->FListening = false;
        // A source that ended must not leave its last level showing.
        self->FPeak = 0;
        break;
    case IAudioSource::TMessage::Opened:
    case IAudioSource::TMessage::Partial: break;
    }
}

void TSoundLevelMonitor::TakePiece(const IAudioSource::TBlock& block) {
    if (FClosing || block.recorded < sizeof(int16_t)) return;
    // `recorded` counts bytes: a full piece of 2204 bytes holds 1102 samples.
    FPeak = base::PeakOfS16(reinterpret_cast<const int16_t*>(block.data), block.recorded / sizeof(int16_t));
    FPiecesHeard.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace soundlevel
