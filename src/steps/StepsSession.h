#pragma once
// One recording of problem steps: watches the desktop's clicks and typing,
// turns them into steps (with a picture of the screen at each click), takes the
// user's comments, and at the end writes the archive.
//
// The steps are also written as they come into a journal folder in the system's
// temporary folder (a text list and the pictures); it is removed only once the
// archive is written, so a failure to write it loses nothing.
//
// Threads. The input watch's thread calls OnInput: it takes the pictures, since
// it alone uses the session's screen grab. Every other member belongs to the
// owner's thread; StepCount and the step list are reachable from both through a
// lock. Finish() stops the watch (joining its thread) before it writes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/InputWatch.h"
#include "platform/ScreenGrab.h"
#include "steps/Step.h"
#include "steps/StepsArguments.h"

namespace steps {

struct TFinishResult {
    bool written = false;
    std::string error;        // why the archive could not be written
    std::string journalPath;  // where the steps are kept then
    std::string archivePath;  // the archive written: /output, or the next free name when that was taken
};

class TStepsSession {
public:
    // `ownPid`: input to windows of this process (the control window, the comment
    // box) is not a step.
    TStepsSession(TStepsArguments arguments, int64_t ownPid);
    ~TStepsSession();  // stops the watch; the journal stays if nothing was written

    // Makes the journal and starts watching at once. False with `*error`.
    // `onChanged` is called (from any thread) after each new step; `onLost` (from
    // the watch's thread) when the display goes away.
    bool Start(std::function<void()> onChanged, std::function<void(const std::string&)> onLost, std::string* error);

    // While paused, input is not recorded; the journal notes each change.
    void SetPaused(bool paused);
    bool Paused() const { return paused_; }
    void AddComment(const std::string& text);

    // Stops watching and writes the archive; the second call returns the first's result.
    TFinishResult Finish();
    bool Finished() const { return finished_; }

    int StepCount() const;
    std::vector<TStep> Steps() const;
    const std::string& JournalPath() const { return journal_; }

    // Called by the input watch, on its thread.
    void OnInput(const platform::TInputEvent& event);

private:
    bool StartWatching(std::function<void()> onChanged, std::function<void(const std::string&)> onLost,
                       std::string* error);
    TStep& AppendLocked(TStep step);
    void JournalLocked(const TStep& step);
    void TakePicture(TStep* step);
    void DropOldPicturesLocked();

    const TStepsArguments arguments_;
    const int64_t ownPid_;
    std::unique_ptr<platform::IInputWatch> watch_;
    std::unique_ptr<platform::IScreenGrab> grab_;  // the watch's thread only
    std::string grabError_;
    int pictureSerial_ = 0;  // the watch's thread only
    platform::TDisplayDescription display_;
    std::string journal_;
    std::function<void()> onChanged_;
    std::atomic<bool> paused_{false};
    std::atomic<bool> finished_{false};
    TFinishResult result_;
    int64_t startMs_ = 0;

    mutable std::mutex mutex_;  // guards what follows
    std::vector<TStep> steps_;
    uint32_t lastKeyboardWindow_ = 0;
    bool keyboardBurst_ = false;
};

// Draws the mark of a click at (x, y) into a 32-bit B, G, R, X image: a red ring
// with a white edge, clipped to the image.
void MarkClick(uint8_t* bgrx, int width, int height, int stride, int x, int y);

// The button's name in a step: "left", "middle", "right", "back", "forward",
// "button N".
std::string ButtonName(int button);

int64_t NowMs();

}  // namespace steps
