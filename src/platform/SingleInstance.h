#pragma once
// One copy of the program per desktop session: the running copy holds a name that
// a second copy finds taken. The hold dies with the process, so a crashed copy
// never blocks the next start. Platform::MakeSingleInstance chooses the backend.
namespace platform {

class ISingleInstance {
public:
    enum class TResult { Acquired, AlreadyRunning, NoDisplay };
    virtual ~ISingleInstance() = default;

    // Looks for a holder and takes the name in one step, so two starts cannot both win.
    virtual TResult Acquire() = 0;
    virtual void Release() = 0;
    virtual bool Owns() const = 0;
};

}  // namespace platform
