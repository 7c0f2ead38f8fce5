// The settings object against real files in a sandboxed home: defaults, load,
// save, the output folder and its fallbacks, the seed copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "settings/IniFile.h"
#include "settings/Options.h"
#include "settings/ProductHelpCipher.h"
#include "support/SettingsSandbox.h"
#include "support/TestPaths.h"

namespace fs = std::filesystem;
using settingstest::PathExists;
using settingstest::ReadTextFile;
using settingstest::WriteTextFile;

namespace {

class OptionsTest : public ::testing::Test {
protected:
    settingstest::TSettingsSandbox sandbox;

    std::string UserOptionsFile() const { return sandbox.UserDataFolder() + "Options.ini"; }
    std::string SeedFile() const { return sandbox.ExeFolder() + "/Options.ini"; }

    static std::string Encipher(const std::string& value, const std::string& productId = "vistrel-desk") {
        return settings::EncipherProductHelp(value, productId, settings::DefaultProductHelpCipherSettings());
    }
    static std::string Decipher(const std::string& value, const std::string& productId = "vistrel-desk") {
        return settings::DecipherProductHelp(value, productId, settings::DefaultProductHelpCipherSettings());
    }
};

// Keys of a file in the order they appear, "[Section]" lines included.
std::vector<std::string> KeysInOrder(const std::string& content) {
    std::vector<std::string> keys;
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        keys.push_back(line.front() == '[' ? line : line.substr(0, line.find('=')));
    }
    return keys;
}

const std::vector<std::string> kSavedKeys = {
    "[Options]", "language", "autoupdate", "updateperiod", "outputfolder", "productid", "recent",
    "hotkeyrecord", "hotkeycapture", "hotkeypause", "imgformat", "videosize", "videoformat", "videoquality",
    "allowAudio", "audioformat", "auduiochannel", "audioquality", "present", "addlogo", "logofile",
    "logoposition", "addtimestample", "hidemouse", "usewindowdc", "delaytime",
    "[ProductHelp]", "productname", "productpage", "supportpage", "homepage", "helppage", "supportemail",
    "salesemail",
};

}  // namespace

TEST_F(OptionsTest, CreateSetsTheBuiltInDefaults) {
    TOptions o;
    const std::vector<std::pair<std::string, std::string>> fields = {
        {o.LangValue, "en"}, {o.AutoUpdate, "true"}, {o.UpdatePeriod, "7"}, {o.Recent, ""},
        {o.OutPutFolder, sandbox.Home() + "/Vistrel"}, {o.ProductName, "Vistrel Desk"},
        {o.ProductID, "vistrel-desk"}, {o.HotKeyRecord, "Ctrl+F5"}, {o.HotKeyCapture, "Ctrl+F7"},
        {o.HotKeyPause, "Ctrl+F6"}, {o.ImgFormat, "PNG"}, {o.VideoSize, "Full Size"}, {o.VideoFormat, "MP4"},
        {o.VideoQuality, "Normal Quality"}, {o.AllowAudio, "1"}, {o.AudioFormat, "mp3"},
        {o.AuduioChannel, "2(Stereo)"}, {o.AudioQuality, "Normal Quality"}, {o.Present, "Default"},
        {o.AddLogo, "0"}, {o.LogoFile, ""}, {o.LogoPosition, "Top Right Corner"}, {o.AddTimestample, "0"},
        {o.HideMouse, "1"}, {o.UseWindowDC, "0"}, {o.DelayedTime, "10"},
    };
    for (const auto& [actual, expected] : fields) EXPECT_EQ(actual, expected);
    EXPECT_EQ(o.ProductPage, o.HomePage + "/vistrel-desk.aspx");
    EXPECT_EQ(o.HelpPage, o.HomePage + "/vistrel-desk-help.aspx");
    for (const std::string* web : {&o.Support, &o.HomePage}) EXPECT_EQ(web->rfind("https://", 0), 0u) << *web;
    for (const std::string* mail : {&o.SupportEmail, &o.SaleEmail}) EXPECT_NE(mail->find('@'), std::string::npos);
    EXPECT_EQ(o.Vesion, GetFileVersionText(platform::ExecutablePath()));
    // Creating the object touches no settings file.
    EXPECT_FALSE(PathExists(UserOptionsFile()));
    EXPECT_FALSE(PathExists(SeedFile()));
}

