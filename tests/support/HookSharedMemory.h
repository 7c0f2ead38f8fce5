#pragma once
// The hook's shared memory as another user or an earlier run leaves it, and a
// look at what stands under a name, for the tests of both sides of the hook.
// Names are given without the leading "/".
#include <sys/types.h>

#include <string>
#include <vector>

namespace hooktest {

inline constexpr uid_t kNobody = 65534;

// What stands under `name`: exists false when nothing does.
struct TShmLook {
    bool exists = false;
    uid_t uid = 0;
    mode_t mode = 0;  // permission bits only
    std::vector<unsigned char> bytes;
};
TShmLook LookAt(const std::string& name);
bool AllZero(const std::vector<unsigned char>& bytes);

// An object under `name`, `size` bytes holding `fill`, owned by `uid` with `mode`:
// another user's object (made as root, then given away), or one of ours that a
// run which never cleaned up left behind. Unlinked when this goes.
class TPlantedShm {
public:
    TPlantedShm(const std::string& name, uid_t uid, mode_t mode, unsigned char fill = 0, size_t size = 28);
    ~TPlantedShm();
    TPlantedShm(const TPlantedShm&) = delete;
    TPlantedShm& operator=(const TPlantedShm&) = delete;
    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }

private:
    std::string name_;
    bool ok_ = false;
    std::string error_;
};

// Removes whatever stands under the names the hook may use, so that a test
// starts from a machine where they are free.
void UnlinkHookNames();

}  // namespace hooktest
