#include "encoder/OptionString.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

extern "C" {
#include <libavutil/eval.h>
#include <libavutil/parseutils.h>
}

namespace encoder {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool ParseInt(const std::string& text, long long low, long long high, long long& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0' && value >= low && value <= high;
}

// A bit rate as the encoders store it: a whole number of bits a second in 64 bits.
// A larger figure would round to a meaningless (on x86, negative) integer.
bool ToBitRate(double value, bool zeroAllowed, int64_t& bitRate) {
    constexpr double kLimit = 0x1p63;  // the first double past INT64_MAX
    if (!(value >= 0) || value >= kLimit || (!zeroAllowed && value <= 0)) return false;
    bitRate = static_cast<int64_t>(std::llround(value));
    return true;
}

std::string BadValue(const std::string& name, const std::string& value, const char* why) {
    return "Invalid value '" + value + "' for option '" + name + "': " + why;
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
    AResult = InputOptionSet{};
    std::vector<std::string> tokens;
    OptionList pairs;
    if (!TokenizeOptionString(AText, tokens, AError) || !SplitOptionPairs(tokens, pairs, AError)) return false;
    for (const auto& [name, value] : pairs) {
        if (name == "f") {
            AResult.Format = value;
        } else if (name == "s") {
            AResult.DeviceOptions.emplace_back("video_size", value);
        } else if (name == "r") {
            AResult.DeviceOptions.emplace_back("framerate", value);
        } else if (name == "ar") {
            AResult.DeviceOptions.emplace_back("sample_rate", value);
        } else if (name == "ac") {
            AResult.DeviceOptions.emplace_back("channels", value);
        } else if (name == "sample_fmt") {
            AResult.DeviceOptions.emplace_back("sample_fmt", value);
        } else if (name == "b" || name == "b:v") {
            double v = 0;
            if (!ParseScaledNumber(value, v) || !ToBitRate(v, true, AResult.BitRate)) {
                AError = BadValue(name, value, "not a bit rate");
                return false;
            }
        } else if (name == "qscale" || name == "q" || name == "qscale:v") {
            double v = 0;
            if (!ParseScaledNumber(value, v) || v < 0) {
                AError = BadValue(name, value, "not a quantiser");
                return false;
            }
            AResult.QScale = v;
        } else {
            AResult.ExtraOptions.emplace_back(name, value);
        }
    }
    return true;
}

bool ParseOutputOptions(const std::string& AText, OutputOptionSet& AResult, std::string& AError) {
    AResult = OutputOptionSet{};
    std::vector<std::string> tokens;
    OptionList pairs;
    if (!TokenizeOptionString(AText, tokens, AError) || !SplitOptionPairs(tokens, pairs, AError)) return false;
    for (const auto& [name, value] : pairs) {
        long long n = 0;
        double d = 0;
        if (name == "f") {
            AResult.Format = value;
        } else if (name == "c:v" || name == "vcodec" || name == "codec:v") {
            AResult.VideoCodec = value;
        } else if (name == "c:a" || name == "acodec" || name == "codec:a") {
            AResult.AudioCodec = value;
        } else if (name == "vf" || name == "filter:v") {
            AResult.VideoFilter = value;
        } else if (name == "vol") {
            if (!ParseInt(value, 0, 65536, n)) {
                AError = BadValue(name, value, "not a volume from 0 to 65536 (256 = unchanged)");
                return false;
            }
            AResult.Volume = static_cast<int>(n);
        } else if (name == "b:v" || name == "b" || name == "vb") {
            if (!ParseScaledNumber(value, d) || !ToBitRate(d, false, AResult.VideoBitRate)) {
                AError = BadValue(name, value, "not a bit rate");
                return false;
            }
        } else if (name == "b:a" || name == "ab") {
            if (!ParseScaledNumber(value, d) || !ToBitRate(d, false, AResult.AudioBitRate)) {
                AError = BadValue(name, value, "not a bit rate");
                return false;
            }
        } else if (name == "ar") {
            if (!ParseInt(value, 1, 768000, n)) {
                AError = BadValue(name, value, "not a sample rate");
                return false;
            }
            AResult.SampleRate = static_cast<int>(n);
        } else if (name == "ac") {
            if (!ParseInt(value, 1, 64, n)) {
                AError = BadValue(name, value, "not a channel count");
                return false;
            }
            AResult.Channels = static_cast<int>(n);
        } else if (name == "s") {
            int w = 0, h = 0;
            if (av_parse_video_size(&w, &h, value.c_str()) < 0 || w <= 0 || h <= 0) {
                AError = BadValue(name, value, "not a frame size");
                return false;
            }
            AResult.Width = w;
            AResult.Height = h;
        } else if (name == "q" || name == "qscale" || name == "q:v" || name == "qscale:v") {
            if (!ParseScaledNumber(value, d) || d < 0) {
                AError = BadValue(name, value, "not a quantiser");
                return false;
            }
            AResult.QScale = d;
        } else if (name == "r") {
            AVRational rate{0, 1};
            if (av_parse_video_rate(&rate, value.c_str()) < 0 || rate.num <= 0 || rate.den <= 0) {
                AError = BadValue(name, value, "not a frame rate");
                return false;
            }
            AResult.RateNum = rate.num;
            AResult.RateDen = rate.den;
        } else if (name == "threads") {
            AResult.Threads = value;
        } else if (name == "strict") {
            AResult.Strict = value;
        } else {
            AResult.ExtraOptions.emplace_back(name, value);
        }
    }
    return true;
}

}  // namespace encoder
