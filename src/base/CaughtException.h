#pragma once
// For a catch (...) at a boundary nothing may cross (the top of a thread, a C
// library's callback, the application log itself): say what was swallowed on the
// standard error stream, which is all that is left there.

namespace base {

// Call only inside a catch block. Writes "<context>: <what()>" for a
// std::exception, "<context>" alone for anything else, and a line end. Allocates
// nothing, so it holds after std::bad_alloc too.
void ReportCaughtException(const char* context) noexcept;

}  // namespace base
