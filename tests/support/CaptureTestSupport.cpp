/*
 * Lets tests record FFmpeg's log, draw on the X server, open and read the capture device, and
 * count what the process holds. The log callback has no user argument, so it finds the live
 * recorder through a global pointer; one lock guards that pointer and a second guards the
 * recorder's lines. The X client ends its drawing calls with a round trip, so a capture taken
 * afterwards sees the change. WaitForCounts polls CountProcess until the result equals an earlier
 * count.
 */
#include "CaptureTestSupport.h"

#include <dirent.h>
#include <unistd.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include "capture/GDICapture.h"
#include "platform/Platform.h"
#include "platform/X11ScreenGrab.h"

namespace capturetest {
namespace {
TLogRecorder* g_recorder = nullptr;
std::mutex g_recorder_lock;

int CountDirEntries(const char* path) {
    DIR* dir = opendir(path);
    // -1 keeps an unreadable folder apart from an empty one, which gives 0.
    if (!dir)
        return -1;
    int count = 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] != '.')
            ++count;
    }
    closedir(dir);
    return count;
}
}  // namespace

TLogRecorder::TLogRecorder() {
    std::lock_guard<std::mutex> lock(g_recorder_lock);
    g_recorder = this;
    av_log_set_callback(&TLogRecorder::Callback);
}

TLogRecorder::~TLogRecorder() {
    // A callback on another thread either stores its line before this lock is taken or finds the
    // null pointer afterwards and drops the line.
    std::lock_guard<std::mutex> lock(g_recorder_lock);
    av_log_set_callback(av_log_default_callback);
    g_recorder = nullptr;
}

void TLogRecorder::Callback(void* avcl, int level, const char* fmt, va_list vl) {
    char text[1024];
    va_list copy;
    // Formatting uses up a va_list, so it works on a copy and leaves the caller's list alone. Text
    // beyond 1023 characters is cut.
    va_copy(copy, vl);
    vsnprintf(text, sizeof(text), fmt, copy);
    va_end(copy);
    uint32_t frame_num = 0;
    if (avcl) {
        // FFmpeg's logging contexts start with a pointer to their AVClass. The class name has to
        // match before the cast to AVFormatContext, and iformat before priv_data is read as
        // Tgdi_capture; other contexts keep frame_num at 0.
        const AVClass* cls = *static_cast<const AVClass* const*>(avcl);
        if (cls && cls->class_name && strcmp(cls->class_name, "AVFormatContext") == 0) {
            auto* s = static_cast<AVFormatContext*>(avcl);
            if (s->iformat == &gdicapture_format && s->priv_data)
                frame_num = static_cast<Tgdi_capture*>(s->priv_data)->video_frame_num;
        }
    }
    std::lock_guard<std::mutex> lock(g_recorder_lock);
    if (!g_recorder)
        return;
    // Taken after the global lock. Lines and Clear take only this one, so the two locks can't be
    // taken in opposite orders.
    std::lock_guard<std::mutex> lines_lock(g_recorder->lock_);
    g_recorder->lines_.push_back(TLine{level, text, avcl, frame_num});
}

std::vector<TLogRecorder::TLine> TLogRecorder::Lines() const {
    // Returns a copy, so Matching can search it without holding up threads that log.
    std::lock_guard<std::mutex> lock(lock_);
    return lines_;
}

std::vector<TLogRecorder::TLine> TLogRecorder::Matching(const std::string& part) const {
    std::vector<TLine> found;
    for (const TLine& line : Lines())
        if (line.text.find(part) != std::string::npos)
            found.push_back(line);
    return found;
}

void TLogRecorder::Clear() {
    std::lock_guard<std::mutex> lock(lock_);
    lines_.clear();
}

TTestClient::TTestClient() {
    int screen = 0;
    conn_ = xcb_connect(nullptr, &screen);
    // xcb_connect reports failure through an error state on the object it returns, and that object
    // still has to be disconnected. The null conn_ then makes ok() false.
    if (!conn_ || xcb_connection_has_error(conn_)) {
        if (conn_)
            xcb_disconnect(conn_);
        conn_ = nullptr;
        return;
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    gc_ = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc_, root_, 0, nullptr);
}

TTestClient::~TTestClient() {
    if (conn_) {
        xcb_free_gc(conn_, gc_);
        xcb_disconnect(conn_);
    }
}

uint32_t TTestClient::CreateWindow(int x, int y, int width, int height, uint32_t rgb) {
    return CreateChild(root_, x, y, width, height, rgb);
}

