#include "platform/XcbReply.h"

#include <sstream>

namespace platform {

std::string XErrorText(const char* what, const xcb_generic_error_t* error) {
    std::ostringstream text;
    text << what << " failed";
    if (error)
        text << " (X error " << static_cast<int>(error->error_code) << ", major " << static_cast<int>(error->major_code)
             << ", resource 0x" << std::hex << error->resource_id << ")";
    return text.str();
}

}  // namespace platform
