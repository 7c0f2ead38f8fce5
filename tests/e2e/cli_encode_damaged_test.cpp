// "vistrel-cli encode" on inputs a user may really have: a recording damaged on the
// disk or cut short, held against what the ffmpeg tool keeps of the same file; and
// an output that names the input itself, which must never be written over.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/MediaFiles.h"
#include "support/MediaProbe.h"
#include "support/RecordingCli.h"

using recordingtest::CliPath;
using recordingtest::RunProgram;
using recordingtest::TRunResult;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The ffmpeg tool found on PATH, through the shell.
TRunResult RunFfmpeg(const std::vector<std::string>& args) {
    std::vector<std::string> shellArgs = {"-c", "exec ffmpeg -nostdin -y \"$@\"", "ffmpeg"};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return RunProgram("/bin/sh", shellArgs);
}

// The payload of the file's top-level "mdat" box: [first, last).
struct Span {
    size_t first = 0, last = 0;
};
Span MediaData(const Bytes& file) {
    size_t at = 0;
    while (at + 8 <= file.size()) {
        uint64_t size = (uint64_t{file[at]} << 24) | (uint64_t{file[at + 1]} << 16) | (uint64_t{file[at + 2]} << 8) | file[at + 3];
        size_t header = 8;
        if (size == 1 && at + 16 <= file.size()) {
            size = 0;
            for (int i = 0; i < 8; ++i) size = (size << 8) | file[at + 8 + i];
            header = 16;
        }
        if (size == 0) size = file.size() - at;
        if (std::string(file.begin() + static_cast<long>(at) + 4, file.begin() + static_cast<long>(at) + 8) == "mdat")
            return {at + header, std::min<size_t>(at + size, file.size())};
        if (size < header) break;
        at += size;
    }
    return {};
}

// A fixed-seed generator: the same damage on every machine (mt19937's output is
// fixed by the standard; its distributions are not, so none is used).
void Randomise(Bytes& file, size_t first, size_t last, size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    for (size_t i = 0; i < count; ++i) file[first + random() % (last - first)] = static_cast<uint8_t>(random());
}

