#pragma once
// The program's settings: one TOptions object, created and loaded from
// "Options.ini" at start-up (GetAppOptions), read by field name wherever a setting
// is needed. Every field is a text (UTF-8). Not locked: written on the GUI thread
// only (start-up load, settings dialog); readers read the fields as they stand.
#include <stdexcept>
#include <string>
#include <utility>

// A settings file that could not be written. what() is "Unable to write to
// <file>", the text the program has always shown; Reason() is the system's
// account of it. Thrown by SaveOptions (and so by the closing save of a load)
// and caught at each program's top, which tells the user and carries on: the
// settings in memory stand, only their saving failed.
class TSettingsWriteError : public std::runtime_error {
public:
    TSettingsWriteError(const std::string& file, std::string reason)
        : std::runtime_error("Unable to write to " + file), FFile(file), FReason(std::move(reason)) {}
    const std::string& File() const { return FFile; }
    const std::string& Reason() const { return FReason; }

private:
    std::string FFile;
    std::string FReason;
};

class TOptions {
public:
    TOptions();  // built-in defaults; touches no settings file

    void LoadOptions();                            // from GetOptionsFile()
    void LoadOptions(const std::string& iniFile);  // ends with SaveOptions() when the file exists
    void SaveOptions();                            // to GetOptionsFile()
    void SaveOptions(const std::string& fileName); // throws TSettingsWriteError "Unable to write to <file>"

    std::string GetCaptureFolder();  // OutPutFolder + "/Images/", created; ends with "/"
    // The local, writable folder with the most free space among the home folder
    // and the mount points, without a trailing "/" (so the root is ""); callers
    // append "/Vistrel".
    static std::string GetMaxFreeDisk();
    std::string GetOutPutTempFolder(const std::string& tempFolder, bool bCreate);
    std::string GetMyThumImgFolder(bool Created);

    std::string LangValue;
    std::string AutoUpdate;
    std::string UpdatePeriod;
    std::string Recent;
    std::string OutPutFolder;
    std::string Support;
    std::string HomePage;
    std::string Vesion;
    std::string ProductPage;
    std::string ProductName;
    std::string SupportEmail;
    std::string SaleEmail;
    std::string HelpPage;
    std::string ProductID;
    std::string HotKeyRecord;
    std::string HotKeyCapture;
    std::string HotKeyPause;
    std::string ImgFormat;
    std::string VideoSize;
    std::string VideoFormat;
    std::string VideoQuality;
    std::string AllowAudio;
    std::string AudioFormat;
    std::string AuduioChannel;
    std::string AudioQuality;
    std::string Present;
    std::string AddLogo;
    std::string LogoFile;
    std::string LogoPosition;
    std::string AddTimestample;
    std::string HideMouse;
    std::string UseWindowDC;
    std::string DelayedTime;
    // The sound inputs by the sound server's source names: "" for the first is the
    // server's default source (followed as it changes), "" for the second is none.
    std::string AudioSource;
    std::string AudioSource2;
    // Each input's gain in percent, a whole number 0..400 (100 leaves it as it is).
    int AudioGain = 100;
    int AudioGain2 = 100;
    // With two inputs: "" mixes them into one sound track, "separate" keeps one
    // track per input (MP4 only).
    std::string AudioTracks;
    // The screen-sharing portal's restore token of the last session ("" = none):
    // handed back to the portal so that the desktop asks the user only once. Not a
    // choice of the user's, so no dialog shows it; in the file only once a portal
    // session gave one.
    std::string PortalRestoreToken;
};

// The one settings object; created and loaded on the first call. When the load's
// closing save fails, the first call throws TSettingsWriteError and the object,
// loaded, stays: later calls return it.
TOptions& GetAppOptions();

std::string GetAppFolderName();       // throws std::filesystem::filesystem_error when "corvane.ini" exists but cannot be read
std::string GetAppDataFolder();       // ends with "/"
std::string GetMyDocumentsFolder();   // no trailing "/"
std::string GetOptionsFile();

// The key of TOptions::PortalRestoreToken in [Options].
inline constexpr const char* kPortalRestoreTokenKey = "portalrestoretoken";

// Stores one key of [Options] in `iniFile` and nothing else: every other line of
// the file stays as it is, and the new text takes the old one's place only once it
// is written whole (TIniFile::WriteString). For a program whose settings object
// holds values the user did not choose (a command line's), which a whole save
// would make lasting. False with the system's reason in `why` when the file could
// not be written; it is then left as it was.
bool StoreOption(const std::string& iniFile, const std::string& key, const std::string& value,
                 std::string* why = nullptr);
std::string GetFileVersionText(const std::string& fileName);  // "a.b.c.d" for the running executable, else "unknown"

// A gain text as stored: a whole number, clamped to 0..400; anything else is 100.
int ParseAudioGain(const std::string& text);

// Replaces every "%My Documents%" (in any letter case) by GetMyDocumentsFolder().
std::string ExpandMyDocuments(const std::string& text);
