/*
 * Turns input events and comments into numbered steps, kept both in memory and in a journal
 * folder. OnInput filters an event, takes the picture without the lock, then appends under
 * `mutex_`; AddComment joins the same path at AppendLocked. Start must come before any input, and
 * Finish stops the watch before it builds the document from a copy of the steps.
 */
#include "steps/StepsSession.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app/ScreenshotWriter.h"
#include "platform/Platform.h"
#include "steps/MhtDocument.h"
#include "steps/StepsArchive.h"
#include "steps/SystemInfo.h"

namespace steps {

namespace fs = std::filesystem;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Takes X button numbers. OnInput drops 4 to 7 before calling this, so wheel turns never get a
// name here.
std::string ButtonName(int button) {
    switch (button) {
    case 1: return "left";
    case 2: return "middle";
    case 3: return "right";
    case 8: return "back";
    case 9: return "forward";
    default: return "button " + std::to_string(button);
    }
}

// (x, y) may lie near or beyond an edge: each pixel is tested on its own, so a click at (0, 0)
// draws a quarter of the ring. `stride` is in bytes, and the fourth byte of a pixel is left alone.
void MarkClick(uint8_t* bgrx, int width, int height, int stride, int x, int y) {
    constexpr int kOuter = 16, kInner = 10, kEdge = 1;
    for (int dy = -kOuter - kEdge; dy <= kOuter + kEdge; ++dy) {
        const int py = y + dy;
        if (py < 0 || py >= height) continue;
        for (int dx = -kOuter - kEdge; dx <= kOuter + kEdge; ++dx) {
            const int px = x + dx;
            if (px < 0 || px >= width) continue;
            const double r = std::sqrt(static_cast<double>(dx * dx + dy * dy));
            uint8_t* p = bgrx + static_cast<ptrdiff_t>(py) * stride + px * 4;
            // Along the row of the click, distance 9 is white, 10 to 16 red and 17 white; nearer
            // pixels keep the picture, so the thing clicked stays visible.
            if (r >= kInner && r <= kOuter) {
                p[0] = 0, p[1] = 0, p[2] = 255;  // red ring
            } else if ((r >= kInner - kEdge && r < kInner) || (r > kOuter && r <= kOuter + kEdge)) {
                p[0] = 255, p[1] = 255, p[2] = 255;  // white edges: the ring shows on red screens too
            }
        }
    }
}

TStepsSession::TStepsSession(TStepsArguments arguments, int64_t ownPid)
    : arguments_(std::move(arguments)), ownPid_(ownPid) {}

// Members declared after `watch_`, the mutex and the steps among them, are destroyed before it, so
// the watch has to be stopped here, while OnInput can still use them.
TStepsSession::~TStepsSession() {
    if (watch_) watch_->Stop();
}

bool TStepsSession::Start(std::function<void()> onChanged, std::function<void(const std::string&)> onLost,
                          std::string* error) {
    if (StartWatching(std::move(onChanged), std::move(onLost), error)) return true;
    // Nothing was recorded: no journal to keep.
    if (watch_) watch_->Stop();
    // The watch is stopped by now, so no step can be written into the folder while it is removed.
    std::error_code ec;
    if (!journal_.empty()) fs::remove_all(journal_, ec);
    journal_.clear();
    return false;
}

bool TStepsSession::StartWatching(std::function<void()> onChanged, std::function<void(const std::string&)> onLost,
                                  std::string* error) {
    onChanged_ = std::move(onChanged);
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vistrel-steps-XXXXXX";
    // mkdtemp replaces the X's inside `pattern` itself, so the string holds the real folder name
    // afterwards.
    if (!mkdtemp(pattern.data())) {
        *error = "Cannot make a folder for the steps in \"" + pattern + "\": " + std::strerror(errno);
        return false;
    }
    // Set only once the folder exists: an empty `journal_` tells Start and SetPaused that there is
    // none.
    journal_ = pattern;
    startMs_ = NowMs();
    {
        std::ofstream list(journal_ + "/steps.txt");
        list << "Problem steps recorded from " << LocalTimeText(startMs_) << " for " << arguments_.output << "\n";
        if (!list) {
            *error = "Cannot write \"" + journal_ + "/steps.txt\"";
            return false;
        }
    }
    // Made before the watch starts, because the first click may arrive at once and needs it.
    if (arguments_.pictures) {
        grab_ = platform::MakeScreenGrab(nullptr, &grabError_);
        if (!grab_) {
            *error = "Cannot take pictures of the screen: " + grabError_;
            return false;
        }
    }
    watch_ = platform::MakeInputWatch();
    // Events can reach OnInput before this call returns, so the journal, the callback and the grab
    // are all in place by now.
    if (!watch_->Start([this](const platform::TInputEvent& e) { OnInput(e); }, std::move(onLost), error)) {
        *error = "Cannot watch the mouse and keyboard: " + *error;
        return false;
    }
    display_ = watch_->Display();
    return true;
}

void TStepsSession::OnInput(const platform::TInputEvent& event) {
    // Events dropped by this or the next two early returns leave `keyboardBurst_` as it was:
    // typing in one window, scrolling, then typing there again is still one step.
    if (paused_ || finished_) return;
    if (ownPid_ != 0 && event.window.pid == ownPid_) return;  // our own windows
    TStep step;
    step.timeMs = NowMs();
    step.windowTitle = event.window.title;
    step.program = event.window.program;
    if (event.kind == platform::TInputEvent::TKind::ButtonPress) {
        if (event.button >= 4 && event.button <= 7) return;  // the wheel scrolls; it does not click
        step.kind = TStepKind::Click;
        step.button = ButtonName(event.button);
        step.x = event.x;
        step.y = event.y;
        // Done before the lock is taken, so the owner's StepCount and Steps do not wait for a
        // screen grab and a PNG write.
        if (arguments_.pictures) TakePicture(&step);
        std::lock_guard<std::mutex> lock(mutex_);
        keyboardBurst_ = false;
        AppendLocked(std::move(step));
    } else {
        // Keys that reach no application window (no focus, or the bare root) reach
        // no program at all; a window that answers nothing is gone (the key that
        // closed one of ours can land here once it is).
        const platform::TInputWindow& w = event.window;
        if (w.id == 0 || (w.title.empty() && w.program.empty() && w.pid == 0)) return;
        // Typing in windows 7, 7, 9, 7 gives three steps: 7, 9 and 7 again. A click or a comment
        // in between also starts a new burst.
        std::lock_guard<std::mutex> lock(mutex_);
        // One step per burst: keys in a row to one window, nothing else between.
        if (keyboardBurst_ && lastKeyboardWindow_ == event.window.id) return;
        keyboardBurst_ = true;
        lastKeyboardWindow_ = event.window.id;
        step.kind = TStepKind::Keyboard;
        AppendLocked(std::move(step));
    }
    // The lock is released by now. The mutex is not recursive, so a callback that asks for
    // StepCount under it would deadlock.
    if (onChanged_) onChanged_();
}

void TStepsSession::SetPaused(bool paused) {
    // The exchange makes a repeated call with the same value do nothing, so the journal gets one
    // line per real change. The lock keeps that line from mixing with a step the watch's thread is
    // writing.
    if (paused_.exchange(paused) == paused || journal_.empty()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::ofstream(journal_ + "/steps.txt", std::ios::app)
        << (paused ? "Paused at " : "Recording again at ") << LocalTimeText(NowMs()) << "\n";
}

// Comments are accepted while paused; only a finished session ignores them.
void TStepsSession::AddComment(const std::string& text) {
    if (finished_) return;
    TStep step;
    step.kind = TStepKind::Comment;
    step.timeMs = NowMs();
    step.comment = text;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        keyboardBurst_ = false;
        AppendLocked(std::move(step));
    }
    if (onChanged_) onChanged_();
}

// The caller holds `mutex_`. Steps are never removed, so size plus one numbers them without gaps.
// The returned reference lasts only until the next append, which may move the vector.
TStep& TStepsSession::AppendLocked(TStep step) {
    step.number = static_cast<int>(steps_.size()) + 1;
    if (!step.picturePath.empty()) {
        // The picture was taken before its number was known.
        const std::string numbered = journal_ + "/step-" + std::to_string(step.number) + ".png";
        std::error_code ec;
        fs::rename(step.picturePath, numbered, ec);
        // If the rename fails, the step stays but names no picture.
        step.picturePath = ec ? std::string() : numbered;
    }
    steps_.push_back(std::move(step));
    // Journalled before old pictures are dropped, so steps.txt may name a picture that is deleted
    // later.
    JournalLocked(steps_.back());
    DropOldPicturesLocked();
    return steps_.back();
}

// Opens and closes the list for each step, so a finished line does not depend on the program
// ending normally. The caller holds `mutex_`.
void TStepsSession::JournalLocked(const TStep& step) {
    std::ofstream list(journal_ + "/steps.txt", std::ios::app);
    list << "Step " << step.number << " (" << LocalTimeText(step.timeMs) << "): " << StepText(step);
    if (!step.picturePath.empty()) list << " [" << fs::path(step.picturePath).filename().string() << "]";
    list << "\n";
}

void TStepsSession::DropOldPicturesLocked() {
    int kept = 0;
    // Counts from the newest step back. With a limit of 2 and pictures on steps 1, 3 and 4, steps
    // 4 and 3 keep theirs and step 1 loses its file and path, but stays as a step.
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
        if (it->picturePath.empty()) continue;
        if (++kept > arguments_.maxPictures) {
            std::remove(it->picturePath.c_str());
            it->picturePath.clear();
        }
    }
}

