#pragma once
// Runs bin/vistrel-cli (or any program) as a child process for end-to-end tests.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace recordingtest {

struct TRunResult {
    int exitCode = -1;     // -1: killed or did not start
    bool timedOut = false;
    std::string out;       // standard output
    std::string err;       // standard error
};

// Runs program with args; extraEnv is added to (or, with an empty value, removed
// from) this process's environment. With sigtermAfterMs above 0 the child gets
// `signal` (SIGTERM unless told) that long after it started. Killed after timeoutSeconds.
TRunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& extraEnv = {}, int timeoutSeconds = 60,
                      int sigtermAfterMs = 0, int signal = 15 /* SIGTERM */);

// The built vistrel-cli.
std::string CliPath();

// A fresh, empty folder of the running test's own under the temp folder: `prefix`,
// the test's name (a parameterised one's '/' made '_') and this process's id, so
// that tests and runs side by side never share one.
std::filesystem::path FreshTestFolder(const std::string& prefix);

// The application log (vistrel.log) of a program run whose home is `home`; empty
// when none was written. The log settings put it under the documents folder, which
// is the home itself when it has no "Documents".
std::string AppLogIn(const std::string& home);

// Writes an options file for vistrel-cli: [Options] with the given keys over the
// defaults below (output folder set, timestamp and logo off, sound on).
std::string WriteOptionsFile(const std::string& path, const std::string& outputFolder,
                             const std::map<std::string, std::string>& keys = {});

// Paints the root window of $DISPLAY one colour (its background), the scene the
// recordings look at. False when the display cannot be reached.
bool PaintRootColour(int red, int green, int blue);

// Strength of a tone of `frequency` Hz in samples (Goertzel), relative to the
// signal's total power: near 1 for a pure tone of that frequency, near 0 without it.
double ToneShare(const std::vector<float>& samples, int sampleRate, double frequency);

}  // namespace recordingtest
