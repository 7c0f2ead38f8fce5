#pragma once
// One recorded step and the facts about a recording that its report states.
#include <cstdint>
#include <string>
#include <vector>

namespace steps {

enum class TStepKind { Click, Keyboard, Comment };

struct TStep {
    int number = 0;          // 1, 2, ... in the order taken
    TStepKind kind = TStepKind::Click;
    int64_t timeMs = 0;      // wall clock, milliseconds since 1970
    std::string button;      // "left", "right", "middle", "wheel up", ... (clicks)
    int x = 0, y = 0;        // the pointer on the screen (clicks)
    std::string windowTitle; // outside input: escape before it goes into markup
    std::string program;     // the window's WM_CLASS instance name
    std::string comment;     // outside input (comments)
    std::string picturePath; // the picture's file, empty when none is kept
    std::string pictureType; // its content type, "image/png" or "image/jpeg"
};

// "User left click in "Title" (xterm)", "User keyboard input in "Title" (xterm)",
// "User comment: ..." (plain text, not escaped).
std::string StepText(const TStep& step);
// The window as a step names it: "Title" (program), or "the desktop".
std::string WindowText(const std::string& title, const std::string& program);

struct TRecordingInfo {
    int64_t startMs = 0;
    int64_t endMs = 0;
    std::string distribution;  // PRETTY_NAME of /etc/os-release
    std::string displayServer; // the X server's vendor and release
    int screenWidth = 0, screenHeight = 0;
};

// "2026-12-15 21:45:03" in local time.
std::string LocalTimeText(int64_t ms);
// "Tue, 15 Dec 2026 21:45:03 +0000" (RFC 5322), local time, in English whatever
// the locale, as mail headers want.
std::string MailDateText(int64_t ms);

}  // namespace steps
