#pragma once
// The audio stage after decoding: write each block where the timeline placed it,
// resample to the encoder's rate, channels and format, apply the "-vol" gain, and
// cut the FIFO into the encoder's frames.
// Threads: worker thread only (one run).
#include <string>
#include <vector>

#include "encoder/TaskState.h"
#include "encoder/Timeline.h"

namespace encoder {

class Muxer;

class AudioPath {
public:
    AudioPath(const EncoderTask::State::Input& in, EncoderTask::State::Output& out, EncoderTask::State::Progress& progress,
              Muxer& muxer);
    ~AudioPath();
    AudioPath(const AudioPath&) = delete;
    AudioPath& operator=(const AudioPath&) = delete;

    bool Prepare(std::string& err);
    // Writes a decoded block as the timeline placed it: its silence first, then the
    // kept ranges of its samples, resampled, with the gain; then encodes as far as
    // the FIFO fills whole encoder frames.
    bool Write(const AVFrame* decoded, const AudioPlacement& placement, std::string& err);
    // Silence as long as `inputSamples` samples at the input's rate.
    bool WriteSilence(int64_t inputSamples, std::string& err);
    // Encodes what is left at the end of the run.
    bool Flush(std::string& err);

private:
    // Resamples `count` samples of the block from `offset` on into the FIFO.
    bool Convert(const AVFrame* decoded, int64_t offset, int64_t count, std::string& err);
    bool SetUpResampler(const AVChannelLayout& layout, AVSampleFormat format, int rate, std::string& err);
    // Sets the resampler up again when a block's channels, format or rate are not
    // those it was made for.
    bool FollowInputShape(const AVFrame* decoded, std::string& err);
    // `count` input samples (none: what the resampler still holds) into the FIFO.
    bool Resample(const uint8_t** source, int count, std::string& err);
    bool WriteOutputSilence(int64_t samples, std::string& err);
    bool EncodeFromFifo(bool flushAll, std::string& err);

    const EncoderTask::State::Input& FIn;
    EncoderTask::State::Output& FOut;
    EncoderTask::State::Progress& FProgress;
    Muxer& FMuxer;

    SwrPtr FResampler;
    AVChannelLayout FResamplerLayout{};  // the input shape the resampler was made for
    AVSampleFormat FResamplerFormat = AV_SAMPLE_FMT_NONE;
    int FResamplerRate = 0;
    FifoPtr FFifo;
    std::vector<uint8_t*> FConvPlanes;  // one allocation, av_samples_alloc's layout
    int FConvCapacity = 0;
    int64_t FNextPts = 0;  // of the FIFO's first sample; output rate
    // Samples still to drop from the start of the sound (output rate). An
    // encoder such as AAC plays its own delay (initial_padding) first; an MP4
    // written as fragments has its header out before the first packet, with no
    // edit list to hide that delay, so the sound would play that much behind the
    // picture (23 ms at 44.1 kHz). Dropping as many samples from the start puts
    // each later sample back in its place: the delay then stands in for the
    // sound's first 23 ms.
    int64_t FLeadToDrop = 0;
};

}  // namespace encoder
