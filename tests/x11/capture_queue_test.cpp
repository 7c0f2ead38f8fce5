// The capture device's queue, drop rule, failures and release on a real X server
// (run under scripts/test-env.sh).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include "capture/GDICapture.h"
#include "capture/ScreenThread.h"
#include "encoder/ValueCells.h"
#include "support/CaptureTestSupport.h"
#include "support/TestDesktop.h"

using namespace capturetest;
using Options = std::map<std::string, std::string>;

namespace {

// Gives the tests the device's private state, whose queue fields are shared with the screen thread
// and need ctx->mutex while that thread runs.
Tgdi_capture* Record(AVFormatContext* s) { return static_cast<Tgdi_capture*>(s->priv_data); }

// A test that stores its context in device leaves the closing to TearDown, which also runs when an
// ASSERT ends the body early. Tests that close a local context themselves leave device null.
class CaptureQueue : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DISPLAY();
        packet = av_packet_alloc();
    }
    void TearDown() override {
        av_packet_free(&packet);
        CloseDevice(&device);
    }
    AVFormatContext* device = nullptr;
    AVPacket* packet = nullptr;
};

// Lets the queue fill with nobody reading, checks which frames were dropped and at what fullness,
// adds small packets past the limit, then drains everything and checks order and byte count.
TEST_F(CaptureQueue, StalledReaderMakesTheDropRuleBiteWhileOtherPacketsQueueOn) {
    TLogRecorder log;
    // Static because the device gets its address and is closed only in TearDown, after the locals
    // of this body are gone.
    static int32_t paused = 0;
    const encoder::TValueCellRegistration pauseCell(&paused);
    TOpenResult open = OpenDevice("video=0", {{"framerate", "30"},
                                              {"capture_flags", "-showframe-cursor"},
                                              {"pause_pointer", std::to_string(reinterpret_cast<intptr_t>(&paused))}});
    ASSERT_EQ(open.result, 0);
    device = open.context;
    Tgdi_capture* ctx = Record(device);
    // 8294400 bytes, the whole 1920x1080 screen at four bytes a pixel.
    const int64_t frame = 1920LL * 1080 * 4;
    ASSERT_EQ(ctx->bmp_size, frame);
    ASSERT_EQ(ReadPacket(device, packet), 0);
    av_packet_unref(packet);

    // The reader stalls for a second and a half: about 45 frame slots.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto drops = log.Matching("frame dropped!");
    // About 45 slots less the four frames that fit leave some 41 drops; the bound of 20 allows for
    // a slow machine.
    ASSERT_GT(drops.size(), 20u) << "frames beyond the limit must be dropped";
    bool seen_full = false;
    int dropped_at_81 = 0;
    for (const auto& line : drops) {
        EXPECT_EQ(line.level, AV_LOG_ERROR);
        // Skips the fixed start of the message; atoi then stops at the first character after the
        // number.
        const int fullness = atoi(line.text.c_str() + strlen("real-time buffer "));
        if (fullness == 81) {
            // Three frames queued: only the 62 % and 75 % turns of the cycle drop.
            EXPECT_FALSE(seen_full) << "81 % after the queue was full";
            // Nothing is read during the stall, so fullness can only rise: a drop at 81 after one
            // at 109 would mean that the queue had shrunk.
            EXPECT_TRUE(line.frame_num % 4 == 0 || line.frame_num % 4 == 1) << "counter " << line.frame_num;
            ++dropped_at_81;
        } else {
            // Each frame adds about 27 percent, so three give 81 and four give 109. The value
            // passes 100 because the fourth frame was let in at 81.
            EXPECT_EQ(fullness, 109) << line.text;
            seen_full = true;
        }
    }
    // Counters 0 and 1 of each four are neighbours, so at most two drops can follow each other
    // before the next turn lets the fourth frame in and the queue is full.
    EXPECT_LE(dropped_at_81, 2);
    EXPECT_TRUE(seen_full);
    {
        // The screen thread is still running and changes the queue under the same mutex.
        std::lock_guard<std::mutex> lock(*ctx->mutex);
        EXPECT_EQ(ctx->curbufsize, 4 * frame) << "four frames queued, everything else dropped";
    }

    // Packets that do not go through the drop rule (the sound side's) still queue.
    const int kExtra = 6;
    for (int i = 0; i < kExtra; ++i) {
        // Taken anew for each packet, and held across the append because the called function works
        // on the shared list.
        std::lock_guard<std::mutex> lock(*ctx->mutex);
        auto* node = static_cast<TPacketListNode*>(av_mallocz(sizeof(TPacketListNode)));
        ASSERT_NE(node, nullptr);
        ASSERT_EQ(av_new_packet(&node->pkt, 16384), 0);
        node->pkt.stream_index = 0;
        // Values of their own, rising by one, make these packets easy to tell from frames when the
        // queue is drained.
        node->pkt.pts = 900000000 + i;
        // The list takes over the node and its packet, so neither is freed here; the packet comes
        // back through av_read_frame.
        gdicapture_append_packet_locked(ctx, node);
    }
    {
        std::lock_guard<std::mutex> lock(*ctx->mutex);
        // 4 * 8294400 + 6 * 16384 = 33275904 bytes: the small packets count towards the same total
        // as the frames.
        EXPECT_EQ(ctx->curbufsize, 4 * frame + kExtra * 16384);
    }

    // The backlog comes out in queue order once reading resumes.
    paused = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Makes a read on the empty queue return an error instead of waiting, which is what ends the
    // loop below.
    device->flags |= AVFMT_FLAG_NONBLOCK;
    std::vector<int64_t> pts;
    std::vector<int> sizes;
    while (av_read_frame(device, packet) == 0) {
        pts.push_back(packet->pts);
        sizes.push_back(packet->size);
        av_packet_unref(packet);
    }
    // Places 0 to 3 must be the frames and 4 to 9 the small packets; anything that was queued
    // after them is accepted.
    ASSERT_GE(pts.size(), static_cast<size_t>(4 + kExtra));
    const size_t first_extra = 4;
    for (size_t i = 1; i < first_extra; ++i)
        EXPECT_GT(pts[i], pts[i - 1]);
    for (int i = 0; i < kExtra; ++i) {
        EXPECT_EQ(pts[first_extra + i], 900000000 + i);
        EXPECT_EQ(sizes[first_extra + i], 16384);
    }
    // The byte count must come back to exactly zero together with the list, or later fullness
    // values would be off.
    std::lock_guard<std::mutex> lock(*ctx->mutex);
    EXPECT_EQ(ctx->curbufsize, 0);
    EXPECT_EQ(ctx->pktl, nullptr);
}

