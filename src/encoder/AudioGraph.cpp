/*
 * Turns a filter text into a running libavfilter graph for sound, or refuses it with a reason.
 * Describe parses the text into a scratch graph and keeps only the plan read from it; Open parses
 * it again into the graph that runs and applies the same checks, then joins a source to each open
 * input and a sink to each open output. Streams, labels, shapes, sources and sinks are matched by
 * index throughout, in the order the text names them. Frames go in through Push and come out
 * through Pull, which needs a successful Open first.
 */
#include "encoder/AudioGraph.h"

#include "encoder/OptionString.h"

#include <algorithm>
#include <cctype>
#include <set>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/mathematics.h>
}

namespace encoder {
namespace {

const char* OptionName(bool simple) { return simple ? "-af" : "-filter_complex"; }

std::string Refusal(bool simple, const std::string& why) { return std::string(OptionName(simple)) + ": " + why; }

// The label must not be null, so callers test pad->name before they come here.
std::string Bracketed(const char* label) { return std::string("[") + label + "]"; }

// The open pads of the text, parsed into a graph that is thrown away or, when
// `graph` is the one to run, kept there.
bool ParseText(AVFilterGraph* graph, const std::string& text, bool simple, InOutPtr& inputs, InOutPtr& outputs,
               std::string& err) {
    // The parser writes the heads of two lists that the caller has to free. The smart pointers
    // take them before the result is looked at, so the early return needs no cleanup of its own.
    AVFilterInOut* in = nullptr;
    AVFilterInOut* out = nullptr;
    const int rc = avfilter_graph_parse2(graph, text.c_str(), &in, &out);
    inputs.reset(in);
    outputs.reset(out);
    if (rc < 0) {
        err = Refusal(simple, "cannot read the graph \"" + text + "\": " + ErrText(rc));
        return false;
    }
    return true;
}

// pad_idx counts within one side of the filter only, so `input` must say which side the pad is on;
// the wrong side would give the type of an unrelated pad.
bool IsPicturePad(const AVFilterInOut* pad, bool input) {
    const AVFilterPad* pads = input ? pad->filter_ctx->input_pads : pad->filter_ctx->output_pads;
    return avfilter_pad_get_type(pads, pad->pad_idx) == AVMEDIA_TYPE_VIDEO;
}

using PadList = std::vector<const AVFilterInOut*>;

// libavfilter hands the open pads back in an order of its own (outputs newest
// first); callers count inputs and outputs as the text names them, so the pads
// are put in the order their filters were written, then by pad number.
PadList InTextOrder(const AVFilterGraph* graph, const AVFilterInOut* list) {
    // The sort key is the filter's place in the graph, then the pad number: pad 1 of the first
    // filter gives (0, 1) and comes before pad 0 of the second, (1, 0).
    const auto written = [graph](const AVFilterInOut* pad) {
        unsigned place = 0;
        while (place < graph->nb_filters && graph->filters[place] != pad->filter_ctx) ++place;
        return std::pair(place, pad->pad_idx);
    };
    // These are borrowed pointers. The list passed in still owns the pads and must outlive the
    // result.
    PadList pads;
    for (const AVFilterInOut* pad = list; pad; pad = pad->next) pads.push_back(pad);
    std::stable_sort(pads.begin(), pads.end(),
                     [&](const AVFilterInOut* a, const AVFilterInOut* b) { return written(a) < written(b); });
    return pads;
}

// "1:a", "2:a:0": a stream of an input other than the one this encoder reads.
bool NamesAnotherInput(const std::string& label) {
    // Text without a colon, or with nothing before it, names no input by number and is left for
    // ParseStreamMap to judge.
    const size_t colon = label.find(':');
    if (colon == 0 || colon == std::string::npos) return false;
    const std::string number = label.substr(0, colon);
    // Digits with at least one that is not zero: "1:a" and "10:a" name another input, "0:a" and
    // "00:a" do not, and "a:0" fails the digit test.
    return std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c); }) &&
           number.find_first_not_of('0') != std::string::npos;
}

