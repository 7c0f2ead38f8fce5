#pragma once
// The files the program reads beside its executable ("Options.ini", "corvane.ini",
// "log4d.ini"). A build keeps them in the executable's folder; an installed
// program finds them in <prefix>/share/vistrel, reached from <prefix>/bin.
#include <string>

namespace platform {

// ExecutableFolder() + the installed data folder's path relative to the
// executables ("../share/vistrel/" for the usual layout), ending with "/".
std::string InstalledDataFolder();

// Where to read the runtime file `name`: beside the executable when it is there,
// else in InstalledDataFolder() when it is there, else beside the executable
// (the path a caller reports or creates when the file is nowhere).
std::string RuntimeFilePath(const std::string& name);

}  // namespace platform
