#include "platform/PipeWireStream.h"

// PipeWire's and SPA's headers come in as system headers (-isystem from the
// pkg-config target), so their own code does not trip our warnings; what their
// macros expand to in this file is kept clean by hand (named locals instead of
// the compound literals C++ cannot take the address of).
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/XcbReply.h"

namespace platform {

namespace {

// A producer adds its buffers within milliseconds of the format; one that has
// added none after this long can hand out only buffers we did not offer to take.
constexpr int kBufferWaitMs = 2000;
// The stream also pauses for a moment when the output's size changes (paused,
// streaming again at once, then the new format); a source that went away stays
// paused. Paused this long is gone.
constexpr int kSourceGoneMs = 1000;
// Damage rectangles kept between two TakeDamage calls; beyond this the list
// becomes its bounding box, so a busy screen costs no memory.
constexpr size_t kMaxDamageRects = 32;
// The kick: two map/unmap rounds, each step this far apart.
constexpr auto kKickStep = std::chrono::milliseconds(20);
constexpr int kKickRounds = 2;

void InitPipeWireOnce() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

bool StreamPixelsOf(uint32_t spaFormat, EStreamPixels* pixels) {
    switch (spaFormat) {
        case SPA_VIDEO_FORMAT_BGRx: *pixels = EStreamPixels::BGRx; return true;
        case SPA_VIDEO_FORMAT_BGRA: *pixels = EStreamPixels::BGRA; return true;
        case SPA_VIDEO_FORMAT_RGBx: *pixels = EStreamPixels::RGBx; return true;
        case SPA_VIDEO_FORMAT_RGBA: *pixels = EStreamPixels::RGBA; return true;
        default: return false;
    }
}

// What we take: raw video in one of the four 32-bit orders, any size and rate.
// No SPA_FORMAT_VIDEO_modifier: offering none is how a consumer says "shared
// memory only".
const spa_pod* BuildEnumFormat(spa_pod_builder* builder) {
    const spa_rectangle size_default{1920, 1080}, size_min{1, 1}, size_max{16384, 16384};
    const spa_fraction rate_default{30, 1}, rate_min{0, 1}, rate_max{1000, 1};
    spa_pod_frame frame;
    spa_pod_builder_push_object(builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
                        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA),
                        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size_default, &size_min, &size_max),
                        SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_CHOICE_RANGE_Fraction(&rate_default, &rate_min, &rate_max), 0);
    return static_cast<const spa_pod*>(spa_pod_builder_pop(builder, &frame));
}

// The buffers we can map (MemFd, MemPtr: never DmaBuf), with the header meta for
// the corrupted flag and the damage meta for where the picture changed.
int BuildBufferParams(spa_pod_builder* builder, const spa_pod** params) {
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * 16, sizeof(spa_meta_region) * 1,
                                 sizeof(spa_meta_region) * 16)));
    return 3;
}

bool BufferCorrupted(const spa_buffer* buffer, const spa_data& data) {
    if (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) return true;
    const auto* header = static_cast<const spa_meta_header*>(
        spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
    return header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED);
}

}  // namespace

// The library's C callbacks, forwarding to the object on the PipeWire thread.
struct TPipeWireStreamEvents {
    static TPipeWireStream* Self(void* data) { return static_cast<TPipeWireStream*>(data); }

    static void StateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* error) {
        Self(data)->OnStateChanged(old, state, error);
    }
    static void ParamChanged(void* data, uint32_t id, const spa_pod* param) { Self(data)->OnParamChanged(id, param); }
    static void AddBuffer(void* data, pw_buffer*) { Self(data)->OnAddBuffer(); }
    static void RemoveBuffer(void* data, pw_buffer* buffer) { Self(data)->OnRemoveBuffer(buffer); }
    static void Process(void* data) { Self(data)->OnProcess(); }
    static void CoreError(void* data, uint32_t id, int, int result, const char* message) {
        Self(data)->OnCoreError(id, result, message);
    }
    static void BufferTimer(void* data, uint64_t) { Self(data)->OnBufferTimeout(); }
    static void PausedTimer(void* data, uint64_t) { Self(data)->OnPausedTimeout(); }

    static const pw_stream_events& Stream() {
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = StateChanged;
            e.param_changed = ParamChanged;
            e.add_buffer = AddBuffer;
            e.remove_buffer = RemoveBuffer;
            e.process = Process;
            return e;
        }();
        return events;
    }
    static const pw_core_events& Core() {
        static const pw_core_events events = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.error = CoreError;
            return e;
        }();
        return events;
    }
};

