#pragma once
// Option strings in the syntax of the ffmpeg command line, taken apart into the
// settings the component acts on itself and the AVOptions it hands on.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace encoder {

using OptionList = std::vector<std::pair<std::string, std::string>>;

// Splits on runs of blanks (spaces, tabs, line breaks). Single and double quotes
// group blanks into one token and are removed; a backslash outside single quotes
// takes the next character literally. False with AError on an unclosed quote.
bool TokenizeOptionString(const std::string& AText, std::vector<std::string>& ATokens, std::string& AError);

// Every option of these strings takes exactly one value, and the value may itself
// begin with '-' (a negative capture offset), so pairs are formed strictly by position.
bool SplitOptionPairs(const std::vector<std::string>& ATokens, OptionList& APairs, std::string& AError);

// Reads a number with the SI suffixes the ffmpeg tool allows ("2500k", "1.5M").
bool ParseScaledNumber(const std::string& AText, double& AValue);

struct InputOptionSet {
    std::string Format;      // "-f"
    OptionList DeviceOptions;  // "-s" -> video_size etc.: passed only where the input takes them
    OptionList ExtraOptions;   // every other "-name value": must be taken by someone
    int64_t BitRate = 0;     // "-b": nominal bit rate of the input side
    double QScale = -1;      // "-qscale": fixed quantiser of the input side, -1 when not given

    bool operator==(const InputOptionSet&) const = default;
};

bool ParseInputOptions(const std::string& AText, InputOptionSet& AResult, std::string& AError);

struct OutputOptionSet {
    std::string Format;      // "-f"
    std::string VideoCodec;  // "-c:v" / "-vcodec"
    std::string AudioCodec;  // "-c:a" / "-acodec"
    std::string VideoFilter; // "-vf"
    std::string PixelFormat; // "-pix_fmt": the video encoder's, a name FFmpeg knows; empty: the encoder's choice
    int Volume = 256;        // "-vol": 256 leaves the level unchanged
    int64_t VideoBitRate = 0;  // "-b:v" / "-b", 0 when not given
    int64_t AudioBitRate = 0;  // "-b:a" / "-ab"
    int SampleRate = 0;      // "-ar"
    int Channels = 0;        // "-ac"
    int Width = 0;           // "-s"
    int Height = 0;
    double QScale = -1;      // "-q" / "-qscale" (":v" too): fixed quantiser, -1 when not given
    int RateNum = 0;         // "-r": output frame rate, 0 when the input's rate is kept
    int RateDen = 1;
    std::string Threads;     // "-threads", handed to both encoders
    std::string Strict;      // "-strict", handed to both encoders
    int64_t DurationUs = 0;  // "-t": the output ends at this length; 0 when not given
    std::string FilterComplex;       // "-filter_complex": a sound graph of the one input (given once)
    std::vector<std::string> Maps;   // "-map", in the order given
    std::string AudioFilter;         // "-af" / "-filter:a"
    // Every other "-name value"; a name may carry a stream specifier (":v", ":a").
    OptionList ExtraOptions;

    bool operator==(const OutputOptionSet&) const = default;
};

bool ParseOutputOptions(const std::string& AText, OutputOptionSet& AResult, std::string& AError);

// One "-map" value: a stream of the one input ("0", "0:v", "0:a", "0:a:1"), the
// same taken away again ("-0:a"), or a labelled output of the graph ("[mix]").
struct TStreamMap {
    bool Negative = false;  // "-0:a": leaves out what an earlier map chose
    std::string Label;      // "[mix]" -> "mix"; empty for an input stream
    char Type = 0;          // 'v', 'a', or 0 for every stream of the input
    int Index = -1;         // "0:a:1" -> 1; -1 for every stream of that type

    bool operator==(const TStreamMap&) const = default;
};

// False with the option and the reason in AError for any other form.
bool ParseStreamMap(const std::string& AText, TStreamMap& AMap, std::string& AError);

}  // namespace encoder