TEST_F(CaptureQueue, LostWindowEndsReadsWithTheGrabError) {
    TTestClient client;
    ASSERT_TRUE(client.ok());
    const uint32_t window = client.CreateWindow(50, 50, 120, 80, 0x336699);
    TLogRecorder log;
    TOpenResult open = OpenDevice("video=" + std::to_string(window),
                                  {{"framerate", "20"}, {"capture_flags", "+client-showframe-cursor"}});
    ASSERT_EQ(open.result, 0);
    device = open.context;
    ASSERT_EQ(ReadPacket(device, packet), 0);
    EXPECT_EQ(packet->size, 120 * 80 * 4);
    EXPECT_EQ(PixelAt(packet->data, 120 * 4, 60, 40), 0x336699u);
    av_packet_unref(packet);
    client.Destroy(window);
    // Frames grabbed before the window went away may still be queued, so successful reads and
    // EAGAIN are passed over until a real error comes or five seconds are up.
    int ret = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        ret = av_read_frame(device, packet);
        av_packet_unref(packet);
        if (ret < 0 && ret != AVERROR(EAGAIN))
            break;
    }
    EXPECT_EQ(ret, AVERROR(EIO));
    EXPECT_EQ(av_read_frame(device, packet), AVERROR(EIO)) << "every later read reports it too";
    EXPECT_TRUE(log.Contains("Failed to capture image: BitBlt() error "));
    // The thread ends right after it has stored the error.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Polled because the reader can see the error slightly before the thread has finished.
    while (!Record(device)->ScreenThread->Finished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(Record(device)->ScreenThread->Finished());
}

TEST_F(CaptureQueue, CloseAfterReleaseStopsWithEndOfFile) {
    TOpenResult open = OpenDevice("video=0", {{"video_size", "32x32"}, {"capture_flags", "-showframe-cursor"}});
    ASSERT_EQ(open.result, 0);
    // Stored in the fixture, so TearDown still closes the device after both releases.
    device = open.context;
    ASSERT_EQ(ReadPacket(device, packet), 0);
    av_packet_unref(packet);
    // The release may run twice (a failed open, then the close): the second is a no-op.
    gdicapture_release(device);
    Tgdi_capture* ctx = Record(device);
    // Release sets each handle to null, which is how a second call can tell that there is nothing
    // left to free.
    EXPECT_EQ(ctx->ScreenThread, nullptr);
    EXPECT_EQ(ctx->source_hdc, nullptr);
    EXPECT_EQ(ctx->window_hdc, nullptr);
    EXPECT_EQ(ctx->hbmp, nullptr);
    EXPECT_EQ(ctx->mutex, nullptr);
    EXPECT_EQ(ctx->event, nullptr);
    EXPECT_EQ(ctx->pktl, nullptr);
    // The queue and its mutex are gone by now, so a read has to end before it touches them.
    EXPECT_EQ(av_read_frame(device, packet), AVERROR_EOF);
    gdicapture_release(device);
}