TPipeWireStream::TPipeWireStream() = default;

TPipeWireStream::~TPipeWireStream() { Close(); }

bool TPipeWireStream::Open(int fd, uint32_t node, std::string* error) {
    Close();
    InitPipeWireOnce();
    if (!StartLoop(error)) {
        if (fd >= 0) ::close(fd);
        Close();
        return false;
    }
    pw_thread_loop_lock(loop_);
    const bool connected = ConnectStream(fd, node, error);
    pw_thread_loop_unlock(loop_);
    if (!connected) Close();
    return connected;
}

// The loop, its context and the two timers, then the thread that runs them.
bool TPipeWireStream::StartLoop(std::string* error) {
    loop_ = pw_thread_loop_new("vistrel-screencast", nullptr);
    if (!loop_) {
        *error = std::string("cannot make PipeWire's thread loop: ") + std::strerror(errno);
        return false;
    }
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (!context_) {
        *error = std::string("cannot make a PipeWire context: ") + std::strerror(errno);
        return false;
    }
    pw_loop* loop = pw_thread_loop_get_loop(loop_);
    buffer_timer_ = pw_loop_add_timer(loop, TPipeWireStreamEvents::BufferTimer, this);
    paused_timer_ = pw_loop_add_timer(loop, TPipeWireStreamEvents::PausedTimer, this);
    if (!buffer_timer_ || !paused_timer_) {
        *error = std::string("cannot make a timer on PipeWire's loop: ") + std::strerror(errno);
        return false;
    }
    if (int result = pw_thread_loop_start(loop_); result < 0) {
        *error = std::string("cannot start PipeWire's thread: ") + spa_strerror(result);
        return false;
    }
    return true;
}

// The core (through the portal's fd, or the session's daemon) and the stream on
// `node`. The loop's lock is held.
bool TPipeWireStream::ConnectStream(int fd, uint32_t node, std::string* error) {
    core_ = fd >= 0 ? pw_context_connect_fd(context_, fd, nullptr, 0) : pw_context_connect(context_, nullptr, 0);
    if (!core_) {
        *error = std::string(fd >= 0 ? "cannot connect to PipeWire through the screen-sharing portal's remote: "
                                     : "cannot connect to the session's PipeWire: ") +
                 std::strerror(errno);
        return false;
    }
    core_listener_ = std::make_unique<spa_hook>();
    pw_core_add_listener(core_, core_listener_.get(), &TPipeWireStreamEvents::Core(), this);

    stream_ = pw_stream_new(core_, "vistrel-screencast",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!stream_) {
        *error = std::string("cannot make a PipeWire stream: ") + std::strerror(errno);
        return false;
    }
    stream_listener_ = std::make_unique<spa_hook>();
    pw_stream_add_listener(stream_, stream_listener_.get(), &TPipeWireStreamEvents::Stream(), this);

    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[] = {BuildEnumFormat(&builder)};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
    if (int result = pw_stream_connect(stream_, PW_DIRECTION_INPUT, node, flags, params, 1); result < 0) {
        *error = "cannot connect to the screen-sharing stream (PipeWire node " + std::to_string(node) +
                 "): " + spa_strerror(result);
        return false;
    }
    return true;
}

bool TPipeWireStream::WaitStreaming(int timeoutMs, std::string* error) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return streaming_ || ended_; });
    if (ended_) {
        *error = end_reason_;
        return false;
    }
    if (!streaming_) {
        *error = "the screen-sharing stream did not start within " + std::to_string(timeoutMs) + " ms";
        return false;
    }
    return true;
}

