// The screen-sharing portal's restore token in Options.ini ("portalrestoretoken="
// in [Options]): the settings object loads and saves it, a file that never had one
// does not get one, and storing that one key leaves every other byte of the file
// as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/Options.h"
#include "support/SettingsSandbox.h"

using settingstest::ReadTextFile;
using settingstest::WriteTextFile;

namespace {

constexpr const char* kToken = "4f1c2a9e-7b3d-4e8a-9c51-0d2e6f7a8b90";

class PortalTokenTest : public ::testing::Test {
protected:
    settingstest::TSettingsSandbox sandbox;
    // The folder made as the program makes it.
    std::string UserOptionsFile() const { return GetAppDataFolder() + "Options.ini"; }
};

}  // namespace

TEST_F(PortalTokenTest, SavedTokenLoadsBack) {
    TOptions saved;
    saved.PortalRestoreToken = kToken;
    saved.SaveOptions(UserOptionsFile());
    EXPECT_NE(ReadTextFile(UserOptionsFile()).find(std::string("\nportalrestoretoken=") + kToken + "\n"),
              std::string::npos);

    TOptions loaded;
    loaded.LoadOptions(UserOptionsFile());
    EXPECT_EQ(loaded.PortalRestoreToken, kToken);
    // Back to none is saved too, as the key the file has.
    loaded.PortalRestoreToken.clear();
    loaded.SaveOptions(UserOptionsFile());
    TOptions again;
    again.LoadOptions(UserOptionsFile());
    EXPECT_EQ(again.PortalRestoreToken, "");
    EXPECT_NE(ReadTextFile(UserOptionsFile()).find("\nportalrestoretoken=\n"), std::string::npos);
}

TEST_F(PortalTokenTest, AFileWithoutATokenDoesNotGetOne) {
    WriteTextFile(UserOptionsFile(), "[Options]\nlanguage=en\nhidemouse=0\n");
    TOptions o;
    o.LoadOptions(UserOptionsFile());  // ends with a save
    EXPECT_EQ(o.PortalRestoreToken, "");
    const std::string saved = ReadTextFile(UserOptionsFile());
    EXPECT_EQ(saved.find("portalrestoretoken"), std::string::npos) << saved;
}

// Every case: the file before, and the file after storing kToken. Only the key's
// own line differs (added at the end of [Options], or replaced where it stands).
struct TStoreCase {
    const char* name;
    std::string before;
    std::string after;
};

TEST_F(PortalTokenTest, StoringTheKeyKeepsTheRestOfTheFileByteForByte) {
    const std::string token = kToken;
    const std::vector<TStoreCase> cases = {
        {"added after the section's last key, before its blank line",
         "\xEF\xBB\xBF; the user's own note\r\n[Options]\r\nlanguage=de\r\n  custom = keep me \r\n\r\n"
         "[ProductHelp]\r\nproductname=AbCd==\r\n",
         "\xEF\xBB\xBF; the user's own note\r\n[Options]\r\nlanguage=de\r\n  custom = keep me \r\n"
         "portalrestoretoken=" + token + "\r\n\r\n[ProductHelp]\r\nproductname=AbCd==\r\n"},
        {"replaced where it stands, in any letter case",
         "[options]\nlanguage=en\nPortalRestoreToken = not-a-uuid\nhidemouse=1\n[Other]\nportalrestoretoken=x\n",
         "[options]\nlanguage=en\nportalrestoretoken=" + token + "\nhidemouse=1\n[Other]\nportalrestoretoken=x\n"},
        {"a file without [Options] gets the section at its end",
         "[ProductHelp]\nhomepage=Zz==\n",
         "[ProductHelp]\nhomepage=Zz==\n[Options]\nportalrestoretoken=" + token + "\n"},
    };
    for (const TStoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTextFile(UserOptionsFile(), c.before);
        std::string why;
        ASSERT_TRUE(StoreOption(UserOptionsFile(), kPortalRestoreTokenKey, token, &why)) << why;
        EXPECT_EQ(ReadTextFile(UserOptionsFile()), c.after);
    }
}

TEST_F(PortalTokenTest, AFileThatCannotBeWrittenIsReportedAndNotMade) {
    const std::string file = sandbox.Root() + "/no such folder/Options.ini";
    std::string why;
    EXPECT_FALSE(StoreOption(file, kPortalRestoreTokenKey, kToken, &why));
    EXPECT_NE(why.find("No such file or directory"), std::string::npos) << why;
    EXPECT_FALSE(settingstest::PathExists(file));
}
