#pragma once
// The audio stages after decoding. A track takes one input sound stream: it
// writes each block where the timeline placed it, resamples it to the encoders'
// rate, channels and format, and applies the "-vol" gain. An output is one sound
// stream of the file: it cuts what it is handed into the encoder's frames and
// hands the packets to the muxer. A track feeds outputs directly or the inputs of
// the sound graph ("-filter_complex", "-af"), whose outputs feed outputs.
// Threads: worker thread only (one run).
#include <memory>
#include <string>
#include <vector>

#include "encoder/TaskState.h"
#include "encoder/Timeline.h"

namespace encoder {

class Muxer;

// Where a track's sound goes: samples in the encoders' shape.
class SoundSink {
public:
    virtual ~SoundSink() = default;
    virtual bool Take(uint8_t* const* data, int samples, std::string& err) = 0;
    virtual bool TakeSilence(int64_t samples, std::string& err) = 0;
};

class AudioOutput : public SoundSink {
public:
    // `sound`: the stream's place in out.sound. `timesTheFile`: without picture,
    // this stream's length is the recording's.
    AudioOutput(EncoderTask::State::Output& out, int sound, EncoderTask::State::Progress& progress, Muxer& muxer,
                bool timesTheFile);
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    bool Prepare(std::string& err);
    // Encodes as far as the FIFO fills whole encoder frames.
    bool Take(uint8_t* const* data, int samples, std::string& err) override;
    bool TakeSilence(int64_t samples, std::string& err) override;
    // Encodes what is left at the end of the run.
    bool Flush(std::string& err);

private:
    bool EncodeFromFifo(bool flushAll, std::string& err);

    EncoderTask::State::Output& FOut;
    AVCodecContext* FEncoder;
    AVStream* FStream;
    EncoderTask::State::Progress& FProgress;
    Muxer& FMuxer;
    bool FTimesTheFile;
    FifoPtr FFifo;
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

class AudioTrack {
public:
    // `shape`: an encoder of the file, whose rate, channels and format every
    // sound stream of the file has.
    AudioTrack(const AVCodecContext* decoder, const AVCodecContext* shape, double gain);
    ~AudioTrack();
    AudioTrack(const AudioTrack&) = delete;
    AudioTrack& operator=(const AudioTrack&) = delete;

    void AddSink(SoundSink* sink) { FSinks.push_back(sink); }
    bool Prepare(std::string& err);
    // Writes a decoded block as the timeline placed it: its silence first, then the
    // kept ranges of its samples, resampled, with the gain.
    bool Write(const AVFrame* decoded, const AudioPlacement& placement, std::string& err);
    // Silence as long as `inputSamples` samples at the input's rate.
    bool WriteSilence(int64_t inputSamples, std::string& err);

private:
    // Resamples `count` samples of the block from `offset` on to the sinks.
    bool Convert(const AVFrame* decoded, int64_t offset, int64_t count, std::string& err);
    bool SetUpResampler(const AVChannelLayout& layout, AVSampleFormat format, int rate, std::string& err);
    // Sets the resampler up again when a block's channels, format or rate are not
    // those it was made for.
    bool FollowInputShape(const AVFrame* decoded, std::string& err);
    // `count` input samples (none: what the resampler still holds) to the sinks.
    bool Resample(const uint8_t** source, int count, std::string& err);

    const AVCodecContext* FDecoder;
    const AVCodecContext* FShape;
    double FGain;
    std::vector<SoundSink*> FSinks;

    SwrPtr FResampler;
    AVChannelLayout FResamplerLayout{};  // the input shape the resampler was made for
    AVSampleFormat FResamplerFormat = AV_SAMPLE_FMT_NONE;
    int FResamplerRate = 0;
    std::vector<uint8_t*> FConvPlanes;  // one allocation, av_samples_alloc's layout
    int FConvCapacity = 0;
};

// The sound graph of a run: tracks push into its inputs, its outputs are pulled
// into the file's streams as soon as they give something.
class GraphStage {
public:
    // `outputs[i]`: the stream graph output i goes to.
    GraphStage(AudioGraph& graph, const AVCodecContext* shape, std::vector<AudioOutput*> outputs);
    ~GraphStage();
    GraphStage(const GraphStage&) = delete;
    GraphStage& operator=(const GraphStage&) = delete;

    bool Prepare(std::string& err);
    // The sink that feeds graph input `input`.
    SoundSink* Input(int input);
    // Ends every input and takes all the graph still gives.
    bool Finish(std::string& err);

private:
    class Feed;
    bool Push(int input, AVFrame* frame, std::string& err);
    bool PullAll(std::string& err);

    AudioGraph& FGraph;
    const AVCodecContext* FShape;
    std::vector<AudioOutput*> FOutputs;
    std::vector<std::unique_ptr<Feed>> FFeeds;
    FramePtr FPulled{av_frame_alloc()};
};

}  // namespace encoder
