#include "app/GlobalAppLog.h"

#include <log4cplus/configurator.h>
#include <log4cplus/helpers/loglog.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/CaughtException.h"
#include "base/Text.h"
#include "platform/RuntimeFiles.h"
#include "settings/IniFile.h"
#include "settings/Options.h"

namespace {

constexpr const char* kLogConfigFile = "log4d.ini";
constexpr const char* kLoggerName = "logfile";
constexpr std::string_view kFileProperty = ".File";

// 1 while one caller configures the log; the others wait for it.
std::atomic<int> gBusy{0};
// Set (release) after gLogger holds the configured logger.
std::atomic<bool> gConfigured{false};
log4cplus::Logger gLogger;

std::mutex gConfigFileMutex;
std::string gConfigFileOverride;

std::string ConfigFilePath() {
    std::lock_guard<std::mutex> lock(gConfigFileMutex);
    if (!gConfigFileOverride.empty()) return gConfigFileOverride;
    return platform::RuntimeFilePath(kLogConfigFile);
}

bool EndsWithIgnoringCase(const std::string& text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           base::SameText(text.substr(text.size() - suffix.size()), std::string(suffix));
}

void PrepareLog4cplus() {
    static std::once_flag once;
    std::call_once(once, [] {
        log4cplus::initialize();
        // The log never speaks for itself: a broken configuration stays silent.
        log4cplus::helpers::LogLog::getLogLog()->setQuietMode(true);
    });
}

// Reads the properties ourselves so that every appender's file name can have
// "%My Documents%" expanded and its folder created before log4cplus opens it.
bool Configure() {
    std::string path = ConfigFilePath();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    PrepareLog4cplus();
    log4cplus::helpers::Properties properties(path);
    if (properties.size() == 0) return false;
    for (const std::string& name : properties.propertyNames()) {
        if (!EndsWithIgnoringCase(name, kFileProperty)) continue;
        std::string fileName = ExpandMyDocuments(properties.getProperty(name));
        properties.setProperty(name, fileName);
        std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
        if (!folder.empty()) std::filesystem::create_directories(folder, ec);
    }
    log4cplus::Hierarchy& hierarchy = log4cplus::Logger::getDefaultHierarchy();
    hierarchy.resetConfiguration();
    log4cplus::PropertyConfigurator configurator(properties, hierarchy);
    configurator.configure();
    gLogger = hierarchy.getInstance(kLoggerName);
    return true;
}

}  // namespace

void AppLog(const std::string& text) {
    try {
        while (!gConfigured.load(std::memory_order_acquire)) {
            while (gBusy.load(std::memory_order_acquire) == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (gConfigured.load(std::memory_order_acquire)) break;
            int idle = 0;
            if (!gBusy.compare_exchange_strong(idle, 1, std::memory_order_acq_rel)) continue;
            bool configured = false;
            try {
                configured = Configure();
            } catch (...) {
                base::ReportCaughtException("Application log: could not be configured");
                configured = false;
            }
            if (configured) gConfigured.store(true, std::memory_order_release);
            gBusy.store(0, std::memory_order_release);
            if (!configured) return;  // the line is lost; the next call tries again
        }
        gLogger.log(log4cplus::INFO_LOG_LEVEL, text);
    } catch (...) {
        // The log must never take its caller down; the standard error stream is all that is left.
        base::ReportCaughtException("Application log: a line was lost");
    }
}

void SetAppLogConfigFile(const std::string& iniFile) {
    {
        std::lock_guard<std::mutex> lock(gConfigFileMutex);
        gConfigFileOverride = iniFile;
    }
    try {
        if (gConfigured.exchange(false)) log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
    } catch (...) {
        base::ReportCaughtException("Application log: the old configuration could not be dropped");
    }
}