// Every failure here just leaves the step without a picture; the click itself is still recorded.
void TStepsSession::TakePicture(TStep* step) {
    if (!grab_ || grab_->DisplayLost()) return;
    std::string error;
    // The region starts at the screen's origin, so the click's screen coordinates are also its
    // pixel position in the image.
    std::unique_ptr<platform::IScreenImage> image =
        platform::GrabScreenRegion(*grab_, {0, 0, grab_->ScreenWidth(), grab_->ScreenHeight()}, &error);
    // MarkClick writes four-byte pixels, so other depths are not used.
    if (!image || image->BitsPerPixel() != 32) return;
    MarkClick(image->Pixels(), image->Width(), image->Height(), image->Stride(), step->x, step->y);
    // Named by a serial of its own: a comment added during the grab may take the next step number.
    // AppendLocked renames the file.
    const std::string path = journal_ + "/picture-" + std::to_string(++pictureSerial_) + ".png";
    if (screenshot::WritePng(path, image->Pixels(), image->Width(), image->Height(), image->Stride(), step->picturePath,
                             error)) {
        step->pictureType = "image/png";
    } else {
        // The step stays, without its picture; the writer leaves no file behind.
        step->picturePath.clear();
        std::fprintf(stderr, "vistrel-steps: step %d keeps no picture: %s\n", step->number, error.c_str());
    }
}

