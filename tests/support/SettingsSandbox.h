#pragma once
// A private world for one settings test: a fresh scratch folder holding a home
// folder (with "Documents" and ".config"), and a folder that stands in for the
// executable's. $HOME, $XDG_CONFIG_HOME, the executable folder and the mount
// table of the free-space scan point into it until the sandbox goes away, so no
// test touches the real home or writes beside the real test binary.
#include <string>

namespace settingstest {

class TSettingsSandbox {
public:
    TSettingsSandbox();
    ~TSettingsSandbox();
    TSettingsSandbox(const TSettingsSandbox&) = delete;
    TSettingsSandbox& operator=(const TSettingsSandbox&) = delete;

    const std::string& Root() const { return FRoot; }
    const std::string& Home() const { return FHome; }
    const std::string& Documents() const { return FDocuments; }    // <home>/Documents
    const std::string& ConfigHome() const { return FConfigHome; }  // <home>/.config
    const std::string& ExeFolder() const { return FExeFolder; }    // no trailing "/"

    // The per-user settings folder for the default folder name.
    std::string UserDataFolder() const { return FConfigHome + "/corvane/"; }

private:
    std::string FRoot, FHome, FDocuments, FConfigHome, FExeFolder;
    bool FHadHome = false, FHadConfigHome = false, FHadCipherFile = false;
    std::string FOldHome, FOldConfigHome, FOldCipherFile;
};

// Whole-file helpers; WriteTextFile creates missing parent folders.
void WriteTextFile(const std::string& path, const std::string& content);
std::string ReadTextFile(const std::string& path);
bool PathExists(const std::string& path);

}  // namespace settingstest
