#include "platform/PulseAudioSource.h"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <utility>
#include <vector>

#include "base/CaughtException.h"
#include "platform/AudioSources.h"

namespace platform {

// A number in the listing (kDefaultAudioDevice for the default), or a name ("" for the default).
struct TPulseSourceChoice {
    bool by_name = false;
    uint32_t device = kDefaultAudioDevice;
    std::string name;
};

namespace {

constexpr const char* kClientName = "Vistrel Desk";
// Short fragments make a block complete close to the moment its last sample
// arrived: the capture device times each block by its completion.
constexpr pa_usec_t kFragmentUsec = 20000;
// The reader's longest sleep in the server's loop when nothing happens.
constexpr int kLongestWaitUsec = 50000;

// The source whose reader runs on this thread, so that Reset and Close can tell
// a call from inside the callback.
thread_local const TPulseAudioSource* tls_reader_of = nullptr;

enum class TProgress { Ready, Pending, Failed };

// Iterates the loop until `progress()` says Ready; false once it says Failed or
// the loop cannot run. The context and the stream both come up this way.
template <typename Progress>
bool IterateUntilReady(pa_mainloop* loop, Progress progress) {
    for (;;) {
        const TProgress now = progress();
        if (now == TProgress::Ready) return true;
        if (now == TProgress::Failed || pa_mainloop_iterate(loop, 1, nullptr) < 0) return false;
    }
}

// Runs the loop until the context is ready or has failed. Never spawns a server:
// "no server" must be reported as such, not hidden behind a fresh daemon.
int ConnectContext(pa_mainloop* loop, pa_context** out) {
    *out = nullptr;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), kClientName);
    if (!context) return PA_ERR_INTERNAL;
    int error = 0;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        !IterateUntilReady(loop, [context] {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) return TProgress::Ready;
            return PA_CONTEXT_IS_GOOD(state) ? TProgress::Pending : TProgress::Failed;
        }))
        error = pa_context_errno(context);
    if (error != 0 || pa_context_get_state(context) != PA_CONTEXT_READY) {
        if (error == 0) error = PA_ERR_CONNECTIONREFUSED;
        pa_context_disconnect(context);
        pa_context_unref(context);
        return error;
    }
    *out = context;
    return kAudioNoError;
}

void CloseContext(pa_context*& context) {
    if (!context) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
}

void CloseStream(pa_stream*& stream) {
    if (!stream) return;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

// Waits for an operation; false when it could not run to its end.
bool RunOperation(pa_mainloop* loop, pa_operation* operation) {
    if (!operation) return false;
    bool ok = true;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
        if (pa_mainloop_iterate(loop, 1, nullptr) < 0) {
            pa_operation_cancel(operation);
            ok = false;
            break;
        }
    }
    if (pa_operation_get_state(operation) != PA_OPERATION_DONE) ok = false;
    pa_operation_unref(operation);
    return ok;
}

// Every source in the server's listing order (by index), monitors included.
int CollectSources(pa_mainloop* loop, pa_context* context, std::vector<TAudioSourceInfo>* sources) {
    sources->clear();
    auto collect = [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        if (eol != 0 || !info || !info->name) return;
        TAudioSourceInfo source;
        source.name = info->name;
        source.description = info->description ? info->description : info->name;
        if (info->monitor_of_sink != PA_INVALID_INDEX && info->monitor_of_sink_name)
            source.monitorOfSink = info->monitor_of_sink_name;
        static_cast<std::vector<TAudioSourceInfo>*>(userdata)->push_back(std::move(source));
    };
    if (!RunOperation(loop, pa_context_get_source_info_list(context, collect, sources))) {
        int error = pa_context_errno(context);
        return error != 0 ? error : PA_ERR_INTERNAL;
    }
    return kAudioNoError;
}

// The name of the source the server records from when none is named.
int DefaultSourceName(pa_mainloop* loop, pa_context* context, std::string* name) {
    name->clear();
    auto take = [](pa_context*, const pa_server_info* info, void* userdata) {
        if (info && info->default_source_name) *static_cast<std::string*>(userdata) = info->default_source_name;
    };
    if (!RunOperation(loop, pa_context_get_server_info(context, take, name))) {
        int error = pa_context_errno(context);
        return error != 0 ? error : PA_ERR_INTERNAL;
    }
    return kAudioNoError;
}

