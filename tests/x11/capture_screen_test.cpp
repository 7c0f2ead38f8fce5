// The capture device on a real X server (run under scripts/test-env.sh): pixels,
// layout, window sources, cursor, pacing, pause and the read timeouts.
#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "capture/GDICapture.h"
#include "encoder/ValueCells.h"
#include "support/CaptureTestSupport.h"
#include "support/TestDesktop.h"

using namespace capturetest;
using Options = std::map<std::string, std::string>;

namespace {

constexpr uint32_t kGreen = 0x00FF00, kBlue = 0x0000FF, kMark = 0x123456, kGrey = 0x808080, kWhite = 0xFFFFFF;

class CaptureScreen : public ::testing::Test {
protected:
    void SetUp() override {
        VISTREL_NEEDS_DISPLAY();
        ASSERT_TRUE(client.ok());
        packet = av_packet_alloc();
    }
    void TearDown() override {
        av_packet_free(&packet);
        CloseDevice(&device);
    }
    // Opens and reads the first frame.
    void OpenAndRead(const std::string& name, const Options& options) {
        TOpenResult open = OpenDevice(name, options);
        ASSERT_EQ(open.result, 0) << name;
        device = open.context;
        ASSERT_EQ(ReadPacket(device, packet), 0);
        ASSERT_GT(packet->size, 0);
    }
    TTestClient client;
    AVFormatContext* device = nullptr;
    AVPacket* packet = nullptr;
};

// A window of two colour halves and a small marked patch, at (100, 100).
// Its width is odd on purpose: BGRA rows must still be exactly width x 4 bytes.
struct Scene {
    explicit Scene(TTestClient& client) : client(client) {
        window = client.CreateWindow(100, 100, 301, 211, kBlue);
        client.Fill(window, 0, 0, 150, 211, kGreen);
        client.Fill(window, 200, 100, 7, 5, kMark);
    }
    ~Scene() { client.Destroy(window); }
    // The window's colour at a point of the window.
    static uint32_t ColourAt(int x, int y) {
        if (x >= 200 && x < 207 && y >= 100 && y < 105)
            return kMark;
        return x < 150 ? kGreen : kBlue;
    }
    TTestClient& client;
    uint32_t window;
};

TEST_F(CaptureScreen, RegionOfTheRootHoldsTheWindowsColoursAtTheirOffsets) {
    Scene scene(client);
    struct Case {
        int x, y, width, height;
    };
    // Regions inside the window, odd and even sizes, touching each edge.
    const Case cases[] = {{100, 100, 301, 211}, {101, 103, 299, 207}, {250, 150, 151, 161}, {100, 100, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        OpenAndRead("video=0", {{"framerate", "10"},
                                {"capture_offset", std::to_string(c.x) + "," + std::to_string(c.y)},
                                {"video_size", std::to_string(c.width) + "x" + std::to_string(c.height)},
                                {"capture_flags", "-showframe-cursor"}});
        ASSERT_EQ(device->nb_streams, 1u);
        const AVCodecParameters* par = device->streams[0]->codecpar;
        EXPECT_EQ(par->codec_type, AVMEDIA_TYPE_VIDEO);
        EXPECT_EQ(par->codec_id, AV_CODEC_ID_RAWVIDEO);
        EXPECT_EQ(par->format, AV_PIX_FMT_BGRA);
        EXPECT_EQ(par->width, c.width);
        EXPECT_EQ(par->height, c.height);
        EXPECT_EQ(device->streams[0]->time_base.num, 1);
        EXPECT_EQ(device->streams[0]->time_base.den, 1000000);
        EXPECT_EQ(device->streams[0]->avg_frame_rate.num, 10);
        const int stride = c.width * 4;
        ASSERT_EQ(packet->size, stride * c.height);
        EXPECT_EQ(packet->stream_index, 0);
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                if (PixelAt(packet->data, stride, x, y) != Scene::ColourAt(c.x - 100 + x, c.y - 100 + y))
                    ++wrong;
        EXPECT_EQ(wrong, 0);
        av_packet_unref(packet);
        CloseDevice(&device);
    }
}

TEST_F(CaptureScreen, WholeScreenByDefaultWithTheDisplaysSize) {
    OpenAndRead("video=", {{"capture_flags", "-showframe-cursor"}});
    const AVCodecParameters* par = device->streams[0]->codecpar;
    EXPECT_EQ(par->width, 1920);
    EXPECT_EQ(par->height, 1080);
    EXPECT_EQ(packet->size, 1920 * 1080 * 4);
    EXPECT_EQ(device->streams[0]->avg_frame_rate.num, 30000);
    EXPECT_EQ(device->streams[0]->avg_frame_rate.den, 1001);
    EXPECT_EQ(device->max_picture_buffer, 30412800u);
    EXPECT_EQ(par->bit_rate, std::llround(1920.0 * 1080 * 4 * 30000 / 1001 * 8));
}

TEST_F(CaptureScreen, WindowSourceIsTheClientOrItsFrame) {
    // A "frame" window holding a client window, as a reparenting window manager makes them.
    const uint32_t frame = client.CreateWindow(500, 300, 400, 300, kGrey);
    const uint32_t inner = client.CreateChild(frame, 10, 20, 301, 211, kBlue);
    client.Fill(inner, 0, 0, 150, 211, kGreen);
    client.Fill(inner, 200, 100, 7, 5, kMark);

    struct Case {
        std::string flags;
        const char* offset;
        const char* size;
        int width, height;
        int frame_dx, frame_dy;  // where the client's (0,0) lies in the picture
    };
    const Case cases[] = {
        {"+client-showframe-cursor", nullptr, nullptr, 301, 211, 0, 0},
        {"-client-showframe-cursor", nullptr, nullptr, 400, 300, 10, 20},
        {"+client-showframe-cursor", "150,90", "60x20", 60, 20, -150, -90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Options options{{"framerate", "10"}, {"capture_flags", c.flags}};
        if (c.offset)
            options["capture_offset"] = c.offset;
        if (c.size)
            options["video_size"] = c.size;
        OpenAndRead("video=" + std::to_string(inner), options);
        const AVCodecParameters* par = device->streams[0]->codecpar;
        ASSERT_EQ(par->width, c.width);
        ASSERT_EQ(par->height, c.height);
        const int stride = c.width * 4;
        int wrong = 0;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                const int cx = x - c.frame_dx, cy = y - c.frame_dy;
                const bool in_client = cx >= 0 && cy >= 0 && cx < 301 && cy < 211;
                const uint32_t want = in_client ? Scene::ColourAt(cx, cy) : kGrey;
                if (PixelAt(packet->data, stride, x, y) != want)
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0);
        av_packet_unref(packet);
        CloseDevice(&device);
    }
    client.Destroy(frame);
}

TEST_F(CaptureScreen, CursorIsDrawnAtPointerMinusHotSpot) {
    const uint32_t backdrop = client.CreateWindow(600, 400, 300, 300, kWhite);
    client.WarpPointer(700, 500);
    // What the server says the cursor looks like, asked independently of the device.
    xcb_connection_t* conn = client.connection();
    free(xcb_xfixes_query_version_reply(conn, xcb_xfixes_query_version(conn, 4, 0), nullptr));
    xcb_xfixes_get_cursor_image_reply_t* cursor =
        xcb_xfixes_get_cursor_image_reply(conn, xcb_xfixes_get_cursor_image(conn), nullptr);
    ASSERT_NE(cursor, nullptr);
    ASSERT_EQ(cursor->x, 700);
    ASSERT_EQ(cursor->y, 500);
    const uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(cursor);
    const int cw = cursor->width, ch = cursor->height, xhot = cursor->xhot, yhot = cursor->yhot;
    std::vector<uint32_t> image(argb, argb + cw * ch);
    free(cursor);

    for (const char* flags : {"-showframe+cursor", "-showframe-cursor"}) {
        SCOPED_TRACE(flags);
        const bool drawn = std::string(flags).find("+cursor") != std::string::npos;
        OpenAndRead("video=0", {{"framerate", "10"},
                                {"capture_offset", "600,400"},
                                {"video_size", "300x300"},
                                {"capture_flags", flags}});
        const int stride = 300 * 4;
        const int left = 700 - xhot - 600, top = 500 - yhot - 400;
        int opaque = 0, wrong = 0;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 300; ++x) {
                const int cx = x - left, cy = y - top;
                uint32_t want = kWhite;
                if (drawn && cx >= 0 && cy >= 0 && cx < cw && cy < ch) {
                    const uint32_t p = image[cy * cw + cx];
                    const uint32_t a = p >> 24;
                    if (a == 255) {
                        want = p & 0xFFFFFF;
                        ++opaque;
                    } else if (a != 0) {
                        continue;  // blended edge: rounding is the blender's own affair
                    }
                }
                if (PixelAt(packet->data, stride, x, y) != want)
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0);
        if (drawn) {
            EXPECT_GT(opaque, 10) << "the cursor image should have an opaque body";
        }
        av_packet_unref(packet);
        CloseDevice(&device);
    }
    client.Destroy(backdrop);
}

// Frames keep to the grid that the first one starts: one a period, each stamped
// at its grid point (not when its grab came back), so no two share a slot.
TEST_F(CaptureScreen, FramesOnePeriodApartOnTheGridTheFirstStarts) {
    OpenAndRead("video=0", {{"framerate", "10"}, {"video_size", "64x64"}, {"capture_flags", "-showframe-cursor"}});
    std::vector<int64_t> pts{packet->pts};
    av_packet_unref(packet);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(ReadPacket(device, packet), 0);
        pts.push_back(packet->pts);
        av_packet_unref(packet);
    }
    EXPECT_EQ(pts[0], 0);
    for (size_t i = 1; i < pts.size(); ++i) {
        const int64_t gap = pts[i] - pts[i - 1];
        EXPECT_GT(gap, 50000) << "frame " << i;
        EXPECT_LT(gap, 150000) << "frame " << i;
        EXPECT_NEAR(static_cast<double>(pts[i]), 100000.0 * static_cast<double>(i), 50000.0) << "frame " << i;
    }
}