TEST_F(OptionsTest, LoadReadsEveryKey) {
    const std::string file = sandbox.Root() + "/full.ini";
    const std::string out = sandbox.Root() + "/recordings";
    WriteTextFile(file,
                  "[Options]\nlanguage=de\nautoupdate=false\nupdateperiod=30\noutputfolder=" + out +
                      "\nproductid=other-id\nrecent=a;b\nhotkeyrecord=Alt+R\nhotkeycapture=Shift+F9\n"
                      "hotkeypause=Ctrl+P\nimgformat=JPG\nvideosize=640x480\nvideoformat=MP4\n"
                      "videoquality=Best Quality\nallowAudio=0\naudioformat=AC3\nauduiochannel=1(Mono)\n"
                      "audioquality=Low Quality\npresent=PowerPoint\naddlogo=1\nlogofile=/pics/logo.png\n"
                      "logoposition=Bottom Left Corner\naddtimestample=1\nhidemouse=0\nusewindowdc=1\ndelaytime=3\n"
                      "[ProductHelp]\nproductname=" + Encipher("Other Name", "other-id") +
                      "\nproductpage=" + Encipher("https://p.example/p", "other-id") +
                      "\nsupportpage=" + Encipher("https://p.example/s", "other-id") +
                      "\nhomepage=" + Encipher("https://p.example", "other-id") +
                      "\nhelppage=" + Encipher("https://p.example/h", "other-id") +
                      "\nsupportemail=" + Encipher("help@p.example", "other-id") +
                      "\nsalesemail=" + Encipher("buy@p.example", "other-id") + "\n");
    TOptions o;
    o.LoadOptions(file);
    const std::vector<std::pair<std::string, std::string>> fields = {
        {o.LangValue, "de"}, {o.OutPutFolder, out}, {o.ProductID, "other-id"}, {o.HotKeyRecord, "Alt+R"},
        {o.HotKeyCapture, "Shift+F9"}, {o.HotKeyPause, "Ctrl+P"}, {o.ImgFormat, "JPG"}, {o.VideoSize, "640x480"},
        {o.VideoFormat, "MP4"}, {o.VideoQuality, "Best Quality"}, {o.AllowAudio, "0"}, {o.AudioFormat, "AC3"},
        {o.AuduioChannel, "1(Mono)"}, {o.AudioQuality, "Low Quality"}, {o.Present, "PowerPoint"},
        {o.AddLogo, "1"}, {o.LogoFile, "/pics/logo.png"}, {o.LogoPosition, "Bottom Left Corner"},
        {o.AddTimestample, "1"}, {o.HideMouse, "0"}, {o.UseWindowDC, "1"}, {o.DelayedTime, "3"},
        {o.ProductName, "Other Name"}, {o.ProductPage, "https://p.example/p"}, {o.Support, "https://p.example/s"},
        {o.HomePage, "https://p.example"}, {o.HelpPage, "https://p.example/h"}, {o.SupportEmail, "help@p.example"},
        {o.SaleEmail, "buy@p.example"},
        // Never read: the built-in values stand; "recent" is emptied by the closing save.
        {o.AutoUpdate, "true"}, {o.UpdatePeriod, "7"}, {o.Recent, ""},
    };
    for (const auto& [actual, expected] : fields) EXPECT_EQ(actual, expected);
    EXPECT_TRUE(fs::is_directory(out));

    // The load ends with a save to the program's settings file, not to the file loaded.
    ASSERT_NE(GetOptionsFile(), file);
    settings::TIniFile saved(GetOptionsFile());
    EXPECT_EQ(saved.ReadString("Options", "productid", ""), "other-id");
    EXPECT_EQ(saved.ReadString("Options", "recent", "<missing>"), "");
    EXPECT_EQ(saved.ReadString("Options", "autoupdate", ""), "true");
    EXPECT_EQ(saved.ReadString("Options", "updateperiod", ""), "7");
    EXPECT_EQ(Decipher(saved.ReadString("ProductHelp", "homepage", ""), "other-id"), "https://p.example");
    EXPECT_NE(ReadTextFile(file).find("recent=a;b"), std::string::npos) << "the loaded file is not written";
}

