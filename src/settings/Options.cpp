#include "settings/Options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/Text.h"
#include "platform/Folders.h"
#include "platform/RuntimeFiles.h"
#include "settings/IniFile.h"
#include "settings/ProductHelpCipher.h"
#include "settings/TextFile.h"

namespace fs = std::filesystem;
using base::SameText;
using settings::TIniFile;
using settings::TrimBlanks;

namespace {

constexpr const char* kOptionsSection = "Options";
constexpr const char* kProductHelpSection = "ProductHelp";
constexpr const char* kOptionsFileName = "Options.ini";
constexpr const char* kFolderNameFile = "corvane.ini";
constexpr const char* kDefaultFolderName = "corvane";
constexpr const char* kOutputSubfolder = "Vistrel";
constexpr const char* kMyDocumentsPlaceholder = "%My Documents%";

bool FolderExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Creation errors are not reported: every caller checks for the folder
// afterwards when it matters.
void ForceFolder(const std::string& path) {
    std::error_code ec;
    if (!path.empty()) fs::create_directories(path, ec);
}

// The "ProductHelp" keys in the order they are read and written, with the
// field each one holds.
struct ProductHelpKey {
    const char* key;
    std::string TOptions::*field;
};
constexpr ProductHelpKey kProductHelpKeys[] = {
    {"productname", &TOptions::ProductName},   {"productpage", &TOptions::ProductPage},
    {"supportpage", &TOptions::Support},       {"homepage", &TOptions::HomePage},
    {"helppage", &TOptions::HelpPage},         {"supportemail", &TOptions::SupportEmail},
    {"salesemail", &TOptions::SaleEmail},
};

// The "Options" keys that the load reads with a fixed key-missing value, in
// the order of the file ("hotkeyrecord" to "delaytime"). An empty fallback
// stands for "the field's current value".
struct OptionKey {
    const char* key;
    std::string TOptions::*field;
    const char* missingValue;
};
constexpr OptionKey kLoadedOptionKeys[] = {
    {"hotkeyrecord", &TOptions::HotKeyRecord, nullptr},
    {"hotkeycapture", &TOptions::HotKeyCapture, nullptr},
    {"hotkeypause", &TOptions::HotKeyPause, nullptr},
    {"imgformat", &TOptions::ImgFormat, "PNG"},
    {"videosize", &TOptions::VideoSize, "Full Size"},
    {"videoformat", &TOptions::VideoFormat, "MP4"},
    {"videoquality", &TOptions::VideoQuality, "Normal Quality"},
    {"allowAudio", &TOptions::AllowAudio, "1"},
    {"audioformat", &TOptions::AudioFormat, "mp3"},
    {"auduiochannel", &TOptions::AuduioChannel, "2(Stereo)"},
    {"audioquality", &TOptions::AudioQuality, "Normal Quality"},
    {"present", &TOptions::Present, "Default"},
    {"addlogo", &TOptions::AddLogo, "0"},
    {"logofile", &TOptions::LogoFile, ""},
    // A freshly created object says "Top Right Corner"; a file without the key
    // says "Top Left Corner". Both are as the program has always behaved.
    {"logoposition", &TOptions::LogoPosition, "Top Left Corner"},
    {"addtimestample", &TOptions::AddTimestample, "0"},
    {"hidemouse", &TOptions::HideMouse, "1"},
    {"usewindowdc", &TOptions::UseWindowDC, "0"},
    {"delaytime", &TOptions::DelayedTime, "10"},
};

// The sound input keys, after "delaytime". A file from before them loads the
// defaults, and a save leaves them out while they hold their defaults and the
// file has never had them: such a file stays exactly as it was.
struct SoundTextKey {
    const char* key;
    std::string TOptions::*field;
};
constexpr SoundTextKey kSoundSourceKeys[] = {
    {"audiosource", &TOptions::AudioSource},
    {"audiosource2", &TOptions::AudioSource2},
};
struct SoundGainKey {
    const char* key;
    int TOptions::*field;
};
constexpr SoundGainKey kSoundGainKeys[] = {
    {"audiogain", &TOptions::AudioGain},
    {"audiogain2", &TOptions::AudioGain2},
};
constexpr const char* kAudioTracksKey = "audiotracks";
constexpr int kDefaultAudioGain = 100;
constexpr int kMaxAudioGain = 400;

// Reads the first line of a small text file; throws on a read error.
std::string ReadFirstLine(const std::string& path) {
    settings::TFileText file = settings::ReadFileText(path, true);
    if (file.error != 0)
        throw fs::filesystem_error(file.opened ? "Cannot read the folder name file" : "Cannot open the folder name file",
                                   path, std::error_code(file.error, std::generic_category()));
    settings::StripUtf8Bom(file.content);
    return file.content.substr(0, file.content.find('\n'));
}

// The folder name becomes one component of a path under the configuration
// folder; a name that would climb out of it or nest deeper is not honoured.
bool IsSafeFolderName(const std::string& name) {
    return name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Four decimal numbers of at most 16 bits each, as a version resource holds them.
std::string FourPartVersion(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (parts.size() > 4) return "0.0.0.0";
    std::string result;
    for (std::size_t i = 0; i < 4; ++i) {
        std::string part = i < parts.size() ? parts[i] : "0";
        if (part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(part) > 0xFFFF)
            return "0.0.0.0";
        result += (i ? "." : "") + std::to_string(std::stoul(part));
    }
    return result;
}

}  // namespace

TOptions::TOptions() {
    LangValue = "en";
    OutPutFolder = GetMaxFreeDisk() + "/" + kOutputSubfolder;
    AutoUpdate = "true";
    UpdatePeriod = "7";
    Vesion = GetFileVersionText(platform::ExecutablePath());
    ProductName = "Vistrel Desk";
    Support = "https://www.vistrel.example/support.aspx";
    HomePage = "https://www.vistrel.example";
    ProductPage = "https://www.vistrel.example/vistrel-desk.aspx";
    HelpPage = "https://www.vistrel.example/vistrel-desk-help.aspx";
    SupportEmail = "support@vistrel.example";
    SaleEmail = "sales@vistrel.example";
    HotKeyRecord = "Ctrl+F5";
    HotKeyCapture = "Ctrl+F7";
    HotKeyPause = "Ctrl+F6";
    ImgFormat = "PNG";
    VideoSize = "Full Size";
    VideoFormat = "MP4";
    VideoQuality = "Normal Quality";
    AllowAudio = "1";
    AudioFormat = "mp3";
    AuduioChannel = "2(Stereo)";
    AudioQuality = "Normal Quality";
    Present = "Default";
    AddLogo = "0";
    LogoFile = "";
    LogoPosition = "Top Right Corner";
    AddTimestample = "0";
    HideMouse = "1";
    UseWindowDC = "0";
    DelayedTime = "10";
    ProductID = "vistrel-desk";
}

void TOptions::LoadOptions() { LoadOptions(GetOptionsFile()); }

void TOptions::LoadOptions(const std::string& iniFile) {
    if (!FileExists(iniFile)) return;
    const TIniFile ini(iniFile);
    const settings::TProductHelpCipherSettings cipher = settings::LoadProductHelpCipherSettings();
    auto read = [&ini](const char* section, const char* key, const std::string& missingValue) {
        return TrimBlanks(ini.ReadString(section, key, missingValue));
    };

    // The key of the enciphered values depends on the product id.
    ProductID = read(kOptionsSection, "productid", ProductID);
    LangValue = read(kOptionsSection, "language", "en");
    for (const ProductHelpKey& help : kProductHelpKeys)
        this->*help.field =
            read(kProductHelpSection, help.key, settings::EncipherProductHelp(this->*help.field, ProductID, cipher));
    for (const OptionKey& option : kLoadedOptionKeys)
        this->*option.field =
            read(kOptionsSection, option.key, option.missingValue ? std::string(option.missingValue) : this->*option.field);
    OutPutFolder = read(kOptionsSection, "outputfolder", OutPutFolder);
    for (const SoundTextKey& sound : kSoundSourceKeys) this->*sound.field = read(kOptionsSection, sound.key, "");
    for (const SoundGainKey& gain : kSoundGainKeys)
        this->*gain.field = ParseAudioGain(read(kOptionsSection, gain.key, std::to_string(kDefaultAudioGain)));
    AudioTracks = read(kOptionsSection, kAudioTracksKey, "");
    PortalRestoreToken = read(kOptionsSection, kPortalRestoreTokenKey, "");

    if (OutPutFolder.empty()) OutPutFolder = GetMaxFreeDisk() + "/" + kOutputSubfolder;
    OutPutFolder = ExpandMyDocuments(TrimBlanks(OutPutFolder));
    if (!FolderExists(OutPutFolder)) ForceFolder(OutPutFolder);
    if (!FolderExists(OutPutFolder)) {
        OutPutFolder = GetMyDocumentsFolder() + "/" + kOutputSubfolder;
        if (!FolderExists(OutPutFolder)) ForceFolder(OutPutFolder);
    }

    for (const ProductHelpKey& help : kProductHelpKeys)
        this->*help.field = settings::DecipherProductHelp(this->*help.field, ProductID, cipher);

    SaveOptions();
}

void TOptions::SaveOptions() { SaveOptions(GetOptionsFile()); }

void TOptions::SaveOptions(const std::string& fileName) {
    TIniFile ini(fileName);
    auto write = [&ini, &fileName](const char* section, const char* key, const std::string& value) {
        std::string why;
        if (!ini.WriteString(section, key, value, &why)) throw TSettingsWriteError(fileName, why);
    };
    write(kOptionsSection, "language", LangValue);
    write(kOptionsSection, "autoupdate", AutoUpdate);
    write(kOptionsSection, "updateperiod", UpdatePeriod);
    write(kOptionsSection, "outputfolder", OutPutFolder);
    write(kOptionsSection, "productid", ProductID);
    Recent.clear();
    write(kOptionsSection, "recent", Recent);
    for (const OptionKey& option : kLoadedOptionKeys) write(kOptionsSection, option.key, this->*option.field);
    // A sound key at its default goes into the file only when the file has it
    // already (so that going back to the default is saved too); so does the
    // portal's token, which an X11 session never has.
    auto writeOptional = [&ini, &write](const char* key, const std::string& value, const std::string& defaultValue) {
        const char* kAbsent = "\x01";
        if (value != defaultValue || ini.ReadString(kOptionsSection, key, kAbsent) != kAbsent)
            write(kOptionsSection, key, value);
    };
    for (const SoundTextKey& sound : kSoundSourceKeys) writeOptional(sound.key, this->*sound.field, "");
    for (const SoundGainKey& gain : kSoundGainKeys)
        writeOptional(gain.key, std::to_string(this->*gain.field), std::to_string(kDefaultAudioGain));
    writeOptional(kAudioTracksKey, AudioTracks, "");
    writeOptional(kPortalRestoreTokenKey, PortalRestoreToken, "");

    const settings::TProductHelpCipherSettings cipher = settings::LoadProductHelpCipherSettings();
    for (const ProductHelpKey& help : kProductHelpKeys)
        write(kProductHelpSection, help.key, settings::EncipherProductHelp(this->*help.field, ProductID, cipher));

    // The file keeps the placeholder as the user wrote it; the program works
    // with the real folder.
    OutPutFolder = ExpandMyDocuments(TrimBlanks(OutPutFolder));
}

std::string TOptions::GetCaptureFolder() {
    std::string folder = OutPutFolder + "/Images/";
    if (!FolderExists(folder)) ForceFolder(folder);
    return folder;
}

std::string TOptions::GetMaxFreeDisk() { return platform::FindMaxFreeFolder(); }

std::string TOptions::GetOutPutTempFolder(const std::string& tempFolder, bool bCreate) {
    try {
        std::string folder = OutPutFolder + "/" + tempFolder + "/";
        for (std::size_t at; (at = folder.find("//")) != std::string::npos;) folder.erase(at, 1);
        if (bCreate && !FolderExists(folder)) fs::create_directories(folder);
        return folder;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Could not prepare the temporary folder %s under %s: %s\n", tempFolder.c_str(),
                     OutPutFolder.c_str(), e.what());
        return {};
    } catch (...) {
        std::fprintf(stderr, "Could not prepare the temporary folder %s under %s\n", tempFolder.c_str(),
                     OutPutFolder.c_str());
        return {};
    }
}

