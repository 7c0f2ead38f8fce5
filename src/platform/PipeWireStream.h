#pragma once
// The reading side of a screen-sharing stream: a PipeWire video stream (from the
// ScreenCast portal's remote, or any node of the session's PipeWire) read on a
// pw_thread_loop of its own. The stream offers only the four 32-bit byte orders
// of EStreamPixels in shared memory (MemFd or MemPtr): no modifier is offered, so
// a producer that can hand out only GPU (DMA-BUF) buffers never adds one, which a
// timer after the format turns into a clear error.
//
// Holding, not copying: the PipeWire thread keeps the newest valid buffer
// dequeued (the "held" picture) and gives the one before back to the producer;
// callers copy out of the held buffer on their own thread under the object's
// mutex. Only the PipeWire thread queues buffers back. A still screen sends no
// buffers at all, so the held picture stays the current one. When the producer
// takes its buffers back (a size change, its end) the held picture is copied
// out, so a grab never turns black in between.
//
// The end of the source is a pause that lasts (the stream also pauses for a
// moment at a size change), an unconnected or error state, or an error of the
// PipeWire connection.
//
// Threads: Open, WaitStreaming, WaitFirstPicture and Close belong to the owner's
// thread; the accessors marked thread-safe may be called from any thread while
// the object is open. Close must not run while another thread is inside one.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/NoCopy.h"
#include "base/Rect.h"
#include "platform/ScreenCastGeometry.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;
struct pw_buffer;
struct spa_hook;
struct spa_source;
struct spa_pod;

namespace platform {

// When the format came but the producer added no buffer: it offers only DMA-BUF.
inline constexpr const char* kStreamOnlyDmaBuf =
    "the screen-sharing stream offers only GPU (DMA-BUF) buffers, which Vistrel Desk cannot read";
// The source went away (paused after streaming, or disconnected).
inline constexpr const char* kStreamEnded =
    "the screen-sharing stream ended (the desktop stopped sharing the screen)";

class TPipeWireStream : private base::TNoCopy {
public:
    TPipeWireStream();
    ~TPipeWireStream();  // Close()

    // Connects to `node` on the PipeWire remote `fd` (takes the fd, also on
    // failure); fd < 0 connects to the session's PipeWire daemon instead (a
    // test's own producer). Starts the stream's thread. On failure nothing stays
    // behind. Owner's thread.
    bool Open(int fd, uint32_t node, std::string* error);
    // Waits until the stream streams (the producer runs; pictures may come), the
    // stream ends, or `timeoutMs` passes. A kick only reaches a streaming
    // stream, so KickCompositor goes after this. Owner's thread.
    bool WaitStreaming(int timeoutMs, std::string* error);
    // Waits for the first picture; false with *error on timeout or end:
    // kStreamOnlyDmaBuf when the format came but no buffer was added within 2 s,
    // kStreamEnded or the library's reason when the stream ended, "no picture came
    // from the screen-sharing stream within N ms" on timeout. Owner's thread.
    bool WaitFirstPicture(int timeoutMs, std::string* error);

    // Size of the held picture in stream pixels (0, 0 before the first). After
    // a size change it stays the old one until the first picture of the new
    // size. Thread-safe.
    int Width() const;
    int Height() const;
    // The byte order of the held picture. Thread-safe.
    EStreamPixels Format() const;
    // Buffers taken as the held picture so far. Thread-safe.
    uint64_t Pictures() const;
    // Whether the damage gathered since the previous call touches `streamRect`:
    // true when a buffer came without damage, after a size change, before the
    // first call, or when unsure. Clears what was gathered. Thread-safe.
    bool TakeDamage(const base::TRect& streamRect);
    // CopyStreamRegion from the held picture into `out` (B,G,R and 255). False,
    // with `out` black, before the first picture. Thread-safe.
    bool CopyRegion(const base::TRect& streamRect, uint8_t* out, int outWidth, int outHeight, int outStride);
    // True once the stream ended, PipeWire reported an error, or the producer
    // offers only DMA-BUF; `why` (may be null) then says which. Thread-safe.
    bool Ended(std::string* why) const;

    // Nudges the compositor to send the current picture (the stream is silent on
    // a still screen and may lose the first change): maps and unmaps a 1x1
    // transparent override-redirect depth-32 X window at 0,0 on `displayName`
    // (Xwayland; null = $DISPLAY) twice, 20 ms apart, on a connection of its own.
    // Does nothing when the display cannot be reached or has no depth-32 visual.
    // Thread-safe (it touches no stream).
    static void KickCompositor(const char* displayName);

    // Stops the stream's thread and lets go of everything; safe twice and after
    // a failed Open. Owner's thread.
    void Close();

private:
    friend struct TPipeWireStreamEvents;  // the library's callbacks, in the .cpp

    // The PipeWire thread's entry points.
    void OnStateChanged(int oldState, int state, const char* error);
    void OnParamChanged(uint32_t id, const spa_pod* param);
    void OnAddBuffer();
    void OnRemoveBuffer(pw_buffer* buffer);
    void OnProcess();
    void OnCoreError(uint32_t id, int result, const char* message);
    void OnBufferTimeout();
    void OnPausedTimeout();

    // What the mutex guards, as one place.
    struct THeld {
        pw_buffer* buffer = nullptr;    // dequeued, kept from the producer; null when kept_ holds the picture
        const uint8_t* pixels = nullptr;
        int width = 0, height = 0, stride = 0;
        EStreamPixels format = EStreamPixels::BGRx;
    };
    // The negotiated format, known only to the PipeWire thread.
    struct TNegotiated {
        EStreamPixels format = EStreamPixels::BGRx;
        int width = 0, height = 0;
    };

    bool StartLoop(std::string* error);
    bool ConnectStream(int fd, uint32_t node, std::string* error);
    void UpdateBufferParams();
    void ArmTimer(spa_source* timer, int ms);
    bool TakeBuffer(pw_buffer* buffer, THeld* held) const;
    void GatherDamage(pw_buffer* buffer);
    void MarkEnded(const std::string& why);
    void AddDamage(const base::TRect& rect);  // mutex held

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    std::unique_ptr<spa_hook> core_listener_;
    std::unique_ptr<spa_hook> stream_listener_;
    spa_source* buffer_timer_ = nullptr;  // DMA-BUF only: no buffer after the format
    spa_source* paused_timer_ = nullptr;  // the source's end: paused for good
    TNegotiated negotiated_;           // PipeWire thread only
    int buffers_since_format_ = 0;     // PipeWire thread only

    mutable std::mutex mutex_;
    std::condition_variable changed_;  // a picture came, the state changed, or it ended
    THeld held_;
    std::vector<uint8_t> kept_;  // the held picture copied out when its buffer was removed
    uint64_t pictures_ = 0;
    bool streaming_ = false;
    bool ended_ = false;
    std::string end_reason_;
    bool all_damaged_ = true;
    std::vector<base::TRect> damage_;
};

}  // namespace platform