TEST_F(OptionsTest, MissingKeysTakeTheirFallbacks) {
    const std::string file = sandbox.Root() + "/sparse.ini";
    WriteTextFile(file, "[Options]\noutputfolder=" + sandbox.Root() + "/out\n");
    TOptions o;
    // Fields whose fallback is "the current value" keep what they hold.
    o.HotKeyRecord = "Alt+1";
    o.HotKeyCapture = "Alt+2";
    o.HotKeyPause = "Alt+3";
    o.ProductID = "kept-id";
    o.ProductName = "Kept Name";
    o.HomePage = "https://kept.example";
    // The others take a fixed value.
    o.LangValue = "fr";
    o.ImgFormat = "JPG";
    o.LogoFile = "/old.png";
    o.DelayedTime = "99";
    o.AllowAudio = "0";
    o.LoadOptions(file);
    const std::vector<std::pair<std::string, std::string>> fields = {
        {o.HotKeyRecord, "Alt+1"}, {o.HotKeyCapture, "Alt+2"}, {o.HotKeyPause, "Alt+3"},
        {o.ProductID, "kept-id"}, {o.ProductName, "Kept Name"}, {o.HomePage, "https://kept.example"},
        {o.LangValue, "en"}, {o.ImgFormat, "PNG"}, {o.VideoSize, "Full Size"}, {o.VideoFormat, "MP4"},
        {o.VideoQuality, "Normal Quality"}, {o.AllowAudio, "1"}, {o.AudioFormat, "mp3"},
        {o.AuduioChannel, "2(Stereo)"}, {o.AudioQuality, "Normal Quality"}, {o.Present, "Default"},
        {o.AddLogo, "0"}, {o.LogoFile, ""}, {o.LogoPosition, "Top Left Corner"}, {o.AddTimestample, "0"},
        {o.HideMouse, "1"}, {o.UseWindowDC, "0"}, {o.DelayedTime, "10"},
    };
    for (const auto& [actual, expected] : fields) EXPECT_EQ(actual, expected);
}

TEST_F(OptionsTest, KeysIgnoreCaseAndValuesAreTrimmed) {
    const std::string file = sandbox.Root() + "/case.ini";
    WriteTextFile(file,
                  "[OPTIONS]\nALLOWAUDIO= 0 \nImgFormat=\tJPG\x01\ndelaytime = 1 \nhidemouse=\nlogofile=\n"
                  "outputfolder=  " + sandbox.Root() + "/spaced  \n");
    TOptions o;
    o.LoadOptions(file);
    EXPECT_EQ(o.AllowAudio, "0");
    EXPECT_EQ(o.ImgFormat, "JPG");
    EXPECT_EQ(o.DelayedTime, "1");
    EXPECT_EQ(o.HideMouse, "") << "a present, empty key empties the field";
    EXPECT_EQ(o.OutPutFolder, sandbox.Root() + "/spaced");
}

TEST_F(OptionsTest, EmptyOutputFolderGoesToTheDiskWithMostFreeSpace) {
    const std::string file = sandbox.Root() + "/empty-out.ini";
    WriteTextFile(file, "[Options]\noutputfolder=\n");
    TOptions o;
    o.OutPutFolder = "/somewhere/else";
    o.LoadOptions(file);
    // The sandbox's scan has only its home folder to choose from.
    EXPECT_EQ(o.OutPutFolder, TOptions::GetMaxFreeDisk() + "/Vistrel");
    EXPECT_EQ(o.OutPutFolder, sandbox.Home() + "/Vistrel");
    EXPECT_TRUE(fs::is_directory(o.OutPutFolder));
}

TEST_F(OptionsTest, UncreatableOutputFolderFallsBackToDocuments) {
    const std::string blocker = sandbox.Root() + "/a-file";
    WriteTextFile(blocker, "not a folder");
    const std::string file = sandbox.Root() + "/bad-out.ini";
    WriteTextFile(file, "[Options]\noutputfolder=" + blocker + "/Recordings\n");
    TOptions o;
    o.LoadOptions(file);
    EXPECT_EQ(o.OutPutFolder, sandbox.Documents() + "/Vistrel");
    EXPECT_TRUE(fs::is_directory(o.OutPutFolder));
}

