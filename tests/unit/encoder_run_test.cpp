// Whole runs of the encoder component from a generated source file (testsrc
// picture and a sine tone, made with the ffmpeg tool) into MP4 and AVI, checked by
// opening the result with libavformat.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "encoder/FFEncoder.h"
#include "support/MediaFiles.h"
#include "support/MediaProbe.h"

namespace {

// Encodes a two-second generated clip in several ways and judges each run by its events and by the
// file it wrote. A run has a fixed order: Bind connects the callbacks to an EventLog, AddFile
// makes a task, SetOutput gives it a file and options, and RunToEnd starts the encoder and
// delivers events until none are left. Only then are the log and the output read. The tests share
// one source clip, held by the fixture, while each run has an encoder of its own.
struct EventLog {
    std::vector<std::string> Items;  // "progress", "terminate 0 finished", "terminate -1 finished"...
    std::vector<TProgressInfo> Progress;
    std::vector<TTerminateInfo> Terminates;
    // Taken when the log is constructed, so the log must be made on the thread that later delivers
    // the events.
    std::thread::id MainThread = std::this_thread::get_id();
    // Only ever combined with &=, so a single callback on another thread leaves it false for good.
    bool AllOnMainThread = true;
};

// The callbacks hold a reference to the log, which therefore has to live as long as events can be
// delivered.
void Bind(TFFEncoder& encoder, EventLog& log) {
    encoder.OnProgress = [&log](TFFEncoder*, const TProgressInfo* info) {
        log.AllOnMainThread &= std::this_thread::get_id() == log.MainThread;
        log.Items.push_back("progress");
        // Stores a copy, so the log does not depend on what the pointer refers to once the
        // callback has returned.
        log.Progress.push_back(*info);
    };
    encoder.OnTerminate = [&log](TFFEncoder*, const TTerminateInfo& info) {
        log.AllOnMainThread &= std::this_thread::get_id() == log.MainThread;
        // Flattens the event into text that a test can compare as a whole: index 1 with Finished
        // set and no exception gives "terminate 1 finished". Index -1 marks the end of the whole
        // run.
        log.Items.push_back("terminate " + std::to_string(info.TaskIndex) + (info.Finished ? " finished" : "") +
                            (info.Exception ? " exception" : ""));
        log.Terminates.push_back(info);
    };
}

// Runs every task to its end, delivering events on this (the main) thread.
void RunToEnd(TFFEncoder& encoder) {
    // A fatal assertion needs a void function and leaves only that function, so after a failed
    // start the calling test goes on to its own checks.
    ASSERT_TRUE(encoder.Start(1)) << encoder.LastErrMsg();
    // Bounds the loop below, so a run that hangs becomes a failure after two minutes. The steady
    // clock is not moved by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (encoder.WaitAndDeliverEvents(100)) ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "run never ended";
    EXPECT_FALSE(encoder.Working());
}

class EncoderRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Made once for the suite, since generating the clip for each test would repeat the same
        // work; the tests only read it.
        Dir = new media::TempDir;
        media::SourceClip odd;
        // Both sizes are odd on purpose: 4:2:0 chroma covers two pixels each way, so an output of
        // 693x377 has to be stored as 694x378.
        odd.Width = 693;
        odd.Height = 377;
        // 25 frames a second for 2 seconds give the 50 frames that the tests below count on.
        odd.Rate = 25;
        odd.Seconds = 2;
        ASSERT_TRUE(media::MakeSourceFile(Dir->File("odd.mkv"), odd));
    }
    static void TearDownTestSuite() {
        delete Dir;
        // Leaves no dangling pointer between the end of the suite and a repeated run, which sets
        // it again.
        Dir = nullptr;
    }
    // Returns the task's index, or a negative number if the source cannot be added.
    int AddFile(TFFEncoder& encoder, const std::string& path) {
        TInputOptions in;
        InitInputOptions(in);
        return encoder.AddTask(path, in);
    }
    int SetOutput(TFFEncoder& encoder, int task, const std::string& file, const std::string& options, bool hook = false) {
        TOutputOptions out;
        // The defaults go in first, so that the two assignments after them stay in force.
        InitOutputOptions(out);
        out.Options = options;
        out.VideoOutputHook = hook;
        return encoder.SetOutput(task, file, out);
    }
    static media::TempDir* Dir;
};
media::TempDir* EncoderRun::Dir = nullptr;

