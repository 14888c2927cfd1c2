// `rureredo sim claim` and `sim health` on a store that cannot be written: each says what failed and exits 1,
// rather than losing the claim or printing a check that never happened.
#include "tests/cli/CommandLineHome.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorna {
namespace {

using test::CommandLineHome;

TEST(SimulatorCommands, AStoreThatCannotBeWrittenIsAFailure) {
    const CommandLineHome user;
    std::ofstream(user.home / "file") << "x";
    const std::map<std::string, std::string> beneathAFile = {
        {"RAZEDIRE_ZUDEV_ODI", (user.home / "file" / "store").string()}};
    const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
        {{"sim", "claim", "--agent", "7", "iPhone"}, "rureredo: The claim could not be kept: "},
        {{"sim", "health"}, "rureredo: The simulator service could not be checked: "},
        {{"sim", "health", "--force", "--json"}, "rureredo: The simulator service could not be checked: "}};
    for (const auto& [words, said] : rows) {
        const auto outcome = test::runCommandLine(user, words, beneathAFile);
        EXPECT_EQ(outcome.exitStatus, 1) << words[1];
        EXPECT_EQ(outcome.standardOutput, "") << words[1];
        EXPECT_TRUE(outcome.standardError.starts_with(said)) << outcome.standardError;
        EXPECT_EQ(std::count(outcome.standardError.begin(), outcome.standardError.end(), '\n'), 1)
            << outcome.standardError;
    }
    EXPECT_EQ(test::runCommandLine(user, {"sim", "claim", "--agent", "7", "iPhone"}).exitStatus, 0);
}

}  // namespace
}  // namespace vorna