std::string TOptions::GetMyThumImgFolder(bool Created) {
    std::string folder = GetMyDocumentsFolder() + "/" + kOutputSubfolder + "/ThumImg";
    if (Created && !FolderExists(folder)) ForceFolder(folder);
    return folder;
}

TOptions& GetAppOptions() {
    // Stored before the load, so that a load whose closing save fails still
    // leaves the one object in place for later callers.
    static std::unique_ptr<TOptions> options;
    if (!options) {
        options = std::make_unique<TOptions>();
        options->LoadOptions();
    }
    return *options;
}

std::string GetAppFolderName() {
    std::string path = platform::RuntimeFilePath(kFolderNameFile);
    std::error_code ec;
    if (!fs::exists(path, ec)) return kDefaultFolderName;
    std::string name = TrimBlanks(ReadFirstLine(path));
    if (name.empty() || !IsSafeFolderName(name)) return kDefaultFolderName;
    return name;
}

std::string GetAppDataFolder() {
    std::string configHome = platform::ConfigHomeFolder();
    if (configHome.empty()) return platform::ExecutableFolder();
    if (configHome.back() == '/') configHome.pop_back();
    std::string folder = configHome + "/" + GetAppFolderName() + "/";
    if (!FolderExists(folder)) ForceFolder(folder);
    return folder;
}

