#pragma once
// The audio stage after decoding: resample to the encoder's rate, channels and
// format, apply the "-vol" gain, place the samples on the output's time line,
// and cut the FIFO into the encoder's frames.
// Threads: worker thread only (one run).
#include <string>
#include <vector>

#include "encoder/TaskState.h"

namespace encoder {

class Muxer;

// Where one block of converted samples goes in the output (samples at the output rate).
struct AudioPlacement {
    int64_t startAt = AV_NOPTS_VALUE;  // the output position of the block; unset: right after what is written
    int64_t silence = 0;               // samples of silence written before the block
    int skip = 0;                      // samples dropped from the block's start
};

class AudioPath {
public:
    AudioPath(const EncoderTask::State::Input& in, EncoderTask::State::Output& out, EncoderTask::State::Progress& progress,
              Muxer& muxer);
    ~AudioPath();
    AudioPath(const AudioPath&) = delete;
    AudioPath& operator=(const AudioPath&) = delete;

    bool Prepare(std::string& err);
    // A decoded frame whose first sample belongs at output time tUs (microseconds;
    // AV_NOPTS_VALUE: right after what came before): converted, placed, and encoded
    // as far as it fills whole encoder frames.
    bool Push(const AVFrame* decoded, int64_t tUs, std::string& err);
    // Encodes what is left at the end of the run.
    bool Flush(std::string& err);

    // The steps of Push, for a caller that places the samples itself.
    // Resamples into the conversion buffer with the gain applied; converted is the sample count.
    bool Convert(const AVFrame* decoded, int& converted, std::string& err);
    // Writes the converted samples as placed, then encodes whole frames.
    bool Write(const AudioPlacement& placement, int converted, std::string& err);

private:
    // The sound's own timestamps against what is written so far: drift beyond a
    // limit is realigned with silence or by dropping samples.
    AudioPlacement PlaceAudio(int64_t tUs, int converted);
    bool WriteSilence(int64_t samples, std::string& err);
    bool EncodeFromFifo(bool flushAll, std::string& err);

    const EncoderTask::State::Input& in;
    EncoderTask::State::Output& out;
    EncoderTask::State::Progress& progress;
    Muxer& muxer;

    SwrPtr resampler;
    FifoPtr fifo;
    std::vector<uint8_t*> convPlanes;  // one allocation, av_samples_alloc's layout
    int convCapacity = 0;
    bool started = false;
    int64_t nextPts = 0;  // of the FIFO's first sample; output rate
};

}  // namespace encoder