// The source a stream is connected to: the default one has no name. A bound
// stream may not be moved by the server, so it ends when its source goes.
struct TRecordTarget {
    std::string name;
    bool bound = false;
};

// Resolves the caller's choice against the listing. A number keeps following
// the server's moves as it always has; a name is bound to its source, and is
// refused here when the server lists no such source, so the refusal says what
// was wrong rather than the server's "No such entity".
int ResolveChoice(pa_mainloop* loop, pa_context* context, const TPulseSourceChoice& choice, TRecordTarget* target) {
    *target = TRecordTarget{};
    const bool is_default = choice.by_name ? choice.name.empty() : choice.device == kDefaultAudioDevice;
    if (is_default) return kAudioNoError;
    std::vector<TAudioSourceInfo> sources;
    if (int error = CollectSources(loop, context, &sources)) return error;
    if (choice.by_name) {
        if (!FindSource(sources, choice.name)) return kAudioErrUnknownSource;
        target->name = choice.name;
        target->bound = true;
        return kAudioNoError;
    }
    if (choice.device >= sources.size()) return kAudioErrBadDevice;
    target->name = sources[choice.device].name;
    return kAudioNoError;
}

// Creates a record stream in exactly `format` and waits until the server has
// accepted or refused it. No FIX_* flags: the server converts to our format
// rather than handing us its own.
int ConnectRecordStream(pa_mainloop* loop, pa_context* context, const TPulseSourceChoice& choice,
                        const TAudioFormat& format, pa_stream** out) {
    *out = nullptr;
    TRecordTarget target;
    if (int error = ResolveChoice(loop, context, choice, &target)) return error;

    // pa_sample_spec keeps the channel count in 8 bits; a larger count must not wrap.
    if (format.channels > 255 || format.rate == 0 || format.channels == 0) return PA_ERR_INVALID;
    pa_sample_spec sample{};
    sample.format = format.sample == TAudioSampleFormat::U8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    sample.rate = format.rate;
    sample.channels = static_cast<uint8_t>(format.channels);
    // Interleaved channels in the usual wave-file order, as a wave-input device delivers them.
    pa_channel_map map{};
    pa_channel_map* map_arg = nullptr;
    if (format.channels <= PA_CHANNELS_MAX)
        map_arg = pa_channel_map_init_extend(&map, format.channels, PA_CHANNEL_MAP_WAVEEX);

    pa_stream* stream = pa_stream_new(context, "capture", &sample, map_arg);
    if (!stream) {
        int error = pa_context_errno(context);
        return error != 0 ? error : PA_ERR_INVALID;
    }
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = pa_sample_spec_valid(&sample) ? static_cast<uint32_t>(pa_usec_to_bytes(kFragmentUsec, &sample))
                                                 : static_cast<uint32_t>(-1);
    unsigned flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED;
    if (target.bound) flags |= PA_STREAM_DONT_MOVE;
    const char* device = target.name.empty() ? nullptr : target.name.c_str();
    int error = 0;
    if (pa_stream_connect_record(stream, device, &attr, static_cast<pa_stream_flags_t>(flags)) < 0) {
        error = pa_context_errno(context);
    } else if (!IterateUntilReady(loop, [stream] {
                   const pa_stream_state_t state = pa_stream_get_state(stream);
                   if (state == PA_STREAM_READY) return TProgress::Ready;
                   return PA_STREAM_IS_GOOD(state) ? TProgress::Pending : TProgress::Failed;
               })) {
        error = pa_context_errno(context);
        if (error == 0) error = PA_ERR_INTERNAL;
    }
    if (error != 0) {
        CloseStream(stream);
        return error;
    }
    *out = stream;
    return kAudioNoError;
}

// Runs `work(loop, context)` on a connection of its own, made and closed here;
// a failure to connect is returned as the server's code.
template <typename Work>
int WithServer(Work work) {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return PA_ERR_INTERNAL;
    pa_context* context = nullptr;
    int error = ConnectContext(loop, &context);
    if (error == 0) error = work(loop, context);
    CloseContext(context);
    pa_mainloop_free(loop);
    return error;
}

}  // namespace

int TPulseAudioSource::CountDevices(std::string* why_none) {
    if (why_none) why_none->clear();
    std::vector<TAudioSourceInfo> sources;
    std::string error;
    if (!ListSources(&sources, nullptr, &error)) {
        if (why_none) *why_none = error;
        return 0;
    }
    if (sources.empty() && why_none) *why_none = "the sound server has no source";
    return static_cast<int>(sources.size());
}