struct RunCase {
    const char* name;
    std::string options;
    std::string extension;
    std::string format;  // substring of the demuxer name
    std::string videoCodec;
    int width, height;  // as stored (4:2:0 pads odd sizes by one pixel)
    int sampleRate, channels;
};

TEST_F(EncoderRun, ProfileStringsGiveTheRightFiles) {
    const std::string aac = " -c:a aac -strict experimental";
    const RunCase cases[] = {
        {"default", "-f mp4 -vol 300 -b:a 128k -ar 44100 -c:v libx264 -b:v 2500k" + aac + " -s 693x377", "mp4", "mp4", "h264", 694, 378, 44100, 2},
        {"powerpoint", "-vol 300  -ac 2 -ar 48000 -b:v 2500k -b:a 128k  -c:v mpeg4" + aac + " -s 693x377", "avi", "avi", "mpeg4", 694, 378, 48000, 2},
        {"youtube360", "-f mp4  -vol 300 -ac 2 -ar 44100 -b:v 1800k -b:a 128k -threads 4 -c:v libx264 -s 640x360" + aac, "mp4", "mp4", "h264", 640, 360, 44100, 2},
        {"ipad mono", "-ac 1 -ar 48000 -b:v 2500k -b:a 128k -threads 4 -c:v libx264 -s 1280x720" + aac, "mp4", "mp4", "h264", 1280, 720, 48000, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFFEncoder encoder;
        EventLog log;
        Bind(encoder, log);
        const int task = AddFile(encoder, Dir->File("odd.mkv"));
        ASSERT_GE(task, 0) << encoder.LastErrMsg();
        // The "powerpoint" row has no -f option, so the .avi extension is all that names its
        // container.
        const std::string file = Dir->File(std::string(c.name) + "." + c.extension);
        ASSERT_GE(SetOutput(encoder, task, file, c.options), 0) << encoder.LastErrMsg();
        RunToEnd(encoder);
        // One event for the single task and one with index -1 for the run; index 0 in the log is
        // therefore the task's own.
        ASSERT_EQ(log.Terminates.size(), 2u);
        EXPECT_FALSE(log.Terminates[0].Exception) << log.Terminates[0].ExceptionMsg;

        const media::MediaInfo info = media::ProbeMedia(file);
        ASSERT_TRUE(info.Opened) << info.Error;
        // A substring search, because libavformat has one demuxer for the MP4 family and its name
        // lists several formats.
        EXPECT_NE(info.Format.find(c.format), std::string::npos) << info.Format;
        const media::StreamInfo* v = info.Video();
        const media::StreamInfo* a = info.Audio();
        ASSERT_TRUE(v && a);
        EXPECT_EQ(v->Codec, c.videoCodec);
        EXPECT_EQ(v->PixelFormat, "yuv420p");
        EXPECT_EQ(v->Width, c.width);
        EXPECT_EQ(v->Height, c.height);
        EXPECT_EQ(v->Packets, 50);
        EXPECT_NEAR(v->Duration, 2.0, 0.05);
        EXPECT_EQ(a->Codec, "aac");
        EXPECT_EQ(a->SampleRate, c.sampleRate);
        EXPECT_EQ(a->Channels, c.channels);
        // Wider than the video tolerance because AAC works in blocks of 1024 samples, about 23 ms
        // at 44100 Hz, and adds start-up samples.
        EXPECT_NEAR(a->Duration, 2.0, 0.1);
        EXPECT_EQ(log.Progress.back().FrameNumber, 50);
    }
}

// Encodes the same clip at three volumes and compares the RMS levels. The gain is the option
// divided by 256, so 512 doubles the amplitude and 128 halves it.
TEST_F(EncoderRun, VolumeIsALinearGainWith256Unchanged) {
    double rms[3] = {};
    const int volumes[3] = {256, 512, 128};
    for (int i = 0; i < 3; ++i) {
        TFFEncoder encoder;
        const int task = AddFile(encoder, Dir->File("odd.mkv"));
        ASSERT_GE(task, 0) << encoder.LastErrMsg();
        const std::string file = Dir->File("vol" + std::to_string(volumes[i]) + ".mp4");
        ASSERT_GE(SetOutput(encoder, task, file, "-f mp4 -vol " + std::to_string(volumes[i]) + " -ar 44100 -c:a aac -c:v libx264 -s 320x180"), 0)
            << encoder.LastErrMsg();
        RunToEnd(encoder);
        const media::AudioSamples audio = media::DecodeAudio(file);
        ASSERT_EQ(audio.SampleRate, 44100);
        ASSERT_GT(audio.Planes[0].size(), 44100u);
        rms[i] = audio.Rms(0, 4410, 44100);  // skip the encoder's start-up
    }
    // 256 leaves the level of the source as it was.
    const double source = media::DecodeAudio(Dir->File("odd.mkv")).Rms(0, 4410, 44100);
    // A nearly silent source would make the ratios below meaningless, as they divide by its level.
    ASSERT_GT(source, 0.01);
    EXPECT_NEAR(rms[0] / source, 1.0, 0.03);
    // Measured against the encoded 256 file rather than the source, so a level change common to
    // all the encodes cancels out.
    EXPECT_NEAR(rms[1] / rms[0], 2.0, 0.05);
    EXPECT_NEAR(rms[2] / rms[0], 0.5, 0.02);
}

// A row for each way the hook can answer: accept the drawing, reject it, or ask not to be called
// again.
struct HookCase {
    const char* name;
    bool keepUpdate;   // leave Update true
    int stopAfter;     // set StopHook on this call (0 = never)
    bool expectRed;    // the drawing shows in the first decoded frame
    int expectCalls;   // -1: once per output frame
};

TEST_F(EncoderRun, VideoHookDrawsIntoEveryOutputFrameOnTheWorker) {
    const HookCase cases[] = {
        {"draws", true, 0, true, -1},
        {"declines update", false, 0, false, -1},
        {"stops after first", true, 1, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFFEncoder encoder;
        std::atomic<int> calls{0};
        // Atomic because the hook sets them on the worker while the test reads them on the main
        // thread. Each starts true and can only turn false.
        std::atomic<bool> onWorker{true}, sizeRight{true}, opaque{true}, framesInOrder{true};
        std::atomic<int> lastFrameNumber{-1};
        const auto mainThread = std::this_thread::get_id();
        encoder.OnVideoOutputHook = [&](TFFEncoder* sender, THookInfo* info) {
            onWorker = onWorker && std::this_thread::get_id() != mainThread && sender == &encoder;
            TBitmap* bmp = info->Bitmap;
            // The hook sees the size that was asked for, 693x377, not the padded 694x378 of the
            // stored picture. A row takes at least 693 * 4 = 2772 bytes and may be longer.
            sizeRight = sizeRight && bmp && bmp->Width == 693 && bmp->Height == 377 && bmp->Stride >= 693 * 4;
            // Starting from -1, the first frame must be number 0 and each later one exactly one
            // higher, so a skipped or repeated frame shows.
            framesInOrder = framesInOrder && info->FrameNumber == lastFrameNumber + 1;
            lastFrameNumber = info->FrameNumber;
            // Samples the alpha byte, the fourth of each pixel, on a coarse grid before anything
            // is drawn, which keeps the check cheap.
            for (int y = 0; y < bmp->Height; y += 7)
                for (int x = 0; x < bmp->Width; x += 5)
                    if (bmp->Bits[y * bmp->Stride + x * 4 + 3] != 255) opaque = false;
            // A pure red block in the top left corner.
            for (int y = 0; y < 64; ++y) {
                // Rows are found through Stride, since they may carry padding. Pixels are stored
                // blue, green, red, alpha, so offset 2 is the red byte.
                uint8_t* row = bmp->Bits + y * bmp->Stride;
                for (int x = 0; x < 96; ++x) {
                    row[x * 4 + 0] = 0;
                    row[x * 4 + 1] = 0;
                    row[x * 4 + 2] = 255;
                }
            }
            ++calls;
            // The pixels are already changed here, so this row shows that Update alone decides
            // whether they reach the output.
            if (!c.keepUpdate) info->Update = false;
            // The counter has just gone up, so stopAfter = 1 matches the first call. That call's
            // drawing must still appear, but no second call may come.
            if (c.stopAfter && calls == c.stopAfter) info->StopHook = true;
        };
        const int task = AddFile(encoder, Dir->File("odd.mkv"));
        ASSERT_GE(task, 0) << encoder.LastErrMsg();
        // The reference points into the array, so the subtraction gives the row's index:
        // hook0.mp4, hook1.mp4, hook2.mp4.
        const std::string file = Dir->File(std::string("hook") + std::to_string(&c - cases) + ".mp4");
        ASSERT_GE(SetOutput(encoder, task, file, "-f mp4 -c:v libx264 -b:v 4000k -c:a aac -s 693x377", true), 0) << encoder.LastErrMsg();
        RunToEnd(encoder);
        const media::MediaInfo info = media::ProbeMedia(file);
        ASSERT_TRUE(info.Video());
        EXPECT_EQ(calls, c.expectCalls < 0 ? info.Video()->Packets : c.expectCalls);
        EXPECT_TRUE(onWorker);
        EXPECT_TRUE(sizeRight);
        EXPECT_TRUE(opaque);
        EXPECT_TRUE(framesInOrder);
        const auto frames = media::DecodeVideoFrames(file, 3);
        ASSERT_EQ(frames.size(), 3u);
        // The middle of the 96x64 block, far from its edges, where compression and shared chroma
        // mix colours. The wide thresholds allow for lossy coding.
        const uint8_t* p = frames[0].At(48, 32);
        const bool red = p[2] > 200 && p[1] < 60 && p[0] < 60;
        EXPECT_EQ(red, c.expectRed) << "BGR " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]);
        if (c.stopAfter) {
            const uint8_t* q = frames[2].At(48, 32);
            EXPECT_FALSE(q[2] > 200 && q[1] < 60 && q[0] < 60) << "drawn after StopHook";
        }
    }
}