TEST_F(CaptureScreen, PauseFlagHoldsFramesBackAndReportsTheLostSlots) {
    static int32_t paused = 0;
    const encoder::TValueCellRegistration pauseCell(&paused);
    TLogRecorder log;
    const std::string address = std::to_string(reinterpret_cast<intptr_t>(&paused));
    OpenAndRead("video=0", {{"framerate", "25"},
                            {"video_size", "64x64"},
                            {"capture_flags", "-showframe-cursor"},
                            {"pause_pointer", address}});
    for (int i = 0; i < 3; ++i) {
        av_packet_unref(packet);
        ASSERT_EQ(ReadPacket(device, packet), 0);
    }
    const int64_t before = packet->pts;
    av_packet_unref(packet);
    paused = 1;
    // Frames already queued may still come; none is grabbed for the next second.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    device->flags |= AVFMT_FLAG_NONBLOCK;
    while (av_read_frame(device, packet) >= 0)
        av_packet_unref(packet);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(av_read_frame(device, packet), AVERROR(EAGAIN)) << "a frame was grabbed while paused";
    device->flags &= ~AVFMT_FLAG_NONBLOCK;
    log.Clear();
    paused = 0;
    ASSERT_EQ(ReadPacket(device, packet), 0);
    EXPECT_GT(packet->pts - before, 1000000) << "timestamps include the paused time";
    const auto lost = log.Matching("We lost ");
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].level, AV_LOG_INFO);
    const int count = atoi(lost[0].text.c_str() + strlen("We lost "));
    EXPECT_GE(count, 22);
    EXPECT_LE(count, 35);
    EXPECT_NE(lost[0].text.find("frames. It might be caused by paused or bad performance or frame rate is too high."),
              std::string::npos);
}