// A graph input of -filter_complex: [0:a:N] ([0:a] is the first), the number
// of the input's sound stream it reads.
bool ReadInputLabel(const AVFilterInOut* pad, int& stream, std::string& err) {
    if (!pad->name) {
        err = Refusal(false, std::string("the input of '") + pad->filter_ctx->name +
                                 "' has no label; name the sound it reads, as [0:a:0]");
        return false;
    }
    const std::string label = Bracketed(pad->name);
    const std::string text = pad->name;
    if (NamesAnotherInput(text)) {
        err = Refusal(false, label + " names a second input; one input is taken");
        return false;
    }
    // The reason ParseStreamMap gives is dropped for one worded for graphs. A negative map parses
    // but excludes a stream instead of naming one to read, so it is refused as well.
    TStreamMap map;
    std::string why;
    if (!ParseStreamMap(text, map, why) || map.Negative) {
        err = Refusal(false, label + " is no stream of the input; a graph reads [0:a:N]");
        return false;
    }
    if (map.Type != 'a') {
        err = Refusal(false, label + (map.Type == 'v' ? " is a picture; only sound is filtered here"
                                                      : " names every stream; name one sound stream, as [0:a:0]"));
        return false;
    }
    // A negative Index becomes 0, while [0:a:2] gives 2.
    stream = std::max(map.Index, 0);
    return true;
}

// Appends one stream number per pad and keeps duplicates: a text that reads [0:a:0] in two places
// gives 0, 0 and needs two shapes and two sources. SourcesOf relies on this match between pads and
// streams.
bool DescribeComplexInputs(const PadList& pads, std::vector<int>& streams, std::string& err) {
    for (const AVFilterInOut* pad : pads) {
        int stream = 0;
        // This comes before the picture test because it refuses a pad without a name, and the
        // message below puts the name in brackets.
        if (!ReadInputLabel(pad, stream, err)) return false;
        if (IsPicturePad(pad, true)) {
            err = Refusal(false, Bracketed(pad->name) + " feeds a picture filter; only sound is filtered here");
            return false;
        }
        streams.push_back(stream);
    }
    if (streams.empty()) {
        err = Refusal(false, "the graph reads no sound of the input; begin it with [0:a:0]");
        return false;
    }
    return true;
}

bool DescribeComplexOutputs(const PadList& pads, std::vector<std::string>& labels, std::string& err) {
    for (const AVFilterInOut* pad : pads) {
        // Counted from 1. Each earlier pad has added one label, so the third pad is "output 3".
        const std::string place = "output " + std::to_string(labels.size() + 1);
        if (!pad->name) {
            err = Refusal(false, place + " has no label; give it one and -map it");
            return false;
        }
        if (IsPicturePad(pad, false)) {
            err = Refusal(false, Bracketed(pad->name) + " is a picture; only sound is filtered here");
            return false;
        }
        // Outputs are chosen by label, so two with the same one could not be told apart.
        if (std::find(labels.begin(), labels.end(), pad->name) != labels.end()) {
            err = Refusal(false, Bracketed(pad->name) + " labels two outputs; each needs a name of its own");
            return false;
        }
        labels.emplace_back(pad->name);
    }
    if (labels.empty()) {
        err = Refusal(false, "the graph has no output; end it with a label such as [mix] and -map it");
        return false;
    }
    return true;
}

// -af is one chain from the one sound stream to the one output sound stream.
bool DescribeSimple(const PadList& ins, const PadList& outs, std::vector<int>& streams,
                    std::vector<std::string>& labels, std::string& err) {
    // "amix" alone leaves two inputs open and "anullsrc" leaves none, so both are refused here;
    // "volume=2" has one of each and passes.
    if (ins.size() != 1 || outs.size() != 1) {
        err = Refusal(true, "a chain takes one sound in and gives one out; a graph of more goes in -filter_complex");
        return false;
    }
    const AVFilterInOut* in = ins[0];
    const AVFilterInOut* out = outs[0];
    if (in->name || out->name) {
        err = Refusal(true, Bracketed(in->name ? in->name : out->name) +
                                " is a label; -af is one chain without labels");
        return false;
    }
    if (IsPicturePad(in, true) || IsPicturePad(out, false)) {
        err = Refusal(true, std::string("'") + in->filter_ctx->name + "' filters pictures; only sound is filtered here");
        return false;
    }
    // One entry on each side, as the complex case adds per pad, so the count check in Build and
    // the lookups by index serve both options alike. The empty label is what OutputName later
    // recognises as a chain.
    streams.push_back(0);
    labels.emplace_back();
    return true;
}