bool TPipeWireStream::WaitFirstPicture(int timeoutMs, std::string* error) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return pictures_ > 0 || ended_; });
    if (pictures_ > 0) return true;
    *error = ended_ ? end_reason_
                    : "no picture came from the screen-sharing stream within " + std::to_string(timeoutMs) + " ms";
    return false;
}

int TPipeWireStream::Width() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.width;
}

int TPipeWireStream::Height() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.height;
}

EStreamPixels TPipeWireStream::Format() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.format;
}

uint64_t TPipeWireStream::Pictures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_;
}

bool TPipeWireStream::TakeDamage(const base::TRect& streamRect) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool touched = all_damaged_;
    for (const base::TRect& rect : damage_) {
        if (touched) break;
        touched = RectsOverlap(rect, streamRect);
    }
    all_damaged_ = false;
    damage_.clear();
    return touched;
}

bool TPipeWireStream::CopyRegion(const base::TRect& streamRect, uint8_t* out, int outWidth, int outHeight,
                                 int outStride) {
    std::lock_guard<std::mutex> lock(mutex_);
    CopyStreamRegion(held_.pixels, held_.width, held_.height, held_.stride, held_.format, streamRect, out, outWidth,
                     outHeight, outStride);
    return held_.pixels != nullptr;
}

bool TPipeWireStream::Ended(std::string* why) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ended_ && why) *why = end_reason_;
    return ended_;
}

// Stopping the thread first means no callback runs while the objects go; the
// held buffer goes with the stream, which frees all its buffers.
void TPipeWireStream::Close() {
    if (loop_) pw_thread_loop_stop(loop_);
    if (stream_) {
        spa_hook_remove(stream_listener_.get());
        pw_stream_destroy(stream_);
        stream_ = nullptr;
    }
    if (core_) {
        spa_hook_remove(core_listener_.get());
        pw_core_disconnect(core_);
        core_ = nullptr;
    }
    for (spa_source** timer : {&buffer_timer_, &paused_timer_}) {
        if (*timer) pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), *timer);
        *timer = nullptr;
    }
    if (context_) {
        pw_context_destroy(context_);
        context_ = nullptr;
    }
    if (loop_) {
        pw_thread_loop_destroy(loop_);
        loop_ = nullptr;
    }
    stream_listener_.reset();
    core_listener_.reset();
    negotiated_ = TNegotiated{};
    buffers_since_format_ = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = THeld{};
    kept_.clear();
    kept_.shrink_to_fit();
    pictures_ = 0;
    streaming_ = false;
    ended_ = false;
    end_reason_.clear();
    all_damaged_ = true;
    damage_.clear();
}

// We never pause or disconnect the stream ourselves while it is open, so paused
// after streaming for longer than a size change takes, or unconnected after
// connected, means the source went away.
void TPipeWireStream::OnStateChanged(int oldState, int state, const char* error) {
    switch (state) {
        case PW_STREAM_STATE_STREAMING: {
            ArmTimer(paused_timer_, 0);
            std::lock_guard<std::mutex> lock(mutex_);
            streaming_ = true;
            break;
        }
        case PW_STREAM_STATE_ERROR:
            MarkEnded(std::string("the screen-sharing stream failed: ") + (error ? error : "no reason given"));
            break;
        case PW_STREAM_STATE_PAUSED:
            if (oldState == PW_STREAM_STATE_STREAMING) ArmTimer(paused_timer_, kSourceGoneMs);
            break;
        case PW_STREAM_STATE_UNCONNECTED:
            if (oldState != PW_STREAM_STATE_UNCONNECTED) MarkEnded(kStreamEnded);
            break;
        default: break;
    }
    changed_.notify_all();
}

