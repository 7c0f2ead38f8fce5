#include "app/ScreenCastSession.h"

#include <exception>
#include <mutex>
#include <set>

#include "app/GlobalAppLog.h"
#include "platform/Platform.h"
#include "platform/ScreenCastPermission.h"
#include "settings/IniFile.h"
#include "settings/Options.h"

namespace screencast {
namespace {

// Each notice once per run, whichever thread asks first.
std::string TakeOnce(const char* notice) {
    static std::mutex mutex;
    static std::set<std::string> told;
    const std::lock_guard<std::mutex> lock(mutex);
    return told.insert(notice).second ? std::string(notice) : std::string();
}

}  // namespace

std::string TakeHotKeysNotice(bool hotKeysReachEveryWindow) {
    if (!platform::IsWaylandSession() || hotKeysReachEveryWindow) return {};
    return TakeOnce(kHotKeysNeedFocus);
}

std::string TakePickerNotice() { return platform::IsWaylandSession() ? TakeOnce(kPickerSeesX11Only) : std::string(); }

std::string TakeStepsNotice() { return platform::IsWaylandSession() ? TakeOnce(kStepsSeeX11Only) : std::string(); }

bool IsScreenSharingRefusal(const std::string& failure) {
    return failure.find(platform::kScreenSharingRefused) != std::string::npos;
}

bool KeepsRestoreToken() { return platform::SessionDisplayBackend().capture == platform::EScreenCapture::Portal; }

void LogScreenCapture() {
    AppLog(platform::DescribeScreenCapture());
    const std::string& error = platform::SessionDisplayBackend().error;
    if (!error.empty()) AppLog(error);
}

void HandInRestoreToken(const std::string& stored) {
    if (KeepsRestoreToken()) platform::SetScreenCastRestoreToken(stored);
}

std::optional<std::string> ChangedRestoreToken(const std::string& stored) {
    if (!KeepsRestoreToken()) return std::nullopt;
    std::string now = platform::ScreenCastRestoreToken();
    if (now == stored) return std::nullopt;
    return now;
}

void TRestoreTokenFile::HandIn() {
    if (!KeepsRestoreToken()) return;
    try {
        FStored = settings::TIniFile(GetOptionsFile()).ReadString("Options", kPortalRestoreTokenKey, "");
    } catch (const std::exception& e) {
        // Without the settings the desktop asks again; nothing else is lost.
        AppLog(std::string("The screen-sharing permission cannot be read from the settings: ") + e.what());
        FStored.clear();
    }
    HandInRestoreToken(FStored);
}

bool TRestoreTokenFile::KeepChanged(std::string* why) {
    const std::optional<std::string> token = ChangedRestoreToken(FStored);
    if (!token) return true;
    std::string file, reason;
    try {
        file = GetOptionsFile();
    } catch (const std::exception& e) {
        if (why) *why = e.what();
        return false;
    }
    if (!StoreOption(file, kPortalRestoreTokenKey, *token, &reason)) {
        if (why) *why = file + " cannot be written: " + reason;
        return false;
    }
    FStored = *token;
    return true;
}

TScreenCastScope::~TScreenCastScope() { platform::ShutdownScreenCast(); }

}  // namespace screencast
