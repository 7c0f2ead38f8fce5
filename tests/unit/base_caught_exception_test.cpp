// What a catch (...) at a boundary writes about what it swallowed: the context and
// the exception's own text for a std::exception, the context alone for anything
// else.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "base/CaughtException.h"

namespace {

struct TCase {
    const char* name;
    std::function<void()> thrower;
    std::string expected;
};

TEST(CaughtException, SaysTheContextAndWhatTheExceptionSays) {
    const TCase cases[] = {
        {"runtime_error", [] { throw std::runtime_error("no space left"); }, "Sound source: the reader failed: no space left\n"},
        {"bad_alloc", [] { throw std::bad_alloc(); }, "Sound source: the reader failed: std::bad_alloc\n"},
        {"empty what()", [] { throw std::runtime_error(""); }, "Sound source: the reader failed: \n"},
        {"not a std::exception", [] { throw 42; }, "Sound source: the reader failed\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        try {
            c.thrower();
        } catch (...) {
            base::ReportCaughtException("Sound source: the reader failed");
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
}

}  // namespace