// The format the producer chose. A new one (the output's size changed) damages
// everything; the buffers of the old size go through OnRemoveBuffer.
void TPipeWireStream::OnParamChanged(uint32_t id, const spa_pod* param) {
    if (id != SPA_PARAM_Format || !param) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) {
        MarkEnded("the screen-sharing stream's format cannot be read");
        return;
    }
    EStreamPixels pixels;
    if (!StreamPixelsOf(info.format, &pixels)) {
        MarkEnded("the screen-sharing stream chose a pixel format Vistrel Desk cannot read (SPA video format " +
                  std::to_string(info.format) + ")");
        return;
    }
    negotiated_ = TNegotiated{pixels, static_cast<int>(info.size.width), static_cast<int>(info.size.height)};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        all_damaged_ = true;
        damage_.clear();
    }
    UpdateBufferParams();
    buffers_since_format_ = 0;
    ArmTimer(buffer_timer_, kBufferWaitMs);
}

void TPipeWireStream::UpdateBufferParams() {
    uint8_t storage[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    const spa_pod* params[3];
    const int count = BuildBufferParams(&builder, params);
    pw_stream_update_params(stream_, params, static_cast<uint32_t>(count));
}

// A one-shot timer `ms` from now; 0 disarms it.
void TPipeWireStream::ArmTimer(spa_source* timer, int ms) {
    timespec value{ms / 1000, (ms % 1000) * 1000000L};
    timespec interval{0, 0};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_), timer, &value, &interval, false);
}

void TPipeWireStream::OnAddBuffer() {
    ++buffers_since_format_;
    ArmTimer(buffer_timer_, 0);
}

void TPipeWireStream::OnBufferTimeout() {
    if (buffers_since_format_ == 0) MarkEnded(kStreamOnlyDmaBuf);
}

void TPipeWireStream::OnPausedTimeout() {
    if (pw_stream_get_state(stream_, nullptr) == PW_STREAM_STATE_PAUSED) MarkEnded(kStreamEnded);
}

// The buffer's memory goes away after this (a size change, the source's end).
// The held picture is copied out first, so the grab keeps showing the screen
// as it was, not black, until the next picture: a rare copy on this thread.
void TPipeWireStream::OnRemoveBuffer(pw_buffer* buffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_.buffer != buffer) return;
    const size_t rowBytes = static_cast<size_t>(held_.width) * 4;
    kept_.resize(rowBytes * static_cast<size_t>(held_.height));
    for (int y = 0; y < held_.height; ++y)
        std::memcpy(kept_.data() + rowBytes * static_cast<size_t>(y),
                    held_.pixels + static_cast<std::ptrdiff_t>(y) * held_.stride, rowBytes);
    held_.buffer = nullptr;
    held_.pixels = kept_.data();
    held_.stride = static_cast<int>(rowBytes);
}

// Takes every buffer the producer has queued: the newest usable one becomes the
// held picture, every other goes straight back, and the damage of all of them
// counts (a skipped picture's change shows in the next one).
void TPipeWireStream::OnProcess() {
    pw_buffer* newest = nullptr;
    THeld newestHeld;
    while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream_)) {
        GatherDamage(buffer);
        THeld candidate;
        if (!TakeBuffer(buffer, &candidate)) {
            pw_stream_queue_buffer(stream_, buffer);
            continue;
        }
        if (newest) pw_stream_queue_buffer(stream_, newest);
        newest = buffer;
        newestHeld = candidate;
    }
    if (!newest) return;
    pw_buffer* previous = nullptr;
    std::vector<uint8_t> keptBefore;  // freed after the lock
    {
        std::lock_guard<std::mutex> lock(mutex_);
        previous = held_.buffer;
        held_ = newestHeld;
        keptBefore.swap(kept_);
        ++pictures_;
    }
    changed_.notify_all();
    if (previous) pw_stream_queue_buffer(stream_, previous);
}

// A buffer is a picture when it has mapped memory that holds a whole frame of
// the negotiated size and nobody marked it corrupted.
bool TPipeWireStream::TakeBuffer(pw_buffer* buffer, THeld* held) const {
    const spa_buffer* spa = buffer->buffer;
    if (!spa || spa->n_datas < 1) return false;
    const spa_data& data = spa->datas[0];
    if (!data.data || !data.chunk || data.chunk->size == 0 || BufferCorrupted(spa, data)) return false;
    const int width = negotiated_.width, height = negotiated_.height;
    if (width <= 0 || height <= 0) return false;
    const int64_t rowBytes = int64_t{width} * 4;
    const int64_t stride = data.chunk->stride > 0 ? data.chunk->stride : rowBytes;
    const int64_t offset = data.chunk->offset;
    if (stride < rowBytes || offset + stride * (height - 1) + rowBytes > int64_t{data.maxsize}) return false;
    *held = THeld{buffer, static_cast<const uint8_t*>(data.data) + offset, width, height, static_cast<int>(stride),
                  negotiated_.format};
    return true;
}

