/*
 * Turns the command line of vistrel-cli into a TCliArguments, and loads and adjusts the settings a
 * command runs with. ParseCliArguments picks the command from the first word, then hands the rest
 * to one of two grammars: option and value pairs around -i for encode, or named options read one
 * at a time for record and screenshot. Parsers return false with a message in `error`, which
 * passes up unchanged. LoadSettingsFile and ApplySoundArguments work on a TOptions afterwards, in
 * that order, so that sound options from the command line win over the file's keys.
 */
#include "cli/CliCommands.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "recording/RecordingProfile.h"
#include "settings/IniFile.h"
#include "settings/Options.h"

namespace cli {
namespace {

// Longest recording a single command asks for: a week.
constexpr double kMaxSeconds = 7 * 24 * 3600.0;
// The capture device records one sound source, or two side by side.
constexpr std::size_t kMaxAudioSources = 2;
// Looked for only under record. After screenshot the word reaches TakeCaptureOption, which does
// not know it and reports an unknown option.
constexpr const char* kListAudioSources = "--list-audio-sources";

}  // namespace

// A fixed text, not derived from the parser: an option added to TakeCaptureOption or a changed
// limit has to be written here by hand as well.
std::string UsageText() {
    return "Usage:\n"
           "  vistrel-cli record [--region X,Y,WxH | --fullscreen] [--seconds N] [--output FILE] [--options FILE]\n"
           "                     [--audio-source NAME [--audio-source NAME]] [--audio-tracks mixed|separate]\n"
           "  vistrel-cli record --list-audio-sources\n"
           "  vistrel-cli screenshot [--region X,Y,WxH | --fullscreen] [--output FILE] [--options FILE]\n"
           "  vistrel-cli encode [input options] -i INPUT [output options] OUTPUT\n"
           "  vistrel-cli --help\n"
           "  vistrel-cli --version\n"
           "\n"
           "record      records the region (default: the whole primary screen) with the sound of the\n"
           "            default input, as the settings say, for N seconds or until Ctrl+C / SIGTERM,\n"
           "            which finish the file. Prints the file's path and the elapsed time.\n"
           "            --list-audio-sources prints the sound server's sources instead, one a line:\n"
           "            NAME<TAB>DESCRIPTION, the default one followed by <TAB>default.\n"
           "screenshot  saves the region as PNG, or JPEG when FILE ends in .jpg.\n"
           "encode      runs the encoder with ffmpeg's command-line shape: the words before -i are the\n"
           "            input's options, those after it the output's, the last word is the output\n"
           "            file. The input is a file, or the screen with -f gdicapture -i video=0 (its\n"
           "            options -framerate, -video_size WxH, -capture_offset X,Y). -t SECONDS limits\n"
           "            the length; otherwise it runs until the input ends or Ctrl+C / SIGTERM,\n"
           "            which finish the file. -vf may name the filters nativeeq=BRIGHTNESS:CONTRAST\n"
           "            and nativehue=HUE:SATURATION (each -100 to 100) among FFmpeg's. Example:\n"
           "              vistrel-cli encode -i in.mkv -vf nativeeq=20:10 -c:v ffv1 out.mkv\n"
           "\n"
           "--region X,Y,WxH  a rectangle of the screen, e.g. 100,80,640x480\n"
           "--fullscreen      the whole primary screen (the default)\n"
           "--seconds N       how long to record (a positive number)\n"
           "--output FILE     where to write (default: the output folder of the settings, named by the\n"
           "                  date and time)\n"
           "--options FILE    settings file to use instead of the program's own Options.ini\n"
           "--audio-source NAME  record the sound of this source (a NAME of --list-audio-sources) instead\n"
           "                  of the settings' choice, with sound on; given twice, records both\n"
           "--audio-tracks mixed|separate  with two sources: one sound track mixing both (the\n"
           "                  default), or one track each (MP4 only; AVI is always mixed)\n";
}

namespace {

// Quotes each word on its own before joining, so a value containing blanks is not merged with its
// neighbours. The order of the words is kept, and an empty list gives an empty text.
std::string JoinWords(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + recording::QuotedOptionWord(word);
    return text;
}

// The words of encode by side: the input's options, the output's, and the value
// of "-t" from either side.
struct TEncodeSides {
    // Both lists hold option, value, option, value, so their sizes stay even.
    std::vector<std::string> input, output;
    // Optional, so that a -t that was never given differs from one given with an empty value; the
    // latter is still passed on.
    std::optional<std::string> length;
    // Marks the point where options change sides. The input's name could not serve for this, since
    // -i may be followed by an empty word.
    bool haveInput = false;
};

// Every option takes exactly one value (which may begin with '-'), so the words
// pair up by position; only the output file stands alone, at the end.
bool SortEncodeWords(const std::vector<std::string>& words, TEncodeSides& sides, TEncodeArguments& result,
                     std::string& error) {
    size_t i = 0;
    // For "-i in.mkv -vf nativeeq=20:10 -c:v ffv1 out.mkv" the loop stops at 0, 2, 4 and 6; word 6
    // is the last and becomes the output. If the pairs use up all the words, as in "-i in.mkv -c:v
    // ffv1", the loop ends with no output and SplitEncodeArguments reports that.
    while (i < words.size()) {
        const std::string& word = words[i];
        const bool last = i + 1 == words.size();
        if (sides.haveInput && last) {
            // A lone "-" passes as an output name. An empty last word passes too, and is refused
            // by SplitEncodeArguments.
            if (word.size() > 1 && word[0] == '-') {
                error = "encode: the last word \"" + word + "\" is an option, not an output file";
                return false;
            }
            result.output = word;
            break;
        }
        if (word.size() < 2 || word[0] != '-') {
            error = "encode: expected an option starting with '-' but found \"" + word + "\"";
            return false;
        }
        // Reached with the last word only while no -i has been read, because after it the last
        // word was dealt with above. The check also keeps the read of words[i + 1] within the
        // list.
        if (last) {
            error = "encode: " + word + " needs a value";
            return false;
        }
        const std::string& value = words[i + 1];
        if (word == "-i") {
            if (sides.haveInput) {
                error = "encode takes one input, but -i is given twice";
                return false;
            }
            sides.haveInput = true;
            result.input = value;
        } else if (word == "-t") {
            // Kept apart from both sides whichever side it stood on; a later -t replaces an
            // earlier one.
            sides.length = value;
        } else {
            std::vector<std::string>& side = sides.haveInput ? sides.output : sides.input;
            side.push_back(word);
            side.push_back(value);
        }
        i += 2;
    }
    return true;
}

}  // namespace

// Clears `result` first, but fills it while reading: after a false return it may already hold the
// input or output name, so it must not be used then.
bool SplitEncodeArguments(const std::vector<std::string>& words, TEncodeArguments& result, std::string& error) {
    result = TEncodeArguments{};
    // Asked first so that a missing -i gets its own message; the pairing loop would otherwise
    // complain about whichever word failed to fit.
    if (std::find(words.begin(), words.end(), "-i") == words.end()) {
        error = "encode needs an input: -i INPUT";
        return false;
    }
    TEncodeSides sides;
    if (!SortEncodeWords(words, sides, result, error)) return false;
    // Also catches an -i that was taken as another option's value: in "-f -i" the search above
    // finds it, yet the pairing never sets an input.
    if (result.input.empty()) {
        error = "encode: -i needs an input name";
        return false;
    }
    if (result.output.empty()) {
        error = "encode needs an output file as its last word";
        return false;
    }
    // The length is the output's ("-t" before -i would otherwise reach the input
    // format, which has no such option); the encoder checks the value.
    if (sides.length) {
        // Goes last among the output's options: "-t 5 -i a.mkv b.mkv" leaves the input without
        // options and gives the output "-t 5".
        sides.output.push_back("-t");
        sides.output.push_back(*sides.length);
    }
    result.inputOptions = JoinWords(sides.input);
    result.outputOptions = JoinWords(sides.output);
    return true;
}

bool ParseRegion(const std::string& text, base::TRect& region, std::string* why) {
    // A scanner rather than a regular expression: libstdc++'s matcher recurses once
    // per character, so a long run of blanks would exhaust the stack.
    std::size_t at = 0;
    // The cast matters: std::isspace is undefined for a negative char, which a byte above 127 can
    // be.
    auto skipBlanks = [&] {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    };
    // Digits are summed in 64 bits and stop counting past INT_MAX, so no length of
    // number can wrap round into one that fits.
    auto number = [&](bool mayBeNegative, int64_t& value) {
        skipBlanks();
        // Only X and Y may carry a minus. For a width or height the sign is left unread, no digit
        // follows, and the region is refused.
        const bool negative = mayBeNegative && at < text.size() && text[at] == '-';
        if (negative) ++at;
        const std::size_t first = at;
        int64_t magnitude = 0;
        // The cap is INT_MAX + 2, not + 1, because negative numbers reach one further: 2147483648
        // is a valid magnitude for INT_MIN. A longer number stops at 2147483649, which lies
        // outside the int range with either sign, so the range check below refuses it. Capped at +
        // 1, a huge negative number would turn into INT_MIN and pass.
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
            magnitude = std::min<int64_t>(magnitude * 10 + (text[at] - '0'), int64_t{INT_MAX} + 2);
        value = negative ? -magnitude : magnitude;
        skipBlanks();
        return at > first;
    };
    auto separator = [&](const char* accepted) {
        // std::strchr also matches the terminating zero of `accepted`, so a zero byte inside the
        // text needs its own test or it would count as a separator.
        if (at >= text.size() || !std::strchr(accepted, text[at]) || text[at] == '\0') return false;
        ++at;
        return true;
    };
    int64_t x = 0, y = 0, width = 0, height = 0;
    // Each call moves `at` on, so the order of the operands is the grammar itself. The last
    // comparison refuses anything left over, as in "100,80,640x480abc".
    const bool wellFormed = number(true, x) && separator(",") && number(true, y) && separator(",") &&
                            number(false, width) && separator("xX") && number(false, height) && at == text.size();
    if (!wellFormed || width <= 0 || height <= 0) {
        if (why) *why = "--region wants X,Y,WxH with a width and height above 0, not \"" + text + "\"";
        return false;
    }
    // The right and bottom edges are computed later as ints; they must fit too.
    if (x < INT_MIN || y < INT_MIN || width > INT_MAX || height > INT_MAX || x + width > INT_MAX ||
        y + height > INT_MAX) {
        // The sums were made in 64 bits, so they cannot overflow before they are compared. With X
        // at 2147483000 a width of 640 ends at 2147483640 and passes, while 648 ends at
        // 2147483648, one past INT_MAX.
        if (why)
            *why = "--region \"" + text + "\" reaches beyond the coordinates a screen can have (" +
                   std::to_string(INT_MIN) + " to " + std::to_string(INT_MAX) + ")";
        return false;
    }
    // Written only once every check has passed, so a refused text leaves the caller's region as it
    // was.
    region = base::TRect{};
    region.x = static_cast<int>(x);
    region.y = static_cast<int>(y);
    region.width = static_cast<int>(width);
    region.height = static_cast<int>(height);
    return true;
}

namespace {

// Empty when `file` is a settings file we can read; otherwise why not, in the
// user's words: missing, not a regular file, or not readable.
std::string OptionsFileProblem(const std::string& file) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The overload with an error code does not throw. It follows symbolic links, so a link to a
    // regular file is accepted and a dangling one counts as missing.
    const fs::file_status status = fs::status(file, ec);
    if (!fs::exists(status))
        return "options file \"" + file + "\" does not exist";
    if (fs::is_directory(status)) return "options file \"" + file + "\" is a folder, not a file";
    if (!fs::is_regular_file(status)) return "options file \"" + file + "\" is not a regular file";
    if (::access(file.c_str(), R_OK) != 0)
        return "options file \"" + file + "\" cannot be read: " + std::strerror(errno);
    return {};
}

// The bare word "help" is not included: it is accepted only in the command's place, by
// ParseCliArguments.
bool IsHelpWord(const std::string& word) { return word == "--help" || word == "-h"; }

// "encode" has its own grammar after the word (SplitEncodeArguments), or asks for help.
bool ParseEncodeCommand(const std::vector<std::string>& words, TCliArguments& arguments, std::string& error) {
    // Help counts only as the first word here. Further on, "-h" is read by the pairing rules like
    // any other option.
    if (!words.empty() && IsHelpWord(words[0])) {
        arguments.command = TCliCommand::Help;
        return true;
    }
    arguments.command = TCliCommand::Encode;
    return SplitEncodeArguments(words, arguments.encode, error);
}

bool ParseSeconds(const std::string& text, double& seconds, std::string& error) {
    char* end = nullptr;
    // std::strtod sets errno on a range error but does not clear it on success, so a value left by
    // an earlier call would look like a failure.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // `*end` refuses trailing text such as "10s", while forms strtod knows, such as "1e3", are
    // taken. The finite test is needed for "nan", for which both comparisons are false. The limit
    // itself is allowed: 604800 passes, 604801 does not.
    if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(value) || value <= 0 || value > kMaxSeconds) {
        error = "--seconds wants a positive number of seconds, not \"" + text + "\"";
        return false;
    }
    seconds = value;
    return true;
}