struct FailCase {
    const char* name;
    Options options;
    int result;
    const char* message;
};

// Compares the process's threads, X connections and shared memory with a baseline after each
// failed open and each normal close, so a leak shows up at the case that caused it.
TEST_F(CaptureQueue, FailedOpenAndCloseLeaveNothingBehind) {
    TTestClient client;
    ASSERT_TRUE(client.ok());
    // A first open and close, so that whatever FFmpeg sets up once per process is there.
    {
        TOpenResult warm = OpenDevice("video=0", {{"video_size", "16x16"}});
        ASSERT_EQ(warm.result, 0);
        ASSERT_EQ(ReadPacket(warm.context, packet), 0);
        av_packet_unref(packet);
        CloseDevice(&warm.context);
    }
    // The server lets go of the SHM segment a moment after our connection closes.
    TProcessCounts settled = CountProcess();
    // Sets the target for the wait: no X resources left, with the other counts as they are now.
    // The two assertions confirm that the warm-up device is really gone before its counts serve as
    // the baseline.
    settled.shm_segments = settled.x_connections = settled.x_shm = settled.x_images = 0;
    const TProcessCounts baseline = WaitForCounts(settled, 2.0);
    ASSERT_EQ(baseline.x_connections, 0);
    ASSERT_EQ(baseline.shm_segments, 0);

    // The cases fail at different stages, from parsing to the sound side, so each has different
    // things to undo. Offsets 1920,0 and 0,1080 lie just past the right and bottom edges of the
    // 1920x1080 screen.
    const FailCase cases[] = {
        {"screen", {}, AVERROR(EINVAL), "Invalid parameters, it should be \"video=hwnd:audio=device_id\""},
        {"video=0", {{"capture_offset", "10"}}, AVERROR(EINVAL), "Could not parse capture-offset \"10\"."},
        {"video=0", {{"framerate", "fast"}}, AVERROR(EINVAL), "Could not parse framerate \"fast\"."},
        {"video=0", {{"capture_offset", "1920,0"}, {"video_size", "hd720"}}, AVERROR(EIO),
         "Invalid offset 1920,0 or size hd720, aborting."},
        {"video=0", {{"capture_offset", "0,1080"}}, AVERROR(EIO), "Invalid offset 0,1080 or size , aborting."},
        {"video=4194303", {}, AVERROR(EIO), "Could not get window DC: GetDC() or GetWindowDC() error "},
        // Fails on the sound side, after the screen thread and the SHM image exist.
        {"video=0:audio=-1", {{"sample_fmt", "flt"}}, AVERROR(EINVAL), "Invalid sample format: \"flt\""},
    };
    for (const FailCase& c : cases) {
        // The map is sorted by key, so the trace shows the value of the alphabetically first
        // option, such as 1920,0 for the case that also sets video_size.
        SCOPED_TRACE(c.name + std::string(" ") + (c.options.empty() ? "" : c.options.begin()->second));
        TLogRecorder log;
        TOpenResult open = OpenDevice(c.name, c.options);
        EXPECT_EQ(open.result, c.result);
        // A failed open hands back no context, so there is nothing for the test to close.
        EXPECT_EQ(open.context, nullptr);
        EXPECT_TRUE(log.Contains(c.message));
        const TProcessCounts now = WaitForCounts(baseline, 2.0);
        EXPECT_TRUE(SameCounts(now, baseline)) << "before: " << baseline.Describe() << "\nafter:  " << now.Describe();
    }

    struct Run {
        const char* what;
        int reads;
    };
    // With no reads, the close meets a queue that has never been touched by a reader; with five,
    // one that has already handed out packets.
    for (const Run& run : {Run{"close right after open", 0}, Run{"close after reading", 5}}) {
        SCOPED_TRACE(run.what);
        TOpenResult open = OpenDevice("video=0", {{"framerate", "30"}, {"capture_flags", "-showframe"}});
        ASSERT_EQ(open.result, 0);
        // Counted before the reads and the sleep, when the open alone accounts for one more
        // thread, connection and segment.
        const TProcessCounts open_counts = CountProcess();
        EXPECT_EQ(open_counts.threads, baseline.threads + 1) << "the screen thread";
        EXPECT_EQ(open_counts.x_connections, baseline.x_connections + 1);
        EXPECT_EQ(open_counts.shm_segments, baseline.shm_segments + 1);
        for (int i = 0; i < run.reads; ++i) {
            ASSERT_EQ(ReadPacket(open.context, packet), 0);
            av_packet_unref(packet);
        }
        // Leave a frame or two queued for the close to free.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        CloseDevice(&open.context);
        const TProcessCounts now = WaitForCounts(baseline, 2.0);
        EXPECT_TRUE(SameCounts(now, baseline)) << "before: " << baseline.Describe() << "\nafter:  " << now.Describe();
    }
}

