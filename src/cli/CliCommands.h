#pragma once
// vistrel-cli: the recorder without a window. The same settings, recording
// profile, capture device and encoder as the program, driven from a terminal.
#include <optional>
#include <string>
#include <vector>

#include "base/Rect.h"

class TFFEncoder;
class TOptions;
namespace screencast { class TRestoreTokenFile; }

namespace cli {

enum class TCliCommand { None, Help, Record, Screenshot, Encode, ListAudioSources };

// "encode [input options] -i INPUT [output options] OUTPUT", taken apart into the
// encoder's records: each side's words joined into an option string that the
// encoder's tokenizer splits back into the same words.
struct TEncodeArguments {
    std::string inputOptions;
    std::string input;
    std::string outputOptions;  // "-t" ends up here, from whichever side it came
    std::string output;
};

struct TCliArguments {
    TCliCommand command = TCliCommand::None;
    std::optional<base::TRect> region;  // absent: the whole primary screen
    bool fullScreen = false;
    double seconds = 0;  // 0: until Ctrl+C or SIGTERM
    std::string output;
    std::string optionsFile;
    TEncodeArguments encode;
    // record: the sound server's sources to record (at most two; none: as the
    // settings say) and how two of them are kept ("mixed" or "separate"; empty:
    // as the settings say).
    std::vector<std::string> audioSources;
    std::string audioTracks;
};

// False with a message for the user when the command line is not one we take.
bool ParseCliArguments(int argc, char** argv, TCliArguments& arguments, std::string& error);
// "X,Y,WxH" with W and H above 0; X and Y may be negative; X+W and Y+H must still
// be ints. False with the message for the user in `why` (when given) otherwise.
bool ParseRegion(const std::string& text, base::TRect& region, std::string* why = nullptr);
std::string UsageText();
// The words after "encode". False with the message for the user otherwise.
bool SplitEncodeArguments(const std::vector<std::string>& words, TEncodeArguments& result, std::string& error);

// The recording settings of an options file (the program's INI keys), over the
// built-in defaults. The file is only read; the user's own settings stay as they are.
bool LoadSettingsFile(const std::string& file, TOptions& settings, std::string& error);

// Loads the FFmpeg libraries through the encoder and registers, as the program's
// start-up does, the capture device and the extra filters. False after telling
// the user why.
bool StartEncoderLibraries(TFFEncoder& encoder);

// The record command's sound choices over the settings: named sources replace
// both of the settings' (and turn the sound on), a track choice replaces theirs.
void ApplySoundArguments(const TCliArguments& arguments, TOptions& settings);

// Exit codes: 0 done, 1 the work failed, 2 bad arguments. `token`: the screen-
// sharing permission of the run, handed in before; each command keeps a changed
// one once its capture has started (KeepScreenCastToken).
int RunRecord(const TCliArguments& arguments, TOptions& settings, screencast::TRestoreTokenFile& token);
int RunScreenshot(const TCliArguments& arguments, TOptions& settings, screencast::TRestoreTokenFile& token);
int RunEncode(const TCliArguments& arguments, screencast::TRestoreTokenFile& token);
// After a capture started: the screen-sharing portal's token stored when it
// changed; a settings file that cannot be written costs a warning on stderr only.
void KeepScreenCastToken(screencast::TRestoreTokenFile& token);
// "NAME<TAB>DESCRIPTION" per source of the sound server, in its order, the
// default one ending in "<TAB>default".
int RunListAudioSources();
// Before anything opens: every source the settings name is one the sound server
// has. 0 when so (or when nothing is named); otherwise the exit code, after
// telling the user (2 for an unknown name, 1 for no sound server).
int CheckAudioSources(const TOptions& settings);

}  // namespace cli
