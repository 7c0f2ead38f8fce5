#pragma once
// The PulseAudio backend of the sound input (AudioInput.h): a record stream on a
// source of the PulseAudio server (or PipeWire's pulse server), read on a thread
// of its own with the server's own loop. Device N is the N-th source in the
// order `pactl list sources` shows; a named source is bound with
// PA_STREAM_DONT_MOVE, so the server ends the stream instead of moving it when
// the source goes.
//
// Threads: as AudioInput.h says.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/AudioInput.h"

struct pa_mainloop;
struct pa_context;
struct pa_stream;

namespace platform {

struct TPulseSourceChoice;  // which source a stream records: a number or a name

class TPulseAudioSource : public IAudioSource {
public:
    ~TPulseAudioSource() override;  // closes
    TPulseAudioSource(const TPulseAudioSource&) = delete;
    TPulseAudioSource& operator=(const TPulseAudioSource&) = delete;

    // Number of recording sources of the server. With none, or no server at all,
    // returns 0 and says which in `why_none` ("no sound server: <server's text>" or
    // "the sound server has no source").
    static int CountDevices(std::string* why_none);

    // Every source in the server's listing order and the default source's name;
    // false with `error` when there is no server or no listing.
    static bool ListSources(std::vector<TAudioSourceInfo>* sources, std::string* default_name, std::string* error);

    // Asks the server whether `device` records in `format` exactly, without
    // keeping anything open: a stream is connected and disconnected again.
    // Codes: the server's own (PA_ERR_*) or kAudioErr*.
    static int QueryFormat(uint32_t device, const TAudioFormat& format);
    // By name; "" is the default source. An unlisted name: kAudioErrUnknownSource.
    static int QueryFormat(const std::string& source, const TAudioFormat& format);

    // Connects to the server, opens a record stream on `device` in `format`
    // (no format adaptation: the server converts to exactly this), calls the
    // callback with Opened and returns the source in *out. Recording waits for
    // Start. On failure nothing stays behind: no connection, no thread.
    static int Open(TPulseAudioSource** out, uint32_t device, const TAudioFormat& format, TCallback callback,
                    void* instance);
    // By name; "" is the default source. A named stream is bound to its source.
    static int Open(TPulseAudioSource** out, const std::string& source, const TAudioFormat& format,
                    TCallback callback, void* instance);

    // Queues `length` bytes at `data` to be filled; they must stay valid until the
    // block comes back or the source is closed. Thread-safe.
    int AddBuffer(uint8_t* data, uint32_t length, void* tag) override;
    // Reports the block being filled (Partial) each time another `bytes` or more
    // have arrived in it; 0 reports full blocks only. Thread-safe.
    void HandOnEvery(uint32_t bytes) override { hand_on_bytes_ = bytes; }
    // Starts delivering. Data arriving while no block is queued is lost.
    int Start() override;
    // Stops recording and hands every queued block back (Data, with what it holds
    // so far) before returning.
    int Reset() override;
    // Stops and joins the reader, disconnects, and calls the callback with Closed
    // unless the server already ended the stream. Safe to call twice.
    int Close() override;

    // True once the stream has ended, by Close or by the server.
    bool Closed() const override { return closed_.load(); }

    static std::string ErrorText(int code);

private:
    TPulseAudioSource() = default;
    static int OpenChoice(TPulseAudioSource** out, const TPulseSourceChoice& choice, const TAudioFormat& format,
                          TCallback callback, void* instance);
    static int QueryChoice(const TPulseSourceChoice& choice, const TAudioFormat& format);
    static void OnStreamRead(pa_stream* stream, size_t nbytes, void* userdata);
    void RunReader();
    void HandBackAll();
    void DisconnectServer();
    void NotifyClosedOnce();
    void Notify(TMessage message, const TBlock* block);
    void WakeReader();
    // Takes `nbytes` of the server's sound into the queued blocks, reporting each
    // one that fills and, as HandOnEvery asks, the one that is filling.
    void TakeIntoBlocks(const uint8_t* bytes, size_t nbytes);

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
    std::atomic<uint32_t> hand_on_bytes_{0};
    uint32_t frame_bytes_ = 1;  // one sample frame of the stream's format; set by Open

    // Blocks waiting to be filled, the first one being filled. Reachable only under `blocks_mutex_`.
    std::mutex blocks_mutex_;
    std::deque<TBlock> blocks_;
    uint32_t fill_ = 0;      // bytes already in blocks_.front()
    uint32_t reported_ = 0;  // of those, the bytes a Partial has already reported

    // Reset's hand-over to the reader thread.
    std::mutex reset_mutex_;
    std::condition_variable reset_done_cv_;
    bool reset_requested_ = false;
    bool reader_exited_ = false;
};

// The PulseAudio server as IAudioSystem: TPulseAudioSource's device-level calls.
class TPulseAudioSystem : public IAudioSystem {
public:
    int CountDevices(std::string* whyNone) const override { return TPulseAudioSource::CountDevices(whyNone); }
    int QueryFormat(uint32_t device, const TAudioFormat& format) const override {
        return TPulseAudioSource::QueryFormat(device, format);
    }
    int Open(IAudioSource** out, uint32_t device, const TAudioFormat& format, IAudioSource::TCallback callback,
             void* instance) const override;
    bool ListSources(std::vector<TAudioSourceInfo>* sources, std::string* defaultName,
                     std::string* error) const override {
        return TPulseAudioSource::ListSources(sources, defaultName, error);
    }
    int QueryFormat(const std::string& source, const TAudioFormat& format) const override {
        return TPulseAudioSource::QueryFormat(source, format);
    }
    int Open(IAudioSource** out, const std::string& source, const TAudioFormat& format,
             IAudioSource::TCallback callback, void* instance) const override;
    std::string ErrorText(int code) const override { return TPulseAudioSource::ErrorText(code); }
};

}  // namespace platform
