#pragma once
// The command line of vistrel-steps, in the form the main program hands it over:
//   /sc 1|0  /arcmht 1  /output "PATH"  [/maxsc N]  [/?]
// Switches are matched without regard to case, as on the desktop where this
// command line comes from; each takes the next word as its value.
#include <string>
#include <vector>

namespace steps {

inline constexpr int kDefaultMaxPictures = 25;

struct TStepsArguments {
    bool pictures = true;   // /sc: a picture of the screen with each step
    std::string output;     // /output: the zip archive to write
    int maxPictures = kDefaultMaxPictures;  // /maxsc: the most recent pictures kept
    bool help = false;      // /?
};

struct TStepsParse {
    bool ok = false;
    std::string error;  // what is wrong, naming the switch and the value
    TStepsArguments arguments;
};

// `args` without the program name.
TStepsParse ParseStepsArguments(const std::vector<std::string>& args);

// The text /? prints.
std::string StepsUsage();

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitWriteFailed = 1;
inline constexpr int kExitBadCommandLine = 2;

}  // namespace steps
