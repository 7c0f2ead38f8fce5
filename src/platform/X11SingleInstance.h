#pragma once
// One copy of the program per X display. The running copy owns the X selection
// named after the program's atom; a second copy sees an owner and ends. The
// ownership dies with the owning connection, so a crashed copy never blocks the
// next start.
#include <string>

#include "platform/SingleInstance.h"

struct xcb_connection_t;

namespace platform {

class TX11SingleInstance : public ISingleInstance {
public:
    explicit TX11SingleInstance(std::string selectionName);
    ~TX11SingleInstance() override;  // gives the selection up
    TX11SingleInstance(const TX11SingleInstance&) = delete;
    TX11SingleInstance& operator=(const TX11SingleInstance&) = delete;

    // Looks for an owner and takes the selection in one step under a server grab,
    // since taking a selection always succeeds and two starts could race.
    // displayName: nullptr for $DISPLAY.
    TResult Acquire() override { return Acquire(nullptr); }
    TResult Acquire(const char* displayName);
    void Release() override;
    bool Owns() const override { return owner_ != 0; }

private:
    std::string name_;
    xcb_connection_t* conn_ = nullptr;
    unsigned owner_ = 0;  // our window holding the selection
    unsigned atom_ = 0;
};

}  // namespace platform