// What one option of record or screenshot comes to: taken, a request for the
// help text (which ends the reading, whatever follows), or wrong (error says why).
enum class TOptionOutcome { Taken, Help, Failed };

// The option at words[at]; `at` moves on over the option's value.
TOptionOutcome TakeCaptureOption(const std::vector<std::string>& words, std::size_t& at, const std::string& command,
                                 TCliArguments& arguments, std::string& error) {
    const std::string& option = words[at];
    // Takes the next word whatever it looks like, because a region may begin with a minus. So
    // "--output --fullscreen" names a file "--fullscreen" and does not select the whole screen.
    auto value = [&](std::string& into) {
        if (at + 1 >= words.size()) {
            error = option + " needs a value";
            return false;
        }
        into = words[++at];
        return true;
    };
    std::string text;
    if (IsHelpWord(option)) {
        arguments.command = TCliCommand::Help;
        return TOptionOutcome::Help;
    }
    if (option == "--region") {
        base::TRect region;
        // Parsed into a local first, so arguments.region is set only by a valid region. When the
        // option is repeated, the last one counts.
        if (!value(text) || !ParseRegion(text, region, &error)) return TOptionOutcome::Failed;
        arguments.region = region;
    } else if (option == "--fullscreen") {
        arguments.fullScreen = true;
    } else if (option == "--seconds" && arguments.command == TCliCommand::Record) {
        // The command is part of the condition above, so "--seconds" after screenshot falls
        // through to the unknown option message; the two audio options work the same way.
        if (!value(text) || !ParseSeconds(text, arguments.seconds, error)) return TOptionOutcome::Failed;
    } else if (option == "--output") {
        if (!value(arguments.output)) return TOptionOutcome::Failed;
        if (arguments.output.empty()) {
            error = "--output wants a file name";
            return TOptionOutcome::Failed;
        }
    } else if (option == "--audio-source" && arguments.command == TCliCommand::Record) {
        if (!value(text)) return TOptionOutcome::Failed;
        if (text.empty()) {
            error = "--audio-source wants the name of a sound source (see --list-audio-sources)";
            return TOptionOutcome::Failed;
        }
        if (arguments.audioSources.size() == kMaxAudioSources) {
            error = "--audio-source is given at most twice";
            return TOptionOutcome::Failed;
        }
        // Order matters: ApplySoundArguments makes the first name AudioSource and the second
        // AudioSource2. The same name given twice is not refused.
        arguments.audioSources.push_back(text);
    } else if (option == "--audio-tracks" && arguments.command == TCliCommand::Record) {
        if (!value(text)) return TOptionOutcome::Failed;
        if (text != "mixed" && text != "separate") {
            error = "--audio-tracks wants mixed or separate, not \"" + text + "\"";
            return TOptionOutcome::Failed;
        }
        arguments.audioTracks = text;
    } else if (option == "--options") {
        if (!value(arguments.optionsFile)) return TOptionOutcome::Failed;
        // `error` doubles as the result here: it is empty when the file is usable.
        error = OptionsFileProblem(arguments.optionsFile);
        if (!error.empty()) return TOptionOutcome::Failed;
    } else {
        error = "unknown option \"" + option + "\" for " + command;
        return TOptionOutcome::Failed;
    }
    return TOptionOutcome::Taken;
}

