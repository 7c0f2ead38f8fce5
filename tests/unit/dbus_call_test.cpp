// The names the portal handshake makes up on its own: the request object a
// Response will come from, and the handle tokens that name those requests.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/DBusCall.h"

namespace {

TEST(DBusCall, PortalRequestPathFollowsTheUniqueName) {
    struct TCase {
        const char* unique_name;
        const char* token;
        const char* path;
    };
    const TCase cases[] = {
        {":1.42", "vistrel7_1", "/org/freedesktop/portal/desktop/request/1_42/vistrel7_1"},
        {":1.9", "t", "/org/freedesktop/portal/desktop/request/1_9/t"},
        {":12.3.4", "x_2", "/org/freedesktop/portal/desktop/request/12_3_4/x_2"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.unique_name);
        EXPECT_EQ(platform::PortalRequestPath(c.unique_name, c.token), c.path);
    }
}

// An object path element may hold only letters, digits and '_'.
TEST(DBusCall, HandleTokensAreUniqueAndFitAnObjectPath) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string token = platform::NextHandleToken(i % 2 ? "vistrel" : "vistrelsession");
        EXPECT_TRUE(seen.insert(token).second) << token;
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"),
                  std::string::npos)
            << token;
    }
}

}  // namespace
