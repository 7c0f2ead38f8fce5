#include "base/CaughtException.h"

#include <cstdio>
#include <exception>

namespace base {

void ReportCaughtException(const char* context) noexcept {
    // Rethrowing the exception being handled is the one portable way to ask its type.
    try {
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", context, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s\n", context);
    }
}

}  // namespace base
