#include "platform/PortalScreenGrab.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/PipeWireStream.h"
#include "platform/ScreenCastGeometry.h"
#include "platform/ScreenCastPermission.h"
#include "platform/ScreenCastPortal.h"
#include "platform/X11ScreenGrab.h"

namespace platform {
namespace {

// A real desktop asks the user in a dialog at Start: give them time to answer.
constexpr int kPortalAnswerMs = 60000;
// The stream streams a few milliseconds after Start here; a producer that offers
// only GPU buffers is told apart by the stream's own 2 s timer, which must have
// had its chance by the time this runs out.
constexpr int kStreamingMs = 3000;
// After the kick the first picture came in about 50 ms; a desktop that stays
// silent longer gives black until its first picture.
constexpr int kFirstPictureMs = 1000;
// Session.Closed arrives on the bus, which nobody reads unless grabs do.
constexpr auto kBusEvery = std::chrono::milliseconds(100);

constexpr const char* kLostPrefix = "The screen-sharing stream ended: ";
constexpr const char* kSessionClosed = "the desktop closed the screen-sharing session";

std::atomic<int> g_images{0};

// The PipeWire node a test's own producer offers, read instead of the portal's
// stream; only on the test desktop, so a user's environment cannot turn it on.
bool TestNode(uint32_t* node) {
    const char* test = getenv("VISTREL_TEST_ENV");
    const char* value = getenv("VISTREL_TEST_PIPEWIRE_NODE");
    if (!test || strcmp(test, "1") != 0 || !value || !*value)
        return false;
    char* end = nullptr;
    const unsigned long n = strtoul(value, &end, 10);
    if (*end != '\0' || n > UINT32_MAX)
        return false;
    *node = static_cast<uint32_t>(n);
    return true;
}

}  // namespace

// The process's one screen-sharing session and its stream: a portal session asks
// the user (once, then the restore token answers), so it is kept for the whole
// process and every grab reads the same stream. Reopened when the pointer is to
// be drawn differently or the stream ended.
class TScreenCast {
public:
    ~TScreenCast() { Close(); }

    // A running stream with the pointer as asked; starts one when there is none.
    bool Ensure(const char* displayName, bool pointerInPicture, std::string* error);
    void Close();
    bool IsOpen();

    // Why the stream is no good any more; "" while it runs. Reads the bus at most
    // every kBusEvery. Mutex held.
    std::string LostReasonLocked();
    // Bumped at each (re)start: a grab made on an earlier stream treats
    // everything as changed.
    uint64_t Generation() const { return generation_; }
    TPipeWireStream* Stream() { return stream_.get(); }
    TScreenCastPortal* Portal() { return portal_.get(); }
    std::mutex& Mutex() { return mutex_; }

private:
    bool Runs(bool pointerInPicture);
    bool StartPortal(bool pointerInPicture, uint32_t* node, int* fd, std::string* error);
    bool StartStream(const char* displayName, int fd, uint32_t node, std::string* error);
    void CloseLocked();

    std::mutex mutex_;
    std::unique_ptr<TScreenCastPortal> portal_;  // null when reading a test node
    std::unique_ptr<TPipeWireStream> stream_;
    bool pointer_in_picture_ = false;
    bool test_node_ = false;
    uint64_t generation_ = 0;
    std::chrono::steady_clock::time_point bus_read_{};
};

namespace {

struct TScreenCastSlot {
    std::mutex mutex;
    std::shared_ptr<TScreenCast> cast;
};

TScreenCastSlot& Slot() {
    static TScreenCastSlot slot;
    return slot;
}

std::shared_ptr<TScreenCast> SharedScreenCast() {
    TScreenCastSlot& slot = Slot();
    const std::lock_guard<std::mutex> lock(slot.mutex);
    if (!slot.cast)
        slot.cast = std::make_shared<TScreenCast>();
    return slot.cast;
}

}  // namespace

bool TScreenCast::Runs(bool pointerInPicture) {
    if (!stream_ || !LostReasonLocked().empty())
        return false;
    return test_node_ || pointer_in_picture_ == pointerInPicture;
}

bool TScreenCast::Ensure(const char* displayName, bool pointerInPicture, std::string* error) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (Runs(pointerInPicture))
        return true;
    CloseLocked();
    uint32_t node = 0;
    int fd = -1;
    test_node_ = TestNode(&node);
    if (!test_node_ && !StartPortal(pointerInPicture, &node, &fd, error)) {
        CloseLocked();
        return false;
    }
    if (!StartStream(displayName, fd, node, error)) {
        CloseLocked();
        return false;
    }
    pointer_in_picture_ = pointerInPicture;
    ++generation_;
    return true;
}

