#pragma once
// What an input says when it fails. A device tells why only in its log lines (the
// sound server it lost, the display that went away), often from a thread of its
// own; the encoder keeps the last error line of each input it reads, so the
// message for the user can carry the device's own words.
// Thread-safe.
#include <string>

namespace encoder {

// Routes FFmpeg's log through the encoder (once per process); lines still go to
// FFmpeg's default output.
void InstallLogRoute();
// Error lines logged with `context` (an input's format context) are kept from now on.
void WatchInputErrors(const void* context);
void UnwatchInputErrors(const void* context);
// The last error line logged with `context` since it was watched; empty when none.
std::string LastInputError(const void* context);
// The log route's hook for the lines of an input that is being opened on this thread.
void CollectErrorsOnThisThread(std::string* into);

}  // namespace encoder
