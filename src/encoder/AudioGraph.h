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

// What a graph text reads and gives, each in the order the text names it.
struct AudioGraphPlan {
    std::vector<int> InputStreams;          // N of each [0:a:N]; for -af the one input, 0
    std::vector<std::string> OutputLabels;  // for -af one, unlabelled: ""
    // Per output: the N of every [0:a:N] its sound is made from, followed back
    // through the graph's links (ascending, each once).
    std::vector<std::vector<int>> OutputSources;
};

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

    // Checks the text before any stream's shape is known and says what it reads
    // and gives. Refusals name the option and the reason.
    static bool Describe(const std::string& text, bool simple, AudioGraphPlan& plan, std::string& err);
    // The same check for callers that want only the streams read and the labels.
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
    const std::vector<int>& InputStreams() const { return FPlan.InputStreams; }
    const std::vector<std::string>& OutputLabels() const { return FPlan.OutputLabels; }
    const std::vector<std::vector<int>>& OutputSources() const { return FPlan.OutputSources; }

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
    AudioGraphPlan FPlan;
};

}  // namespace encoder