bool TScreenCast::StartPortal(bool pointerInPicture, uint32_t* node, int* fd, std::string* error) {
    portal_ = std::make_unique<TScreenCastPortal>();
    if (!portal_->Open(error))
        return false;
    TScreenCastStart start;
    const bool started =
        portal_->StartMonitorCast(pointerInPicture, ScreenCastRestoreToken(), kPortalAnswerMs, &start, error);
    // The portal's answer replaces what was handed in, also when it refused our
    // token: the program stores whatever is here now.
    if (start.answer == EPortalAnswer::Granted || start.token_refused)
        SetScreenCastRestoreToken(start.restore_token);
    if (!started)
        return false;
    if (start.streams.empty()) {
        *error = "the screen-sharing portal started no stream";
        return false;
    }
    *node = start.streams.front().node;
    *fd = portal_->OpenPipeWireRemote(error);
    return *fd >= 0;
}

bool TScreenCast::StartStream(const char* displayName, int fd, uint32_t node, std::string* error) {
    stream_ = std::make_unique<TPipeWireStream>();
    if (!stream_->Open(fd, node, error))
        return false;
    if (!stream_->WaitStreaming(kStreamingMs, error))
        return false;
    // A still screen sends nothing, and the first change after the start may be
    // lost: a kick makes the compositor send the current picture now.
    TPipeWireStream::KickCompositor(displayName);
    std::string late;
    if (!stream_->WaitFirstPicture(kFirstPictureMs, &late) && stream_->Ended(error))
        return false;
    // No picture yet and the stream still runs: black until its first picture.
    bus_read_ = std::chrono::steady_clock::now();
    return true;
}

std::string TScreenCast::LostReasonLocked() {
    if (!stream_)
        return kStreamEnded;
    std::string why;
    if (stream_->Ended(&why))
        return why.empty() ? std::string(kStreamEnded) : why;
    if (portal_) {
        const auto now = std::chrono::steady_clock::now();
        if (now - bus_read_ >= kBusEvery) {
            bus_read_ = now;
            portal_->ProcessBus();
        }
        if (portal_->SessionClosed())
            return kSessionClosed;
    }
    return "";
}

void TScreenCast::CloseLocked() {
    // The stream first: it reads from the session the portal is about to end.
    if (stream_)
        stream_->Close();
    stream_.reset();
    if (portal_)
        portal_->Close();
    portal_.reset();
}

void TScreenCast::Close() {
    const std::lock_guard<std::mutex> lock(mutex_);
    CloseLocked();
}

bool TScreenCast::IsOpen() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return stream_ != nullptr;
}

// What a portal grab makes: a plain buffer the stream's pictures are copied into.
class TPortalImage : public IScreenImage {
public:
    TPortalImage(TPortalScreenGrab* grab) : grab_(grab) {}
    ~TPortalImage() override { ReleaseLocal(); }

    bool Create(int width, int height, size_t extraBytes);
    bool GrabScreen(int x, int y) override;
    void ReleaseLocal() override;

    uint8_t* Pixels() const override { return pixels_; }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    int Stride() const override { return stride_; }
    int BitsPerPixel() const override { return 32; }
    // Every picture is our copy out of the stream's buffer.
    bool FilledInPlace() const override { return false; }
    const std::string& LastError() const override { return last_error_; }

private:
    TPortalScreenGrab* grab_;
    uint8_t* pixels_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
    std::string last_error_;
};

