#include "encoder/InputErrors.h"

#include <cctype>
#include <cstdarg>
#include <map>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace encoder {
namespace {

// Never destroyed: a device's thread can still log while the process exits (a
// display that goes away makes the toolkit call exit() under a running recording),
// and the log route must find the table then. The mutex is trivially destructible.
std::mutex gWatchedMutex;
std::map<const void*, std::string>& Watched() {
    static auto* watched = new std::map<const void*, std::string>;
    return *watched;
}
thread_local std::string* tOpenErrors = nullptr;

void RouteLog(void* avcl, int level, const char* fmt, va_list vl) {
    if (level <= AV_LOG_ERROR) {
        va_list copy;
        va_copy(copy, vl);
        char line[1024] = {};
        int printPrefix = 0;
        av_log_format_line2(nullptr, level, fmt, copy, line, sizeof line, &printPrefix);
        va_end(copy);
        std::string text(line);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        if (!text.empty()) {
            if (tOpenErrors) {
                if (!tOpenErrors->empty()) *tOpenErrors += "; ";
                *tOpenErrors += text;
            }
            std::lock_guard lock(gWatchedMutex);
            auto found = Watched().find(avcl);
            if (found != Watched().end()) found->second = text;
        }
    }
    av_log_default_callback(avcl, level, fmt, vl);
}

}  // namespace

void InstallLogRoute() {
    static std::once_flag installed;
    std::call_once(installed, [] { av_log_set_callback(RouteLog); });
}

void WatchInputErrors(const void* context) {
    InstallLogRoute();
    std::lock_guard lock(gWatchedMutex);
    Watched()[context].clear();
}

void UnwatchInputErrors(const void* context) {
    std::lock_guard lock(gWatchedMutex);
    Watched().erase(context);
}

std::string LastInputError(const void* context) {
    std::lock_guard lock(gWatchedMutex);
    auto found = Watched().find(context);
    return found == Watched().end() ? std::string() : found->second;
}

void CollectErrorsOnThisThread(std::string* into) {
    InstallLogRoute();
    tOpenErrors = into;
}

}  // namespace encoder
