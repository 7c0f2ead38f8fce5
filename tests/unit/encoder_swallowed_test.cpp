// A handler of the encoder's events that throws must neither end the run nor go
// unnoticed: the run finishes its file and the encoder's log names the failure.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "encoder/FFEncoder.h"
#include "support/MediaFiles.h"
#include "support/MediaProbe.h"

namespace {

enum class Thrower { VideoHook, ProgressHandler };

// One way of failing and the text the log must then contain. `expectLine` is matched as a
// substring, so it may be only the start of the logged line.
struct SwallowCase {
    const char* name;
    Thrower where;
    // A bare int carries no `what()`, so those cases expect a line without "overlay broke".
    bool standardException;  // std::runtime_error, or a bare int
    std::string expectLine;
};

class EncoderSwallowed : public ::testing::Test {
protected:
    // The one-second clip is made once for the suite, before any fixture object exists, which is
    // why `Dir` is static.
    static void SetUpTestSuite() {
        Dir = new media::TempDir;
        media::SourceClip small;
        small.Width = 160;
        small.Height = 120;
        small.Rate = 25;
        small.Seconds = 1;
        ASSERT_TRUE(media::MakeSourceFile(Dir->File("small.mkv"), small));
    }
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }
    static media::TempDir* Dir;
};
media::TempDir* EncoderSwallowed::Dir = nullptr;

TEST_F(EncoderSwallowed, ThrowingHandlerIsLoggedAndTheRunFinishes) {
    // The last entry ends in a newline to show that nothing follows "failed" when the exception
    // has no message.
    const SwallowCase cases[] = {
        {"hook, std exception", Thrower::VideoHook, true, "The video output hook failed: overlay broke"},
        {"hook, other exception", Thrower::VideoHook, false, "The video output hook failed; the frame goes out"},
        {"progress, std exception", Thrower::ProgressHandler, true, "An encoder event handler failed: overlay broke"},
        {"progress, other exception", Thrower::ProgressHandler, false, "An encoder event handler failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFFEncoder encoder;
        encoder.SetProgressInterval(0);
        auto fail = [&c] {
            if (c.standardException) throw std::runtime_error("overlay broke");
            throw 7;
        };
        if (c.where == Thrower::VideoHook) encoder.OnVideoOutputHook = [&](TFFEncoder*, THookInfo*) { fail(); };
        if (c.where == Thrower::ProgressHandler) encoder.OnProgress = [&](TFFEncoder*, const TProgressInfo*) { fail(); };
        bool finished = false;
        // `finished` stays false if task 0 never reports its end, so a missing event fails the
        // test as well.
        encoder.OnTerminate = [&](TFFEncoder*, const TTerminateInfo& info) {
            if (info.TaskIndex == 0) finished = info.Finished && !info.Exception;
        };
        TInputOptions in;
        InitInputOptions(in);
        const int task = encoder.AddTask(Dir->File("small.mkv"), in);
        ASSERT_GE(task, 0) << encoder.LastErrMsg();
        TOutputOptions out;
        InitOutputOptions(out);
        out.Options = "-c:v mpeg4 -c:a aac";
        out.VideoOutputHook = c.where == Thrower::VideoHook;
        // `c` refers to the array element itself, so `&c - cases` is its index and the files are
        // out0.avi to out3.avi.
        const std::string file = Dir->File(std::string("out") + std::to_string(&c - cases) + ".avi");
        ASSERT_GE(encoder.SetOutput(task, file, out), 0) << encoder.LastErrMsg();

        // Capture starts before the run and is taken back before the first assertion after it, so
        // an early return cannot leave stderr captured.
        testing::internal::CaptureStderr();
        const bool started = encoder.Start(1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The 60 s deadline keeps a hung run from blocking the suite; `Working()` below then tells
        // a timeout from a normal end.
        while (started && encoder.WaitAndDeliverEvents(100) && std::chrono::steady_clock::now() < deadline) {
        }
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(started) << encoder.LastErrMsg();
        EXPECT_FALSE(encoder.Working());

        EXPECT_TRUE(finished) << encoder.LastErrMsg();
        EXPECT_NE(log.find(c.expectLine), std::string::npos) << log;
        const media::MediaInfo info = media::ProbeMedia(file);
        ASSERT_TRUE(info.Video());
        // 25 frames a second for one second: a throwing hook must not cost a single frame.
        EXPECT_EQ(info.Video()->Packets, 25);
    }
}

}  // namespace
