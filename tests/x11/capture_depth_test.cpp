// Pixel formats other than 32 bits, and servers without MIT-SHM: each case runs
// its own Xvfb of the given depth (started here, stopped by its pid), with the
// device pointed at it through $DISPLAY.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>
#include <chrono>

extern "C" {
#include <libavformat/avformat.h>
}

#include "capture/GDICapture.h"
#include "support/CaptureTestSupport.h"

using namespace capturetest;

namespace {

// An Xvfb of its own; $DISPLAY points at it while the object lives.
class PrivateServer {
public:
    // Forks the server, reads its display number from a pipe, points $DISPLAY at it and probes
    // until a client can connect. An early return leaves ok_ false, so a test must check ok()
    // before it connects. A failed fork also ends here: with no writer on the pipe, the first read
    // returns 0.
    PrivateServer(int depth, bool shm) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const std::string screen = "640x480x" + std::to_string(depth);
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            // -displayfd makes the server pick a free display and report it on the pipe. -noreset
            // keeps it from resetting when its last client leaves, which the connection probes
            // below would otherwise cause.
            std::vector<const char*> args{"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                                          "-nolisten", "tcp", "-noreset"};
            if (!shm) {
                args.push_back("-extension");
                args.push_back("MIT-SHM");
            }
            args.push_back(nullptr);
            if (!freopen("/dev/null", "w", stderr)) {}
            execvp("Xvfb", const_cast<char* const*>(args.data()));
            // Reached only if execvp fails. _exit skips the exit handlers and stdio flushing that
            // the child inherited from the test process.
            _exit(127);
        }
        // With the parent's copy closed, read returns 0 as soon as the child ends; otherwise the
        // loop would wait out its 15 seconds.
        close(fds[1]);
        // The server writes its display number and a line feed once it is ready.
        char number[32] = {};
        ssize_t got = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // The number may arrive in pieces, so reading goes on until the line feed. At most 31 of
        // the 32 zeroed bytes are filled, which keeps the text terminated for strchr.
        while (!strchr(number, '\n') && got < static_cast<ssize_t>(sizeof(number)) - 1 &&
               std::chrono::steady_clock::now() < until) {
            pollfd wait{fds[0], POLLIN, 0};
            // The short timeout lets the loop look at its deadline again; an interrupted poll is
            // retried the same way.
            if (poll(&wait, 1, 200) <= 0)
                continue;
            const ssize_t n = read(fds[0], number + got, sizeof(number) - 1 - got);
            if (n == 0)
                break;  // the server ended
            if (n > 0)
                got += n;
        }
        close(fds[0]);
        if (got <= 0)
            return;
        number[strcspn(number, "\n")] = '\0';
        // The old value is copied into a string before setenv, which may invalidate the pointer
        // from getenv.
        const char* old = getenv("DISPLAY");
        old_display_ = old ? old : "";
        restore_ = true;
        setenv("DISPLAY", (":" + std::string(number)).c_str(), 1);
        ok_ = true;
        // Wait until the server takes clients.
        for (int i = 0; i < 100; ++i) {
            // xcb_connect returns a connection object even when it fails, so the error is asked
            // for separately and the object is released either way. 100 tries with 50 ms pauses
            // give the server about five seconds.
            xcb_connection_t* probe = xcb_connect(nullptr, nullptr);
            const int error = xcb_connection_has_error(probe);
            xcb_disconnect(probe);
            if (!error)
                return;
            last_error_ = error;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ok_ = false;
        int status = 0;
        // WNOHANG collects the server only if it has already ended. Its pid is then forgotten,
        // since the system may reuse it and the destructor would signal a stranger.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exit_status_ = status;
            pid_ = -1;
        }
    }
    ~PrivateServer() {
        if (restore_)
            setenv("DISPLAY", old_display_.c_str(), 1);
        // Waiting after the signal leaves no zombie and means this server is gone before the next
        // case starts its own.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ok() const { return ok_; }
    int last_error() const { return last_error_; }
    int exit_status() const { return exit_status_; }

private:
    pid_t pid_ = -1;
    bool ok_ = false;
    bool restore_ = false;
    int last_error_ = 0;
    int exit_status_ = -1;
    std::string old_display_;
};

struct DepthCase {
    int depth;
    bool shm;
    AVPixelFormat format;
    int bytes_per_pixel;
    // Compared as little-endian numbers of bytes_per_pixel bytes; for four-byte pixels only the
    // low 24 bits count.
    uint32_t left_pixel, right_pixel;  // the server's pixel values painted left and right
};

TEST(CaptureDepth, PacketsCarryTheServersPixelsPackedRowByRow) {
    const DepthCase cases[] = {
        {16, false, AV_PIX_FMT_RGB565LE, 2, 0xF800, 0x001F},  // red, blue in 5-6-5
        {16, true, AV_PIX_FMT_RGB565LE, 2, 0x07E0, 0xFFFF},
        {15, true, AV_PIX_FMT_RGB555LE, 2, 0x7C00, 0x03E0},   // red, green in 5-5-5
        {8, true, AV_PIX_FMT_PAL8, 1, 5, 9},                   // palette indexes only
        {24, false, AV_PIX_FMT_BGRA, 4, 0xFF0000, 0x00FF00},  // no SHM: plain GetImage
    };
    for (const DepthCase& c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.depth) + (c.shm ? " with SHM" : " without SHM"));
        // Declared before the client so that it is destroyed after it: the client disconnects
        // while its server still runs.
        PrivateServer server(c.depth, c.shm);
        ASSERT_TRUE(server.ok()) << "Xvfb did not start or take clients: " << server.last_error()
                                 << ", exit status " << server.exit_status();
        TTestClient client;
        ASSERT_TRUE(client.ok()) << "cannot connect to " << getenv("DISPLAY");
        // Odd width: 16-bit rows of 301 pixels are padded to 604 bytes by the server
        // and must come out as 602.
        const int width = 301, height = 40;
        const uint32_t window = client.CreateWindow(20, 30, width, height, c.right_pixel);
        // Columns 0 to 99 get the left value; the other 201 keep the window's background, the
        // right value. The capture offset below equals the window's position, so packet and window
        // coordinates agree.
        client.Fill(window, 0, 0, 100, height, c.left_pixel);

