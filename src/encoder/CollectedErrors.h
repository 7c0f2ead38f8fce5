#pragma once
// The error lines FFmpeg logs on this thread while an object of this class lives.
// An input that fails to open, or a filter that refuses its arguments, says why
// only in such lines (the option it refused, the sound server it could not
// reach); collected, they end the message for the user.
// Threads: the thread that made it; one at a time on a thread (they do not nest).
#include <string>

#include "encoder/InputErrors.h"

namespace encoder {

class CollectedErrors {
public:
    CollectedErrors() { CollectErrorsOnThisThread(&FText); }
    ~CollectedErrors() { CollectErrorsOnThisThread(nullptr); }
    CollectedErrors(const CollectedErrors&) = delete;
    CollectedErrors& operator=(const CollectedErrors&) = delete;

    // The lines so far, joined by "; "; empty when there were none.
    const std::string& Text() const { return FText; }
    // ": <the lines>", or nothing: the end of a sentence that the lines explain.
    std::string Suffix() const { return FText.empty() ? std::string() : ": " + FText; }

private:
    std::string FText;
};

}  // namespace encoder
