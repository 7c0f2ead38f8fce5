#pragma once
// The capture device "gdicapture": an FFmpeg input format of our own that grabs
// a screen region (or one window) of the X display at a fixed frame rate on a
// thread of its own, records PCM sound (GDICaptureAudio.h), and hands both to the
// reader as timestamped raw packets through one locked queue. Stream 0 is the
// picture (when asked for), then one sound stream per source, up to two.
//
// Threads. read_header runs on the opener's thread; read_packet and read_close on
// the reader's thread (never concurrently with each other). The screen thread and
// the audio readers (one per source) are the producers; they touch the queue (pktl, curbufsize,
// video_frame_num) only with `mutex` held. Started, Stoped and the pause flag are
// plain flags read without the lock; a change is seen at the next test. With
// show_frame the border window (FrameForm.h) adds its flash thread, which reads
// Started and the region's place without the lock, and the border's event thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
#include <libavutil/samplefmt.h>
}

#include "base/Rect.h"
#include "capture/CaptureDevice.h"
#include "capture/GDICaptureAudio.h"

namespace platform {
class IScreenGrab;
class IScreenImage;
class IAudioSource;
}  // namespace platform

class TScreenThread;
class TFrameForm;  // the flashing border round the region (FrameForm.h)

// A manual-reset event: Set wakes every waiter and stays set until Reset. The
// queue's reader resets it while holding the queue mutex and waits on it after
// releasing the mutex, so an append between the two is never lost.
// All methods are thread-safe.
class TManualResetEvent {
public:
    void Set() {
        {
            std::lock_guard<std::mutex> lock(FGuard);
            FSignalled = true;
        }
        FCond.notify_all();
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(FGuard);
        FSignalled = false;
    }
    // True when the event is (or becomes) set within the given time.
    bool WaitFor(int64_t milliseconds) {
        std::unique_lock<std::mutex> lock(FGuard);
        return FCond.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return FSignalled; });
    }
    bool IsSet() {
        std::lock_guard<std::mutex> lock(FGuard);
        return FSignalled;
    }

private:
    std::mutex FGuard;
    std::condition_variable FCond;
    bool FSignalled = false;
};

// One node of the packet queue: the shape of FFmpeg's AVPacketList (a packet and
// the next node). FFmpeg 5.1 still declares AVPacketList but marks it deprecated,
// and the build treats every warning as a defect, so the queue has its own type.
// Nodes are allocated zeroed with av_mallocz, payloads with av_new_packet.
struct TPacketListNode {
    AVPacket pkt;
    TPacketListNode* next;
};

// The device's private state. FFmpeg allocates it zero-filled (no constructor
// runs) and writes the options into it by offset, so every member is plain data.
struct Tgdi_capture {
    const AVClass* class_;
    int32_t Started;            // set by the first read
    int64_t time_start;         // av_gettime() of the first frame's grab, set as it is queued (or of the first kept audio block); 0 = not yet
    int32_t Stoped;             // capture must end; reads report `error` (or EOF when 0)
    int32_t error;
    // The application's pause flag; null = never paused. The option pause_pointer
    // writes the flag's full 64-bit address straight into this field (0 = none);
    // the open refuses an address where the program registered no value cell.
    int32_t* Paused;
    std::mutex* mutex;          // guards pktl, curbufsize, video_frame_num; created at open
    TManualResetEvent* event;   // set when a packet is appended; created at open
    int32_t screen;             // video requested by the input name
    int32_t screen_st_idx;
    uint32_t window_handle;     // the display's window id (X11); 0 = the whole virtual screen
    // What stands in for the window's DC, the memory DC and its bitmap:
    // source_hdc is the device's own connection to the display (it tells where
    // the window is: the window itself for its client area, its window-manager
    // frame for the whole window, the screen for 0); window_hdc is the image made
    // on that connection, which each frame's grab fills (under X11 an MIT-SHM
    // image the server writes into, plain GetImage into the same memory without
    // SHM); hbmp points at that image's pixels (owned by window_hdc, nothing of its
    // own to free). Both are made by platform::MakeScreenGrab's backend.
    platform::IScreenGrab* source_hdc;
    platform::IScreenImage* window_hdc;
    uint8_t* hbmp;
    AVRational requested_framerate;
    int64_t time_frame;         // pacing counter, in millionths of a frame period
    int32_t x_off, y_off;
    int32_t cursor;
    int32_t bmp_size;
    int32_t width, height;
    int32_t bpp;
    int32_t client;
    int32_t capture_flags;
    char* capture_offset;
    char* video_size;
    int32_t requested_width, requested_height;
    char* framerate_str;
    enum AVPixelFormat pix_fmt;
    int32_t show_frame;
    TFrameForm* FrameForm;      // border window (show_frame and a video stream); null when not shown
    TScreenThread* ScreenThread;
    int64_t curbufsize;         // payload bytes of all queued packets, audio and video
    uint32_t video_frame_num;   // steps the drop cycle
    // Audio side (GDICaptureAudio.h).
    int32_t wave;
    int32_t wave_st_idx;
    uint32_t device;            // N-th source of the sound server; 0xFFFFFFFF (-1) = the default source
    int32_t sample_rate;
    int32_t channels;
    int32_t sample_format;      // bits per sample, 8 or 16
    enum AVSampleFormat sample_fmt;
    enum AVCodecID wave_codec_id;
    int32_t wave_bufsize;
    TWaveFormat WaveFormat;
    platform::IAudioSource* WaveHandle;
    TWaveHdr _WaveHdr[4];
    TWaveHdr* WaveHdr[4];
    uint8_t* WaveBuf[4];
    int32_t WaveBufIdx;
    char* sample_fmt_str;
    // Sources by the sound server's names (options audio_source, audio_source2).
    // Unset or empty: the first is the one the input name's device number gives,
    // and there is no second.
    char* source_name;
    char* source_name2;
    TWaveInput wave_in[2];      // the sources recorded, the first and the second
    int32_t wave_inputs;        // how many of wave_in are open (0 to 2)
    int32_t wave_open_inputs;   // of those, how many the server has not ended; atomic
    TPacketListNode* pktl;      // head of the packet queue
    AVFormatContext* s;         // the owning context; every log line names it
    // Set by read_pause, the reader's notice that the recording ends: the
    // producers have stopped and queued what they held, so reads hand out the rest
    // of the queue and then report the end instead of waiting for more.
    int32_t Flushed;
};
static_assert(sizeof(int32_t*) == sizeof(int64_t), "pause_pointer carries an address in 64 bits");

