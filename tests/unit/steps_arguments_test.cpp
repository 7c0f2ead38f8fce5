// The command line of vistrel-steps: the value of /output is taken as given,
// whatever it holds, also when it looks like a switch of ours or of another
// program.
#include <gtest/gtest.h>

#include "steps/StepsArguments.h"

namespace {

TEST(StepsArguments, TheOutputValueIsTakenAsGiven) {
    const std::string values[] = {
        "/tmp/x\" /output \"evil/problem.zip",
        "-rf/problem.zip",
        "-platform",
        "--help",
        "/?",
        "/sc",
        "a b\\\"c\\",
        "line\nbreak\ttab",
        "caf\xE9/problem.zip",
    };
    for (const std::string& value : values) {
        const steps::TStepsParse r = steps::ParseStepsArguments({"/sc", "1", "/arcmht", "1", "/output", value});
        ASSERT_TRUE(r.ok) << value << ": " << r.error;
        EXPECT_FALSE(r.arguments.help) << value;
        EXPECT_EQ(r.arguments.output, value);
        EXPECT_TRUE(r.arguments.pictures) << value;
        // A switch after it still counts as a switch.
        const steps::TStepsParse after = steps::ParseStepsArguments({"/output", value, "/sc", "0"});
        ASSERT_TRUE(after.ok) << value << ": " << after.error;
        EXPECT_EQ(after.arguments.output, value);
        EXPECT_FALSE(after.arguments.pictures) << value;
    }
}

}  // namespace