bool TPulseAudioSource::ListSources(std::vector<TAudioSourceInfo>* sources, std::string* default_name,
                                    std::string* error) {
    std::vector<TAudioSourceInfo> listed;
    std::string default_source;
    std::string stage = "no sound server: ";
    const int code = WithServer([&](pa_mainloop* loop, pa_context* context) {
        stage = "sources not listed: ";
        if (int list_error = CollectSources(loop, context, &listed)) return list_error;
        stage = "default source not known: ";
        return default_name ? DefaultSourceName(loop, context, &default_source) : kAudioNoError;
    });
    if (code != 0) {
        if (error) *error = stage + ErrorText(code);
        return false;
    }
    if (error) error->clear();
    if (sources) *sources = std::move(listed);
    if (default_name) *default_name = std::move(default_source);
    return true;
}

int TPulseAudioSource::QueryFormat(uint32_t device, const TAudioFormat& format) {
    TPulseSourceChoice choice;
    choice.device = device;
    return QueryChoice(choice, format);
}

int TPulseAudioSource::QueryFormat(const std::string& source, const TAudioFormat& format) {
    TPulseSourceChoice choice;
    choice.by_name = true;
    choice.name = source;
    return QueryChoice(choice, format);
}

int TPulseAudioSource::QueryChoice(const TPulseSourceChoice& choice, const TAudioFormat& format) {
    return WithServer([&](pa_mainloop* loop, pa_context* context) {
        pa_stream* stream = nullptr;
        const int error = ConnectRecordStream(loop, context, choice, format, &stream);
        CloseStream(stream);
        return error;
    });
}

int TPulseAudioSource::Open(TPulseAudioSource** out, uint32_t device, const TAudioFormat& format, TCallback callback,
                            void* instance) {
    TPulseSourceChoice choice;
    choice.device = device;
    return OpenChoice(out, choice, format, callback, instance);
}

int TPulseAudioSource::Open(TPulseAudioSource** out, const std::string& source, const TAudioFormat& format,
                            TCallback callback, void* instance) {
    TPulseSourceChoice choice;
    choice.by_name = true;
    choice.name = source;
    return OpenChoice(out, choice, format, callback, instance);
}

int TPulseAudioSource::OpenChoice(TPulseAudioSource** out, const TPulseSourceChoice& choice,
                                  const TAudioFormat& format, TCallback callback, void* instance) {
    if (!out) return kAudioErrInvalidParam;
    *out = nullptr;
    // Constructed by hand: the constructor is private so every source comes from here.
    TPulseAudioSource* source = new TPulseAudioSource();
    source->callback_ = callback;
    source->instance_ = instance;
    source->mainloop_ = pa_mainloop_new();
    const uint32_t sample_bytes = format.sample == TAudioSampleFormat::U8 ? 1u : 2u;
    source->frame_bytes_ = format.channels > 0 ? sample_bytes * format.channels : 1u;
    int error = source->mainloop_ ? ConnectContext(source->mainloop_, &source->context_) : PA_ERR_INTERNAL;
    if (error == 0) error = ConnectRecordStream(source->mainloop_, source->context_, choice, format, &source->stream_);
    if (error != 0) {
        source->close_notified_ = true;  // never opened, so never "closed" either
        delete source;
        return error;
    }
    pa_stream_set_read_callback(source->stream_, &TPulseAudioSource::OnStreamRead, source);
    source->Notify(TMessage::Opened, nullptr);
    // From here on the loop, the context and the stream belong to the reader thread.
    try {
        source->reader_ = std::thread([source] { source->RunReader(); });
    } catch (...) {
        base::ReportCaughtException("Sound source: could not start the reader thread");
        delete source;  // Close runs: disconnects and reports Closed after Opened
        return kAudioErrThread;
    }
    *out = source;
    return kAudioNoError;
}

TPulseAudioSource::~TPulseAudioSource() { Close(); }

int TPulseAudioSource::AddBuffer(uint8_t* data, uint32_t length, void* tag) {
    if (closed_.load()) return kAudioErrInvalidHandle;
    if (!data || length == 0) return kAudioErrInvalidParam;
    std::lock_guard<std::mutex> lock(blocks_mutex_);
    blocks_.push_back(TBlock{data, length, 0, tag});
    return kAudioNoError;
}

