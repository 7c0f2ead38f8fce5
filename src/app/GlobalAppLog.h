#pragma once
// The application log: one INFO line per call, written through the log4cplus
// logger "logfile" as configured by "log4d.ini" beside the executable.
#include <string>

// Writes `text` as one INFO line. Never throws and never reports a failure: a
// missing or bad configuration loses the line, and the next call tries to
// configure again. Safe to call from any thread; the first caller configures
// while the others wait.
void AppLog(const std::string& text);

// Makes the log read its configuration from `iniFile` instead of "log4d.ini"
// beside the executable ("" goes back to that one) and drops the configuration
// in use, so the next AppLog configures afresh. For tests and tools; call it
// while no other thread logs.
void SetAppLogConfigFile(const std::string& iniFile);
