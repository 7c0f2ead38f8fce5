#pragma once
// Small helpers shared by the shell.
#include <string>

#include <QString>

inline QString ToQ(const std::string& s) { return QString::fromStdString(s); }
