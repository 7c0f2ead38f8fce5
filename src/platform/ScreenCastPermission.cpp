/*
 * Keeps one process-wide string behind a mutex: the setter replaces it and the getter copies it
 * out, both under the lock, so no caller holds a reference.
 */
#include "platform/ScreenCastPermission.h"

#include <mutex>

namespace platform {
namespace {

std::mutex& TokenMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& Token() {
    static std::string token;
    return token;
}

}  // namespace

void SetScreenCastRestoreToken(const std::string& token) {
    const std::lock_guard<std::mutex> lock(TokenMutex());
    Token() = token;
}

std::string ScreenCastRestoreToken() {
    const std::lock_guard<std::mutex> lock(TokenMutex());
    return Token();
}

}  // namespace platform