// A buffer without damage meta, or with none filled in, may have changed anywhere.
void TPipeWireStream::GatherDamage(pw_buffer* buffer) {
    const spa_meta* meta = spa_buffer_find_meta(buffer->buffer, SPA_META_VideoDamage);
    std::lock_guard<std::mutex> lock(mutex_);
    if (all_damaged_) return;
    const size_t count = meta && meta->data ? meta->size / sizeof(spa_meta_region) : 0;
    const auto* regions = meta ? static_cast<const spa_meta_region*>(meta->data) : nullptr;
    size_t valid = 0;
    for (; valid < count && spa_meta_region_is_valid(&regions[valid]); ++valid) {
        const spa_region& r = regions[valid].region;
        AddDamage({r.position.x, r.position.y, static_cast<int>(r.size.width), static_cast<int>(r.size.height)});
    }
    if (valid == 0) all_damaged_ = true;
}

void TPipeWireStream::AddDamage(const base::TRect& rect) {
    damage_.push_back(rect);
    if (damage_.size() <= kMaxDamageRects) return;
    base::TRect box{};
    for (const base::TRect& r : damage_) box = BoundingRect(box, r);
    damage_.assign(1, box);
}

void TPipeWireStream::OnCoreError(uint32_t id, int result, const char* message) {
    MarkEnded("PipeWire reported an error on the screen-sharing stream (object " + std::to_string(id) +
              "): " + (message ? message : "no message") + " (" + spa_strerror(result) + ")");
}

// The first reason wins: what follows an end is its echo.
void TPipeWireStream::MarkEnded(const std::string& why) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ended_) {
            ended_ = true;
            end_reason_ = why;
        }
    }
    changed_.notify_all();
}

namespace {

xcb_visualid_t FindDepth32Visual(const xcb_screen_t* screen) {
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
        if (depths.data->depth != 32) continue;
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
            if (visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) return visuals.data->visual_id;
    }
    return XCB_NONE;
}

// Each map and unmap is a commit of Xwayland's surface tree, which makes the
// compositor's screen copy send a picture; the window is transparent, so the
// picture is the screen as it is.
void MapAndUnmap(xcb_connection_t* connection, xcb_window_t window) {
    for (int round = 0; round < kKickRounds; ++round) {
        xcb_map_window(connection, window);
        XcbSync(connection);
        std::this_thread::sleep_for(kKickStep);
        xcb_unmap_window(connection, window);
        XcbSync(connection);
        std::this_thread::sleep_for(kKickStep);
    }
}

}  // namespace

void TPipeWireStream::KickCompositor(const char* displayName) {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(displayName, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    const xcb_screen_t* screen = screens.rem ? screens.data : nullptr;
    const xcb_visualid_t visual = screen ? FindDepth32Visual(screen) : xcb_visualid_t{XCB_NONE};
    if (visual != XCB_NONE) {
        const xcb_colormap_t colormap = xcb_generate_id(connection);
        xcb_create_colormap(connection, XCB_COLORMAP_ALLOC_NONE, colormap, screen->root, visual);
        const xcb_window_t window = xcb_generate_id(connection);
        // Value order follows the mask bits: back pixel, border pixel, override-redirect, colormap.
        const uint32_t values[] = {0, 0, 1, colormap};
        xcb_create_window(connection, 32, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP,
                          values);
        MapAndUnmap(connection, window);
        xcb_destroy_window(connection, window);
        xcb_free_colormap(connection, colormap);
        XcbSync(connection);
    }
    xcb_disconnect(connection);
}

}  // namespace platform
