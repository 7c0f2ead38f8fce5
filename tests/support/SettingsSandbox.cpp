/*
 * Builds a scratch folder tree, points environment variables and the platform's folder overrides
 * into it, and puts the environment back on destruction. All of this is state of the whole
 * process, so sandboxes must not overlap unless the inner one ends first, and no other thread
 * should read the environment while one is made or destroyed.
 */
#include "support/SettingsSandbox.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/Folders.h"
#include "settings/ProductHelpCipher.h"

namespace fs = std::filesystem;

namespace settingstest {
namespace {

// `had` keeps an unset variable apart from one set to "", since `value` is empty for both. The
// text is copied because a later setenv may invalidate getenv's pointer.
void Remember(const char* name, bool& had, std::string& value) {
    const char* current = std::getenv(name);
    had = current != nullptr;
    value = current ? current : "";
}

void Restore(const char* name, bool had, const std::string& value) {
    if (had)
        ::setenv(name, value.c_str(), 1);
    else
        ::unsetenv(name);
}

}  // namespace

TSettingsSandbox::TSettingsSandbox() {
    std::string pattern = (fs::temp_directory_path() / "vistrel-settings-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    FRoot = pattern;
    FHome = FRoot + "/home";
    FDocuments = FHome + "/Documents";
    FConfigHome = FHome + "/.config";
    FExeFolder = FRoot + "/exe";
    for (const std::string& folder : {FDocuments, FConfigHome, FExeFolder}) fs::create_directories(folder);

    // The folders exist by now: had creating them thrown, the environment would still be
    // untouched, which matters because no destructor runs after a failed constructor.
    Remember("HOME", FHadHome, FOldHome);
    Remember("XDG_CONFIG_HOME", FHadConfigHome, FOldConfigHome);
    Remember(settings::kProductHelpCipherFileVariable, FHadCipherFile, FOldCipherFile);
    ::setenv("HOME", FHome.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", FConfigHome.c_str(), 1);
    ::unsetenv(settings::kProductHelpCipherFileVariable);
    platform::SetExecutableFolderOverride(FExeFolder);
    // No mounts: the free-space scan can only choose the sandbox's home.
    platform::SetMountTableOverride(std::string());
}

TSettingsSandbox::~TSettingsSandbox() {
    platform::SetMountTableOverride(std::nullopt);
    platform::SetExecutableFolderOverride("");
    Restore("HOME", FHadHome, FOldHome);
    Restore("XDG_CONFIG_HOME", FHadConfigHome, FOldConfigHome);
    Restore(settings::kProductHelpCipherFileVariable, FHadCipherFile, FOldCipherFile);
    std::error_code ec;
    // A test may have taken rights away from the root folder, which would block the removal.
    // Errors go to ec, as a destructor must not throw.
    fs::permissions(FRoot, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(FRoot, ec);
}

void WriteTextFile(const std::string& path, const std::string& content) {
    fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) fs::create_directories(parent);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool PathExists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing.
    return fs::exists(fs::symlink_status(path, ec));
}

}  // namespace settingstest