TEST_F(OptionsTest, SeedIsCopiedOnFirstStartAndItsPlaceholderExpandedInTheCopy) {
    const std::string seed = "[Options]\noutputfolder=%MY documents%/Vistrel\nlanguage=en\n";
    WriteTextFile(SeedFile(), seed);
    EXPECT_EQ(GetOptionsFile(), UserOptionsFile());
    EXPECT_EQ(ReadTextFile(UserOptionsFile()), seed) << "a plain copy of the seed";

    TOptions o;
    o.LoadOptions();
    EXPECT_EQ(o.OutPutFolder, sandbox.Documents() + "/Vistrel");
    EXPECT_TRUE(fs::is_directory(o.OutPutFolder));
    settings::TIniFile user(UserOptionsFile());
    EXPECT_EQ(user.ReadString("Options", "outputfolder", ""), sandbox.Documents() + "/Vistrel");
    EXPECT_EQ(user.ReadString("Options", "delaytime", ""), "10") << "every key is written back";

    // Later saves go to the user's copy only.
    o.ImgFormat = "JPG";
    o.SaveOptions();
    EXPECT_EQ(user.ReadString("Options", "imgformat", ""), "JPG");
    EXPECT_EQ(ReadTextFile(SeedFile()), seed);
    TOptions again;
    again.LoadOptions();
    EXPECT_EQ(again.ImgFormat, "JPG");
}

TEST_F(OptionsTest, WithoutAnySettingsFileTheDefaultsStandAndNothingIsWritten) {
    TOptions o;
    o.LoadOptions();
    EXPECT_EQ(o.LangValue, "en");
    EXPECT_EQ(o.OutPutFolder, sandbox.Home() + "/Vistrel");
    EXPECT_TRUE(fs::is_directory(sandbox.UserDataFolder())) << "the per-user folder is still created";
    EXPECT_FALSE(PathExists(UserOptionsFile()));
    EXPECT_FALSE(PathExists(SeedFile()));
    EXPECT_FALSE(PathExists(o.OutPutFolder)) << "the load creates no output folder without a file";
    // The first save then goes beside the executable, where GetOptionsFile points.
    EXPECT_EQ(GetOptionsFile(), SeedFile());
    o.SaveOptions();
    EXPECT_EQ(KeysInOrder(ReadTextFile(SeedFile())), kSavedKeys);
}

TEST_F(OptionsTest, SaveWritesEveryKeyInOrderAndEnciphersProductHelp) {
    const std::string file = sandbox.Root() + "/saved.ini";
    TOptions o;
    o.Recent = "something";
    o.AutoUpdate = "true";
    o.OutPutFolder = "%My Documents%/Clips";
    o.SaveOptions(file);
    const std::string content = ReadTextFile(file);
    EXPECT_EQ(KeysInOrder(content), kSavedKeys);
    settings::TIniFile saved(file);
    EXPECT_EQ(saved.ReadString("Options", "recent", "<missing>"), "");
    EXPECT_EQ(o.Recent, "");
    EXPECT_EQ(saved.ReadString("Options", "autoupdate", ""), "true");
    EXPECT_EQ(saved.ReadString("Options", "updateperiod", ""), "7");
    // The file keeps the placeholder; the object works with the real folder.
    EXPECT_EQ(saved.ReadString("Options", "outputfolder", ""), "%My Documents%/Clips");
    EXPECT_EQ(o.OutPutFolder, sandbox.Documents() + "/Clips");
    // Product information is stored enciphered, while the fields stay plain.
    EXPECT_EQ(content.find("Vistrel Desk"), std::string::npos);
    EXPECT_EQ(content.find("vistrel.example"), std::string::npos);
    EXPECT_EQ(Decipher(saved.ReadString("ProductHelp", "productname", "")), "Vistrel Desk");
    EXPECT_EQ(Decipher(saved.ReadString("ProductHelp", "salesemail", "")), o.SaleEmail);
    EXPECT_EQ(o.ProductName, "Vistrel Desk");
}

TEST_F(OptionsTest, PlainProductHelpValuesReadAsEmpty) {
    const std::string file = sandbox.Root() + "/plain.ini";
    WriteTextFile(file, "[ProductHelp]\nproductname=Vistrel Desk\nhomepage=https://www.vistrel.example\n");
    TOptions o;
    o.LoadOptions(file);
    EXPECT_EQ(o.ProductName, "");
    EXPECT_EQ(o.HomePage, "");
    EXPECT_EQ(o.HelpPage, "https://www.vistrel.example/vistrel-desk-help.aspx") << "missing keys keep their value";
}

