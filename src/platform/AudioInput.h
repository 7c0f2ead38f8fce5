#pragma once
// Recording sound from the sound server's sources in fixed-size blocks supplied by
// the caller, the way a classic wave-input device does: the caller queues blocks,
// a reader thread fills them in the order they were queued and reports each full
// block to a callback. A long block would keep its first sound from the caller for
// as long as it takes to fill, so the caller may also ask to hear of a block while
// it fills (HandOnEvery). IAudioSystem answers for the server as a whole (which
// sources there are, what they record, the text of a result code) and opens an
// IAudioSource. Platform::MakeAudioSystem chooses the backend.
//
// Devices: kDefaultAudioDevice (all bits set) is the server's default source; any
// other number N is the N-th source in the server's own listing order, monitors of
// outputs included. A source may also be named as the server names it; "" is the
// default source. A stream opened by name is bound to that source: when the source
// goes, the stream ends (Closed) rather than being moved to another input behind
// the user's back. The default and the numbered sources follow the server's moves.
//
// Threads. Open, Start, Reset and Close are called by the owner, one at a time.
// AddBuffer may be called from any thread, including from inside the callback.
// The callback runs on the reader thread (Data, Partial, and Closed when the
// server ends the stream), or on the caller's thread inside Open (Opened), Reset
// (Data for blocks handed back when no reader runs) and Close (Closed).
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

inline constexpr uint32_t kDefaultAudioDevice = 0xFFFFFFFFu;

enum class TAudioSampleFormat { U8, S16LE };

// One source as the server lists it.
struct TAudioSourceInfo {
    std::string name;           // the server's source name: what the settings store
    std::string description;    // what the user reads ("Monitor of Built-in Audio")
    std::string monitorOfSink;  // the sink it monitors; empty for an input (a microphone)
};

struct TAudioFormat {
    TAudioSampleFormat sample = TAudioSampleFormat::S16LE;
    uint32_t rate = 0;
    uint32_t channels = 0;
};

// Result codes. 0 is success; codes below kAudioErrorBase are the sound server's
// own error numbers, whose text IAudioSystem::ErrorText takes from the server library.
enum : int {
    kAudioNoError = 0,
    kAudioErrorBase = 1000,
    kAudioErrBadDevice = kAudioErrorBase + 1,    // no source with that number
    kAudioErrNoDevices,                           // the server lists no source
    kAudioErrInvalidHandle,                       // the source is closed
    kAudioErrInvalidParam,                        // a null or empty block
    kAudioErrThread,                              // the reader thread could not start
    kAudioErrUnknownSource,                       // the server lists no source of that name
};

// One open recording stream. Deleting it closes it.
class IAudioSource {
public:
    // Data: a block comes back, full or (from Reset) with what it holds. Partial:
    // the block being filled holds `recorded` bytes so far (whole sample frames);
    // it stays queued, and its bytes up to there do not change any more.
    enum class TMessage { Opened, Closed, Data, Partial };

    // A caller-owned block as it comes back: how much of it was filled, and the
    // caller's tag given to AddBuffer.
    struct TBlock {
        uint8_t* data = nullptr;
        uint32_t length = 0;
        uint32_t recorded = 0;
        void* tag = nullptr;
    };

    // `block` is null except for Data.
    using TCallback = void (*)(IAudioSource* source, TMessage message, void* instance, const TBlock* block);

    virtual ~IAudioSource() = default;

    // Queues `length` bytes at `data` to be filled; they must stay valid until the
    // block comes back or the source is closed. Thread-safe.
    virtual int AddBuffer(uint8_t* data, uint32_t length, void* tag) = 0;
    // Reports the block being filled (Partial) each time another `bytes` or more
    // have arrived in it since it was last reported; 0, the default, reports full
    // blocks only. Thread-safe; counts from the next arrival.
    virtual void HandOnEvery(uint32_t bytes) = 0;
    // Starts delivering. Data arriving while no block is queued is lost.
    virtual int Start() = 0;
    // Stops recording and hands every queued block back (Data, with what it holds
    // so far) before returning.
    virtual int Reset() = 0;
    // Stops and joins the reader, disconnects, and calls the callback with Closed
    // unless the server already ended the stream. Safe to call twice.
    virtual int Close() = 0;
    // True once the stream has ended, by Close or by the server.
    virtual bool Closed() const = 0;
};

// The sound server as a whole. Holds no connection between calls.
class IAudioSystem {
public:
    virtual ~IAudioSystem() = default;

    // Number of recording sources of the server. With none, or no server at all,
    // returns 0 and says which in `whyNone` ("no sound server: <server's text>" or
    // "the sound server has no source").
    virtual int CountDevices(std::string* whyNone) const = 0;

    // Asks the server whether `device` records in `format` exactly, without
    // keeping anything open.
    virtual int QueryFormat(uint32_t device, const TAudioFormat& format) const = 0;

    // Connects to the server, opens a record stream on `device` in `format` (no
    // format adaptation: the server converts to exactly this), calls the callback
    // with Opened and returns the source in *out, which the caller deletes.
    // Recording waits for Start. On failure nothing stays behind: no connection,
    // no thread.
    virtual int Open(IAudioSource** out, uint32_t device, const TAudioFormat& format,
                     IAudioSource::TCallback callback, void* instance) const = 0;

    // Every source in the server's listing order, monitors included, and the
    // default source's name. False with `error` ("no sound server: <text>") when
    // there is no server or it would not list its sources.
    virtual bool ListSources(std::vector<TAudioSourceInfo>* sources, std::string* defaultName,
                             std::string* error) const = 0;

    // As the numbered forms, for a source by name; "" is the default source. A
    // name the server does not list gives kAudioErrUnknownSource.
    virtual int QueryFormat(const std::string& source, const TAudioFormat& format) const = 0;
    virtual int Open(IAudioSource** out, const std::string& source, const TAudioFormat& format,
                     IAudioSource::TCallback callback, void* instance) const = 0;

    // A sentence for a result code.
    virtual std::string ErrorText(int code) const = 0;
};

}  // namespace platform
