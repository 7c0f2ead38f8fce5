/*
 * Decides which picture and sound streams an output takes, and joins its sound streams to a filter
 * graph. SelectStreams turns the maps and filter options into an ordered list of choices, then
 * stores it as the output's sound list, graph inputs and used inputs. Encoders are configured from
 * that result and opened with their streams; only then can OpenSoundGraph read the encoders'
 * sample format and NameSoundStreams write to the streams. A failing step returns false with a
 * message in err.
 */
#include "encoder/OutputStreams.h"

#include <algorithm>
#include <set>

namespace encoder {
namespace {

using Input = EncoderTask::State::Input;
using Output = EncoderTask::State::Output;

// Where one sound stream of the file comes from: exactly one of the two indexes is 0 or more, the
// other stays -1. The position in the chosen list becomes the stream's position among the output's
// sound streams.
struct Choice {
    int fromInput = -1;
    int fromGraph = -1;
};

bool CheckSoundStream(const Input& in, int n, const std::string& what, std::string& err) {
    // The range is tested before the index is used below. With two sound streams, 0 and 1 pass and
    // 2 is refused.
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
    // A label's position in the list is the graph output's index, the number that fromGraph holds
    // from here on.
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
        // The last map that touches the picture decides: taking it in and then leaving it out
        // gives no picture, the reverse order gives one.
        video = !map.Negative;
    }
    if (map.Type == 'v' && map.Index > 0) {
        err = "-map " + text + ": only the input's first picture stream is taken";
        return false;
    }
    if (map.Type == 'a' || map.Type == 0) {
        for (int n = 0; n < static_cast<int>(in.sound.size()); ++n) {
            // A negative index stands for all sound streams; otherwise only the one with that
            // number gets past this line.
            if (map.Index >= 0 && map.Index != n) continue;
            matched = true;
            if (map.Negative) {
                // Removes each earlier choice of this input, repeats included; graph choices hold
                // -1 here and stay. With three sound streams, taking all and then leaving out 1
                // keeps 0 and 2. The decoder check comes after this branch, so a stream that
                // cannot be decoded can still be left out.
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
    // Described before the test for an empty list, so a filter text refused here fails even when
    // the output takes no sound.
    if (!AudioGraph::Describe(set.AudioFilter, true, &inputs, &labels, err)) return false;
    if (chosen.empty()) return true;  // nothing to filter: the option goes unused, as with the ffmpeg tool
    if (chosen.size() > 1) {
        err = "-af: the output takes " + std::to_string(chosen.size()) +
              " sound streams; filter several with -filter_complex";
        return false;
    }
    // The input stream becomes the graph's only input, and the choice now points at graph output 0
    // instead of the input itself.
    out.graphInputs = {chosen.front().fromInput};
    chosen.front() = {-1, 0};
    return true;
}

// The input sound a stream of the file comes from when it is exactly one; -1 otherwise.
int SingleSource(const Output::Sound& sound, const Output& out) {
    if (sound.fromInput >= 0) return sound.fromInput;
    // With a single graph input there is nothing to tell apart, so the graph need not be asked.
    if (out.graphInputs.size() == 1) return out.graphInputs.front();
    if (!out.graph || sound.fromGraph < 0 || sound.fromGraph >= out.graph->Outputs()) return -1;
    const std::vector<int>& sources = out.graph->OutputSources()[static_cast<size_t>(sound.fromGraph)];
    return sources.size() == 1 ? sources.front() : -1;
}

}  // namespace

bool SelectStreams(const Input& in, const OutputOptionSet& set, Output& out, bool& takesVideo, std::string& err) {
    // The option table has already refused -af beside -filter_complex.
    const bool complex = !set.FilterComplex.empty();
    std::vector<std::string> labels;
    out.graphInputs.clear();
    if (complex) {
        if (!AudioGraph::Describe(set.FilterComplex, false, &out.graphInputs, &labels, err)) return false;
        for (const int n : out.graphInputs)
            if (!CheckSoundStream(in, n, "-filter_complex: [0:a:" + std::to_string(n) + "]", err)) return false;
    }
    std::vector<Choice> chosen;
    // Once there is a -map, the picture is taken only if a map asks for it: a list that names
    // sound alone gives a file without video.
    takesVideo = false;
    if (set.Maps.empty()) {
        takesVideo = in.videoIndex >= 0;
        if (complex)
            for (int i = 0; i < static_cast<int>(labels.size()); ++i) chosen.push_back({-1, i});
        else if (!in.sound.empty())
            chosen.push_back({0, -1});
    }
    // Maps apply in the order given, since a negative one only undoes what came before it.
    for (const std::string& text : set.Maps) {
        TStreamMap map;
        if (!ParseStreamMap(text, map, err)) return false;
        if (!(map.Label.empty() ? MapInputStreams(in, map, text, takesVideo, chosen, err)
                                : MapLabel(map, text, labels, chosen, err)))
            return false;
    }
    // Labels are filled only for -filter_complex, so this loop does nothing for -af, whose labels
    // stay inside ApplySimpleFilter.
    for (int i = 0; i < static_cast<int>(labels.size()); ++i)
        if (std::none_of(chosen.begin(), chosen.end(), [i](const Choice& c) { return c.fromGraph == i; })) {
            err = "-filter_complex: [" + labels[static_cast<size_t>(i)] + "] goes nowhere; take it with -map [" +
                  labels[static_cast<size_t>(i)] + "]";
            return false;
        }
    if (!set.AudioFilter.empty() && !ApplySimpleFilter(set, chosen, out, err)) return false;
    // The set sorts and drops repeats: graph inputs 2 and 0 plus a direct stream 1 give soundUsed
    // 0, 1, 2. Its front, the lowest index, is the stream whose decoder shapes the sound encoders.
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
    // OpenSoundGraph takes the first sound stream's encoder whenever graph inputs remain, so they
    // must not outlive an empty sound list.
    if (out.sound.empty()) out.graphInputs.clear();
    return true;
}

void NameSoundStreams(const Input& in, Output& out) {
    for (const Output::Sound& sound : out.sound) {
        const int source = SingleSource(sound, out);
        const std::string title = source >= 0 ? in.sound[static_cast<size_t>(source)].title : std::string();
        // Without a single titled source, such as a mix of two inputs, the stream's metadata is
        // left alone.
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
    // The sound encoders are all configured alike, so the first one's shape serves for every graph
    // input and output.
    const AVCodecContext* enc = out.sound.front().encoder.get();
    AudioGraphShape shape;
    shape.Format = enc->sample_fmt;
    shape.Rate = enc->sample_rate;
    shape.Layout = enc->ch_layout;  // read only: the graph copies what it needs
    int outputs = 0;
    // Counts only the streams fed by the graph: one direct stream and two graph outputs give 2.
    for (const Output::Sound& sound : out.sound) outputs += sound.fromGraph >= 0;
    const bool simple = set.FilterComplex.empty();
    auto graph = std::make_unique<AudioGraph>();
    if (!graph->Open(simple ? set.AudioFilter : set.FilterComplex, simple,
                     std::vector<AudioGraphShape>(out.graphInputs.size(), shape),
                     std::vector<AudioGraphShape>(static_cast<size_t>(outputs), shape), err))
        return false;
    // Handed over only once it is open, so after a failure out.graph stays null.
    out.graph = std::move(graph);
    return true;
}

}  // namespace encoder
