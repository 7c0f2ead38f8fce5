#pragma once
// Per sound input of a run: the peak of its latest decoded block (the device
// hands on about a tenth of a second at a time, so "the last ~100 ms"), whether
// it has delivered only digital silence long enough to say so, and whether its
// source went away. The worker thread writes, any thread reads a snapshot: every
// field is an atomic of its own, so a reader never waits for the encoder.
#include <atomic>
#include <cstdint>
#include <vector>

struct AVFrame;

namespace encoder {

struct TSoundInputState {
    float peak = 0;  // 0..1 of full scale
    bool silent = false;
    bool lost = false;
};

class TSoundLevels {
public:
    // A recording that has heard nothing but zeros this long from its start is silent...
    static constexpr int64_t kSilentAtStartUs = 3000000;
    // ...and so is one that later delivers a run of zeros this long.
    static constexpr int64_t kSilentRunUs = 10000000;

    TSoundLevels() = default;
    TSoundLevels(const TSoundLevels&) = delete;
    TSoundLevels& operator=(const TSoundLevels&) = delete;

    // Worker thread, at the start of a run (also before any reader may look):
    // `inputs` sound inputs, all quiet and present.
    void Reset(int inputs);
    // Worker thread, after Reset: an input the run does not decode; it stays
    // quiet and is never judged silent.
    void Ignore(int input);
    // Worker thread, per decoded block of input `input`. `counted` is false for a
    // block the recording cuts (paused, before its start): it moves the meter but
    // not the silence rule. `inputUs` is the input's time of the block's end.
    void NoteBlock(int input, const AVFrame* block, bool counted, int64_t inputUs);
    // Worker thread, after every read, with the input's time of what was read and
    // whether the recording keeps that instant: a sound input that has delivered
    // no block for a while is stalled, and the kept stretch without blocks counts
    // toward its silence as zeros do.
    void NoteTime(int64_t inputUs, bool counted);
    // Worker thread: the input's source went away.
    void NoteLost(int input);
    // Any thread. One per sound input of the running task, in stream order; empty
    // before the first Reset or after Reset(0).
    std::vector<TSoundInputState> Snapshot() const;

    // Inputs beyond this many are not metered (a device offers one or two).
    static constexpr int kMaxInputs = 8;

private:
    struct Cell {
        std::atomic<float> peak{0};
        std::atomic<bool> silent{false};
        std::atomic<bool> lost{false};
        // Worker-only bookkeeping of the silence rule, in microseconds.
        bool ignored = false;
        bool heard = false;        // a counted non-zero sample has come
        int64_t quietUs = 0;       // counted zeros since the last sound (or the start)
        int64_t lastBlockUs = -1;  // input time of the end of the latest block, any block
    };
    void Judge(Cell& cell, int64_t stalledUs);

    // A fixed set of cells: a reader never meets one that is being replaced.
    Cell FCells[kMaxInputs];
    std::atomic<int> FCount{0};
    int64_t FStartUs = -1;  // input time of the first note of the run
    int64_t FLastNoteUs = -1;  // of the latest NoteTime
    bool FLastCounted = false;
};

}  // namespace encoder
