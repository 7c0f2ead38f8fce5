#pragma once
// The countdown before a full-screen recording, as far as it is not a window: the
// starting value and one tick. The window that shows it belongs to the GUI.
#include <string>

namespace recording {

// DelayedTime read as a decimal integer; 10 when it is no integer.
int ParseDelayedTime(const std::string& delayedTime);

// One countdown step: the value after a tick, and whether the recording starts now.
struct TCountdownStep {
    int waitTime = 0;
    bool start = false;
};
inline TCountdownStep CountdownTick(int waitTime) { return {waitTime - 1, waitTime - 1 < 1}; }

// A countdown the host shows; the recording control asks whether it still counts
// and drops it to close it.
class ICountdown {
public:
    virtual ~ICountdown() = default;
    virtual bool Counting() const = 0;
};

}  // namespace recording