std::string GetMyDocumentsFolder() {
    std::string documents = platform::DocumentsFolder();
    if (!documents.empty()) return documents;
    // Without a home folder there is no documents folder either; the program's
    // own folder is the one place known to exist.
    std::string exeFolder = platform::ExecutableFolder();
    if (exeFolder.size() > 1 && exeFolder.back() == '/') exeFolder.pop_back();
    return exeFolder;
}

std::string GetOptionsFile() {
    std::string file = GetAppDataFolder() + kOptionsFileName;
    if (FileExists(file)) return file;
    std::string seed = platform::RuntimeFilePath(kOptionsFileName);
    std::error_code ec;
    if (seed != file && FileExists(seed) && fs::copy_file(seed, file, ec)) return file;
    // A copy that broke off half-way must not pass for the settings next time.
    if (ec && FileExists(file)) fs::remove(file, ec);
    return seed;
}

bool StoreOption(const std::string& iniFile, const std::string& key, const std::string& value, std::string* why) {
    TIniFile ini(iniFile);
    return ini.WriteString(kOptionsSection, key, value, why);
}

std::string GetFileVersionText(const std::string& fileName) {
    // Linux executables carry no version resource; the one version known is
    // the one compiled into this program, so only the running executable has one.
    struct stat file {};
    struct stat self {};
    std::string exe = platform::ExecutablePath();
    if (::stat(fileName.c_str(), &file) != 0 || exe.empty() || ::stat(exe.c_str(), &self) != 0 ||
        file.st_dev != self.st_dev || file.st_ino != self.st_ino)
        return "unknown";
    std::string version = platform::CompiledVersionText();
    if (version.empty()) return "unknown";
    return FourPartVersion(version);
}

int ParseAudioGain(const std::string& text) {
    const std::string number = TrimBlanks(text);
    const bool signed_ = !number.empty() && (number[0] == '-' || number[0] == '+');
    std::size_t at = signed_ ? 1 : 0;
    if (at == number.size() || number.find_first_not_of("0123456789", at) != std::string::npos)
        return kDefaultAudioGain;
    if (number[0] == '-') return 0;
    // Counted without overflow: any run of digits beyond the range clamps.
    int value = 0;
    for (; at < number.size() && value <= kMaxAudioGain; ++at) value = value * 10 + (number[at] - '0');
    return std::min(value, kMaxAudioGain);
}

std::string ExpandMyDocuments(const std::string& text) {
    const std::string placeholder = kMyDocumentsPlaceholder;
    std::string out;
    std::string documents;
    bool haveDocuments = false;
    std::size_t i = 0;
    while (i < text.size()) {
        if (i + placeholder.size() <= text.size() && SameText(text.substr(i, placeholder.size()), placeholder)) {
            if (!haveDocuments) {
                documents = GetMyDocumentsFolder();
                haveDocuments = true;
            }
            out += documents;
            i += placeholder.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}
