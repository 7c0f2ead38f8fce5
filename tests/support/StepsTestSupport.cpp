/*
 * Runs a program in the background for a test and unpacks the file it leaves behind. A child is
 * forked with its output sent to a log, then polled, signalled and reaped through one shared pair
 * of fields, the end flag and the status. The unpacking helpers hold no state and chain by value:
 * zip bytes become a document, the document becomes parts with headers, and a base64 body becomes
 * raw bytes. Malformed input mostly yields an empty or shortened result; only the base64 decoder
 * throws.
 */
#include "support/StepsTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace stepstest {

TChild::TChild(const std::string& program, const std::vector<std::string>& args, const std::string& logPath,
               const std::vector<std::string>& env)
    : log_(logPath) {
    // If fork fails, pid_ stays -1: Running() is then false, WaitExit() gives -1 and Kill() does
    // nothing.
    pid_ = fork();
    if (pid_ == 0) {
        // putenv keeps the pointer instead of copying, which holds here because `env` outlives the
        // execv. Running in the child leaves the test's own environment unchanged.
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        const int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process; WaitExit() then reports 127.
        _exit(127);
    }
}

TChild::~TChild() {
    if (Running()) {
        Kill(SIGKILL);
        WaitExit(std::chrono::seconds(5));
    }
}

bool TChild::Running() {
    if (pid_ <= 0 || ended_) return false;
    int st = 0;
    // A successful waitpid reaps the child and can't be repeated, so the status is kept here for
    // later calls.
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
        ended_ = true;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return false;
    }
    return true;
}

int TChild::WaitExit(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (Running() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return ended_ ? status_ : -1;
}

void TChild::Kill(int signal) {
    // Both guards matter: kill(-1) would signal every process it may, and a reaped pid can be
    // reused by a stranger.
    if (pid_ > 0 && !ended_) kill(pid_, signal);
}

std::string TChild::Log() const { return ReadFile(log_); }

std::string ReadZipMember(const std::string& zipPath, std::string* name) {
    int code = 0;
    zip_t* z = zip_open(zipPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!z) return {};
    std::string content;
    zip_stat_t st;
    if (zip_get_num_entries(z, 0) == 1 && zip_stat_index(z, 0, 0, &st) == 0) {
        *name = st.name;
        content.resize(st.size);
        zip_file_t* f = zip_fopen_index(z, 0, 0);
        // A short read counts as failure and returns empty content, though `*name` is already set.
        if (!f || zip_fread(f, content.data(), st.size) != static_cast<zip_int64_t>(st.size)) content.clear();
        if (f) zip_fclose(f);
    }
    zip_discard(z);
    return content;
}

std::vector<TMimePart> MimeParts(const std::string& document, std::string* type) {
    std::vector<TMimePart> parts;
    const size_t headEnd = document.find("\r\n\r\n");
    if (headEnd == std::string::npos) return parts;
    const std::string head = document.substr(0, headEnd);
    const size_t ct = head.find("Content-Type: ");
    const size_t b = head.find("boundary=\"");
    if (ct == std::string::npos || b == std::string::npos) return parts;
    *type = head.substr(ct + 14, head.find(';', ct) - ct - 14);
    // The line break before a delimiter belongs to it, so bodies end without it. Searching from
    // headEnd lets the blank line after the head supply the first one.
    const std::string boundary = "\r\n--" + head.substr(b + 10, head.find('"', b + 10) - b - 10);
    size_t pos = document.find(boundary, headEnd);
    while (pos != std::string::npos && document.compare(pos + boundary.size(), 2, "--") != 0) {
        const size_t start = pos + boundary.size() + 2;
        const size_t next = document.find(boundary, start);
        if (next == std::string::npos) break;  // no closing boundary: a broken document
        const std::string chunk = document.substr(start, next - start);
        const size_t split = chunk.find("\r\n\r\n");
        if (split == std::string::npos) break;
        TMimePart p;
        std::istringstream lines(chunk.substr(0, split));
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t colon = line.find(": ");
            if (colon != std::string::npos) p.headers[line.substr(0, colon)] = line.substr(colon + 2);
        }
        p.body = chunk.substr(split + 4);
        parts.push_back(p);
        pos = next;
    }
    return parts;
}

std::string Base64Decode(const std::string& text) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '\r' || c == '\n' || c == '=') continue;
        else throw std::runtime_error(std::string("not base64: ") + c);
        bits = (bits << 6) | static_cast<uint32_t>(v);
        // Emits a byte once 8 bits are pending: "TQ" gives 6, then 12 bits, so 'M' comes out and
        // the 4 left over are dropped.
        if ((count += 6) >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// A file that can't be opened reads as an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace stepstest
