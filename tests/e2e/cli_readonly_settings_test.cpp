// A settings file that cannot be written costs only its saving: vistrel-cli warns
// once on stderr and does what it was asked with the settings it read. The
// program runs from a folder of its own here, so that the seed copy beside it (the
// settings when the user's own cannot be made) is the test's, not the build's.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/MediaProbe.h"
#include "support/RecordingCli.h"
#include "support/SettingsSandbox.h"
#include "support/TestDesktop.h"

namespace fs = std::filesystem;
using recordingtest::RunProgram;

namespace {

// Makes a file or folder read-only for as long as the object lives. Root writes
// through any permission bits, so for root the path is bind-mounted read-only on
// itself; for anyone else its write bits go.
class TReadOnly {
public:
    explicit TReadOnly(const fs::path& path) : FPath(path) {
        if (geteuid() == 0) {
            if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
            FMounted = true;
            FOk = mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        } else {
            std::error_code ec;
            FOldPerms = fs::status(path, ec).permissions();
            fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove, ec);
            FChanged = FOk = !ec;
        }
    }
    ~TReadOnly() {
        std::error_code ec;
        if (FMounted) umount2(FPath.c_str(), MNT_DETACH);
        if (FChanged) fs::permissions(FPath, FOldPerms, ec);
    }
    TReadOnly(const TReadOnly&) = delete;
    TReadOnly& operator=(const TReadOnly&) = delete;
    bool Ok() const { return FOk; }

private:
    fs::path FPath;
    bool FOk = false, FMounted = false, FChanged = false;
    fs::perms FOldPerms = fs::perms::none;
};

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class CliReadOnlySettings : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DESKTOP();
        root = fs::temp_directory_path() /
               ("vistrel-rosettings-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                std::to_string(getpid()));
        fs::remove_all(root);
        for (const fs::path& f : {Bin(), UserFolder(), Out()}) fs::create_directories(f);
        fs::copy_file(recordingtest::CliPath(), Program());
        recordingtest::WriteOptionsFile(Seed().string(), Out().string(), {{"allowAudio", "0"}});
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(root);
    }
    fs::path Bin() const { return root / "bin"; }
    fs::path Program() const { return Bin() / "vistrel-cli"; }
    fs::path Seed() const { return Bin() / "Options.ini"; }
    fs::path ConfigHome() const { return root / "home" / ".config"; }
    fs::path UserFolder() const { return ConfigHome() / "corvane"; }
    fs::path UserFile() const { return UserFolder() / "Options.ini"; }
    fs::path Out() const { return root / "out"; }
    std::map<std::string, std::string> Environment() const {
        return {{"HOME", (root / "home").string()}, {"XDG_CONFIG_HOME", ConfigHome().string()}};
    }
    fs::path root;
};

}  // namespace

// The user's file, the folder that holds it, or a folder where the file should be
// (the seed's settings are used then, and the seed cannot be written either): in
// each the command is done, the warning names the file and says why, and the
// screenshot lands in the output folder the settings name.
TEST_F(CliReadOnlySettings, SettingsThatCannotBeSavedAreAWarningAndTheCommandIsDone) {
    enum class TSetUp { ReadOnlyFile, ReadOnlyFolder, FileIsAFolder };
    const struct {
        const char* what;
        TSetUp setUp;
        bool namesUserFile;  // else the seed
    } cases[] = {
        {"a read-only Options.ini", TSetUp::ReadOnlyFile, true},
        {"a read-only settings folder", TSetUp::ReadOnlyFolder, false},
        {"an Options.ini that is a folder", TSetUp::FileIsAFolder, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(UserFolder());
        fs::create_directories(UserFolder());
        fs::remove_all(Out());
        fs::create_directories(Out());
        std::vector<std::unique_ptr<TReadOnly>> readOnly;
        auto makeReadOnly = [&](const fs::path& path) {
            readOnly.push_back(std::make_unique<TReadOnly>(path));
            return readOnly.back()->Ok();
        };
        std::string before;
        switch (c.setUp) {
        case TSetUp::ReadOnlyFile:
            recordingtest::WriteOptionsFile(UserFile().string(), Out().string(), {{"allowAudio", "0"}});
            before = settingstest::ReadTextFile(UserFile().string());
            ASSERT_TRUE(makeReadOnly(UserFile()));
            break;
        case TSetUp::ReadOnlyFolder:
            ASSERT_TRUE(makeReadOnly(UserFolder()));
            ASSERT_TRUE(makeReadOnly(Seed()));
            break;
        case TSetUp::FileIsAFolder:
            fs::create_directories(UserFile());
            ASSERT_TRUE(makeReadOnly(Seed()));
            break;
        }
        const std::string named = (c.namesUserFile ? UserFile() : Seed()).string();
        // The system's own words: a read-only mount for root, the permission bits otherwise.
        const std::string warning = "vistrel-cli: warning: " + named + " cannot be written: open for writing: " +
                                    (geteuid() == 0 ? "Read-only file system" : "Permission denied") +
                                    "; settings are not saved\n";

        const auto shot = RunProgram(Program().string(), {"screenshot", "--region", "0,0,64x48"}, Environment(), 30);
        EXPECT_EQ(shot.exitCode, 0) << shot.err;
        EXPECT_EQ(Count(shot.err, warning), 1u) << shot.err;
        EXPECT_EQ(shot.err.find("terminate"), std::string::npos) << shot.err;
        std::vector<fs::path> pictures;
        if (fs::is_directory(Out() / "Images"))
            for (const auto& entry : fs::directory_iterator(Out() / "Images")) pictures.push_back(entry.path());
        ASSERT_EQ(pictures.size(), 1u) << "the screenshot goes where the settings read say";
        EXPECT_EQ(QImage(QString::fromStdString(pictures[0].string())).size(), QSize(64, 48)) << pictures[0];

        const fs::path video = Out() / "rec.mp4";
        const auto record = RunProgram(Program().string(),
                                       {"record", "--region", "0,0,160x120", "--seconds", "1", "--output",
                                        video.string()},
                                       Environment(), 60);
        EXPECT_EQ(record.exitCode, 0) << record.err;
        EXPECT_EQ(Count(record.err, warning), 1u) << record.err;
        EXPECT_NE(record.out.find("Wrote " + video.string()), std::string::npos) << record.out;
        const media::MediaInfo info = media::ProbeMedia(video.string());
        ASSERT_TRUE(info.Opened) << info.Error;
        ASSERT_NE(info.Video(), nullptr);
        EXPECT_GT(info.Video()->Packets, 0);

        if (!before.empty()) { EXPECT_EQ(settingstest::ReadTextFile(UserFile().string()), before); }
        readOnly.clear();
    }
}