TEST_F(EncoderRun, EventsComeInOrderOnTheMainThread) {
    TFFEncoder encoder;
    encoder.SetProgressInterval(100);
    EventLog log;
    Bind(encoder, log);
    // Two tasks: each gets its final progress and its terminate, then the all-done one.
    for (int i = 0; i < 2; ++i) {
        const int task = AddFile(encoder, Dir->File("odd.mkv"));
        // Indexes follow the order of adding, and the expected event texts below depend on that.
        ASSERT_EQ(task, i) << encoder.LastErrMsg();
        ASSERT_GE(SetOutput(encoder, task, Dir->File("order" + std::to_string(i) + ".avi"), "-c:v mpeg4 -c:a aac -s 320x176"), 0)
            << encoder.LastErrMsg();
    }
    RunToEnd(encoder);
    EXPECT_TRUE(log.AllOnMainThread);
    // The smallest complete log: a progress and a terminate for each of two tasks, then the
    // closing event.
    ASSERT_GE(log.Items.size(), 5u);
    // Reduce to the terminates and the progress event right before each.
    std::vector<std::string> tail;
    for (size_t i = 0; i < log.Items.size(); ++i)
        if (log.Items[i].rfind("terminate", 0) == 0) {
            // A task's terminate brings its predecessor along; the closing event does not, as it
            // has no progress of its own. A terminate at the very start adds an empty string,
            // which makes the comparison fail instead of reading before the log.
            if (log.Items[i] != "terminate -1 finished") tail.push_back(i > 0 ? log.Items[i - 1] : "");
            tail.push_back(log.Items[i]);
        }
    const std::vector<std::string> expect = {"progress", "terminate 0 finished", "progress", "terminate 1 finished",
                                             "terminate -1 finished"};
    EXPECT_EQ(tail, expect);
    EXPECT_EQ(log.Items.back(), "terminate -1 finished");
    EXPECT_TRUE(log.Terminates.back().ExceptionMsg.empty());
    // The final progress of a task reports the finished file.
    EXPECT_EQ(log.Progress.back().FrameNumber, 50);
    EXPECT_GT(log.Progress.back().CurrentSize, 0);
    // The durations are in microseconds, so about 2,000,000 is expected here.
    EXPECT_NEAR(log.Progress.back().CurrentDuration / 1e6, 2.0, 0.05);
    // Every event, the final one too, knows how long the source file is.
    for (const TProgressInfo& p : log.Progress) EXPECT_NEAR(p.TotalDuration / 1e6, 2.0, 0.05);
}

