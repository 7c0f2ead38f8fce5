#pragma once
// Small helpers shared by the shell.
#include <string>

#include <QString>

// The folder of the running executable, without a trailing "/".
std::string ExeFolder();

inline QString ToQ(const std::string& s) { return QString::fromStdString(s); }
