#pragma once
// Starting another program without waiting and without a shell: each argument
// reaches the program as one word, byte for byte, so no character in it (blank,
// quote, backslash, leading dash, newline) can split it, join it to another or
// run anything.
//
// Thread-safe.
#include <string>
#include <vector>

namespace platform {

// Starts `program` (a path, or a bare name looked up in PATH) with `arguments`
// after its name; the child is reaped in the background. False with `*error`
// (naming the program) when it could not be started; what it then does is not
// observed.
bool StartProgram(const std::string& program, const std::vector<std::string>& arguments, std::string* error);

// Opens a folder or web address with the desktop's default handler (xdg-open),
// the target as one argument. The program's GUI uses Qt's own opener; this one
// serves code without Qt. True when the opener was started.
bool ShellOpen(const std::string& target);

}  // namespace platform
