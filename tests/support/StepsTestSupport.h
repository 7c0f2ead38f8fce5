#pragma once
// Helpers for the steps recorder's tests: run a program in the background, and
// take its archive apart (the zip with libzip, the MHT document at its MIME
// boundaries, base64 bodies) the way a reader of the archive would.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace stepstest {

// A program started in the background with its output in a log file.
class TChild {
public:
    // `env`: "NAME=value" lines added to this process's environment.
    TChild(const std::string& program, const std::vector<std::string>& args, const std::string& logPath,
           const std::vector<std::string>& env = {});
    ~TChild();  // SIGKILL if still running
    pid_t Pid() const { return pid_; }
    bool Running();
    // Exit status (WEXITSTATUS) or -1 when it did not end in time or died by a signal.
    int WaitExit(std::chrono::milliseconds timeout);
    void Kill(int signal);
    std::string Log() const;

private:
    pid_t pid_ = -1;
    int status_ = -1;
    bool ended_ = false;
    std::string log_;
};

// The single member of a zip archive, its name in `*name`; empty when the archive
// does not open, fails its consistency check or holds other than one member.
std::string ReadZipMember(const std::string& zipPath, std::string* name);

struct TMimePart {
    std::map<std::string, std::string> headers;
    std::string body;
};
// The parts of a multipart document; its own Content-Type (without parameters)
// in `*type`.
std::vector<TMimePart> MimeParts(const std::string& document, std::string* type);
// Standard base64 (line breaks allowed); throws on other characters.
std::string Base64Decode(const std::string& text);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace stepstest