// The [0:a:N] behind one output. The filters are walked back from it to the
// graph's open inputs, so this holds only while no source is joined to them.
std::vector<int> SourcesOf(const AVFilterInOut* output, const PadList& ins, const std::vector<int>& streams) {
    // The set gives the ascending order and drops repeats: for [0:a:1][0:a:0]amix[m] the streams
    // are 1, 0 and the result for [m] is 0, 1.
    std::set<int> found;
    std::vector<const AVFilterContext*> todo{output->filter_ctx};
    std::set<const AVFilterContext*> seen;
    while (!todo.empty()) {
        const AVFilterContext* filter = todo.back();
        todo.pop_back();
        // A filter can be reached by several routes, as when asplit feeds amix twice; it is walked
        // only once.
        if (!seen.insert(filter).second) continue;
        for (unsigned i = 0; i < filter->nb_inputs; ++i) {
            // A linked pad leads on to the filter that feeds it. A pad without a link is where the
            // walk ends, at one of the graph's open inputs.
            if (filter->inputs[i]) {
                todo.push_back(filter->inputs[i]->src);
                continue;
            }
            // One filter may have several open inputs, so the pad number has to match as well as
            // the filter.
            const auto open = std::find_if(ins.begin(), ins.end(), [&](const AVFilterInOut* pad) {
                return pad->filter_ctx == filter && pad->pad_idx == static_cast<int>(i);
            });
            if (open != ins.end()) found.insert(streams[static_cast<size_t>(open - ins.begin())]);
        }
    }
    return {found.begin(), found.end()};
}

// The plan must come in empty, since the helpers append to it. The sources are worked out last
// because SourcesOf looks up the stream numbers that the first step fills in.
bool DescribePads(const PadList& in, const PadList& out, bool simple, AudioGraphPlan& plan, std::string& err) {
    const bool described = simple ? DescribeSimple(in, out, plan.InputStreams, plan.OutputLabels, err)
                                  : DescribeComplexInputs(in, plan.InputStreams, err) &&
                                        DescribeComplexOutputs(out, plan.OutputLabels, err);
    if (!described) return false;
    for (const AVFilterInOut* pad : out) plan.OutputSources.push_back(SourcesOf(pad, in, plan.InputStreams));
    return true;
}

// Gives the name libavfilter's options expect, such as "stereo", or empty text when the layout
// cannot be described.
std::string LayoutText(const AVChannelLayout& layout) {
    char text[128] = {};
    if (av_channel_layout_describe(&layout, text, sizeof text) < 0) return {};
    return text;
}

std::string OutputName(const std::string& label) {
    return label.empty() ? "the chain's output" : Bracketed(label.c_str());
}

// The filter made belongs to the graph, which frees it, so callers keep only a plain pointer. Null
// means failure, with err set.
AVFilterContext* MakeFilter(AVFilterGraph* graph, const char* filter, const std::string& name,
                            const std::string& args, std::string& err) {
    AVFilterContext* ctx = nullptr;
    const int rc = avfilter_graph_create_filter(&ctx, avfilter_get_by_name(filter), name.c_str(),
                                                args.empty() ? nullptr : args.c_str(), nullptr, graph);
    if (rc < 0) {
        err = std::string("Audio graph: cannot make '") + filter + "' (" + args + "): " + ErrText(rc);
        return nullptr;
    }
    return ctx;
}

bool Link(AVFilterContext* from, unsigned fromPad, AVFilterContext* to, unsigned toPad, std::string& err) {
    const int rc = avfilter_link(from, fromPad, to, toPad);
    if (rc < 0) {
        err = std::string("Audio graph: cannot join '") + from->name + "' to '" + to->name + "': " + ErrText(rc);
        return false;
    }
    return true;
}

}  // namespace

// The plan is read into a local and moved out at the end, so a refusal leaves the caller's plan as
// it was. The scratch graph is never configured, so a text accepted here can still be refused by
// Open when formats are settled.
bool AudioGraph::Describe(const std::string& text, bool simple, AudioGraphPlan& plan, std::string& err) {
    GraphPtr scratch(avfilter_graph_alloc());
    if (!scratch) {
        err = Refusal(simple, "out of memory for the graph");
        return false;
    }
    InOutPtr in, out;
    if (!ParseText(scratch.get(), text, simple, in, out, err)) return false;
    AudioGraphPlan read;
    if (!DescribePads(InTextOrder(scratch.get(), in.get()), InTextOrder(scratch.get(), out.get()), simple, read, err))
        return false;
    plan = std::move(read);
    return true;
}

