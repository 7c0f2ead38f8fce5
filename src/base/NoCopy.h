#pragma once
// The base of a class whose objects own something a copy would own twice: a
// display connection, a window, memory shared with the server. An interface
// that derives from it makes every backend behind it non-copyable, so a
// backend never restates the rule.
namespace base {

class TNoCopy {
public:
    TNoCopy(const TNoCopy&) = delete;
    TNoCopy& operator=(const TNoCopy&) = delete;

protected:
    TNoCopy() = default;
    ~TNoCopy() = default;
};

}  // namespace base
