// Where a recording goes, and whether it is still there at the end. A file that
// is gone by the end, or that the final copy could not finish, fails the run with
// the reason and no "Wrote"; an output that is no local, regular file (a
// protocol's URL, a FIFO, a device) is refused at once, by `record` and `encode`
// alike, and nothing reaches the network.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/MediaFiles.h"
#include "support/MediaProbe.h"
#include "support/RecordingCli.h"
#include "support/TestDesktop.h"

namespace fs = std::filesystem;
using recordingtest::CliPath;
using recordingtest::RunProgram;
using recordingtest::TRunResult;

namespace {

class CliOutputFaults : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DESKTOP();
        folder = fs::temp_directory_path() /
                 ("vistrel-output-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                  "-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder / "out");
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(folder);
    }
    std::string Options(const std::string& outputFolder) {
        return recordingtest::WriteOptionsFile((folder / "Options.ini").string(), outputFolder, {{"allowAudio", "0"}});
    }
    std::string Options() { return Options((folder / "out").string()); }
    // Every name in `where`, hidden ones too, for "nothing was left behind".
    static std::vector<std::string> Names(const fs::path& where) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(where)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path folder;
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A TCP port on the loopback that listens and never accepts: a connection that
// anything makes to it waits in its queue, where the test sees it.
class TListener {
public:
    TListener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
    }
    ~TListener() {
        if (fd >= 0) close(fd);
    }
    bool ConnectionArrived() const {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
    int port = 0;

private:
    int fd = -1;
};

}  // namespace

