// The rule for a new file's name: the next free name of the sequence, taken by
// the file system so that threads (and processes) that want the same name at the
// same moment each get one of their own, and nothing that is there is replaced.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/FreeFileName.h"

namespace fs = std::filesystem;

namespace {

// Runs the file naming rule against a real temporary folder, first as a plain calculation and then
// through the two ways of taking a name. Claiming creates an empty file under the first free name,
// which the caller fills afterwards. The other way writes the content to a hidden part file first
// and then places it under a free name. The fixture's helpers write, read and list files, so the
// tests can check both the name returned and what the folder really holds. One test sends many
// threads at the same name in both ways.
class FreeFileName : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vistrel-free-name-" + std::to_string(getpid()));
        // Clears what an earlier run with the same process id may have left, since a leftover file
        // would shift the numbers expected below.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string At(const std::string& name) const { return (dir / name).string(); }
    // A file that cannot be opened reads as an empty string, so comparing with non-empty text also
    // catches a missing file.
    static std::string Read(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // Opening truncates, so this replaces the content of a file that is already there, such as a
    // freshly claimed one.
    static void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
        return names;
    }
    fs::path dir;
};

// Numbers 0 and 1 give the plain path. From 2 on, the number goes before the last dot of the file
// name, so a.tar.gz becomes a.tar-2.gz. A dot in a folder's name, or one that starts the file
// name, does not count as an extension.
TEST(NumberedFileName, Table) {
    const struct {
        std::string path;
        int number;
        std::string name;
    } cases[] = {
        {"/v/20270103_101500_rec.mp4", 1, "/v/20270103_101500_rec.mp4"},
        {"/v/20270103_101500_rec.mp4", 2, "/v/20270103_101500_rec-2.mp4"},
        {"/v/20270103_101500_rec.mp4", 3, "/v/20270103_101500_rec-3.mp4"},
        {"/v/Images/20270103_101500.png", 2, "/v/Images/20270103_101500-2.png"},
        {"/v/problem.zip", 12, "/v/problem-12.zip"},
        {"/v/notes", 2, "/v/notes-2"},
        {"notes", 2, "notes-2"},
        {"a.tar.gz", 2, "a.tar-2.gz"},
        {"/v/.profile", 2, "/v/.profile-2"},
        {"/v.d/notes", 2, "/v.d/notes-2"},
        {"x.mp4", 0, "x.mp4"},
    };
    for (const auto& c : cases) EXPECT_EQ(base::NumberedFileName(c.path, c.number), c.name) << c.path << " " << c.number;
}

TEST_F(FreeFileName, ClaimTakesTheFirstFreeNameAndLeavesWhatIsThere) {
    const struct {
        std::vector<std::string> there;  // files before the claim; "dir:" makes a folder, "link:" a dangling link
        std::string wanted;
        std::string claimed;
    } cases[] = {
        {{}, "a_rec.mp4", "a_rec.mp4"},
        {{"a_rec.mp4"}, "a_rec.mp4", "a_rec-2.mp4"},
        {{"a_rec.mp4", "a_rec-2.mp4"}, "a_rec.mp4", "a_rec-3.mp4"},
        {{"a_rec-2.mp4"}, "a_rec.mp4", "a_rec.mp4"},
        {{"notes"}, "notes", "notes-2"},
        {{"dir:shot.png"}, "shot.png", "shot-2.png"},
        // A link is never written through, even to a file that does not exist yet.
        {{"link:shot.png"}, "shot.png", "shot-2.png"},
    };
    // The folder is rebuilt for each case, so files of one case cannot occupy names in the next.
    // With just a_rec-2.mp4 there the plain name is still free and is taken: the search starts at
    // the plain name, not after the highest number.
    for (const auto& c : cases) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const std::string& t : c.there) {
            if (t.rfind("dir:", 0) == 0)
                fs::create_directory(At(t.substr(4)));
            else if (t.rfind("link:", 0) == 0)
                fs::create_symlink(At("elsewhere"), At(t.substr(5)));
            else
                Write(At(t), "earlier " + t);
        }
        std::string claimed, err;
        ASSERT_TRUE(base::ClaimFreeFileName(At(c.wanted), claimed, err)) << c.wanted << ": " << err;
        EXPECT_EQ(claimed, At(c.claimed)) << c.wanted;
        // The name is held by a real, empty file, which is what keeps later claims off it.
        EXPECT_TRUE(fs::is_regular_file(claimed));
        EXPECT_EQ(fs::file_size(claimed), 0u);
        EXPECT_FALSE(fs::exists(At("elsewhere"))) << "the link's target was created";
        // Entries with a colon are the folder and the link, which have no text of their own to
        // compare.
        for (const std::string& t : c.there)
            if (t.find(':') == std::string::npos) { EXPECT_EQ(Read(At(t)), "earlier " + t); }
        // Exactly one entry is added; the listing counts a dangling link as well.
        EXPECT_EQ(Names().size(), c.there.size() + 1) << c.wanted;
    }
}