// A SetOutput that fails late (after the encoders and streams were made) must
// leave nothing of itself in the task: a second SetOutput then writes a whole file.
TEST_F(EncoderRun, FailedSetOutputLeavesTheTaskReadyForAGoodOne) {
    struct Case {
        const char* name;
        std::string file, options;
        std::string inError;  // text the failure's message names
    };
    const Case cases[] = {
        {"unwritable folder", "/nonexistent-folder/sub/out.mp4", "-f mp4 -c:v libx264 -c:a aac -s 320x180", "/nonexistent-folder"},
        {"bad filter argument", Dir->File("never.mp4"), "-f mp4 -c:v libx264 -c:a aac -s 320x180 -vf scale=nonsense", "scale"},
        {"filter nobody has", Dir->File("never.mp4"), "-f mp4 -c:v libx264 -c:a aac -s 320x180 -vf negate,nosuchfilter", "nosuchfilter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFFEncoder encoder;
        EventLog log;
        Bind(encoder, log);
        const int task = AddFile(encoder, Dir->File("odd.mkv"));
        ASSERT_GE(task, 0) << encoder.LastErrMsg();
        ASSERT_LT(SetOutput(encoder, task, c.file, c.options), 0);
        EXPECT_NE(encoder.LastErrMsg().find(c.inError), std::string::npos) << encoder.LastErrMsg();
        // Covers both ways to leave something behind: a file that was created and one that was
        // partly written. The two filter rows share a name, so neither may leave it.
        EXPECT_FALSE(media::ProbeMedia(c.file).Opened) << "a failed SetOutput left its file";

        const std::string good = Dir->File(std::string("retry-") + std::to_string(&c - cases) + ".mp4");
        // Uses the same encoder and the same task index, so any stream or filter kept from the
        // failed call would get into this output.
        ASSERT_GE(SetOutput(encoder, task, good, "-f mp4 -c:v libx264 -c:a aac -s 320x180"), 0) << encoder.LastErrMsg();
        RunToEnd(encoder);
        ASSERT_EQ(log.Terminates.size(), 2u);
        EXPECT_FALSE(log.Terminates[0].Exception) << log.Terminates[0].ExceptionMsg;
        const media::MediaInfo info = media::ProbeMedia(good);
        ASSERT_TRUE(info.Opened) << info.Error;
        ASSERT_TRUE(info.Video() && info.Audio());
        EXPECT_EQ(info.Video()->Width, 320);
        EXPECT_EQ(info.Video()->Packets, 50);
        EXPECT_NEAR(info.Audio()->Duration, 2.0, 0.1);
        // Decodes the whole file, since a packet count alone does not prove that the frames can be
        // read.
        EXPECT_EQ(media::DecodeVideoFrames(good).size(), 50u);
    }
}

TEST_F(EncoderRun, FailuresLeaveANegativeResultAndAReadableMessage) {
    TFFEncoder encoder;
    // With no tasks there is nothing to run, and the refusal must also leave a message.
    EXPECT_FALSE(encoder.Start(1));
    EXPECT_FALSE(encoder.LastErrMsg().empty());

    EXPECT_LT(AddFile(encoder, Dir->File("missing.mkv")), 0);
    EXPECT_NE(encoder.LastErrMsg().find("missing.mkv"), std::string::npos) << encoder.LastErrMsg();

    const int task = AddFile(encoder, Dir->File("odd.mkv"));
    ASSERT_GE(task, 0) << encoder.LastErrMsg();
    EXPECT_FALSE(encoder.Start(1)) << "a task without output must not start";
    // The first folder does not exist and must not be created; the second exists, but /proc
    // accepts no new files, even from root.
    for (const std::string bad : {"/nonexistent-folder/sub/out.mp4", "/proc/out.mp4"}) {
        EXPECT_LT(SetOutput(encoder, task, bad, "-f mp4 -c:v libx264 -c:a aac"), 0) << bad;
        EXPECT_NE(encoder.LastErrMsg().find(bad), std::string::npos) << encoder.LastErrMsg();
    }
    // Only one task was added, so this index belongs to none; both calls must refuse it rather
    // than act on another task.
    EXPECT_LT(SetOutput(encoder, task + 5, Dir->File("x.mp4"), "-f mp4"), 0);
    EXPECT_FALSE(encoder.RemoveTask(task + 5));
    EXPECT_TRUE(encoder.ClearTasks());
    // A successful call clears the message left by the failures before it.
    EXPECT_TRUE(encoder.LastErrMsg().empty());
}

}  // namespace