// The recording's file goes while it is being written: its folder, the file
// itself, or the file replaced by another of the same name. The run fails and
// says the recording is lost and why; another file in its place is left alone.
TEST_F(CliOutputFaults, AFileThatIsGoneByTheEndFailsTheRecording) {
    const fs::path d = folder / "d";
    const fs::path output = d / "a.mp4";
    const struct {
        const char* name;
        std::function<void()> fault;
        std::string says;
    } cases[] = {
        {"folder deleted", [&] { fs::remove_all(d); },
         "Record Failed:the recording is lost: its folder \"" + d.string() + "\" was deleted while \"" +
             output.string() + "\" was being written"},
        {"file deleted", [&] { fs::remove(output); },
         "Record Failed:the recording is lost: \"" + output.string() + "\" was deleted while it was being written"},
        {"file replaced",
         [&] {
             fs::remove(output);
             std::ofstream(output) << "a file of the user's";
         },
         "Record Failed:the recording is lost: another file took the name \"" + output.string() + "\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(d);
        fs::create_directories(d);
        auto child = std::async(std::launch::async, [&] {
            return RunProgram(CliPath(),
                              {"record", "--region", "0,0,640x480", "--seconds", "3", "--output", output.string(),
                               "--options", Options()},
                              {}, 60);
        });
        // A second into the recording: its first fragments are in the file.
        std::error_code ec;
        for (int i = 0; i < 100 && !(fs::exists(output, ec) && fs::file_size(output, ec) > 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        c.fault();
        const TRunResult run = child.get();
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_EQ(run.out.find("Wrote"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        if (fs::exists(d)) {
            // Neither a copy beside it nor anything in place of a file of the user's.
            if (fs::exists(output)) { EXPECT_EQ(ReadFile(output), "a file of the user's"); }
            for (const std::string& name : Names(d)) EXPECT_EQ(name, "a.mp4");
        }
    }
}

// The final copy cannot be made (a folder holds the copy's name): the run fails
// with the copy's reason, and the recording stays whole as its fragmented file,
// which the message names and which plays.
TEST_F(CliOutputFaults, AFinalCopyThatFailsKeepsAndNamesTheFragmentedFile) {
    const fs::path output = folder / "out" / "kept.mp4";
    const fs::path blocker = folder / "out" / ".kept.mp4.finishing";
    fs::create_directories(blocker);
    const TRunResult run = RunProgram(CliPath(),
                                      {"record", "--region", "0,0,640x480", "--seconds", "2", "--output",
                                       output.string(), "--options", Options()},
                                      {}, 60);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_EQ(run.out.find("Wrote"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Record Failed:Could not finish \"" + output.string() + "\" as an ordinary MP4"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("the recording is kept as its fragmented file \"" + output.string() + "\", which plays"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(media::IsOrdinaryMp4(output.string()));
    const std::vector<media::BgraFrame> frames = media::DecodeVideoFrames(output.string());
    ASSERT_FALSE(frames.empty()) << "the fragmented file does not decode";
    EXPECT_GE(frames.back().Time - frames.front().Time, 1.0) << frames.size() << " frames";
    EXPECT_TRUE(fs::is_directory(blocker)) << "the folder in the copy's way is not ours to remove";
}

// Output names that are no local, regular file, for `record` and `encode`: a
// protocol's URL is refused before anything opens and no connection is made; a
// FIFO or a device is refused at once (the run ends by itself); "file:NAME" is
// the file NAME, finished, with nothing left beside it; "-f null" still writes
// nothing anywhere.
TEST_F(CliOutputFaults, OutputsAreLocalRegularFiles) {
    TListener listener;
    ASSERT_GT(listener.port, 0) << "no loopback port to listen on";
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port);
    const std::string source = (folder / "source.mkv").string();
    ASSERT_TRUE(media::MakeSourceFile(source, media::SourceClip{160, 120, 10, 1, 44100, 0}));
    const fs::path local = folder / "local";
    fs::create_directories(local);
    ASSERT_EQ(mkfifo((local / "fifo.mp4").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((local / "fifo.mkv").c_str(), 0600), 0);

    auto record = [&](const std::vector<std::string>& output, const std::string& options) {
        std::vector<std::string> args{"record", "--region", "0,0,320x240", "--seconds", "1", "--options", options};
        args.insert(args.end(), output.begin(), output.end());
        return RunProgram(CliPath(), args, {}, 30);
    };
    auto encode = [&](const std::vector<std::string>& tail) {
        std::vector<std::string> args{"encode", "-i", source};
        args.insert(args.end(), tail.begin(), tail.end());
        return RunProgram(CliPath(), args, {}, 30);
    };
    const std::string fifoText = "is a FIFO (named pipe), not a regular file: outputs are written to regular files only";
    const struct {
        const char* name;
        std::function<TRunResult()> run;
        int exitCode;
        std::string says;    // in stderr, or (exit 0) "Wrote <it>" in stdout
        std::string file;    // a file the run must leave finished, or ""
    } cases[] = {
        {"record to a URL", [&] { return record({"--output", url + "/x.mp4"}, Options()); }, 1,
         "Create output file failed:\"" + url + "/x.mp4\" begins with the protocol \"http:\": outputs are local "
         "files only, so it is not opened", ""},
        {"record into an output folder that is a URL", [&] { return record({}, Options(url)); }, 1,
         "Create output file failed:\"" + url + "/", ""},
        {"record to a FIFO", [&] { return record({"--output", (local / "fifo.mp4").string()}, Options()); }, 1,
         "Create output file failed:\"" + (local / "fifo.mp4").string() + "\" " + fifoText, ""},
        {"record to a file: name", [&] { return record({"--output", "file:" + (local / "f.mp4").string()}, Options()); },
         0, (local / "f.mp4").string(), (local / "f.mp4").string()},
        {"encode to a URL", [&] { return encode({url + "/x.mkv"}); }, 1,
         "vistrel-cli: \"" + url + "/x.mkv\" begins with the protocol \"http:\"", ""},
        {"encode to a FIFO", [&] { return encode({(local / "fifo.mkv").string()}); }, 1,
         "vistrel-cli: \"" + (local / "fifo.mkv").string() + "\" " + fifoText, ""},
        {"encode to the null device", [&] { return encode({"-f", "mp4", "/dev/null"}); }, 1,
         "vistrel-cli: \"/dev/null\" is a character device, not a regular file", ""},
        {"encode with the null format", [&] { return encode({"-f", "null", "-"}); }, 0, "-", ""},
        {"encode to a file: name", [&] { return encode({"file:" + (local / "g.mkv").string()}); }, 0,
         "file:" + (local / "g.mkv").string(), (local / "g.mkv").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TRunResult run = c.run();
        ASSERT_FALSE(run.timedOut) << "the run did not end by itself";
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        if (c.exitCode == 0) {
            EXPECT_NE(run.out.find("Wrote " + c.says + "\n"), std::string::npos) << run.out << run.err;
        } else {
            EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
            EXPECT_EQ(run.out.find("Wrote"), std::string::npos) << run.out;
        }
        if (!c.file.empty()) {
            const media::MediaInfo info = media::ProbeMedia(c.file);
            EXPECT_TRUE(info.Opened) << info.Error;
            if (c.file.ends_with(".mp4")) { EXPECT_TRUE(media::IsOrdinaryMp4(c.file)); }
        }
        EXPECT_FALSE(listener.ConnectionArrived()) << "something connected to " << url;
    }
    // The FIFOs are as they were, and nothing else is beside the finished files.
    EXPECT_EQ(Names(local), (std::vector<std::string>{"f.mp4", "fifo.mkv", "fifo.mp4", "g.mkv"}));
    EXPECT_TRUE(fs::is_fifo(local / "fifo.mp4"));
}
