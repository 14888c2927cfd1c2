// `rureredo guard`, `guard resume` and `guard undo` over a record with a field of another form and over one that
// cannot be read at all, with a real stopped process: what is said, the exit status, and what is continued.
#include "VornaCore/base/Files.h"
#include "VornaCore/guard/OverloadGuard.h"
#include "tests/cli/CommandLineHome.h"
#include "tests/support/StoppedSleep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::CommandLineHome;
using test::runCommandLine;

/// A record stopping `sleep`'s tree whose "cooldowns" is an empty object, as another encoder writes an empty map.
std::string guardWithObjectCooldowns(const test::StoppedSleep& sleep) {
    // The same pid is the tree's root and its only member, which is why a resume reports one
    // process.
    const std::string pid = std::to_string(sleep.pid);
    return R"({"slowing":true,"demoted":[],"cooldowns":{},"ceilingMB":0,"limited":[],"aiDevices":[],"paused":[{"root":)" +
           pid + R"(,"name":"sleep","pids":[)" + pid + R"(],"bytes":1073741824,"since":)" +
           std::to_string(Date::now().since2001() + 1) + "}]}";
}

TEST(GuardCommands, AFieldOfAnotherFormLeavesTheStoppedTreeShownAndContinued) {
    const CommandLineHome user;
    const test::StoppedSleep sleep;
    // The text is written straight to the file, since the form under test is one that another
    // encoder produces.
    ASSERT_TRUE(Files::atomicWrite(user.store() / OverloadGuard::fileName, guardWithObjectCooldowns(sleep)));

    const auto shown = runCommandLine(user, {"guard"});
    EXPECT_EQ(shown.exitStatus, 0) << shown.standardError;
    // The guard is off and yet acting, because the record still holds a stopped tree.
    EXPECT_TRUE(shown.standardOutput.starts_with("Overload guard: off, acting\n")) << shown.standardOutput;
    EXPECT_NE(shown.standardOutput.find("Stopped: " + std::to_string(sleep.pid) + " sleep and its children"),
              std::string::npos)
        << shown.standardOutput;

    // A tree is named by the pid of its root. The message alone proves little, so the state of the
    // real process is checked after it.
    const auto resumed = runCommandLine(user, {"guard", "resume", std::to_string(sleep.pid)});
    EXPECT_EQ(resumed.exitStatus, 0) << resumed.standardError;
    EXPECT_EQ(resumed.standardOutput, "Continued " + std::to_string(sleep.pid) +
                                          " and its children (1 process(es)); not stopped again for 10 min.\n");
    EXPECT_TRUE(sleep.continued());
}

TEST(GuardCommands, AnUndoOfAnUnreadableRecordKeepsItAsideContinuesWhatItNamesAndFails) {
    const CommandLineHome user;
    const test::StoppedSleep sleep;
    const auto file = user.store() / OverloadGuard::fileName;
    const auto whole = guardWithObjectCooldowns(sleep);
    // Cutting 20 characters takes the closing "}]}" and the value of "since" with it. What is left
    // is no valid JSON, but the pid in "pids" comes earlier and can still be found.
    ASSERT_TRUE(Files::atomicWrite(file, whole.substr(0, whole.size() - 20)));

    // Showing only reports the damage and ends with 0; the steps below need the file still in
    // place.
    const auto shown = runCommandLine(user, {"guard"});
    EXPECT_EQ(shown.exitStatus, 0) << shown.standardError;
    EXPECT_NE(shown.standardOutput.find("\nThe guard's record (guard.json) cannot be read: the engine service, or "
                                        "rureredo guard undo, keeps it aside and continues the stopped processes it "
                                        "names.\n"),
              std::string::npos)
        << shown.standardOutput;

    // A resume must not act on a record it cannot read: it fails, and the process stays stopped
    // for the undo to continue.
    const auto refused = runCommandLine(user, {"guard", "resume", std::to_string(sleep.pid)});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.standardError, "rureredo: The guard's record (guard.json) cannot be read: rureredo guard undo "
                                     "keeps it aside and continues the stopped processes it names.\n");
    EXPECT_EQ(sleep.state(), 'T');

    // The undo ends with 1 although it continues the process, because the record itself could not
    // be read; all it says goes to standard error.
    const auto undone = runCommandLine(user, {"guard", "undo"});
    EXPECT_EQ(undone.exitStatus, 1);
    EXPECT_EQ(undone.standardOutput, "");
    // The name of the copy goes on after "damaged-" with a part that differs between runs, so only
    // the start and the end of the message are compared.
    EXPECT_TRUE(undone.standardError.starts_with(
        "rureredo: The guard's record (guard.json) could not be read: it is kept as guard.json.damaged-"))
        << undone.standardError;
    EXPECT_TRUE(undone.standardError.ends_with("; of the processes it names, 1 stopped were continued.\n"))
        << undone.standardError;
    EXPECT_TRUE(sleep.continued());
    EXPECT_FALSE(fs::exists(file));
    // The copy must hold the damaged text byte for byte, cut end included.
    const auto copies = OverloadGuard::damagedCopies(user.store());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(Files::read(copies[0]), whole.substr(0, whole.size() - 20));

    const auto after = runCommandLine(user, {"guard"});
    EXPECT_NE(after.standardOutput.find("\nA damaged record of the guard is kept as " + copies[0].string() + ".\n"),
              std::string::npos)
        << after.standardOutput;
    // With the record moved aside, a second undo finds nothing to continue, and the copy that is
    // kept does not count as a record.
    EXPECT_EQ(runCommandLine(user, {"guard", "undo"}).standardOutput, "The guard holds nothing back.\n");
}

}  // namespace
}  // namespace vorna