// Either pointer may be null when the caller has no use for that result.
bool AudioGraph::Describe(const std::string& text, bool simple, std::vector<int>* inputStreams,
                          std::vector<std::string>* outputLabels, std::string& err) {
    AudioGraphPlan plan;
    if (!Describe(text, simple, plan, err)) return false;
    if (inputStreams) *inputStreams = std::move(plan.InputStreams);
    if (outputLabels) *outputLabels = std::move(plan.OutputLabels);
    return true;
}

bool AudioGraph::Open(const std::string& text, bool simple, const std::vector<AudioGraphShape>& inputShapes,
                      const std::vector<AudioGraphShape>& outputShapes, std::string& err) {
    if (Build(text, simple, inputShapes, outputShapes, err)) return true;
    // Nothing half-built stays behind to be pushed into.
    FGraph.reset();
    // These point to filters of the graph just freed, so they must go with it. With both lists
    // empty, Push and Pull refuse every index.
    FSources.clear();
    FSinks.clear();
    FOutputRates.clear();
    FPlan = {};
    return false;
}

// The steps depend on their order: parse, read the plan, compare the counts, join the sources and
// sinks, configure. On failure it may leave a partly built graph, which Open clears away.
bool AudioGraph::Build(const std::string& text, bool simple, const std::vector<AudioGraphShape>& inputShapes,
                       const std::vector<AudioGraphShape>& outputShapes, std::string& err) {
    // A graph may be opened again. The old pointers go before the reset below frees the filters
    // they point to.
    FSources.clear();
    FSinks.clear();
    FOutputRates.clear();
    FGraph.reset(avfilter_graph_alloc());
    if (!FGraph) {
        err = Refusal(simple, "out of memory for the graph");
        return false;
    }
    // Sound filters are cheap; threads of their own would only contend with the encoders.
    FGraph->nb_threads = 1;
    InOutPtr in, out;
    FPlan = {};
    if (!ParseText(FGraph.get(), text, simple, in, out, err)) return false;
    const PadList ins = InTextOrder(FGraph.get(), in.get());
    const PadList outs = InTextOrder(FGraph.get(), out.get());
    // Read before the sources are joined: the walk to each output's sources ends at the open inputs.
    if (!DescribePads(ins, outs, simple, FPlan, err)) return false;
    // OpenSources and OpenSinks index the shapes by pad without a check of their own, so the
    // counts must agree first: [0:a:0][0:a:1]amix[m] needs two input shapes and one output shape.
    if (inputShapes.size() != FPlan.InputStreams.size() || outputShapes.size() != FPlan.OutputLabels.size()) {
        err = Refusal(simple, "the graph has " + std::to_string(FPlan.InputStreams.size()) + " input(s) and " +
                                  std::to_string(FPlan.OutputLabels.size()) + " output(s), but " +
                                  std::to_string(inputShapes.size()) + " and " +
                                  std::to_string(outputShapes.size()) + " were given");
        return false;
    }
    if (!OpenSources(ins, inputShapes, err) || !OpenSinks(outs, outputShapes, err)) return false;
    // Configuring checks that the pads are linked and settles the formats between filters, so it
    // has to follow both joins and precede the first Push.
    const int rc = avfilter_graph_config(FGraph.get(), nullptr);
    if (rc < 0) {
        err = Refusal(simple, "cannot set up the graph \"" + text + "\": " + ErrText(rc));
        return false;
    }
    return true;
}

bool AudioGraph::OpenSources(const std::vector<const AVFilterInOut*>& pads, const std::vector<AudioGraphShape>& shapes,
                             std::string& err) {
    for (size_t i = 0; i < pads.size(); ++i) {
        const AVFilterInOut* pad = pads[i];
        const AudioGraphShape& shape = shapes[i];
        // Null for a format libavutil has no name for; the text below cannot be built from a null
        // pointer.
        const char* format = av_get_sample_fmt_name(shape.Format);
        // Planar float stereo at 48000 gives
        // "sample_fmt=fltp:sample_rate=48000:channel_layout=stereo:time_base=1/48000". With that
        // time base a pts is simply a count of samples.
        const std::string args = std::string("sample_fmt=") + (format ? format : "none") +
                                 ":sample_rate=" + std::to_string(shape.Rate) + ":channel_layout=" +
                                 LayoutText(shape.Layout) + ":time_base=1/" + std::to_string(shape.Rate);
        AVFilterContext* source = MakeFilter(FGraph.get(), "abuffer", "in" + std::to_string(i), args, err);
        if (!source || !Link(source, 0, pad->filter_ctx, static_cast<unsigned>(pad->pad_idx), err)) return false;
        // Added in pad order, so the index given to Push is also the index into the plan's
        // InputStreams.
        FSources.push_back(source);
    }
    return true;
}

