#include "encoder/OutputStreams.h"

#include <algorithm>
#include <map>
#include <set>

extern "C" {
#include <libavfilter/avfilter.h>
}

namespace encoder {
namespace {

using Input = EncoderTask::State::Input;
using Output = EncoderTask::State::Output;

struct Choice {
    int fromInput = -1;
    int fromGraph = -1;
};

bool CheckSoundStream(const Input& in, int n, const std::string& what, std::string& err) {
    if (n < 0 || n >= static_cast<int>(in.sound.size())) {
        err = what + ": the input has " + std::to_string(in.sound.size()) + " sound stream(s), no 0:a:" + std::to_string(n);
        return false;
    }
    if (!in.sound[static_cast<size_t>(n)].decoder) {
        err = what + ": sound stream 0:a:" + std::to_string(n) + " of \"" + in.name + "\" cannot be decoded";
        return false;
    }
    return true;
}

bool MapLabel(const TStreamMap& map, const std::string& text, const std::vector<std::string>& labels,
              std::vector<Choice>& chosen, std::string& err) {
    if (map.Negative) {
        err = "-map " + text + ": a graph output cannot be left out; leave out its -map instead";
        return false;
    }
    const auto at = std::find(labels.begin(), labels.end(), map.Label);
    if (at == labels.end()) {
        err = "-map " + text + ": " + (labels.empty() ? "no -filter_complex gives an output [" + map.Label + "]"
                                                      : "the graph has no output [" + map.Label + "]");
        return false;
    }
    const int output = static_cast<int>(at - labels.begin());
    for (const Choice& c : chosen)
        if (c.fromGraph == output) {
            err = "-map " + text + ": [" + map.Label + "] is mapped twice; each graph output feeds one stream";
            return false;
        }
    chosen.push_back({-1, output});
    return true;
}

// One "-map" of the input's streams, taken in or (negative) left out again.
bool MapInputStreams(const Input& in, const TStreamMap& map, const std::string& text, bool& video,
                     std::vector<Choice>& chosen, std::string& err) {
    bool matched = false;
    if ((map.Type == 'v' || map.Type == 0) && in.videoIndex >= 0 && map.Index <= 0) {
        matched = true;
        video = !map.Negative;
    }
    if (map.Type == 'v' && map.Index > 0) {
        err = "-map " + text + ": only the input's first picture stream is taken";
        return false;
    }
    if (map.Type == 'a' || map.Type == 0) {
        for (int n = 0; n < static_cast<int>(in.sound.size()); ++n) {
            if (map.Index >= 0 && map.Index != n) continue;
            matched = true;
            if (map.Negative) {
                std::erase_if(chosen, [n](const Choice& c) { return c.fromInput == n; });
                continue;
            }
            if (!CheckSoundStream(in, n, "-map " + text, err)) return false;
            chosen.push_back({n, -1});
        }
    }
    if (!matched) {
        err = "-map " + text + ": the input \"" + in.name + "\" has no such stream";
        return false;
    }
    return true;
}

// -af filters the one sound stream that comes straight from the input.
bool ApplySimpleFilter(const OutputOptionSet& set, std::vector<Choice>& chosen, Output& out, std::string& err) {
    std::vector<int> inputs;
    std::vector<std::string> labels;
    if (!AudioGraph::Describe(set.AudioFilter, true, &inputs, &labels, err)) return false;
    if (chosen.empty()) return true;  // nothing to filter: the option goes unused, as with the ffmpeg tool
    if (chosen.size() > 1) {
        err = "-af: the output takes " + std::to_string(chosen.size()) +
              " sound streams; filter several with -filter_complex";
        return false;
    }
    out.graphInputs = {chosen.front().fromInput};
    chosen.front() = {-1, 0};
    return true;
}

// The [0:a:N] that feed each labelled output of a graph text, followed back
// through the graph's links.
std::map<std::string, std::set<int>> GraphSources(const std::string& text) {
    std::map<std::string, std::set<int>> sources;
    GraphPtr graph(avfilter_graph_alloc());
    AVFilterInOut* inRaw = nullptr;
    AVFilterInOut* outRaw = nullptr;
    if (!graph || avfilter_graph_parse2(graph.get(), text.c_str(), &inRaw, &outRaw) < 0) {
        avfilter_inout_free(&inRaw);
        avfilter_inout_free(&outRaw);
        return sources;
    }
    InOutPtr ins(inRaw), outs(outRaw);
    auto inputOf = [&](const AVFilterContext* f, unsigned pad) -> int {
        int n = 0;
        for (const AVFilterInOut* p = ins.get(); p; p = p->next, ++n)
            if (p->filter_ctx == f && p->pad_idx == static_cast<int>(pad)) return n;
        return -1;
    };
    std::vector<int> streams;
    for (const AVFilterInOut* p = ins.get(); p; p = p->next) {
        TStreamMap map;
        std::string ignored;
        streams.push_back(p->name && ParseStreamMap(p->name, map, ignored) ? std::max(map.Index, 0) : -1);
    }
    for (const AVFilterInOut* p = outs.get(); p; p = p->next) {
        if (!p->name) continue;
        std::set<int> found;
        std::vector<const AVFilterContext*> todo{p->filter_ctx}, seen;
        while (!todo.empty()) {
            const AVFilterContext* f = todo.back();
            todo.pop_back();
            if (std::find(seen.begin(), seen.end(), f) != seen.end()) continue;
            seen.push_back(f);
            for (unsigned i = 0; i < f->nb_inputs; ++i) {
                if (f->inputs[i]) todo.push_back(f->inputs[i]->src);
                else if (const int n = inputOf(f, i); n >= 0 && streams[static_cast<size_t>(n)] >= 0)
                    found.insert(streams[static_cast<size_t>(n)]);
            }
        }
        sources[p->name] = std::move(found);
    }
    return sources;
}

// The input sound a stream of the file comes from when it is exactly one; -1 otherwise.
int SingleSource(const Output::Sound& sound, const Output& out, const std::map<std::string, std::set<int>>& graphSources) {
    if (sound.fromInput >= 0) return sound.fromInput;
    if (out.graphInputs.size() == 1) return out.graphInputs.front();
    if (!out.graph || sound.fromGraph < 0 || sound.fromGraph >= out.graph->Outputs()) return -1;
    const auto from = graphSources.find(out.graph->OutputLabels()[static_cast<size_t>(sound.fromGraph)]);
    return from != graphSources.end() && from->second.size() == 1 ? *from->second.begin() : -1;
}

}  // namespace

bool SelectStreams(const Input& in, const OutputOptionSet& set, Output& out, bool& takesVideo, std::string& err) {
    const bool complex = !set.FilterComplex.empty();
    if (complex && !set.AudioFilter.empty()) {
        err = "-af: not beside -filter_complex; put the sound's filters into the graph";
        return false;
    }
    std::vector<std::string> labels;
    out.graphInputs.clear();
    if (complex) {
        if (!AudioGraph::Describe(set.FilterComplex, false, &out.graphInputs, &labels, err)) return false;
        for (const int n : out.graphInputs)
            if (!CheckSoundStream(in, n, "-filter_complex: [0:a:" + std::to_string(n) + "]", err)) return false;
    }
    std::vector<Choice> chosen;
    takesVideo = false;
    if (set.Maps.empty()) {
        takesVideo = in.videoIndex >= 0;
        if (complex)
            for (int i = 0; i < static_cast<int>(labels.size()); ++i) chosen.push_back({-1, i});
        else if (!in.sound.empty())
            chosen.push_back({0, -1});
    }
    for (const std::string& text : set.Maps) {
        TStreamMap map;
        if (!ParseStreamMap(text, map, err)) return false;
        if (!(map.Label.empty() ? MapInputStreams(in, map, text, takesVideo, chosen, err)
                                : MapLabel(map, text, labels, chosen, err)))
            return false;
    }
    for (int i = 0; i < static_cast<int>(labels.size()); ++i)
        if (std::none_of(chosen.begin(), chosen.end(), [i](const Choice& c) { return c.fromGraph == i; })) {
            err = "-filter_complex: [" + labels[static_cast<size_t>(i)] + "] goes nowhere; take it with -map [" +
                  labels[static_cast<size_t>(i)] + "]";
            return false;
        }
    if (!set.AudioFilter.empty() && !ApplySimpleFilter(set, chosen, out, err)) return false;
    std::set<int> used(out.graphInputs.begin(), out.graphInputs.end());
    out.sound.clear();
    for (const Choice& c : chosen) {
        Output::Sound sound;
        sound.fromInput = c.fromInput;
        sound.fromGraph = c.fromGraph;
        out.sound.push_back(std::move(sound));
        if (c.fromInput >= 0) used.insert(c.fromInput);
    }
    out.soundUsed.assign(used.begin(), used.end());
    if (out.sound.empty()) out.graphInputs.clear();
    return true;
}

void NameSoundStreams(const Input& in, const OutputOptionSet& set, Output& out) {
    const std::map<std::string, std::set<int>> graphSources =
        set.FilterComplex.empty() ? std::map<std::string, std::set<int>>{} : GraphSources(set.FilterComplex);
    for (const Output::Sound& sound : out.sound) {
        const int source = SingleSource(sound, out, graphSources);
        const std::string title = source >= 0 ? in.sound[static_cast<size_t>(source)].title : std::string();
        if (title.empty()) continue;
        av_dict_set(&sound.stream->metadata, "title", title.c_str(), 0);
        av_dict_set(&sound.stream->metadata, "handler_name", title.c_str(), 0);
    }
    // One sound stream keeps the muxer's own choice; of several, a player starts with the first.
    if (out.sound.size() < 2) return;
    for (size_t i = 0; i < out.sound.size(); ++i) out.sound[i].stream->disposition = i == 0 ? AV_DISPOSITION_DEFAULT : 0;
}

bool OpenSoundGraph(const OutputOptionSet& set, Output& out, std::string& err) {
    out.graph.reset();
    if (out.graphInputs.empty()) return true;
    const AVCodecContext* enc = out.sound.front().encoder.get();
    AudioGraphShape shape;
    shape.Format = enc->sample_fmt;
    shape.Rate = enc->sample_rate;
    shape.Layout = enc->ch_layout;  // read only: the graph copies what it needs
    int outputs = 0;
    for (const Output::Sound& sound : out.sound) outputs += sound.fromGraph >= 0;
    const bool simple = set.FilterComplex.empty();
    auto graph = std::make_unique<AudioGraph>();
    if (!graph->Open(simple ? set.AudioFilter : set.FilterComplex, simple,
                     std::vector<AudioGraphShape>(out.graphInputs.size(), shape),
                     std::vector<AudioGraphShape>(static_cast<size_t>(outputs), shape), err))
        return false;
    out.graph = std::move(graph);
    return true;
}

}  // namespace encoder