// The words after record or screenshot, then the one rule between them: a
// region, or the whole screen (also when neither is named).
bool ParseCaptureOptions(const std::vector<std::string>& words, const std::string& command, TCliArguments& arguments,
                         std::string& error) {
    if (arguments.command == TCliCommand::Record &&
        std::find(words.begin(), words.end(), kListAudioSources) != words.end()) {
        // A listing records nothing, so no other option would mean anything.
        if (words.size() != 1) {
            // The search covers every position, so the word is caught even where it would have
            // been another option's value, as in "--output --list-audio-sources".
            error = std::string(kListAudioSources) + " takes no other option";
            return false;
        }
        arguments.command = TCliCommand::ListAudioSources;
        return true;
    }
    // The loop steps over the option, TakeCaptureOption over its value: in "--seconds 5
    // --fullscreen" the call moves `at` from 0 to 1 and the loop on to 2.
    for (std::size_t at = 0; at < words.size(); ++at) {
        switch (TakeCaptureOption(words, at, command, arguments, error)) {
        case TOptionOutcome::Taken: break;
        // Leaves before the check below, so help is given even when --region and --fullscreen were
        // both named earlier.
        case TOptionOutcome::Help: return true;
        case TOptionOutcome::Failed: return false;
        }
    }
    if (arguments.region && arguments.fullScreen) {
        error = "--region and --fullscreen exclude each other";
        return false;
    }
    // From here on exactly one of the two holds: a region, or fullScreen.
    if (!arguments.region) arguments.fullScreen = true;
    return true;
}

}  // namespace