int TPulseAudioSource::Start() {
    if (closed_.load()) return kAudioErrInvalidHandle;
    want_running_ = true;
    WakeReader();
    return kAudioNoError;
}

void TPulseAudioSource::WakeReader() {
    // The reader frees its loop when it ends; the lock keeps the wake-up off a freed loop.
    std::lock_guard<std::mutex> lock(reset_mutex_);
    if (mainloop_ && !reader_exited_) pa_mainloop_wakeup(mainloop_);
}

int TPulseAudioSource::Reset() {
    want_running_ = false;
    std::unique_lock<std::mutex> lock(reset_mutex_);
    bool reader_alive = reader_.joinable() && !reader_exited_ && tls_reader_of != this;
    if (!reader_alive) {
        lock.unlock();
        HandBackAll();
        return kAudioNoError;
    }
    reset_requested_ = true;
    if (mainloop_) pa_mainloop_wakeup(mainloop_);
    reset_done_cv_.wait(lock, [this] { return !reset_requested_; });
    return kAudioNoError;
}

int TPulseAudioSource::Close() {
    stop_ = true;
    if (reader_.joinable()) {
        // The reader can't join itself; closing from the callback is not supported.
        if (tls_reader_of == this) return kAudioErrInvalidHandle;
        WakeReader();
        reader_.join();
    }
    DisconnectServer();
    if (mainloop_) {
        pa_mainloop_free(mainloop_);
        mainloop_ = nullptr;
    }
    {
        // The blocks are the caller's; a closed source just forgets them.
        std::lock_guard<std::mutex> lock(blocks_mutex_);
        blocks_.clear();
        fill_ = 0;
        reported_ = 0;
    }
    closed_ = true;
    NotifyClosedOnce();
    return kAudioNoError;
}

void TPulseAudioSource::DisconnectServer() {
    CloseStream(stream_);
    CloseContext(context_);
}

void TPulseAudioSource::NotifyClosedOnce() {
    if (close_notified_.exchange(true)) return;
    Notify(TMessage::Closed, nullptr);
}

void TPulseAudioSource::Notify(TMessage message, const TBlock* block) {
    if (!callback_) return;
    // Nothing may unwind through the sound library's C frames.
    try {
        callback_(this, message, instance_, block);
    } catch (...) {
        base::ReportCaughtException("Sound source: the owner's callback failed; the stream ends");
        callback_failed_ = true;
    }
}

void TPulseAudioSource::HandBackAll() {
    std::deque<TBlock> pending;
    {
        std::lock_guard<std::mutex> lock(blocks_mutex_);
        pending.swap(blocks_);
        if (!pending.empty()) pending.front().recorded = fill_;
        fill_ = 0;
        reported_ = 0;
    }
    for (const TBlock& block : pending) Notify(TMessage::Data, &block);
}

void TPulseAudioSource::OnStreamRead(pa_stream* stream, size_t, void* userdata) {
    auto* self = static_cast<TPulseAudioSource*>(userdata);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t nbytes = 0;
        if (pa_stream_peek(stream, &data, &nbytes) < 0 || nbytes == 0) break;
        // A hole (no data) is skipped; data that arrives after a reset is not wanted.
        if (data && self->want_running_.load()) self->TakeIntoBlocks(static_cast<const uint8_t*>(data), nbytes);
        pa_stream_drop(stream);
    }
}

void TPulseAudioSource::TakeIntoBlocks(const uint8_t* bytes, size_t nbytes) {
    size_t left = nbytes;
    while (left > 0) {
        TBlock report;
        TMessage message = TMessage::Data;
        bool has_report = false;
        {
            std::lock_guard<std::mutex> lock(blocks_mutex_);
            if (blocks_.empty()) break;  // no block queued: the data is lost
            TBlock& block = blocks_.front();
            size_t room = block.length - fill_;
            size_t take = left < room ? left : room;
            std::memcpy(block.data + fill_, bytes, take);
            fill_ += static_cast<uint32_t>(take);
            bytes += take;
            left -= take;
            const uint32_t every = hand_on_bytes_.load();
            // Whole sample frames only: the rest of a frame is reported with the frame.
            const uint32_t whole = fill_ - fill_ % frame_bytes_;
            if (fill_ == block.length) {
                block.recorded = block.length;
                report = block;
                has_report = true;
                blocks_.pop_front();
                fill_ = 0;
                reported_ = 0;
            } else if (every > 0 && whole >= reported_ + every) {
                report = block;
                report.recorded = whole;
                message = TMessage::Partial;
                has_report = true;
                reported_ = whole;
            }
        }
        // Outside the lock: the callback usually queues the block again. The
        // reader is the only writer of the blocks, so the part reported holds still.
        if (has_report) Notify(message, &report);
    }
}

