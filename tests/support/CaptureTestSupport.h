#pragma once
// Helpers for the capture device's tests: an FFmpeg log recorder, a test X client
// that shows windows of known colours, the device opened through libavformat the
// way the encoder opens it, and counts of what the process holds (threads, file
// descriptors, SHM segments, X resources) for leak checks.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

struct xcb_connection_t;

namespace capturetest {

// Records every FFmpeg log line (any level) while it lives. One at a time.
class TLogRecorder {
public:
    struct TLine {
        int level;
        std::string text;
        const void* context;
        uint32_t frame_num;  // the device's drop counter when the line was written (gdicapture contexts only)
    };
    TLogRecorder();
    ~TLogRecorder();
    std::vector<TLine> Lines() const;
    // Lines that contain `part`.
    std::vector<TLine> Matching(const std::string& part) const;
    bool Contains(const std::string& part) const { return !Matching(part).empty(); }
    void Clear();

private:
    static void Callback(void* avcl, int level, const char* fmt, va_list vl);
    mutable std::mutex lock_;
    std::vector<TLine> lines_;
};

// A test client on $DISPLAY: override-redirect windows (no window manager moves
// them) filled with solid colours.
class TTestClient {
public:
    TTestClient();
    ~TTestClient();
    bool ok() const { return conn_ != nullptr; }
    xcb_connection_t* connection() const { return conn_; }
    uint32_t root() const { return root_; }
    // A mapped window at (x, y) of the root, filled with `rgb` (0xRRGGBB).
    uint32_t CreateWindow(int x, int y, int width, int height, uint32_t rgb);
    // A child window inside `parent`, for a "frame and client" pair.
    uint32_t CreateChild(uint32_t parent, int x, int y, int width, int height, uint32_t rgb);
    // Fills a rectangle of a window with `rgb`.
    void Fill(uint32_t window, int x, int y, int width, int height, uint32_t rgb);
    void Destroy(uint32_t window);
    // Moves a window to (x, y) of its parent.
    void Move(uint32_t window, int x, int y);
    void WarpPointer(int x, int y);
    // Round trip: everything sent so far has been done by the server.
    void Sync();

private:
    xcb_connection_t* conn_ = nullptr;
    uint32_t root_ = 0;
    uint32_t gc_ = 0;
};

// The device opened through libavformat with our format. `options` are AVOptions
// of the device (and of the format context, such as "fflags").
struct TOpenResult {
    AVFormatContext* context = nullptr;
    int result = 0;
};
TOpenResult OpenDevice(const std::string& name, const std::map<std::string, std::string>& options);
void CloseDevice(AVFormatContext** context);
// av_read_frame until a packet or an error other than EAGAIN, at most `tries` EAGAINs.
int ReadPacket(AVFormatContext* context, AVPacket* packet, int tries = 5);

struct TProcessCounts {
    int threads = 0;
    int fds = 0;
    int shm_segments = 0;   // System V segments this process made
    int x_connections = 0;  // X connections and SHM images the screen-grab module holds
    int x_shm = 0;
    int x_images = 0;
    std::string Describe() const;
};
TProcessCounts CountProcess();
// Waits up to `seconds` until the counts equal `expected` (threads and the server's
// side of SHM go away asynchronously); returns the last counts.
TProcessCounts WaitForCounts(const TProcessCounts& expected, double seconds);
bool SameCounts(const TProcessCounts& a, const TProcessCounts& b);

// BGRA pixel at (x, y) of a packet whose rows are `stride` bytes, as 0xRRGGBB.
uint32_t PixelAt(const uint8_t* data, int stride, int x, int y);

}  // namespace capturetest
