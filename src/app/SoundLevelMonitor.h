#pragma once
// Listens to one sound source while nothing records, so the user can see that the
// input chosen in the preferences hears something before a recording relies on it.
// It records the source in short pieces (a tenth of a second, the length a level
// meter reads as "now") and keeps the peak of the latest piece. Nothing is stored.
//
// Threads. Open and Close are the owner's, one at a time (the GUI thread). The
// pieces arrive on the sound source's reader thread, which writes atomics only;
// Peak and Listening may be read from any thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/AudioInput.h"

namespace soundlevel {

// 11025 Hz mono is plenty for a peak and the lightest load on the server.
inline constexpr uint32_t kMonitorRate = 11025;
inline constexpr uint32_t kMonitorPieceFrames = kMonitorRate / 10;
inline constexpr int kMonitorPieces = 4;

class TSoundLevelMonitor {
public:
    TSoundLevelMonitor();
    ~TSoundLevelMonitor();
    TSoundLevelMonitor(const TSoundLevelMonitor&) = delete;
    TSoundLevelMonitor& operator=(const TSoundLevelMonitor&) = delete;

    // Listens to `source` by the server's name ("" the default source), after
    // closing whatever it listened to before. False with the server's reason in
    // `error` (a name the server does not list, no server).
    bool Open(const std::string& source, std::string& error);
    void Close();

    // The peak of the latest piece, 0..1 of full scale; 0 while not listening.
    float Peak() const { return FPeak.load(std::memory_order_relaxed); }
    // Open and not ended by the server (a source that goes away ends it).
    bool Listening() const { return FListening.load(std::memory_order_acquire); }
    // Pieces heard since the last Open: whether Peak speaks of real sound yet.
    uint64_t Pieces() const { return FPiecesHeard.load(std::memory_order_relaxed); }
    const std::string& Source() const { return FSourceName; }

private:
    static void Notify(platform::IAudioSource* source, platform::IAudioSource::TMessage message, void* instance,
                       const platform::IAudioSource::TBlock* block);
    void TakePiece(const platform::IAudioSource::TBlock& block);

    std::unique_ptr<platform::IAudioSystem> FSystem;
    std::unique_ptr<platform::IAudioSource> FSource;
    std::vector<std::vector<int16_t>> FBlocks;  // outlive FSource: the reader fills them
    std::string FSourceName;
    std::atomic<float> FPeak{0};
    std::atomic<bool> FListening{false};
    std::atomic<bool> FClosing{false};
    std::atomic<uint64_t> FPiecesHeard{0};
};

}  // namespace soundlevel