TEST_F(OptionsTest, UnwritableFileRaisesUnableToWrite) {
    const std::string blocker = sandbox.Root() + "/a-file";
    WriteTextFile(blocker, "x");
    const std::string folder = sandbox.Root() + "/a-folder.ini";
    fs::create_directories(folder);
    for (const std::string& target : {blocker + "/Options.ini", folder}) {
        TOptions o;
        try {
            o.SaveOptions(target);
            ADD_FAILURE() << "no error for " << target;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + target);
        }
        EXPECT_EQ(o.ProductName, "Vistrel Desk") << "fields keep their plain values";
    }
}

TEST_F(OptionsTest, ClosingSaveOfALoadReportsItsFailure) {
    // No per-user file and no seed to copy: the settings file is the one beside
    // the executable, which cannot be written (it is a folder). The file to
    // load can be read, so the load reaches its end and then raises.
    fs::create_directories(SeedFile());
    const std::string file = sandbox.Root() + "/readable.ini";
    WriteTextFile(file, "[Options]\nlanguage=nl\noutputfolder=" + sandbox.Root() + "/out\n");
    TOptions o;
    EXPECT_THROW(o.LoadOptions(file), std::runtime_error);
    EXPECT_EQ(o.LangValue, "nl");
    EXPECT_EQ(o.ProductName, "Vistrel Desk");
}

TEST_F(OptionsTest, ShippedSeedHoldsTheDefaults) {
    fs::copy_file(std::string(testpaths::kSourceDir) + "/assets/runtime/Options.ini", SeedFile());
    TOptions defaults;
    TOptions o;
    o.LoadOptions();
    EXPECT_EQ(o.OutPutFolder, sandbox.Documents() + "/Vistrel");
    for (auto field : {&TOptions::ProductName, &TOptions::ProductPage, &TOptions::Support, &TOptions::HomePage,
                       &TOptions::HelpPage, &TOptions::SupportEmail, &TOptions::SaleEmail, &TOptions::LangValue,
                       &TOptions::ProductID, &TOptions::HotKeyRecord, &TOptions::ImgFormat, &TOptions::LogoPosition,
                       &TOptions::DelayedTime, &TOptions::HideMouse, &TOptions::AllowAudio})
        EXPECT_EQ(o.*field, defaults.*field);
    EXPECT_EQ(KeysInOrder(ReadTextFile(SeedFile())), kSavedKeys);
}

TEST_F(OptionsTest, DerivedFolders) {
    TOptions o;
    o.OutPutFolder = sandbox.Root() + "/out";
    EXPECT_EQ(o.GetCaptureFolder(), sandbox.Root() + "/out/Images/");
    EXPECT_TRUE(fs::is_directory(sandbox.Root() + "/out/Images"));

    EXPECT_EQ(o.GetOutPutTempFolder("tmp//part", false), sandbox.Root() + "/out/tmp/part/");
    EXPECT_FALSE(PathExists(sandbox.Root() + "/out/tmp"));
    EXPECT_EQ(o.GetOutPutTempFolder("/tmp2/", true), sandbox.Root() + "/out/tmp2/");
    EXPECT_TRUE(fs::is_directory(sandbox.Root() + "/out/tmp2"));
    WriteTextFile(sandbox.Root() + "/blocker", "x");
    o.OutPutFolder = sandbox.Root() + "/blocker";
    EXPECT_EQ(o.GetOutPutTempFolder("t", true), "") << "a folder that cannot be made";

    EXPECT_EQ(o.GetMyThumImgFolder(false), sandbox.Documents() + "/Vistrel/ThumImg");
    EXPECT_FALSE(PathExists(sandbox.Documents() + "/Vistrel/ThumImg"));
    o.GetMyThumImgFolder(true);
    EXPECT_TRUE(fs::is_directory(sandbox.Documents() + "/Vistrel/ThumImg"));

    EXPECT_EQ(ExpandMyDocuments("%my documents%/a/%MY DOCUMENTS%"), sandbox.Documents() + "/a/" + sandbox.Documents());
    EXPECT_EQ(ExpandMyDocuments("%My Documents"), "%My Documents");
}
