/*
 * Turns decoded sound blocks into a peak per input and judges when an input has been quiet long
 * enough to be called silent. After Reset sets the number of inputs, NoteBlock adds up zeros and
 * the waits before them, while NoteTime covers stretches in which no block comes. Both lead to
 * Judge, which alone raises the silent flag. Snapshot reads only the atomic fields; the quiet-time
 * bookkeeping is plain data and stays with the worker thread.
 */
#include "encoder/SoundLevels.h"

#include <algorithm>
#include <cmath>

#include "base/SoundLevel.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

namespace encoder {
namespace {

// The largest magnitude of one plane (or of the one interleaved plane).
float PeakOfPlane(const uint8_t* data, size_t count, AVSampleFormat packed) {
    switch (packed) {
        case AV_SAMPLE_FMT_U8: return base::PeakOfU8(data, count);
        case AV_SAMPLE_FMT_S16: return base::PeakOfS16(reinterpret_cast<const int16_t*>(data), count);
        case AV_SAMPLE_FMT_FLT: return base::PeakOfFloat(reinterpret_cast<const float*>(data), count);
        case AV_SAMPLE_FMT_S32: {
            const auto* v = reinterpret_cast<const int32_t*>(data);
            double peak = 0;
            // Widened to double before fabs, since the magnitude of -2147483648 does not fit an
            // int32_t; that sample gives exactly 1.0.
            for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(static_cast<double>(v[i])));
            return static_cast<float>(std::min(1.0, peak / 2147483648.0));
        }
        case AV_SAMPLE_FMT_DBL: {
            const auto* v = reinterpret_cast<const double*>(data);
            double peak = 0;
            for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(v[i]));
            return static_cast<float>(std::min(1.0, peak));
        }
        default: return 0;  // 64-bit integer sound: no device or decoder here gives it
    }
}

float PeakOfBlock(const AVFrame* block) {
    const auto format = static_cast<AVSampleFormat>(block->format);
    if (format == AV_SAMPLE_FMT_NONE || block->nb_samples <= 0 || !block->extended_data) return 0;
    const int channels = std::max(1, block->ch_layout.nb_channels);
    const bool planar = av_sample_fmt_is_planar(format);
    const int planes = planar ? channels : 1;
    // 1024 stereo samples are two planes of 1024 values when planar, one plane of 2048 when
    // interleaved.
    const size_t perPlane = static_cast<size_t>(block->nb_samples) * static_cast<size_t>(planar ? 1 : channels);
    const AVSampleFormat packed = av_get_packed_sample_fmt(format);
    float peak = 0;
    for (int p = 0; p < planes; ++p) peak = std::max(peak, PeakOfPlane(block->extended_data[p], perPlane, packed));
    return peak;
}

// Rounded to the nearest microsecond: 1024 samples at 48000 Hz give 21333. Without a sample rate
// the length is 0.
int64_t BlockUs(const AVFrame* block) {
    return block->sample_rate > 0 ? av_rescale(block->nb_samples, 1000000, block->sample_rate) : 0;
}

}  // namespace

void TSoundLevels::Reset(int inputs) {
    // The count drops to zero first and is set last, so a reader that loads it in between sees no
    // inputs rather than half-reset cells.
    FCount.store(0);
    for (Cell& cell : FCells) {
        cell.peak.store(0);
        cell.silent.store(false);
        cell.lost.store(false);
        cell.ignored = false;
        cell.heard = false;
        cell.quietUs = 0;
        cell.lastBlockUs = -1;
    }
    FStartUs = -1;
    FLastNoteUs = -1;
    FLastCounted = false;
    FCount.store(std::clamp(inputs, 0, kMaxInputs));
}

void TSoundLevels::NoteBlock(int input, const AVFrame* block, bool counted, int64_t inputUs) {
    if (input < 0 || input >= FCount.load() || !block) return;
    Cell& cell = FCells[input];
    const float peak = PeakOfBlock(block);
    const int64_t lengthUs = BlockUs(block);
    cell.peak.store(peak);
    // The run starts where this block began, not where it ended, so its own length is not taken
    // for a wait.
    if (FStartUs < 0) FStartUs = inputUs - lengthUs;
    // A source that starts late, or stalls, gave nothing to hear meanwhile: the
    // wait before this block is as quiet as its zeros.
    const int64_t since = cell.lastBlockUs < 0 ? FStartUs : cell.lastBlockUs;
    // After a block that ended at 1000000, one of length 100000 ending at 1500000 leaves a wait of
    // 400000; if it is all zeros, quietUs grows by 500000. Overlapping blocks would make the wait
    // negative, hence the floor.
    const int64_t waitedUs = std::max<int64_t>(0, inputUs - lengthUs - since);
    cell.lastBlockUs = inputUs;
    if (counted) {
        if (peak > 0) {
            // Any sound at all, however faint, is not digital silence.
            cell.heard = true;
            cell.quietUs = 0;
            cell.silent.store(false);
        } else {
            cell.quietUs += waitedUs + lengthUs;
        }
    }
    Judge(cell, 0);
}

void TSoundLevels::NoteTime(int64_t inputUs, bool counted) {
    if (FStartUs < 0) FStartUs = inputUs;
    const bool cutBegins = !counted && FLastCounted;
    const int count = FCount.load();
    for (int i = 0; i < count; ++i) {
        Cell& cell = FCells[i];
        const int64_t since = cell.lastBlockUs < 0 ? FStartUs : cell.lastBlockUs;
        if (counted) {
            // The stall is passed on and not added to quietUs: each call measures it afresh from
            // the last block, so adding it here would count the same time repeatedly.
            Judge(cell, inputUs - since);
            continue;
        }
        // The kept stretch without blocks up to the cut stays quiet time; the cut
        // itself is no more silence than it would be with blocks.
        if (cutBegins) cell.quietUs += std::max<int64_t>(0, FLastNoteUs - since);
        // The mark moves along with the cut, which keeps the cut out of any wait measured after
        // it.
        cell.lastBlockUs = std::max(since, inputUs);
    }
    FLastNoteUs = inputUs;
    FLastCounted = counted;
}

void TSoundLevels::Ignore(int input) {
    if (input >= 0 && input < FCount.load()) FCells[input].ignored = true;
}

void TSoundLevels::NoteLost(int input) {
    if (input < 0 || input >= FCount.load()) return;
    FCells[input].lost.store(true);
    FCells[input].peak.store(0);
}

void TSoundLevels::Judge(Cell& cell, int64_t stalledUs) {
    // A source that went away is reported as lost, not as a silent one.
    if (cell.ignored || cell.lost.load() || cell.silent.load()) return;
    // For an input not yet heard, 2500000 of quiet and a stall of 600000 pass the limit of
    // 3000000; once it has been heard, the same sum is far below 10000000.
    const int64_t quietUs = cell.quietUs + std::max<int64_t>(0, stalledUs);
    if (quietUs >= (cell.heard ? kSilentRunUs : kSilentAtStartUs)) cell.silent.store(true);
}

std::vector<TSoundInputState> TSoundLevels::Snapshot() const {
    const int count = FCount.load();
    std::vector<TSoundInputState> states(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        states[i].peak = FCells[i].peak.load();
        states[i].silent = FCells[i].silent.load();
        states[i].lost = FCells[i].lost.load();
    }
    return states;
}

}  // namespace encoder