uint32_t TTestClient::CreateChild(uint32_t parent, int x, int y, int width, int height, uint32_t rgb) {
    uint32_t window = xcb_generate_id(conn_);
    // X reads the values in the order of the mask bits: background pixel first, then
    // override-redirect.
    const uint32_t values[] = {rgb, 1u};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window, parent, static_cast<int16_t>(x), static_cast<int16_t>(y),
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(conn_, window);
    Sync();
    return window;
}

void TTestClient::Fill(uint32_t window, int x, int y, int width, int height, uint32_t rgb) {
    xcb_change_gc(conn_, gc_, XCB_GC_FOREGROUND, &rgb);
    xcb_rectangle_t rect{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(width),
                         static_cast<uint16_t>(height)};
    xcb_poly_fill_rectangle(conn_, window, gc_, 1, &rect);
    Sync();
}

void TTestClient::Destroy(uint32_t window) {
    xcb_destroy_window(conn_, window);
    Sync();
}

void TTestClient::Move(uint32_t window, int x, int y) {
    // Negative positions survive the cast: -5 goes out as 0xFFFFFFFB and the server reads it as
    // signed again.
    const uint32_t values[] = {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
    xcb_configure_window(conn_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
    Sync();
}

void TTestClient::WarpPointer(int x, int y) {
    // With no source window the position is absolute, counted from the root's corner.
    xcb_warp_pointer(conn_, XCB_NONE, root_, 0, 0, 0, 0, static_cast<int16_t>(x), static_cast<int16_t>(y));
    Sync();
}

// The server handles a client's requests in order, so the reply to this small query proves that
// the earlier ones are done.
void TTestClient::Sync() { free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr)); }

TOpenResult OpenDevice(const std::string& name, const std::map<std::string, std::string>& options) {
    TOpenResult out;
    AVDictionary* dict = nullptr;
    for (const auto& [key, value] : options)
        av_dict_set(&dict, key.c_str(), value.c_str(), 0);
    out.result = avformat_open_input(&out.context, name.c_str(), &gdicapture_format, &dict);
    // avformat_open_input leaves the options it did not use in dict, so it is freed whether or not
    // the open worked.
    av_dict_free(&dict);
    return out;
}

void CloseDevice(AVFormatContext** context) {
    // A failed open leaves a null context, and closing sets it to null, so a second call does
    // nothing.
    if (*context)
        avformat_close_input(context);
}

int ReadPacket(AVFormatContext* context, AVPacket* packet, int tries) {
    int ret = 0;
    // The default of 5 allows six reads; if the sixth also gives EAGAIN, that is returned.
    for (int i = 0; i <= tries; ++i) {
        ret = av_read_frame(context, packet);
        if (ret != AVERROR(EAGAIN))
            return ret;
    }
    return ret;
}

std::string TProcessCounts::Describe() const {
    std::ostringstream text;
    text << "threads=" << threads << " fds=" << fds << " shm=" << shm_segments << " x_connections=" << x_connections
         << " x_shm=" << x_shm << " x_images=" << x_images;
    return text.str();
}

TProcessCounts CountProcess() {
    TProcessCounts counts;
    counts.threads = CountDirEntries("/proc/self/task");
    counts.fds = CountDirEntries("/proc/self/fd") - 1;  // the listing's own descriptor
    counts.shm_segments = platform::CountProcessShmSegments();
    const platform::TScreenGrabResources x = platform::CountScreenGrabResources();
    counts.x_connections = x.connections;
    counts.x_shm = x.shm_segments;
    counts.x_images = x.images;
    return counts;
}

bool SameCounts(const TProcessCounts& a, const TProcessCounts& b) {
    return a.threads == b.threads && a.fds == b.fds && a.shm_segments == b.shm_segments &&
           a.x_connections == b.x_connections && a.x_shm == b.x_shm && a.x_images == b.x_images;
}

TProcessCounts WaitForCounts(const TProcessCounts& expected, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    TProcessCounts now = CountProcess();
    // The counts are compared before the clock is read, so even a wait of 0 seconds returns a real
    // count.
    while (!SameCounts(now, expected) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        now = CountProcess();
    }
    return now;
}

uint32_t PixelAt(const uint8_t* data, int stride, int x, int y) {
    // Bytes lie as blue, green, red, unused: 40 80 20 in hex gives 0x208040.
    const uint8_t* p = data + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
    return (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

}  // namespace capturetest