bool TPortalImage::Create(int width, int height, size_t extraBytes) {
    if (width < 1 || height < 1) {
        last_error_ = "empty image " + std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    const std::string too_large = ImageSizeProblem(width, height, 32);
    if (!too_large.empty() || extraBytes > SIZE_MAX - static_cast<size_t>(kMaxImageBytes)) {
        last_error_ = "image " + std::to_string(width) + "x" + std::to_string(height) + ": " +
                      (too_large.empty() ? "too many extra bytes" : too_large);
        return false;
    }
    stride_ = static_cast<int>(ImageRowBytes(width, 32));
    const size_t size = static_cast<size_t>(stride_) * static_cast<size_t>(height) + extraBytes;
    pixels_ = static_cast<uint8_t*>(calloc(1, size));
    if (!pixels_) {
        last_error_ = "out of memory for a " + std::to_string(size) + " byte image";
        stride_ = 0;
        return false;
    }
    width_ = width;
    height_ = height;
    g_images++;
    return true;
}

bool TPortalImage::GrabScreen(int x, int y) {
    if (!grab_ || !pixels_) {
        last_error_ = "image not created";
        return false;
    }
    return grab_->CopyScreen(base::TRect{x, y, width_, height_}, pixels_, stride_, &last_error_);
}

void TPortalImage::ReleaseLocal() {
    if (pixels_) {
        free(pixels_);
        g_images--;
    }
    pixels_ = nullptr;
    grab_ = nullptr;
    width_ = height_ = stride_ = 0;
}

TPortalScreenGrab::TPortalScreenGrab() = default;
TPortalScreenGrab::~TPortalScreenGrab() = default;

bool TPortalScreenGrab::Open(const char* displayName, const TScreenGrabOptions& options, std::string* error) {
    auto x11 = std::unique_ptr<TX11ScreenGrab>(new (std::nothrow) TX11ScreenGrab());
    if (!x11) {
        *error = "out of memory";
        return false;
    }
    if (!x11->Open(displayName)) {
        *error = x11->LastError();
        return false;
    }
    std::shared_ptr<TScreenCast> cast = SharedScreenCast();
    if (!cast->Ensure(displayName, options.pointer_in_picture, error))
        return false;
    x11_ = std::move(x11);
    cast_ = std::move(cast);
    generation_ = cast_->Generation();
    return true;
}

int TPortalScreenGrab::ScreenWidth() const { return x11_->ScreenWidth(); }
int TPortalScreenGrab::ScreenHeight() const { return x11_->ScreenHeight(); }
base::TRect TPortalScreenGrab::PrimaryMonitorRect() { return x11_->PrimaryMonitorRect(); }
bool TPortalScreenGrab::WindowExists(uint32_t window, bool client) { return x11_->WindowExists(window, client); }

bool TPortalScreenGrab::GetWindowRect(uint32_t window, bool client, base::TRect* rect) {
    if (x11_->GetWindowRect(window, client, rect))
        return true;
    last_error_ = x11_->LastError();
    return false;
}

bool TPortalScreenGrab::GetCursorImage(TCursorImage* image) {
    // The desktop draws the pointer into the stream, or leaves it out, as the
    // session was asked: nothing for the capture device to draw.
    *image = TCursorImage{};
    return true;
}

bool TPortalScreenGrab::GetPointerState(TPointerState* state) {
    // A pointer that never moves: its moves come as the stream's damage instead.
    *state = TPointerState{};
    return true;
}

base::TRect TPortalScreenGrab::XScreen() {
    // Re-read at every use: the output's scale changes Xwayland's screen size
    // under a running stream, whose size stays.
    base::TRect screen;
    if (!x11_->GetWindowRect(0, false, &screen))
        screen = base::TRect{0, 0, x11_->ScreenWidth(), x11_->ScreenHeight()};
    return screen;
}

bool TPortalScreenGrab::RegionChanged(const base::TRect& region) {
    const base::TRect screen = XScreen();
    const std::lock_guard<std::mutex> lock(cast_->Mutex());
    if (!cast_->LostReasonLocked().empty())
        return true;
    if (generation_ != cast_->Generation()) {
        generation_ = cast_->Generation();
        return true;
    }
    TPipeWireStream* stream = cast_->Stream();
    const int width = stream->Width();
    const int height = stream->Height();
    if (width <= 0 || height <= 0)
        return true;
    return stream->TakeDamage(XRectToStream(region, screen.width, screen.height, width, height));
}

bool TPortalScreenGrab::CopyScreen(const base::TRect& region, uint8_t* out, int outStride, std::string* error) {
    const base::TRect screen = XScreen();
    const std::lock_guard<std::mutex> lock(cast_->Mutex());
    const std::string lost = cast_->LostReasonLocked();
    if (!lost.empty()) {
        *error = lost;
        last_error_ = lost;
        return false;
    }
    TPipeWireStream* stream = cast_->Stream();
    const base::TRect streamRect =
        XRectToStream(region, screen.width, screen.height, stream->Width(), stream->Height());
    // Before the stream's first picture the image stays black: a grab of a
    // screen that has not been shown yet.
    stream->CopyRegion(streamRect, out, region.width, region.height, outStride);
    return true;
}

std::unique_ptr<IScreenImage> TPortalScreenGrab::MakeImage(int width, int height, size_t extraBytes,
                                                           std::string* error) {
    auto image = std::unique_ptr<TPortalImage>(new (std::nothrow) TPortalImage(this));
    if (!image) {
        *error = "out of memory";
        return nullptr;
    }
    if (!image->Create(width, height, extraBytes)) {
        *error = image->LastError();
        return nullptr;
    }
    return image;
}

bool TPortalScreenGrab::DisplayLost() const { return !LostReason().empty(); }

std::string TPortalScreenGrab::LostReason() const {
    if (x11_->DisplayLost())
        return x11_->LostText();
    const std::lock_guard<std::mutex> lock(cast_->Mutex());
    return cast_->LostReasonLocked();
}

std::string TPortalScreenGrab::LostText() const {
    if (x11_->DisplayLost())
        return x11_->LostText();
    std::string why = LostReason();
    if (why.empty() || why == kStreamEnded)
        return std::string(kLostPrefix) + "the desktop stopped sharing the screen.";
    return kLostPrefix + why + ".";
}

std::unique_ptr<IScreenGrab> MakePortalScreenGrab(const char* displayName, const TScreenGrabOptions& options,
                                                  std::string* error) {
    auto grab = std::unique_ptr<TPortalScreenGrab>(new (std::nothrow) TPortalScreenGrab());
    if (!grab) {
        *error = "out of memory";
        return nullptr;
    }
    if (!grab->Open(displayName, options, error))
        return nullptr;
    return grab;
}

void ShutdownPortalScreenCast() {
    TScreenCastSlot& slot = Slot();
    std::shared_ptr<TScreenCast> cast;
    {
        const std::lock_guard<std::mutex> lock(slot.mutex);
        cast = std::move(slot.cast);
    }
    // Grabs still holding it see an ended stream from now on.
    if (cast)
        cast->Close();
}

TScreenGrabResources CountPortalResources() {
    TScreenGrabResources count;
    count.images = g_images.load();
    TScreenCastSlot& slot = Slot();
    std::shared_ptr<TScreenCast> cast;
    {
        const std::lock_guard<std::mutex> lock(slot.mutex);
        cast = slot.cast;
    }
    if (cast && cast->IsOpen())
        count.connections = 1;
    return count;
}

bool PortalOffersGlobalShortcuts() {
    static std::once_flag once;
    static bool offered = false;
    std::call_once(once, [] {
        // A connection of its own: asking costs one property read, and the
        // screen-sharing session may not be open (or ever be).
        TScreenCastPortal portal;
        std::string error;
        if (portal.Open(&error))
            offered = portal.InterfaceVersion("org.freedesktop.portal.GlobalShortcuts") > 0;
    });
    return offered;
}

}  // namespace platform