void TPulseAudioSource::RunReader() {
    tls_reader_of = this;
    bool corked = true;
    bool server_ended = false;
    try {
        while (!stop_.load() && !callback_failed_.load()) {
            {
                std::unique_lock<std::mutex> lock(reset_mutex_);
                if (reset_requested_) {
                    lock.unlock();
                    if (!corked) {
                        pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr);
                        if (op) pa_operation_unref(op);
                        corked = true;
                    }
                    HandBackAll();
                    lock.lock();
                    reset_requested_ = false;
                    reset_done_cv_.notify_all();
                }
            }
            bool want = want_running_.load();
            if (want == corked) {
                pa_operation* op = pa_stream_cork(stream_, want ? 0 : 1, nullptr, nullptr);
                if (op) pa_operation_unref(op);
                corked = !want;
            }
            if (pa_context_get_state(context_) != PA_CONTEXT_READY ||
                pa_stream_get_state(stream_) != PA_STREAM_READY) {
                server_ended = true;
                break;
            }
            // The loop's prepare step clears pending wake-ups, so a Close or Reset
            // that wakes the loop between the tests above and the prepare would be
            // lost; a bounded wait makes such a miss cost a moment, not a hang.
            if (pa_mainloop_prepare(mainloop_, kLongestWaitUsec) < 0 || pa_mainloop_poll(mainloop_) < 0 ||
                pa_mainloop_dispatch(mainloop_) < 0) {
                server_ended = true;
                break;
            }
        }
    } catch (...) {
        base::ReportCaughtException("Sound source: the reader thread failed; the stream ends");
        server_ended = true;
    }
    // A callback that throws ends the stream like a server failure would.
    if (callback_failed_.load()) server_ended = true;
    // Everything of the server goes now, not at Close: a stream the server ended
    // must not keep a connection or descriptors until the owner gets round to it.
    DisconnectServer();
    if (server_ended) closed_ = true;
    {
        std::lock_guard<std::mutex> lock(reset_mutex_);
        pa_mainloop_free(mainloop_);
        mainloop_ = nullptr;
        reader_exited_ = true;
        if (reset_requested_) {
            reset_requested_ = false;
            reset_done_cv_.notify_all();
        }
    }
    if (server_ended) NotifyClosedOnce();
}

int TPulseAudioSystem::Open(IAudioSource** out, uint32_t device, const TAudioFormat& format,
                            IAudioSource::TCallback callback, void* instance) const {
    if (!out) return kAudioErrInvalidParam;
    TPulseAudioSource* source = nullptr;
    const int code = TPulseAudioSource::Open(&source, device, format, callback, instance);
    *out = source;
    return code;
}

int TPulseAudioSystem::Open(IAudioSource** out, const std::string& name, const TAudioFormat& format,
                            IAudioSource::TCallback callback, void* instance) const {
    if (!out) return kAudioErrInvalidParam;
    TPulseAudioSource* source = nullptr;
    const int code = TPulseAudioSource::Open(&source, name, format, callback, instance);
    *out = source;
    return code;
}

std::string TPulseAudioSource::ErrorText(int code) {
    switch (code) {
    case kAudioNoError: return "The operation completed successfully.";
    case kAudioErrBadDevice: return "The specified recording device number is out of range.";
    case kAudioErrNoDevices: return "The sound server has no recording source.";
    case kAudioErrInvalidHandle: return "The recording source is closed.";
    case kAudioErrInvalidParam: return "An invalid buffer was passed to the recording source.";
    case kAudioErrThread: return "The recording thread could not be started.";
    case kAudioErrUnknownSource: return "The sound server has no source of that name.";
    default: break;
    }
    if (code > 0 && code < PA_ERR_MAX) {
        const char* text = pa_strerror(code);
        if (text) return text;
    }
    return "Unknown sound error " + std::to_string(code) + ".";
}

}  // namespace platform