int TStepsSession::StepCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(steps_.size());
}

std::vector<TStep> TStepsSession::Steps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so the caller can read it while the watch's thread goes on appending.
    return steps_;
}

// The result is kept, so a later call repeats it, a failure included, and does not try to write
// again.
TFinishResult TStepsSession::Finish() {
    if (finished_) return result_;
    if (watch_) watch_->Stop();  // no more input, and the grab is ours now
    // Set after the watch has stopped, so an event still being handled during Stop is recorded and
    // not refused.
    finished_ = true;
    TRecordingInfo info;
    info.startMs = startMs_;
    info.endMs = NowMs();
    info.distribution = DistributionName();
    info.displayServer = display_.vendor.empty() ? "unknown" : display_.vendor + " " + display_.release;
    info.screenWidth = display_.width;
    info.screenHeight = display_.height;
    const std::string document = BuildMht(info, Steps());
    std::string error;
    if (WriteNewZipArchive(arguments_.output, document, &result_.archivePath, &error)) {
        result_.written = true;
        std::error_code ec;
        // An error in removing the journal is ignored, since the archive already holds the steps.
        fs::remove_all(journal_, ec);
    } else {
        result_.error = error;
        result_.journalPath = journal_;
    }
    grab_.reset();
    return result_;
}

}  // namespace steps