TEST_F(FreeFileName, ClaimInAMissingFolderSaysWhichAndWhy) {
    std::string claimed, err;
    EXPECT_FALSE(base::ClaimFreeFileName(At("no-such-folder/x.mp4"), claimed, err));
    EXPECT_NE(err.find(At("no-such-folder/x.mp4")), std::string::npos) << err;
    EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
    // The missing folder is not created on the way to the failure.
    EXPECT_TRUE(Names().empty());
}

TEST_F(FreeFileName, ConcurrentClaimsAndPlacementsNeverShareAName) {
    constexpr int kThreads = 12, kEach = 6;
    // Claiming and placing go through the same checks, each starting from an empty folder.
    for (bool place : {false, true}) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::mutex lock;
        std::vector<std::string> names, failures;
        std::vector<std::thread> threads;
        // The lambda copies t, because the loop changes it while the threads already run; the rest
        // is captured by reference and outlives them thanks to the join.
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    const std::string content = "thread " + std::to_string(t) + " file " + std::to_string(i);
                    std::string name, err;
                    bool ok;
                    if (place) {
                        std::string part;
                        const int fd = base::CreatePartFile(At("20270103_101500.png"), part, err);
                        // A short write counts as a failure, so an incomplete part is not placed.
                        ok = fd >= 0 && ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
                        if (fd >= 0) ::close(fd);
                        ok = ok && base::PlaceUnderFreeFileName(part, At("20270103_101500.png"), name, err);
                    } else {
                        // Once claimed, the name belongs to this thread, so Write reopens and
                        // fills its own empty file. Had two threads got one name, the later
                        // content would replace the earlier and the check after the join would see
                        // it.
                        ok = base::ClaimFreeFileName(At("20270103_101500_rec.mp4"), name, err);
                        if (ok) Write(name, content);
                    }
                    // Guards just the two vectors. It is taken after the file work, so the threads
                    // really compete for names.
                    std::lock_guard<std::mutex> hold(lock);
                    if (ok)
                        names.push_back(name + "\n" + content);
                    else
                        failures.push_back(err);
                }
            });
        for (std::thread& t : threads) t.join();
        ASSERT_TRUE(failures.empty()) << failures.front();
        std::set<std::string> distinct;
        for (const std::string& entry : names) {
            // An entry is the name, a newline and the content; none of the names used here
            // contains a newline, so the first one is the border.
            const std::string name = entry.substr(0, entry.find('\n'));
            distinct.insert(name);
            EXPECT_EQ(Read(name), entry.substr(entry.find('\n') + 1)) << "another writer's content in " << name;
        }
        // A name given out twice collapses in the set, leaving fewer than 12 * 6 = 72.
        EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach)) << (place ? "placed" : "claimed");
        EXPECT_EQ(Names().size(), static_cast<size_t>(kThreads * kEach)) << "no part is left behind";
        const std::string first = place ? "20270103_101500.png" : "20270103_101500_rec.mp4";
        EXPECT_TRUE(distinct.count(At(first))) << "the first keeps the plain name";
        // Taking the next free name leaves no gaps, so 72 files end at number 72, for example
        // 20270103_101500-72.png.
        EXPECT_TRUE(distinct.count(base::NumberedFileName(At(first), kThreads * kEach)));
    }
}

TEST_F(FreeFileName, PartIsHiddenBesideItsNameAndPlacingKeepsTheEarlierFile) {
    Write(At("shot.png"), "earlier");
    std::string part, err;
    const int fd = base::CreatePartFile(At("shot.png"), part, err);
    ASSERT_GE(fd, 0) << err;
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    EXPECT_EQ(fs::path(part).parent_path(), dir);
    // rfind with position 0 looks at the start alone, so this is a prefix test: a leading dot, the
    // wanted name, then something more before .part.
    EXPECT_EQ(fs::path(part).filename().string().rfind(".shot.png.", 0), 0u) << part;
    EXPECT_EQ(fs::path(part).extension(), ".part");

    std::string placed;
    ASSERT_TRUE(base::PlaceUnderFreeFileName(part, At("shot.png"), placed, err)) << err;
    EXPECT_EQ(placed, At("shot-2.png"));
    EXPECT_EQ(Read(At("shot.png")), "earlier");
    EXPECT_EQ(Read(placed), "new");
    // The part's own name is gone after placing; just the earlier file and the new one remain.
    EXPECT_EQ(Names(), (std::set<std::string>{"shot.png", "shot-2.png"}));

    // Failure is a negative descriptor, so there is nothing to close, and the message names the
    // wanted path.
    EXPECT_LT(base::CreatePartFile(At("no-such-folder/shot.png"), part, err), 0);
    EXPECT_NE(err.find(At("no-such-folder/shot.png")), std::string::npos) << err;
    EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
}

}  // namespace