        TLogRecorder log;
        TOpenResult open = OpenDevice("video=0", {{"framerate", "10"},
                                                  {"capture_offset", "20,30"},
                                                  {"video_size", std::to_string(width) + "x" + std::to_string(height)},
                                                  {"capture_flags", "-showframe-cursor"}});
        ASSERT_EQ(open.result, 0);
        AVPacket* packet = av_packet_alloc();
        ASSERT_EQ(ReadPacket(open.context, packet), 0);
        EXPECT_EQ(open.context->streams[0]->codecpar->format, c.format);
        // Without padding, a 16-bit row is 301 * 2 = 602 bytes and the packet 602 * 40 = 24080. A
        // padded copy would fail the size check before any pixel is compared.
        const int row = width * c.bytes_per_pixel;
        ASSERT_EQ(packet->size, row * height);
        int wrong = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = packet->data + y * row + x * c.bytes_per_pixel;
                uint32_t value = 0;
                // Runs from the highest byte down to undo the little-endian order: bytes 00 F8
                // give 0xF8 << 8 | 0x00 = 0xF800.
                for (int b = c.bytes_per_pixel - 1; b >= 0; --b)
                    value = (value << 8) | p[b];
                // At depth 24 the fourth byte carries no colour, so its content is not compared.
                if (c.bytes_per_pixel == 4)
                    value &= 0xFFFFFF;
                // Counted rather than expected one by one, so a wrong layout gives one failure and
                // not up to 12040.
                if (value != (x < 100 ? c.left_pixel : c.right_pixel))
                    ++wrong;
            }
        EXPECT_EQ(wrong, 0);
        av_packet_free(&packet);
        CloseDevice(&open.context);
    }
}

TEST(CaptureDepth, CursorOnADepthItCannotDrawTurnsCursorPaintingOff) {
    PrivateServer server(16, true);
    ASSERT_TRUE(server.ok());
    // Recording starts before the open, so a message from the very first frame is caught too.
    TLogRecorder log;
    TOpenResult open = OpenDevice("video=0", {{"framerate", "20"}, {"capture_flags", "-showframe+cursor"}});
    ASSERT_EQ(open.result, 0);
    AVPacket* packet = av_packet_alloc();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(ReadPacket(open.context, packet), 0) << "frames go on without the cursor";
        av_packet_unref(packet);
    }
    // Three frames but a single message show that drawing is not tried again after the first
    // failure; the cleared cursor field below is what records it.
    EXPECT_EQ(log.Matching("Could not draw icon: DrawIcon() error ").size(), 1u) << "reported once, then off";
    EXPECT_EQ(static_cast<Tgdi_capture*>(open.context->priv_data)->cursor, 0);
    av_packet_free(&packet);
    CloseDevice(&open.context);
}

}  // namespace
