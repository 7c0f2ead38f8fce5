// The rule for output names (a local, regular file) and the checked open that
// never waits: names read as FFmpeg's protocol layer would read them, and a FIFO
// that has a reader, which an open for writing would not refuse by itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "encoder/OutputFile.h"
#include "support/MediaFiles.h"

namespace fs = std::filesystem;

// Follows an output file through three steps: a name becomes a local path or a refusal, the path
// is opened without losing what it holds, and later the path is checked against the file that was
// opened. The first two tests run tables whose rows give an input, the expected outcome and, for
// refusals, a piece of the message. The third takes the identity from an opened file and hands it
// to MissingOutputProblem after the file is deleted and replaced.
TEST(OutputFile, NamesAreLocalPathsOrRefused) {
    const struct {
        const char* name;
        const char* path;  // nullptr: refused
        const char* says;  // part of the refusal
    } cases[] = {
        {"a.mp4", "a.mp4", nullptr},
        {"/tmp/out/a.mp4", "/tmp/out/a.mp4", nullptr},
        {"./a:b.mp4", "./a:b.mp4", nullptr},
        {"d/a:b.mp4", "d/a:b.mp4", nullptr},
        {"-", "-", nullptr},
        {"file:a.mp4", "a.mp4", nullptr},
        {"file:/tmp/a.mp4", "/tmp/a.mp4", nullptr},
        {"file:///tmp/a.mp4", "/tmp/a.mp4", nullptr},
        {"http://127.0.0.1:9/x.mp4", nullptr, "\"http://127.0.0.1:9/x.mp4\" begins with the protocol \"http:\""},
        {"tcp://127.0.0.1:9", nullptr, "the protocol \"tcp:\""},
        {"pipe:1", nullptr, "the protocol \"pipe:\": outputs are local files only, so it is not opened (a file of "
                            "that name is \"./pipe:1\")"},
        {"a:b.mp4", nullptr, "the protocol \"a:\""},
        {"FILE:a.mp4", nullptr, "the protocol \"FILE:\""},
        {"file:", nullptr, "\"file:\" names no file"},
        {"", nullptr, "names no file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = "unchanged", err;
        const bool local = encoder::LocalOutputPath(c.name, path, err);
        // A null path in the row stands for a refusal, so "-" must return true and "file:" false.
        EXPECT_EQ(local, c.path != nullptr) << err;
        if (c.path) { EXPECT_EQ(path, c.path); }
        if (c.says) { EXPECT_NE(err.find(c.says), std::string::npos) << err; }
    }
}

TEST(OutputFile, OnlyRegularFilesAreOpened) {
    media::TempDir dir;
    const std::string fifo = dir.File("fifo.mp4");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A reader on the FIFO: an open for writing would succeed, and write the
    // recording into whoever reads.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // O_NONBLOCK lets the open above return although nothing has the FIFO open for writing;
    // without it the test would wait there for a writer.
    ASSERT_GE(reader, 0);
    const std::string existing = dir.File("existing.mp4");
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the table opens it.
    std::ofstream(existing) << "earlier";
    const struct {
        std::string path;
        bool opens;
        bool created;
        const char* says;
    } cases[] = {
        {dir.File("new.mp4"), true, true, nullptr},
        {existing, true, false, nullptr},
        {fifo, false, false, "is a FIFO (named pipe), not a regular file"},
        {"/dev/null", false, false, "\"/dev/null\" is a character device, not a regular file"},
        {dir.Path(), false, false, "is a folder, not a file"},
        {dir.File("missing/a.mp4"), false, false, "Could not create output file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        encoder::CheckedFile file;
        std::string err;
        EXPECT_EQ(file.Open(c.path, true, err), c.opens) << err;
        // Tells a file made by this open from one found there: true for new.mp4, false for
        // existing.mp4 and for the refused paths.
        EXPECT_EQ(file.Created(), c.created);
        if (c.says) { EXPECT_NE(err.find(c.says), std::string::npos) << err; }
        if (c.opens) {
            EXPECT_TRUE(file.Identity().known);
            // The prefix keeps FFmpeg from reading a colon inside the path as the end of a
            // protocol name.
            EXPECT_EQ(file.Url().rfind("file:", 0), 0u) << file.Url();
        }
    }
    // The reader stays until the table is done, because the FIFO row needs it.
    close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));
    std::ifstream in(existing);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "earlier") << "the checked open does not truncate; the encoder's own open does";
}

TEST(OutputFile, AFileThatIsGoneOrReplacedIsMissing) {
    media::TempDir dir;
    const std::string path = dir.File("a.mp4");
    encoder::CheckedFile file;
    std::string err;
    ASSERT_TRUE(file.Open(path, true, err)) << err;
    const encoder::FileIdentity written = file.Identity();
    EXPECT_EQ(encoder::MissingOutputProblem(path, written), "");
    fs::remove(path);
    EXPECT_EQ(encoder::MissingOutputProblem(path, written),
              "the recording is lost: \"" + path + "\" was deleted while it was being written");
    // The path exists again, but as a different file, so a test for existence alone would not
    // notice the loss.
    std::ofstream(path) << "another";
    EXPECT_NE(encoder::MissingOutputProblem(path, written).find("another file took the name"), std::string::npos);
    EXPECT_EQ(encoder::MissingOutputProblem(path, encoder::FileIdentity{}), "") << "nothing known, nothing checked";
}
