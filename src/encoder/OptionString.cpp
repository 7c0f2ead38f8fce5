#include "encoder/OptionString.h"

#include "base/Text.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>

extern "C" {
#include <libavutil/eval.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

namespace encoder {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A bit rate as the encoders store it: a whole number of bits a second in 64 bits.
// A larger figure would round to a meaningless (on x86, negative) integer. The one
// reader of every bit-rate option of both sides.
bool ReadBitRate(const std::string& text, int64_t& bitRate) {
    constexpr double kLimit = 0x1p63;  // the first double past INT64_MAX
    double value = 0;
    if (!ParseScaledNumber(text, value) || !(value >= 0) || value >= kLimit) return false;
    bitRate = static_cast<int64_t>(std::llround(value));
    return true;
}

// On the output side 0 stands for "not given" (the input's figure fills in), so
// it cannot be asked for.
bool ReadOutputBitRate(const std::string& text, int64_t& bitRate) {
    int64_t value = 0;
    if (!ReadBitRate(text, value) || value <= 0) return false;
    bitRate = value;
    return true;
}

bool ReadText(const std::string& text, std::string& value) {
    value = text;
    return true;
}

bool ReadQuantiser(const std::string& text, double& value) {
    double v = 0;
    if (!ParseScaledNumber(text, v) || v < 0) return false;
    value = v;
    return true;
}

template <long long Low, long long High>
bool ReadWhole(const std::string& text, int& value) {
    static_assert(Low >= INT_MIN && High <= INT_MAX);
    const std::optional<long long> n = base::ParseInteger(text, Low, High);
    if (!n) return false;
    value = static_cast<int>(*n);
    return true;
}

bool TakeFrameSize(const std::string& text, OutputOptionSet& set) {
    int w = 0, h = 0;
    if (av_parse_video_size(&w, &h, text.c_str()) < 0 || w <= 0 || h <= 0) return false;
    set.Width = w;
    set.Height = h;
    return true;
}

bool TakeFrameRate(const std::string& text, OutputOptionSet& set) {
    AVRational rate{0, 1};
    if (av_parse_video_rate(&rate, text.c_str()) < 0 || rate.num <= 0 || rate.den <= 0) return false;
    set.RateNum = rate.num;
    set.RateDen = rate.den;
    return true;
}

// A length in the ffmpeg tool's duration syntax ("4", "2.5", "00:01:30"), above 0.
bool ReadDuration(const std::string& text, int64_t& us) {
    int64_t value = 0;
    if (av_parse_time(&value, text.c_str(), 1) < 0 || value <= 0) return false;
    us = value;
    return true;
}

bool ReadPixelFormat(const std::string& text, std::string& name) {
    if (av_get_pix_fmt(text.c_str()) == AV_PIX_FMT_NONE) return false;
    name = text;
    return true;
}

// The option set a member pointer belongs to.
template <class Member>
struct OwnerOf;
template <class Set, class Field>
struct OwnerOf<Field Set::*> {
    using Type = Set;
};

// Reads a value with `Read` into the field `Field` of the option set.
template <auto Read, auto Field>
bool Store(const std::string& text, typename OwnerOf<decltype(Field)>::Type& set) {
    return Read(text, set.*Field);
}

// The name an input's own option has, for a short form of the ffmpeg tool.
template <size_t N>
struct DeviceOptionName {
    char text[N];
    constexpr DeviceOptionName(const char (&name)[N]) { std::copy_n(name, N, text); }
};

// A short form is handed on under the input's own name, unread: only the input
// knows which values it takes.
template <DeviceOptionName Name>
bool ToDevice(const std::string& text, InputOptionSet& set) {
    set.DeviceOptions.emplace_back(Name.text, text);
    return true;
}

// The one wording of a refused value, for the tables and for a value read again later.
std::string InvalidValueText(const std::string& name, const std::string& value, const std::string& why) {
    return "Invalid value '" + value + "' for option '" + name + "': " + why;
}

// A whole number in a map ("0:a:12"): digits only, as the ffmpeg tool reads them.
std::optional<int> ReadMapNumber(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const std::optional<long long> n = base::ParseInteger(std::string(text), 0, 0xFFFF);
    if (!n) return std::nullopt;
    return static_cast<int>(*n);
}

// "[label]": a graph output. A label is any text without brackets, as libavfilter reads one.
bool ReadMapLabel(std::string_view text, TStreamMap& map, std::string& why) {
    if (text.size() < 2 || text.back() != ']') {
        why = "a graph output is written [label]";
        return false;
    }
    const std::string_view label = text.substr(1, text.size() - 2);
    if (label.empty() || label.find_first_of("[]") != std::string_view::npos) {
        why = "a graph output's label is a name without brackets";
        return false;
    }
    if (map.Negative) {
        why = "a graph output cannot be left out; only an input's streams can";
        return false;
    }
    map.Label = label;
    return true;
}

// "0", "0:v", "0:a", "0:a:N" after an optional "-": streams of the one input.
bool ReadMapStreams(std::string_view text, TStreamMap& map, std::string& why) {
    const size_t colon = text.find(':');
    const std::optional<int> input = ReadMapNumber(text.substr(0, colon));
    if (!input) {
        why = "not a stream of the input (0, 0:v, 0:a, 0:a:N) nor a graph output ([label])";
        return false;
    }
    if (*input != 0) {
        why = "names input " + std::to_string(*input) + "; one input is taken, input 0";
        return false;
    }
    if (colon == std::string_view::npos) return true;
    const std::string_view rest = text.substr(colon + 1);
    if (rest.empty() || ReadMapNumber(rest)) {
        why = "a stream is chosen by its kind: 0:v for the picture, 0:a or 0:a:N for sound";
        return false;
    }
    if (rest[0] != 'v' && rest[0] != 'a') {
        why = "'" + std::string(1, rest[0]) + "' is no kind of stream recorded here; v (picture) and a (sound) are";
        return false;
    }
    map.Type = rest[0];
    if (rest.size() == 1) return true;
    const std::optional<int> index = rest[1] == ':' ? ReadMapNumber(rest.substr(2)) : std::nullopt;
    if (!index) {
        why = "after 0:" + std::string(1, rest[0]) + " comes ':' and the stream's number, as in 0:" +
              std::string(1, rest[0]) + ":1";
        return false;
    }
    map.Index = *index;
    return true;
}

bool ReadStreamMap(const std::string& text, TStreamMap& map, std::string& why) {
    map = TStreamMap{};
    std::string_view rest = text;
    if (!rest.empty() && rest[0] == '-') {
        map.Negative = true;
        rest.remove_prefix(1);
    }
    if (!rest.empty() && rest[0] == '[') return ReadMapLabel(rest, map, why);
    return ReadMapStreams(rest, map, why);
}

bool TakeStreamMap(const std::string& text, OutputOptionSet& set, std::string& why) {
    TStreamMap map;
    if (!ReadStreamMap(text, map, why)) return false;
    set.Maps.push_back(text);
    return true;
}

// One graph serves the whole output: a second would leave open which one feeds
// a mapped label.
bool TakeFilterComplex(const std::string& text, OutputOptionSet& set, std::string& why) {
    if (text.empty()) {
        why = "an empty graph";
        return false;
    }
    if (!set.FilterComplex.empty()) {
        why = "given a second time; one graph is taken";
        return false;
    }
    set.FilterComplex = text;
    return true;
}

// One option of a side: every name it goes by, what takes its value, and why a
// value that was not taken is wrong. An option whose reasons differ by value
// takes it with `explain` instead, which says why.
template <class Set>
struct OptionEntry {
    std::array<const char*, 4> names;  // unused places stay null
    bool (*take)(const std::string& value, Set& set);
    const char* refusal;  // null for an option that takes any text
    bool (*explain)(const std::string& value, Set& set, std::string& why) = nullptr;
};

constexpr const char* kNotABitRate = "not a bit rate";
constexpr const char* kNotAQuantiser = "not a quantiser";

constexpr OptionEntry<InputOptionSet> kInputOptions[] = {
    {{"f"}, Store<ReadText, &InputOptionSet::Format>, nullptr},
    {{"s"}, ToDevice<"video_size">, nullptr},
    {{"r"}, ToDevice<"framerate">, nullptr},
    {{"ar"}, ToDevice<"sample_rate">, nullptr},
    {{"ac"}, ToDevice<"channels">, nullptr},
    {{"sample_fmt"}, ToDevice<"sample_fmt">, nullptr},
    {{"b", "b:v"}, Store<ReadBitRate, &InputOptionSet::BitRate>, kNotABitRate},
    {{"qscale", "q", "qscale:v"}, Store<ReadQuantiser, &InputOptionSet::QScale>, kNotAQuantiser},
};

constexpr OptionEntry<OutputOptionSet> kOutputOptions[] = {
    {{"f"}, Store<ReadText, &OutputOptionSet::Format>, nullptr},
    {{"c:v", "vcodec", "codec:v"}, Store<ReadText, &OutputOptionSet::VideoCodec>, nullptr},
    {{"c:a", "acodec", "codec:a"}, Store<ReadText, &OutputOptionSet::AudioCodec>, nullptr},
    {{"vf", "filter:v"}, Store<ReadText, &OutputOptionSet::VideoFilter>, nullptr},
    {{"pix_fmt"}, Store<ReadPixelFormat, &OutputOptionSet::PixelFormat>, "not a pixel format"},
    {{"vol"}, Store<ReadWhole<0, 65536>, &OutputOptionSet::Volume>, "not a volume from 0 to 65536 (256 = unchanged)"},
    {{"b:v", "b", "vb"}, Store<ReadOutputBitRate, &OutputOptionSet::VideoBitRate>, kNotABitRate},
    {{"b:a", "ab"}, Store<ReadOutputBitRate, &OutputOptionSet::AudioBitRate>, kNotABitRate},
    {{"ar"}, Store<ReadWhole<1, 768000>, &OutputOptionSet::SampleRate>, "not a sample rate"},
    {{"ac"}, Store<ReadWhole<1, 64>, &OutputOptionSet::Channels>, "not a channel count"},
    {{"s"}, TakeFrameSize, "not a frame size"},
    {{"q", "qscale", "q:v", "qscale:v"}, Store<ReadQuantiser, &OutputOptionSet::QScale>, kNotAQuantiser},
    {{"r"}, TakeFrameRate, "not a frame rate"},
    {{"threads"}, Store<ReadText, &OutputOptionSet::Threads>, nullptr},
    {{"strict"}, Store<ReadText, &OutputOptionSet::Strict>, nullptr},
    {{"t"}, Store<ReadDuration, &OutputOptionSet::DurationUs>, "not a duration above 0"},
    {{"filter_complex"}, nullptr, nullptr, TakeFilterComplex},
    {{"map"}, nullptr, nullptr, TakeStreamMap},
    {{"af", "filter:a"}, Store<ReadText, &OutputOptionSet::AudioFilter>, nullptr},
};

// A name in two entries would go to the first without a word, so the tables
// are checked as they are compiled.
template <class Set, size_t N>
constexpr bool EachNameOnce(const OptionEntry<Set> (&table)[N]) {
    for (const OptionEntry<Set>& entry : table) {
        for (const char* name : entry.names) {
            if (!name) continue;
            int seen = 0;
            for (const OptionEntry<Set>& other : table)
                for (const char* otherName : other.names) seen += otherName && std::string_view(name) == otherName;
            if (seen != 1) return false;
        }
    }
    return true;
}
static_assert(EachNameOnce(kInputOptions));
static_assert(EachNameOnce(kOutputOptions));

// Every option the table names is taken there; any other goes to ExtraOptions
// for the formats and encoders to claim.
template <class Set, size_t N>
bool ParseByTable(const OptionEntry<Set> (&table)[N], const std::string& text, Set& result, std::string& error) {
    result = Set{};
    std::vector<std::string> tokens;
    OptionList pairs;
    if (!TokenizeOptionString(text, tokens, error) || !SplitOptionPairs(tokens, pairs, error)) return false;
    for (const auto& pair : pairs) {
        const std::string& name = pair.first;
        const std::string& value = pair.second;
        const OptionEntry<Set>* entry = std::find_if(std::begin(table), std::end(table), [&](const OptionEntry<Set>& e) {
            return std::any_of(e.names.begin(), e.names.end(), [&](const char* n) { return n && name == n; });
        });
        if (entry == std::end(table)) {
            result.ExtraOptions.emplace_back(name, value);
            continue;
        }
        std::string why;
        const bool taken = entry->explain ? entry->explain(value, result, why) : entry->take(value, result);
        if (!taken) {
            error = InvalidValueText(name, value, entry->explain ? why : entry->refusal);
            return false;
        }
    }
    return true;
}

// ffmpeg feeds a stream either through the graph or through its own chain, never both.
bool CheckSoundFilters(const OutputOptionSet& set, std::string& error) {
    if (set.FilterComplex.empty() || set.AudioFilter.empty()) return true;
    error = "Options 'af' and 'filter_complex' both filter the sound; give one of them";
    return false;
}

}  // namespace

bool TokenizeOptionString(const std::string& AText, std::vector<std::string>& ATokens, std::string& AError) {
    ATokens.clear();
    std::string token;
    bool inToken = false;
    char quote = 0;
    for (size_t i = 0; i < AText.size(); ++i) {
        char c = AText[i];
        if (quote) {
            if (c == quote) {
                quote = 0;
            } else if (c == '\\' && quote == '"' && i + 1 < AText.size()) {
                token += AText[++i];
            } else {
                token += c;
            }
            continue;
        }
        if (IsBlank(c)) {
            if (inToken) ATokens.push_back(token);
            token.clear();
            inToken = false;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inToken = true;  // "" is an empty but present value
        } else if (c == '\\' && i + 1 < AText.size()) {
            token += AText[++i];
            inToken = true;
        } else {
            token += c;
            inToken = true;
        }
    }
    if (quote) {
        AError = std::string("Unclosed quote ") + quote + " in option string";
        return false;
    }
    if (inToken) ATokens.push_back(token);
    return true;
}

bool SplitOptionPairs(const std::vector<std::string>& ATokens, OptionList& APairs, std::string& AError) {
    APairs.clear();
    for (size_t i = 0; i < ATokens.size(); i += 2) {
        const std::string& name = ATokens[i];
        if (name.size() < 2 || name[0] != '-') {
            AError = "Expected an option name starting with '-' but found '" + name + "'";
            return false;
        }
        if (i + 1 >= ATokens.size()) {
            AError = "Missing argument for option '" + name.substr(1) + "'";
            return false;
        }
        APairs.emplace_back(name.substr(1), ATokens[i + 1]);
    }
    return true;
}

bool ParseScaledNumber(const std::string& AText, double& AValue) {
    if (AText.empty()) return false;
    char* end = nullptr;
    AValue = av_strtod(AText.c_str(), &end);
    return end && *end == '\0' && end != AText.c_str() && std::isfinite(AValue);
}

bool ParseInputOptions(const std::string& AText, InputOptionSet& AResult, std::string& AError) {
    return ParseByTable(kInputOptions, AText, AResult, AError);
}

bool ParseOutputOptions(const std::string& AText, OutputOptionSet& AResult, std::string& AError) {
    return ParseByTable(kOutputOptions, AText, AResult, AError) && CheckSoundFilters(AResult, AError);
}

bool ParseStreamMap(const std::string& AText, TStreamMap& AMap, std::string& AError) {
    std::string why;
    if (ReadStreamMap(AText, AMap, why)) return true;
    AError = InvalidValueText("map", AText, why);
    return false;
}

}  // namespace encoder