// The packet's buffer must keep the image alive by itself: its pixels are read after the close,
// and the counts are expected back at the baseline only once the packet is released.
TEST_F(CaptureQueue, PacketKeptPastTheCloseStaysValidAndFreesItsImageLater) {
    TTestClient client;
    ASSERT_TRUE(client.ok());
    // Created before the baseline is taken, so the client and its window weigh equally on both
    // sides of the comparison.
    const uint32_t window = client.CreateWindow(300, 200, 64, 48, 0x2468AC);
    TProcessCounts settled = CountProcess();
    settled.shm_segments = settled.x_connections = settled.x_shm = settled.x_images = 0;
    const TProcessCounts baseline = WaitForCounts(settled, 2.0);
    ASSERT_TRUE(SameCounts(baseline, settled)) << baseline.Describe();

    TOpenResult open = OpenDevice("video=0", {{"capture_offset", "300,200"},
                                              {"video_size", "64x48"},
                                              {"capture_flags", "-showframe-cursor"}});
    ASSERT_EQ(open.result, 0);
    ASSERT_EQ(ReadPacket(open.context, packet), 0);
    CloseDevice(&open.context);
    // The encoder may still hold its last packet when the device closes.
    EXPECT_EQ(packet->size, 64 * 48 * 4);
    EXPECT_EQ(PixelAt(packet->data, 64 * 4, 0, 0), 0x2468ACu);
    // The last pixel of the last row shows that the whole image is still mapped, not just its
    // beginning.
    EXPECT_EQ(PixelAt(packet->data, 64 * 4, 63, 47), 0x2468ACu);
    // Drops the last reference, which must free the image although the device that made it no
    // longer exists.
    av_packet_unref(packet);
    const TProcessCounts now = WaitForCounts(baseline, 2.0);
    EXPECT_TRUE(SameCounts(now, baseline)) << "before: " << baseline.Describe() << "\nafter:  " << now.Describe();
    client.Destroy(window);
}

TEST_F(CaptureQueue, VideoAndSoundShareOneQueueAndOneClock) {
    VISTREL_NEEDS_SOUND_SERVER();
    TOpenResult open = OpenDevice("video=0:audio=-1", {{"framerate", "10"},
                                                       {"video_size", "64x64"},
                                                       {"capture_flags", "-showframe-cursor"},
                                                       {"wavebufsize", "8192"}});
    ASSERT_EQ(open.result, 0);
    device = open.context;
    ASSERT_EQ(device->nb_streams, 2u);
    EXPECT_EQ(device->streams[0]->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(device->streams[1]->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
    int video = 0, audio = 0;
    // -1 stands for no frame yet, so a sound packet that arrives first fails the check below.
    int64_t first_video = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    // Both quotas must be met, since the two kinds arrive at different rates; the deadline keeps a
    // silent source from hanging the test.
    while ((video < 5 || audio < 2) && std::chrono::steady_clock::now() < until) {
        const int ret = av_read_frame(device, packet);
        if (ret == AVERROR(EAGAIN))
            continue;
        ASSERT_EQ(ret, 0);
        if (packet->stream_index == 0) {
            if (first_video < 0)
                first_video = packet->pts;
            ++video;
        } else {
            EXPECT_EQ(packet->stream_index, 1);
            EXPECT_GE(first_video, 0) << "no sound before the first frame";
            // Comparing the two timestamps directly makes sense only if both streams use the same
            // clock and time base.
            EXPECT_GE(packet->pts, first_video);
            ++audio;
        }
        av_packet_unref(packet);
    }
    EXPECT_GE(video, 5);
    EXPECT_GE(audio, 2);
}

TEST_F(CaptureQueue, ScreenThreadEndsWithinAFramePeriodOfTheStop) {
    // At 1 frame a second the pacing wait is long; close must not sit it out.
    TOpenResult open = OpenDevice("video=0", {{"framerate", "1"}, {"video_size", "16x16"}});
    ASSERT_EQ(open.result, 0);
    device = open.context;
    ASSERT_EQ(ReadPacket(device, packet), 0);
    av_packet_unref(packet);
    // Once this frame is out, the thread is at the start of a wait of about a second, so a close
    // that sat it out would come close to or over the limit.
    ASSERT_EQ(ReadPacket(device, packet), 0);  // the second frame, at once
    av_packet_unref(packet);
    const auto start = std::chrono::steady_clock::now();
    CloseDevice(&device);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, 1.0);
}

}  // namespace
