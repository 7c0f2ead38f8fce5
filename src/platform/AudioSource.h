#pragma once
// A recording source of the sound server (PulseAudio, or PipeWire's pulse server)
// that hands out PCM in fixed-size blocks supplied by the caller, the way a
// classic wave-input device does: the caller queues blocks, a reader thread fills
// them in the order they were queued and reports each full block to a callback.
//
// Devices: kDefaultAudioDevice (all bits set) is the server's default source; any
// other number N is the N-th source in the server's own listing order (the order
// `pactl list sources` shows), monitors of sinks included.
//
// Threads. Open, Start, Reset and Close are called by the owner, one at a time.
// AddBuffer may be called from any thread, including from inside the callback.
// The callback runs on the reader thread (Data, and Closed when the server ends
// the stream), or on the caller's thread inside Open (Opened), Reset (Data for
// blocks handed back when no reader runs) and Close (Closed).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

struct pa_mainloop;
struct pa_context;
struct pa_stream;

namespace platform {

inline constexpr uint32_t kDefaultAudioDevice = 0xFFFFFFFFu;

enum class TAudioSampleFormat { U8, S16LE };

struct TAudioFormat {
    TAudioSampleFormat sample = TAudioSampleFormat::S16LE;
    uint32_t rate = 0;
    uint32_t channels = 0;
};

// Result codes. 0 is success; codes below kAudioErrorBase are the sound server's
// own error numbers (PA_ERR_*), whose text is the server library's.
enum : int {
    kAudioNoError = 0,
    kAudioErrorBase = 1000,
    kAudioErrBadDevice = kAudioErrorBase + 1,    // no source with that number
    kAudioErrNoDevices,                           // the server lists no source
    kAudioErrInvalidHandle,                       // the source is closed
    kAudioErrInvalidParam,                        // a null or empty block
    kAudioErrThread,                              // the reader thread could not start
};

class TAudioSource {
public:
    enum class TMessage { Opened, Closed, Data };

    // A caller-owned block as it comes back: how much of it was filled, and the
    // caller's tag given to AddBuffer.
    struct TBlock {
        uint8_t* data = nullptr;
        uint32_t length = 0;
        uint32_t recorded = 0;
        void* tag = nullptr;
    };

    // `block` is null except for Data.
    using TCallback = void (*)(TAudioSource* source, TMessage message, void* instance, const TBlock* block);

    ~TAudioSource();  // closes
    TAudioSource(const TAudioSource&) = delete;
    TAudioSource& operator=(const TAudioSource&) = delete;

    // Number of recording sources of the server. With none, or no server at all,
    // returns 0 and says which in `why_none` ("no sound server: <server's text>" or
    // "the sound server has no source").
    static int CountDevices(std::string* why_none);

    // Asks the server whether `device` records in `format` exactly, without
    // keeping anything open: a stream is connected and disconnected again.
    static int QueryFormat(uint32_t device, const TAudioFormat& format);

    // Connects to the server, opens a record stream on `device` in `format`
    // (no format adaptation: the server converts to exactly this), calls the
    // callback with Opened and returns the source in *out. Recording waits for
    // Start. On failure nothing stays behind: no connection, no thread.
    static int Open(TAudioSource** out, uint32_t device, const TAudioFormat& format, TCallback callback,
                    void* instance);

    // Queues `length` bytes at `data` to be filled; they must stay valid until the
    // block comes back or the source is closed. Thread-safe.
    int AddBuffer(uint8_t* data, uint32_t length, void* tag);
    // Starts delivering. Data arriving while no block is queued is lost.
    int Start();
    // Stops recording and hands every queued block back (Data, with what it holds
    // so far) before returning.
    int Reset();
    // Stops and joins the reader, disconnects, and calls the callback with Closed
    // unless the server already ended the stream. Safe to call twice.
    int Close();

    // True once the stream has ended, by Close or by the server.
    bool Closed() const { return closed_.load(); }

    static std::string ErrorText(int code);

private:
    TAudioSource() = default;
    static void OnStreamRead(pa_stream* stream, size_t nbytes, void* userdata);
    void RunReader();
    void HandBackAll();
    void DisconnectServer();
    void NotifyClosedOnce();
    void Notify(TMessage message, const TBlock* block);
    void WakeReader();

    // Owned by the opener until the reader starts, then by the reader, which frees
    // them when it ends; `mainloop_` changes only under `reset_mutex_`.
    pa_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    TCallback callback_ = nullptr;
    void* instance_ = nullptr;

    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> callback_failed_{false};
    std::atomic<bool> want_running_{false};  // Start sets it, Reset clears it
    std::atomic<bool> closed_{false};
    std::atomic<bool> close_notified_{false};

    // Blocks waiting to be filled, the first one being filled. Reachable only under `blocks_mutex_`.
    std::mutex blocks_mutex_;
    std::deque<TBlock> blocks_;
    uint32_t fill_ = 0;  // bytes already in blocks_.front()

    // Reset's hand-over to the reader thread.
    std::mutex reset_mutex_;
    std::condition_variable reset_done_cv_;
    bool reset_requested_ = false;
    bool reader_exited_ = false;
};

}  // namespace platform