// The device's flags (Started, Stoped, error, cursor, time_start, the pause flag)
// are read and written by several threads without the queue lock; these make each
// access a single atomic one, so a change is seen at the other thread's next test.
template <typename T>
inline T gdicapture_get_flag(const T* flag) {
    return __atomic_load_n(flag, __ATOMIC_ACQUIRE);
}
template <typename T>
inline void gdicapture_set_flag(T* flag, T value) {
    __atomic_store_n(flag, value, __ATOMIC_RELEASE);
}

// The input format "gdicapture" and its option class "ScreenCaptureFormat".
extern const AVInputFormat gdicapture_format;
extern const AVClass gdicapture_class;


// Entry points, as FFmpeg calls them (see the thread notes above).
int gdicapture_read_header(AVFormatContext* s);
int gdicapture_read_packet(AVFormatContext* s, AVPacket* pkt);
int gdicapture_read_close(AVFormatContext* s);
// The end of a recording, announced by the reader before it closes (through
// av_read_pause): the screen thread stops, and the sound block being filled is
// handed in with what it holds, so the last moments of sound are not lost at
// close. Reads then drain the queue and return AVERROR_EOF. There is no way back
// (read_play is not offered). Reader's thread only; returns 0.
int gdicapture_read_pause(AVFormatContext* s);
// Releases everything the device holds, in a fixed order; safe after any partial
// open and when called twice. Reader's or opener's thread only.
void gdicapture_release(AVFormatContext* s);

// Producer side of the queue: appends `node` at the tail, adds its payload size to
// curbufsize and sets the event. The caller holds *ctx->mutex and has filled the
// node (allocated with av_mallocz, payload with av_new_packet); the queue owns it
// from here on.
void gdicapture_append_packet_locked(Tgdi_capture* ctx, TPacketListNode* node);

// Copies the current picture of the SHM image into a packet payload of bmp_size
// bytes: rows top to bottom, each width x bpp / 8 bytes (the server's row padding
// is left out, so a decoder sees the plain packed layout of pix_fmt).
void gdicapture_copy_frame(const Tgdi_capture* ctx, uint8_t* dst);

// The drop decision for one video frame; caller holds *ctx->mutex.
bool gdicapture_should_drop(AVFormatContext* s);

// Ends the capture from a producer: stores `error` (0 for a normal end), sets
// Stoped and wakes a waiting reader, so the next read reports it at once. The
// caller logs why first. Any thread.
void gdicapture_stop_capture(Tgdi_capture* ctx, int error);

// Input-name parsing ("video=hwnd:audio=device_id"); fills screen/window_handle and
// wave/device. 0 or AVERROR(EINVAL), with the messages logged on `s`.
int gdicapture_parse_filename(AVFormatContext* s, Tgdi_capture* ctx, const char* filename);
// The video options in order (frame rate, size, offset, flags). 0 or AVERROR(EINVAL).
int gdicapture_parse_video_options(AVFormatContext* s, Tgdi_capture* ctx);
// Whether the region (ctx->x_off, ctx->y_off, ctx->width x ctx->height, moved by
// the source window's origin, 0,0 for the whole screen) has a pixel on a virtual
// screen of the given size. The frame keeps the region's size however much of it
// is off the screen: each frame holds what is on the screen 1:1 at its place, black
// round it, never the visible part stretched. A region with nothing on the screen
// would record only black, and is refused.
bool gdicapture_region_on_screen(const Tgdi_capture* ctx, int origin_x, int origin_y, int virtual_width,
                                 int virtual_height);

// Answers where a window is on the screen, with the rule of IScreenGrab's
// GetWindowRect (`client`: the window itself, else its window-manager frame);
// false when the window is gone.
using TWindowLocator = std::function<bool(uint32_t window, bool client, base::TRect* rect)>;
// The screen position of the border window's top-left corner for a border
// `border` pixels wide: the capture offset moved out by the border for
// window_handle 0; otherwise the window's origin (from `locate`) plus the offset,
// moved out by the border. False, with *x and *y untouched, when the window is gone.
bool gdicapture_border_origin(const Tgdi_capture* ctx, int border, const TWindowLocator& locate, int* x, int* y);
