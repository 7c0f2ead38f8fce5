#pragma once
// The problem steps recorder, started with the parameter text the program builds
// (/sc 1 /arcmht 1 /output "<folder>/problem.zip"). There is none on this
// platform yet: the call says so instead of pretending to start one.
#include <string>

namespace platform {

struct TStepsRecorderResult {
    bool started = false;
    std::string message;  // why it did not start
};

TStepsRecorderResult StartStepsRecorder(const std::string& parameters);

}  // namespace platform