// Starts from a fresh TCliArguments, so nothing from an earlier call survives. On false, `error`
// says why and `arguments` may be partly filled.
bool ParseCliArguments(int argc, char** argv, TCliArguments& arguments, std::string& error) {
    arguments = TCliArguments{};
    if (argc < 2) {
        error = "no command given";
        return false;
    }
    const std::string command = argv[1];
    // Relies on the argc check above: with argc at 2 both ends of the range are equal and the list
    // is empty, with less the range would run backwards.
    const std::vector<std::string> words(argv + 2, argv + argc);
    if (IsHelpWord(command) || command == "help") {
        arguments.command = TCliCommand::Help;
        return true;
    }
    if (command == "encode") return ParseEncodeCommand(words, arguments, error);
    if (command == "record")
        arguments.command = TCliCommand::Record;
    else if (command == "screenshot")
        arguments.command = TCliCommand::Screenshot;
    else {
        error = "unknown command \"" + command + "\"";
        return false;
    }
    // The command has to be set before this call, since the option parser consults it to decide
    // which options exist.
    return ParseCaptureOptions(words, command, arguments, error);
}

// The values already in `settings` act as the defaults for keys the file lacks. When the file has
// a problem, they are left untouched.
bool LoadSettingsFile(const std::string& file, TOptions& settings, std::string& error) {
    error = OptionsFileProblem(file);
    if (!error.empty()) return false;
    // TOptions::LoadOptions would save the result over the user's own settings
    // file; a command-line run must leave that alone, so read the keys directly.
    const settings::TIniFile ini(file);
    struct Key {
        const char* name;
        std::string TOptions::*field;
    };
    // The names are the keys as spelled in the settings file, odd spellings included; correcting
    // one here would stop existing files from being read. A text setting missing from this table
    // is not taken from the file.
    static const Key kKeys[] = {
        {"audiosource", &TOptions::AudioSource},       {"audiosource2", &TOptions::AudioSource2},
        {"audiotracks", &TOptions::AudioTracks},
        {"outputfolder", &TOptions::OutPutFolder},     {"imgformat", &TOptions::ImgFormat},
        {"videoquality", &TOptions::VideoQuality},     {"allowAudio", &TOptions::AllowAudio},
        {"auduiochannel", &TOptions::AuduioChannel},   {"audioquality", &TOptions::AudioQuality},
        {"present", &TOptions::Present},               {"addlogo", &TOptions::AddLogo},
        {"logofile", &TOptions::LogoFile},             {"logoposition", &TOptions::LogoPosition},
        {"addtimestample", &TOptions::AddTimestample}, {"hidemouse", &TOptions::HideMouse},
        {"usewindowdc", &TOptions::UseWindowDC},       {"delaytime", &TOptions::DelayedTime},
    };
    for (const Key& key : kKeys) {
        std::string value = ini.ReadString("Options", key.name, settings.*key.field);
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t");
        // The test for npos comes first because substr would throw on a value made only of blanks.
        // For " mp4 " first is 1 and last is 3, which gives substr(1, 3), \"mp4\".
        settings.*key.field = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    }
    // The gains are not strings and so cannot sit in the table: the current value is turned into
    // text to serve as the default, and the result goes back through ParseAudioGain.
    for (auto [name, gain] : {std::pair{"audiogain", &TOptions::AudioGain}, std::pair{"audiogain2", &TOptions::AudioGain2}})
        settings.*gain = ParseAudioGain(ini.ReadString("Options", name, std::to_string(settings.*gain)));
    // Done after the loop, on the trimmed value, and also when the folder came from the caller's
    // defaults and not from the file.
    settings.OutPutFolder = ExpandMyDocuments(settings.OutPutFolder);
    return true;
}

void ApplySoundArguments(const TCliArguments& arguments, TOptions& settings) {
    if (!arguments.audioSources.empty()) {
        settings.AllowAudio = "1";
        settings.AudioSource = arguments.audioSources[0];
        // Assigned even when one source is named, so that a second source from the settings does
        // not stay beside it.
        settings.AudioSource2 = arguments.audioSources.size() > 1 ? arguments.audioSources[1] : "";
    }
    // Independent of the sources above: --audio-tracks alone also applies to sources chosen in the
    // settings, and without it the settings' choice stands.
    if (!arguments.audioTracks.empty()) settings.AudioTracks = arguments.audioTracks == "separate" ? "separate" : "";
}

}  // namespace cli
