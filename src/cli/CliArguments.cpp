#include "cli/CliCommands.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "settings/IniFile.h"
#include "settings/Options.h"

namespace cli {
namespace {

bool ParseInt(const std::string& text, int& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < INT_MIN || parsed > INT_MAX) return false;
    value = static_cast<int>(parsed);
    return true;
}

// Longest recording a single command asks for: a week.
constexpr double kMaxSeconds = 7 * 24 * 3600.0;

}  // namespace

std::string UsageText() {
    return "Usage:\n"
           "  vistrel-cli record [--region X,Y,WxH | --fullscreen] [--seconds N] [--output FILE] [--options FILE]\n"
           "  vistrel-cli screenshot [--region X,Y,WxH | --fullscreen] [--output FILE] [--options FILE]\n"
           "  vistrel-cli --help\n"
           "\n"
           "record      records the region (default: the whole primary screen) with the sound of the\n"
           "            default input, as the settings say, for N seconds or until Ctrl+C / SIGTERM,\n"
           "            which finish the file. Prints the file's path and the elapsed time.\n"
           "screenshot  saves the region as PNG, or JPEG when FILE ends in .jpg.\n"
           "\n"
           "--region X,Y,WxH  a rectangle of the screen, e.g. 100,80,640x480\n"
           "--fullscreen      the whole primary screen (the default)\n"
           "--seconds N       how long to record (a positive number)\n"
           "--output FILE     where to write (default: the output folder of the settings, named by the\n"
           "                  date and time)\n"
           "--options FILE    settings file to use instead of the program's own Options.ini\n";
}

bool ParseRegion(const std::string& text, recording::TRect& region) {
    static const std::regex pattern(R"(^\s*(-?\d+)\s*,\s*(-?\d+)\s*,\s*(\d+)\s*[xX]\s*(\d+)\s*$)");
    std::smatch match;
    if (!std::regex_match(text, match, pattern)) return false;
    recording::TRect parsed;
    if (!ParseInt(match[1], parsed.x) || !ParseInt(match[2], parsed.y) || !ParseInt(match[3], parsed.width) ||
        !ParseInt(match[4], parsed.height))
        return false;
    if (parsed.width <= 0 || parsed.height <= 0) return false;
    region = parsed;
    return true;
}

bool ParseCliArguments(int argc, char** argv, TCliArguments& arguments, std::string& error) {
    arguments = TCliArguments{};
    if (argc < 2) {
        error = "no command given";
        return false;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        arguments.command = TCliCommand::Help;
        return true;
    }
    if (command == "record")
        arguments.command = TCliCommand::Record;
    else if (command == "screenshot")
        arguments.command = TCliCommand::Screenshot;
    else {
        error = "unknown command \"" + command + "\"";
        return false;
    }

    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                error = option + " needs a value";
                return false;
            }
            into = argv[++i];
            return true;
        };
        std::string text;
        if (option == "--help" || option == "-h") {
            arguments.command = TCliCommand::Help;
            return true;
        } else if (option == "--region") {
            if (!value(text)) return false;
            recording::TRect region;
            if (!ParseRegion(text, region)) {
                error = "--region wants X,Y,WxH with a width and height above 0, not \"" + text + "\"";
                return false;
            }
            arguments.region = region;
        } else if (option == "--fullscreen") {
            arguments.fullScreen = true;
        } else if (option == "--seconds" && arguments.command == TCliCommand::Record) {
            if (!value(text)) return false;
            char* end = nullptr;
            errno = 0;
            const double seconds = std::strtod(text.c_str(), &end);
            if (text.empty() || errno != 0 || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 ||
                seconds > kMaxSeconds) {
                error = "--seconds wants a positive number of seconds, not \"" + text + "\"";
                return false;
            }
            arguments.seconds = seconds;
        } else if (option == "--output") {
            if (!value(arguments.output)) return false;
            if (arguments.output.empty()) {
                error = "--output wants a file name";
                return false;
            }
        } else if (option == "--options") {
            if (!value(arguments.optionsFile)) return false;
            std::error_code ec;
            if (!std::filesystem::is_regular_file(arguments.optionsFile, ec)) {
                error = "options file \"" + arguments.optionsFile + "\" does not exist";
                return false;
            }
        } else {
            error = "unknown option \"" + option + "\" for " + command;
            return false;
        }
    }
    if (arguments.region && arguments.fullScreen) {
        error = "--region and --fullscreen exclude each other";
        return false;
    }
    if (!arguments.region) arguments.fullScreen = true;
    return true;
}

bool LoadSettingsFile(const std::string& file, TOptions& settings, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        error = "options file \"" + file + "\" does not exist";
        return false;
    }
    // TOptions::LoadOptions would save the result over the user's own settings
    // file; a command-line run must leave that alone, so read the keys directly.
    const settings::TIniFile ini(file);
    struct Key {
        const char* name;
        std::string TOptions::*field;
    };
    static const Key kKeys[] = {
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
        settings.*key.field = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    }
    settings.OutPutFolder = ExpandMyDocuments(settings.OutPutFolder);
    return true;
}

}  // namespace cli
