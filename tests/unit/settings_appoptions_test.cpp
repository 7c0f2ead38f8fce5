// The one settings object of the process: created and loaded on first use.
// Its own test program, since the object lives as long as the process.
#include <gtest/gtest.h>

#include <filesystem>

#include "settings/IniFile.h"
#include "settings/Options.h"
#include "support/SettingsSandbox.h"

TEST(AppOptions, FirstCallLoadsFromTheSeedLaterCallsReturnTheSameObject) {
    settingstest::TSettingsSandbox sandbox;
    settingstest::WriteTextFile(sandbox.ExeFolder() + "/Options.ini",
                                "[Options]\nimgformat=JPG\noutputfolder=%My Documents%/Shots\n");
    TOptions& first = GetAppOptions();
    EXPECT_EQ(first.ImgFormat, "JPG");
    EXPECT_EQ(first.OutPutFolder, sandbox.Documents() + "/Shots");
    EXPECT_EQ(settings::TIniFile(sandbox.UserDataFolder() + "Options.ini").ReadString("Options", "imgformat", ""),
              "JPG");
    first.ImgFormat = "PNG";
    EXPECT_EQ(&GetAppOptions(), &first);
    EXPECT_EQ(GetAppOptions().ImgFormat, "PNG") << "never reloaded";
}
