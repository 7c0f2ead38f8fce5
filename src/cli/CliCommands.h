#pragma once
// vistrel-cli: the recorder without a window. The same settings, recording
// profile, capture device and encoder as the program, driven from a terminal.
#include <optional>
#include <string>

#include "recording/Region.h"

class TOptions;

namespace cli {

enum class TCliCommand { None, Help, Record, Screenshot };

struct TCliArguments {
    TCliCommand command = TCliCommand::None;
    std::optional<recording::TRect> region;  // absent: the whole primary screen
    bool fullScreen = false;
    double seconds = 0;  // 0: until Ctrl+C or SIGTERM
    std::string output;
    std::string optionsFile;
};

// False with a message for the user when the command line is not one we take.
bool ParseCliArguments(int argc, char** argv, TCliArguments& arguments, std::string& error);
// "X,Y,WxH" with W and H above 0; X and Y may be negative; X+W and Y+H must still
// be ints. False with the message for the user in `why` (when given) otherwise.
bool ParseRegion(const std::string& text, recording::TRect& region, std::string* why = nullptr);
std::string UsageText();

// The recording settings of an options file (the program's INI keys), over the
// built-in defaults. The file is only read; the user's own settings stay as they are.
bool LoadSettingsFile(const std::string& file, TOptions& settings, std::string& error);

// Exit codes: 0 done, 1 the work failed, 2 bad arguments.
int RunRecord(const TCliArguments& arguments, TOptions& settings);
int RunScreenshot(const TCliArguments& arguments, TOptions& settings);

}  // namespace cli
