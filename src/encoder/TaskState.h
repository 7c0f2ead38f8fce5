#pragma once
// What a task keeps between its set-up and its run. OpenInput and SetOutput fill
// it on the main thread, Run uses it on the worker thread; the two never overlap,
// so it has no lock. What only a run needs (scalers, the FIFO, the clock) lives in
// the stage objects of that run (Pipeline.h), not here.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encoder/AudioGraph.h"
#include "encoder/EncoderTask.h"
#include "encoder/FFmpegPtr.h"
#include "encoder/OptionString.h"
#include "encoder/VideoFilterChain.h"

namespace encoder {

// The unit of every time the stages pass to each other.
inline constexpr AVRational kMicroseconds{1, 1000000};

struct EncoderTask::State {
    // Filled by OpenInput.
    struct Input {
        std::string name;
        FormatInputPtr format;
        bool live = false;  // a device: read while paused, and its clock is the wall clock
        bool audioStampedAtEnd = false;  // its audio stamps mark the end of their samples
        bool audioBeforeFirstFrame = false;  // its sound runs before its first frame
        int videoIndex = -1;
        CodecPtr videoDecoder;
        // Every sound stream of the input, in stream order: "0:a:N" is sound[N].
        struct Sound {
            int index = -1;     // in the input's streams
            CodecPtr decoder;   // null when none could be opened (only a map naming it fails)
            std::string title;  // the stream's "title" (a device: its source's description)
        };
        std::vector<Sound> sound;
        bool rawBypass = false;  // raw video packets are wrapped, not decoded
        AVPixelFormat pixFmt = AV_PIX_FMT_NONE;
        int width = 0, height = 0;
        AVRational rate{0, 1};
        int64_t bitRate = 0;  // the input side's "-b" / "-qscale": fill-ins for the output
        double qscale = -1;
    };

    // Filled by SetOutput, all at once when every step of it succeeded.
    struct Output {
        bool set = false;  // SetOutput succeeded and Run has not yet closed the file
        bool ran = false;  // the header was written: the file is the run's, not an empty leftover
        std::string fileName;
        TOutputOptions options;
        OutputOptionSet optionSet;
        FormatOutputPtr format;
        CodecPtr videoEncoder;
        AVStream* videoStream = nullptr;  // owned by format
        // Each sound stream of the file, in its order: from an input sound
        // stream directly or from an output of the sound graph.
        struct Sound {
            CodecPtr encoder;
            AVStream* stream = nullptr;  // owned by format
            int fromInput = -1;          // N of input sound[N]; -1 when it comes from the graph
            int fromGraph = -1;          // the graph output's number
        };
        std::vector<Sound> sound;
        // The input sound streams the run decodes (N, ascending), and the graph
        // ("-filter_complex" or "-af") they feed; no graph: each goes straight out.
        std::vector<int> soundUsed;
        std::unique_ptr<AudioGraph> graph;
        std::vector<int> graphInputs;  // N of the input sound that feeds each graph input
        int width = 0, height = 0;        // the picture (what the hook sees)
        int encWidth = 0, encHeight = 0;  // the encoded size: even for 4:2:0
        AVRational rate{25, 1};
        bool constantRate = false;
        // Frames sit on the slots of the rate's grid (every slot filled only at a
        // constant rate); otherwise at their own times, in 1/90000 s.
        bool onGrid = false;
        bool fragmented = false;  // written as MP4 fragments, made ordinary when the run ends
        double gain = 1.0;
        VideoFilterChain filters;  // empty without "-vf"
    };

    // Written by the run, read after it (the final progress event).
    struct Progress {
        int32_t framesOut = 0;
        int64_t durationUs = 0;
        int64_t bytesOut = 0;
        int64_t totalUs = 0;  // the input's length; 0 for a live input or one that does not state it
        std::chrono::steady_clock::time_point runStart;

        // The figures of a progress event as of now: the one computation behind the
        // events during a run and the final one after it.
        TProgressInfo Figures(int taskIndex) const;
    };

    Input in;
    Output out;
    Progress progress;
};

}  // namespace encoder