TEST_F(CaptureScreen, ReadWithNothingQueuedAsksToReadAgain) {
    static int32_t paused = 1;  // nothing is ever grabbed
    const encoder::TValueCellRegistration pauseCell(&paused);
    TLogRecorder log;
    TOpenResult open = OpenDevice("video=0", {{"video_size", "64x64"},
                                              {"capture_flags", "-showframe-cursor"},
                                              {"pause_pointer", std::to_string(reinterpret_cast<intptr_t>(&paused))}});
    ASSERT_EQ(open.result, 0);
    device = open.context;
    // Blocking: about one second.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(av_read_frame(device, packet), AVERROR(EAGAIN));
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(waited, 0.9);
    EXPECT_LT(waited, 2.5);
    const auto timeout = log.Matching("wait timeout, need read again");
    ASSERT_EQ(timeout.size(), 1u);
    EXPECT_EQ(timeout[0].level, AV_LOG_DEBUG);
    EXPECT_EQ(log.Matching("Count of GDI objects: ").size(), 1u) << "logged once, at the first read";
    // Non-blocking: at once.
    device->flags |= AVFMT_FLAG_NONBLOCK;
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(av_read_frame(device, packet), AVERROR(EAGAIN));
    waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(waited, 0.5);
    EXPECT_EQ(log.Matching("non-block, need read again").size(), 1u);
    EXPECT_EQ(log.Matching("Count of GDI objects: ").size(), 1u);
    // Released, the next blocking read returns the first frame well within the second.
    device->flags &= ~AVFMT_FLAG_NONBLOCK;
    paused = 0;
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(av_read_frame(device, packet), 0);
    EXPECT_EQ(packet->size, 64 * 64 * 4);
    waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(waited, 0.9);
    av_packet_unref(packet);
    CloseDevice(&device);
    EXPECT_EQ(log.Matching("Count of GDI objects: ").size(), 2u) << "and once more at close";
}

TEST_F(CaptureScreen, OpenLogsTheSetUp) {
    TLogRecorder log;
    TOpenResult open = OpenDevice("video=0", {{"capture_offset", "10,20"}, {"video_size", "321x123"}});
    ASSERT_EQ(open.result, 0);
    device = open.context;
    const auto ready = log.Matching("ready for screen capturing ");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].text, "ready for screen capturing 321x123x32 at (10,20)\n");
    EXPECT_EQ(ready[0].level, AV_LOG_INFO);
    EXPECT_EQ(ready[0].context, device);
    const auto bitmap = log.Matching("Using Bitmap type ");
    ASSERT_EQ(bitmap.size(), 1u);
    EXPECT_EQ(bitmap[0].text, "Using Bitmap type 0, size 321x123x32, 1 planes of width 1284 bytes\n");
    EXPECT_EQ(bitmap[0].level, AV_LOG_DEBUG);
}

}  // namespace