class CliEncodeDamaged : public ::testing::Test {
protected:
    // One short H.264/AAC clip for every case, written by the program itself, with
    // its index at the end (as "encode" writes) and in front (as a recording is).
    static void SetUpTestSuite() {
        dir = new media::TempDir;
        media::SourceClip clip;
        clip.Seconds = 2;
        const std::string source = dir->File("source.mkv");
        ASSERT_TRUE(media::MakeSourceFile(source, clip));
        const TRunResult made = RunProgram(CliPath(), {"encode", "-i", source, dir->File("index-at-end.mp4")});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const TRunResult moved =
            RunFfmpeg({"-v", "error", "-i", dir->File("index-at-end.mp4"), "-c", "copy", "-movflags", "+faststart", dir->File("index-in-front.mp4")});
        ASSERT_EQ(moved.exitCode, 0) << moved.err;
        clipSeconds = media::ProbeMedia(dir->File("index-in-front.mp4")).Duration;
        ASSERT_NEAR(clipSeconds, 2.0, 0.05);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    static media::TempDir* dir;
    static double clipSeconds;
};
media::TempDir* CliEncodeDamaged::dir = nullptr;
double CliEncodeDamaged::clipSeconds = 0;

size_t CountLines(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

TEST_F(CliEncodeDamaged, KeepsWhatFfmpegKeepsAndSucceedsUnlessMostIsGarbage) {
    struct Case {
        const char* name;
        const char* clip;  // index-in-front.mp4 or index-at-end.mp4
        void (*damage)(Bytes& file);
        bool mostlyGarbage;  // ffmpeg gives up on its decoding error rate (exit 69); we fail too
        bool decodeErrors;   // the damage reaches the decoders (ffmpeg says "Error while decoding")
        bool fullLength;     // a damaged frame is concealed, not lost: the clip keeps its length
    };
    const Case cases[] = {
        {"2 KB zeroed in the middle of the media", "index-in-front.mp4",
         [](Bytes& f) {
             const Span m = MediaData(f);
             std::fill(f.begin() + static_cast<long>((m.first + m.last) / 2 - 1024), f.begin() + static_cast<long>((m.first + m.last) / 2 + 1024), 0);
         },
         false, true, true},
        {"16 bytes of the media randomised", "index-in-front.mp4",
         [](Bytes& f) {
             const Span m = MediaData(f);
             Randomise(f, m.first, m.last, 16, 7);
         },
         false, true, true},
        {"cut by one byte, index in front", "index-in-front.mp4", [](Bytes& f) { f.pop_back(); }, false, true, true},
        {"cut by one byte, index at the end", "index-at-end.mp4", [](Bytes& f) { f.pop_back(); }, false, false, true},
        {"cut in half", "index-in-front.mp4", [](Bytes& f) { f.resize(f.size() / 2); }, false, true, false},
        {"the last 90 % of the media garbage", "index-in-front.mp4",
         [](Bytes& f) {
             const Span m = MediaData(f);
             const size_t from = m.first + (m.last - m.first) / 10;
             Randomise(f, from, m.last, m.last - from, 11);
         },
         true, true, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = ReadBytes(dir->File(c.clip));
        ASSERT_GT(MediaData(file).last, MediaData(file).first);
        c.damage(file);
        const std::string stem = dir->File("damaged" + std::to_string(index++));
        WriteBytes(stem + ".mp4", file);

        const TRunResult reference = RunFfmpeg({"-i", stem + ".mp4", "-c:v", "libx264", "-c:a", "aac", stem + "-ffmpeg.mp4"});
        ASSERT_EQ(reference.exitCode, c.mostlyGarbage ? 69 : 0) << reference.err;
        const double kept = media::ProbeMedia(stem + "-ffmpeg.mp4").Duration;

        const TRunResult run = RunProgram(CliPath(), {"encode", "-i", stem + ".mp4", stem + "-ours.mp4"});
        if (c.mostlyGarbage) {
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_NE(run.err.find("could not be decoded"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_NE(run.out.find("Wrote "), std::string::npos) << run.out;
        }
        // A decoding error is told once per stream (the clip is too short for a
        // second line), not once per damaged packet.
        ASSERT_EQ(CountLines(reference.err, "Error while decoding") > 0, c.decodeErrors) << reference.err;
        EXPECT_EQ(CountLines(run.err, "Error while decoding") > 0, c.decodeErrors) << run.err;
        EXPECT_LE(CountLines(run.err, "Error while decoding"), 2u) << run.err;

        // The output is a clean file of what could be decoded.
        const media::MediaInfo out = media::ProbeMedia(stem + "-ours.mp4");
        ASSERT_TRUE(out.Opened) << out.Error;
        ASSERT_NE(out.Video(), nullptr);
        ASSERT_NE(out.Audio(), nullptr);
        const TRunResult check = RunFfmpeg({"-v", "error", "-i", stem + "-ours.mp4", "-f", "null", "-"});
        EXPECT_EQ(check.exitCode, 0);
        EXPECT_EQ(check.err, "");
        EXPECT_NEAR(out.Duration, kept, 0.15) << "ffmpeg kept " << kept << " s";
        if (c.fullLength) EXPECT_NEAR(out.Duration, clipSeconds, 0.05);
        else EXPECT_LT(out.Duration, clipSeconds - 0.1);
    }
}

std::string Checksum(const std::string& path) {
    const TRunResult sum = RunProgram("/usr/bin/md5sum", {path});
    return sum.exitCode == 0 ? sum.out.substr(0, 32) : "";
}

TEST_F(CliEncodeDamaged, AnOutputThatIsTheInputIsRefusedAndTheInputStaysWhole) {
    const std::string input = dir->File("own.mp4");
    WriteBytes(input, ReadBytes(dir->File("index-in-front.mp4")));
    ASSERT_EQ(symlink(input.c_str(), dir->File("link.mp4").c_str()), 0);
    ASSERT_EQ(link(input.c_str(), dir->File("hard.mp4").c_str()), 0);
    const std::string folderName = dir->Path().substr(dir->Path().rfind('/') + 1);
    const std::string before = Checksum(input);
    ASSERT_EQ(before.size(), 32u);
    struct Case {
        std::string input, output;
    };
    const Case cases[] = {
        {input, input},
        {input, dir->Path() + "/./own.mp4"},
        {input, dir->Path() + "/../" + folderName + "/own.mp4"},
        {input, dir->File("link.mp4")},
        {dir->File("link.mp4"), input},
        {input, dir->File("hard.mp4")},
        {"file:" + input, input},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " -> " + c.output);
        const TRunResult run = RunProgram(CliPath(), {"encode", "-i", c.input, c.output});
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("\"" + c.output + "\" is both the input and the output"), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("Wrote"), std::string::npos) << run.out;
        EXPECT_EQ(Checksum(input), before);
    }
    // The input itself is untouched, and still encodes into another file.
    const TRunResult elsewhere = RunProgram(CliPath(), {"encode", "-i", input, dir->File("copy.mp4")});
    EXPECT_EQ(elsewhere.exitCode, 0) << elsewhere.err;
    EXPECT_NEAR(media::ProbeMedia(dir->File("copy.mp4")).Duration, clipSeconds, 0.05);
}

}  // namespace

// Sound whose channels change midway, as two MP3 streams one after the other: a
// stereo stretch, then a mono one. Nothing in it is damaged, and each frame must
// be resampled as the shape it has.
TEST_F(CliEncodeDamaged, SoundThatChangesItsChannelsMidwayIsKeptWhole) {
    const std::string stereo = dir->File("stereo.mp3"), mono = dir->File("mono.mp3");
    ASSERT_EQ(RunFfmpeg({"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=0.5", "-ac", "2", stereo}).exitCode, 0);
    ASSERT_EQ(RunFfmpeg({"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=0.5", "-ac", "1", mono}).exitCode, 0);
    Bytes joined = ReadBytes(stereo);
    const Bytes second = ReadBytes(mono);
    joined.insert(joined.end(), second.begin(), second.end());
    const std::string input = dir->File("stereo-then-mono.mp3");
    WriteBytes(input, joined);

    const TRunResult reference = RunFfmpeg({"-v", "error", "-i", input, dir->File("stereo-then-mono-ffmpeg.mp4")});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    const TRunResult run = RunProgram(CliPath(), {"encode", "-i", input, dir->File("stereo-then-mono-ours.mp4")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const media::MediaInfo out = media::ProbeMedia(dir->File("stereo-then-mono-ours.mp4"));
    ASSERT_TRUE(out.Opened) << out.Error;
    ASSERT_NE(out.Audio(), nullptr);
    EXPECT_NEAR(out.Duration, media::ProbeMedia(dir->File("stereo-then-mono-ffmpeg.mp4")).Duration, 0.05);
    EXPECT_GT(out.Duration, 0.9);
}
