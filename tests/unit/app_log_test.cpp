// The application log through the real log4cplus: silent without a
// configuration, INFO lines in the documents folder with one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/GlobalAppLog.h"
#include "support/SettingsSandbox.h"
#include "support/TestPaths.h"

namespace fs = std::filesystem;
using settingstest::PathExists;
using settingstest::ReadTextFile;
using settingstest::WriteTextFile;

namespace {

class AppLogTest : public ::testing::Test {
protected:
    settingstest::TSettingsSandbox sandbox;
    std::string ini = sandbox.ExeFolder() + "/log4d.ini";

    void SetUp() override { SetAppLogConfigFile(ini); }
    void TearDown() override { SetAppLogConfigFile(""); }

    static std::string FileAppenderConfig(const std::string& fileName, bool append = true) {
        return "log4cplus.rootLogger=OFF\n"
               "log4cplus.logger.logfile=INFO, F\n"
               "log4cplus.appender.F=log4cplus::FileAppender\n"
               "log4cplus.appender.F.File=" + fileName + "\n"
               "log4cplus.appender.F.Append=" + (append ? "true" : "false") + "\n"
               "log4cplus.appender.F.layout=log4cplus::PatternLayout\n"
               "log4cplus.appender.F.layout.ConversionPattern=%p %c %m%n\n";
    }
};

}  // namespace

TEST_F(AppLogTest, WithoutConfigurationNothingIsWritten) {
    AppLog("-f gdicapture -i video=0");
    AppLog("second line");
    EXPECT_TRUE(fs::is_empty(sandbox.Documents()));
    EXPECT_FALSE(PathExists(sandbox.ExeFolder() + "/vistrel.log"));
}

TEST_F(AppLogTest, InfoLineLandsInTheDocumentsFolder) {
    WriteTextFile(ini, FileAppenderConfig("%MY documents%/Vistrel/log/app.log"));
    AppLog("-f gdicapture -r 15");
    AppLog("-f mp4 -vol 300");
    const std::string log = sandbox.Documents() + "/Vistrel/log/app.log";
    ASSERT_TRUE(fs::is_regular_file(log));
    EXPECT_EQ(ReadTextFile(log), "INFO logfile -f gdicapture -r 15\nINFO logfile -f mp4 -vol 300\n");
}

TEST_F(AppLogTest, AppendModeContinuesAnExistingLog) {
    const std::string log = sandbox.Documents() + "/app.log";
    WriteTextFile(log, "INFO logfile earlier run\n");
    WriteTextFile(ini, FileAppenderConfig("%My Documents%/app.log"));
    AppLog("this run");
    EXPECT_EQ(ReadTextFile(log), "INFO logfile earlier run\nINFO logfile this run\n");
}

TEST_F(AppLogTest, ConfigurationIsRetriedUntilItWorks) {
    AppLog("lost: no configuration yet");
    WriteTextFile(ini, FileAppenderConfig("%My Documents%/late.log"));
    AppLog("kept");
    EXPECT_EQ(ReadTextFile(sandbox.Documents() + "/late.log"), "INFO logfile kept\n");
}

TEST_F(AppLogTest, UnusableLogFileIsSilent) {
    WriteTextFile(sandbox.Root() + "/a-file", "x");
    WriteTextFile(ini, FileAppenderConfig(sandbox.Root() + "/a-file/sub/app.log"));
    AppLog("goes nowhere");
    AppLog("nor does this");
    EXPECT_EQ(ReadTextFile(sandbox.Root() + "/a-file"), "x");
    WriteTextFile(ini, "this is = not a log4cplus configuration\n");
    SetAppLogConfigFile(ini);
    AppLog("still silent");
}

TEST_F(AppLogTest, ShippedConfigurationWritesToVistrelLogInDocuments) {
    fs::copy_file(std::string(testpaths::kSourceDir) + "/assets/runtime/log4d.ini", ini);
    AppLog("sample configuration line");
    const std::string log = sandbox.Documents() + "/Vistrel/log/vistrel.log";
    ASSERT_TRUE(fs::is_regular_file(log));
    const std::string text = ReadTextFile(log);
    EXPECT_NE(text.find("INFO"), std::string::npos) << text;
    EXPECT_NE(text.find("sample configuration line\n"), std::string::npos) << text;
}

TEST_F(AppLogTest, ThreadsRacingTheFirstConfigurationLoseNoLine) {
    WriteTextFile(ini, FileAppenderConfig("%My Documents%/threads.log"));
    constexpr int kThreads = 4;
    constexpr int kLines = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) AppLog("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (std::thread& thread : threads) thread.join();
    const std::string text = ReadTextFile(sandbox.Documents() + "/threads.log");
    std::size_t lines = 0;
    for (char c : text) lines += (c == '\n');
    EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kLines));
    EXPECT_NE(text.find("INFO logfile thread 3 line 49\n"), std::string::npos);
}