// Each output ends in aformat so the sink hands on exactly what its encoder takes.
bool AudioGraph::OpenSinks(const std::vector<const AVFilterInOut*>& pads, const std::vector<AudioGraphShape>& shapes,
                             std::string& err) {
    for (size_t i = 0; i < pads.size(); ++i) {
        const AVFilterInOut* pad = pads[i];
        const AudioGraphShape& shape = shapes[i];
        const char* format = av_get_sample_fmt_name(shape.Format);
        // One choice for each property leaves the graph no freedom: 16-bit mono at 44100 gives
        // "sample_fmts=s16:sample_rates=44100:channel_layouts=mono".
        const std::string args = std::string("sample_fmts=") + (format ? format : "none") +
                                 ":sample_rates=" + std::to_string(shape.Rate) + ":channel_layouts=" +
                                 LayoutText(shape.Layout);
        const std::string n = std::to_string(i);
        AVFilterContext* convert = MakeFilter(FGraph.get(), "aformat", "format" + n, args, err);
        // When the aformat filter could not be made, the sink stays null too, so the one test
        // below covers both failures.
        AVFilterContext* sink = convert ? MakeFilter(FGraph.get(), "abuffersink", "out" + n, {}, err) : nullptr;
        if (!sink || !Link(pad->filter_ctx, static_cast<unsigned>(pad->pad_idx), convert, 0, err) ||
            !Link(convert, 0, sink, 0, err))
            return false;
        FSinks.push_back(sink);
        FOutputRates.push_back(shape.Rate);
    }
    return true;
}

// The push flag runs the frame through the graph at once, so what it yields is waiting at the
// sinks when this returns. A null frame takes the same path and marks the end of the input.
bool AudioGraph::Push(int input, const AVFrame* frame, std::string& err) {
    if (input < 0 || input >= Inputs()) {
        err = "Audio graph: no input " + std::to_string(input);
        return false;
    }
    // The graph takes its own reference; the caller's frame stays the caller's.
    const int rc = av_buffersrc_add_frame_flags(FSources[static_cast<size_t>(input)], const_cast<AVFrame*>(frame),
                                                AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH);
    if (rc < 0) {
        // Names the stream the text reads, not the index: a failure on input 0 of a graph that
        // begins with [0:a:2] is reported for [0:a:2].
        err = "Audio graph: cannot take the sound of [0:a:" + std::to_string(FPlan.InputStreams[static_cast<size_t>(input)]) +
              "]: " + ErrText(rc);
        return false;
    }
    return true;
}

// err is not cleared here, and both the end and a failure return -1, so the caller must pass it in
// empty to tell them apart. After a 1 the frame holds a reference that the caller must drop before
// using it again.
int AudioGraph::Pull(int output, AVFrame* frame, std::string& err) {
    if (output < 0 || output >= Outputs()) {
        err = "Audio graph: no output " + std::to_string(output);
        return -1;
    }
    AVFilterContext* sink = FSinks[static_cast<size_t>(output)];
    const int rc = av_buffersink_get_frame(sink, frame);
    // The sink is empty but not finished; more input may still bring sound.
    if (rc == AVERROR(EAGAIN)) return 0;
    if (rc == AVERROR_EOF) return -1;
    if (rc < 0) {
        err = "Audio graph: cannot take sound from " +
              OutputName(FPlan.OutputLabels[static_cast<size_t>(output)]) + ": " + ErrText(rc);
        return -1;
    }
    // Stated in the output's own sample count, whatever the graph's links chose.
    const AVRational outBase{1, FOutputRates[static_cast<size_t>(output)]};
    // With a link counted in 1/1000, a pts of 500 becomes 24000 for an output at 48000. A missing
    // pts is a marker, not a number, and must not be scaled.
    if (frame->pts != AV_NOPTS_VALUE) frame->pts = av_rescale_q(frame->pts, av_buffersink_get_time_base(sink), outBase);
    frame->time_base = outBase;
    return 1;
}

}  // namespace encoder
