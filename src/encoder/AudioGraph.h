#pragma once
// A libavfilter graph over the one input's sound streams, as the ffmpeg tool's
// "-filter_complex" (labelled inputs [0:a:N], labelled outputs) or "-af" (one
// unlabelled input, one unlabelled output) describe it. Sound only: a picture
// pad is refused, since pictures take their own path through the encoder.
#include "encoder/FFmpegPtr.h"

#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace encoder {

// The shape of the sound on one side of the graph.
struct AudioGraphShape {
    AVSampleFormat Format = AV_SAMPLE_FMT_NONE;
    int Rate = 0;
    AVChannelLayout Layout{};
};

class AudioGraph {
public:
    AudioGraph() = default;
    AudioGraph(const AudioGraph&) = delete;
    AudioGraph& operator=(const AudioGraph&) = delete;

    // Checks the text before any stream's shape is known: which input sound
    // streams it reads (N of each [0:a:N]; for -af the one input, 0) and which
    // labelled outputs it has (for -af one, unlabelled: ""), each in the order
    // the text names them. Refusals name the option and the reason.
    static bool Describe(const std::string& text, bool simple, std::vector<int>* inputStreams,
                         std::vector<std::string>* outputLabels, std::string& err);

    // Builds the graph: one source per input in `inputShapes` (pts counted in
    // 1/Rate), one sink per output that hands on frames of `outputShapes[i]`.
    // On a refusal the graph has no inputs and no outputs.
    bool Open(const std::string& text, bool simple, const std::vector<AudioGraphShape>& inputShapes,
              const std::vector<AudioGraphShape>& outputShapes, std::string& err);

    // frame == nullptr: that input has ended.
    bool Push(int input, const AVFrame* frame, std::string& err);
    // 1: *frame filled, pts in 1/Rate of that output's shape; 0: nothing yet; -1 with err empty: that output has
    // ended; -1 with err: a failure.
    int Pull(int output, AVFrame* frame, std::string& err);

    int Inputs() const { return static_cast<int>(FSources.size()); }
    int Outputs() const { return static_cast<int>(FSinks.size()); }
    const std::vector<int>& InputStreams() const { return FInputStreams; }
    const std::vector<std::string>& OutputLabels() const { return FOutputLabels; }

private:
    bool Build(const std::string& text, bool simple, const std::vector<AudioGraphShape>& inputShapes,
               const std::vector<AudioGraphShape>& outputShapes, std::string& err);
    // The graph's open pads in the order the text names them.
    bool OpenSources(const std::vector<const AVFilterInOut*>& pads, const std::vector<AudioGraphShape>& shapes,
                     std::string& err);
    bool OpenSinks(const std::vector<const AVFilterInOut*>& pads, const std::vector<AudioGraphShape>& shapes,
                   std::string& err);

    GraphPtr FGraph;
    std::vector<AVFilterContext*> FSources;  // owned by FGraph
    std::vector<AVFilterContext*> FSinks;
    std::vector<int> FOutputRates;  // what Pull states each output's pts in
    std::vector<int> FInputStreams;
    std::vector<std::string> FOutputLabels;
};

}  // namespace encoder
