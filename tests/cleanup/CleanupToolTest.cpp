// Tests of Cleanup::runTool with fake tools: output, statuses, the time limit and the environment.
#include "VornaCore/cleanup/CleanupTool.h"
#include "tests/support/FakeTool.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

// POSIX leaves this declaration to the program. It stands outside the namespace because inside it
// would name a different variable.
extern char** environ;

namespace vorna {
namespace {

using Clock = std::chrono::steady_clock;

int toolPid(const std::filesystem::path& file) {
    // A missing or empty file gives 0. Callers therefore check for a number above 0 before using
    // it, since kill with pid 0 would signal the test's own process group.
    int pid = 0;
    std::ifstream(file) >> pid;
    return pid;
}

/// No live process of the group is left; zombies waiting for their reaper count as gone.
bool toolGroupGone(int group) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        // Entries of /proc that are not processes, and processes that end between the listing and
        // the read, give no line here and are passed over.
        if (!std::getline(in, line)) continue;
        // The program name stands in parentheses and may itself hold spaces or ")", so the fields
        // are counted from the last ")". For "412 (a) b) S 1 400" the rest is "S 1 400": state S,
        // parent 1, process group 400.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        char state = 0;
        int parent = 0;
        int processGroup = 0;
        fields >> state >> parent >> processGroup;
        if (processGroup == group && state != 'Z' && state != 'X') return false;
    }
    return true;
}

TEST(CleanupTool, OutcomesOfFakeTools) {
    test::TempFolder folder;
    const std::string pidFile = (folder / "pid").string();
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> arguments;
        double limit;
        std::string message;     // "" for success; "PATH" stands for the tool's path
        std::size_t outputSize;  // checked on success
        bool timesOut;
    };
    // 8388608 bytes are far more than a pipe holds, so the first tool would block if its output
    // were not read while it runs. A death by signal is reported with the signal's number, 9. The
    // tool that closes its output and sleeps shows that the limit still holds after the output has
    // ended, and the one that ignores TERM that a polite signal is not enough.
    const std::vector<Case> cases = {
        {"big-output", "head -c 8388608 /dev/zero | tr '\\0' x", {}, 20, "", 8388608, false},
        {"exit-3", "echo partial; exit 3", {"a", "b c"}, 20, "PATH a b c failed (3)", 0, false},
        {"killed-outside", "kill -9 $$", {"x"}, 20, "PATH x failed (9)", 0, false},
        {"closes-and-sleeps", "echo $$ > " + pidFile + "; exec >&-; sleep 30", {"-j"}, 1, "PATH -j timed out", 0,
         true},
        {"ignores-term", "trap '' TERM; echo $$ > " + pidFile + "; sleep 30", {}, 1, "PATH timed out", 0, true},
    };
    for (const Case& c : cases) {
        const std::string tool = test::fakeTool(folder.path(), c.name, c.body);
        std::string output = "untouched";
        const auto start = Clock::now();
        const auto message = Cleanup::runTool(tool, c.arguments, &output, {}, c.limit);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::string expected = c.message;
        // The tool's path lies in a temporary folder and is known only now, so it is put in place
        // of the marker.
        if (const auto at = expected.find("PATH"); at != std::string::npos) expected.replace(at, 4, tool);
        EXPECT_EQ(message.value_or(""), expected) << c.name;
        if (c.message.empty()) {
            EXPECT_EQ(output.size(), c.outputSize) << c.name;
        }
        if (c.timesOut) {
            // A timeout leaves the caller's string alone, whereas the tool that exits with 3 still
            // delivers what it had printed.
            EXPECT_EQ(output, "untouched") << c.name;
            EXPECT_LT(seconds, c.limit + 1) << c.name;
            // The script wrote its own pid, which serves as the group number because the tool is
            // expected to lead its own process group. Checking the group covers the "sleep" child
            // as well as the shell.
            const int group = toolPid(pidFile);
            ASSERT_GT(group, 0) << c.name;
            EXPECT_TRUE(test::waitUntil([&] { return toolGroupGone(group); }, std::chrono::seconds(3))) << c.name;
        }
        if (c.name == std::string("exit-3")) {
            EXPECT_EQ(output, "partial\n");
        }
    }
}

TEST(CleanupTool, GrandchildHoldingTheOutputDoesNotHoldASuccess) {
    test::TempFolder folder;
    const std::string pidFile = (folder / "sleeper").string();
    // The background "sleep" inherits the output and keeps it open for 30 seconds after the shell
    // has exited. Waiting for the end of the output would therefore run into the limit of 20
    // seconds instead of returning within one.
    const std::string tool =
        test::fakeTool(folder.path(), "leaves-child", "sleep 30 & echo $! > " + pidFile + "; echo done; exit 0");
    std::string output;
    const auto start = Clock::now();
    EXPECT_FALSE(Cleanup::runTool(tool, {}, &output, {}, 20));
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.0);
    EXPECT_EQ(output, "done\n");
    // Ends the sleeper so that it does not outlive the test for half a minute.
    if (const int sleeper = toolPid(pidFile); sleeper > 0) ::kill(sleeper, SIGKILL);
}

TEST(CleanupTool, RefusedStarts) {
    test::TempFolder folder;
    const std::string tool = test::fakeTool(folder.path(), "fine", "exit 0");
    const std::string missing = (folder / "missing").string();
    EXPECT_EQ(Cleanup::runTool(missing, {}, nullptr, {}), missing + " did not start");
    // A bare name is refused although a search through PATH would find a shell: the tool has to be
    // given by its path.
    EXPECT_EQ(Cleanup::runTool("sh", {"-c", "true"}, nullptr, {}), "sh did not start");
    // As a C string this argument would reach the tool as just "a", so the start is refused
    // instead of passing something different.
    EXPECT_EQ(Cleanup::runTool(tool, {std::string("a\0b", 3)}, nullptr, {}), tool + " did not start");
    // With "=" in the name the pair would become "A=B=x", which reads as the variable A with the
    // value "B=x".
    EXPECT_EQ(Cleanup::runTool(tool, {}, nullptr, {{"A=B", "x"}}), tool + " did not start");
    // The same tool starts when its arguments are sound, so the two refusals before came from the
    // argument and the pair.
    EXPECT_FALSE(Cleanup::runTool(tool, {}, nullptr, {}));
}

std::set<std::string> environmentOf(const std::string& dump) {
    std::set<std::string> pairs;
    std::istringstream in(dump);
    // The dump separates pairs by zero bytes, so a value containing a newline stays in one piece.
    // The set makes the order of the variables irrelevant.
    for (std::string pair; std::getline(in, pair, '\0');) pairs.insert(pair);
    return pairs;
}

TEST(CleanupTool, EnvironmentIsOursWithThePairsWrittenOver) {
    // Set before our environment is copied, so that the old value is part of the set the tool must
    // inherit.
    test::ScopedVariable replaced("CLEANUP_TOOL_REPLACED", "old");
    std::set<std::string> ours;
    for (char** variable = environ; *variable; ++variable) ours.insert(*variable);

    std::string dump;
    ASSERT_FALSE(Cleanup::runTool("/usr/bin/env", {"-0"}, &dump, {}));
    EXPECT_EQ(environmentOf(dump), ours);

    // The same string receives the second dump. Were it appended to, the old pair would still be
    // in the set and the last comparison would fail.
    ASSERT_FALSE(Cleanup::runTool("/usr/bin/env", {"-0"}, &dump,
                                  {{"CLEANUP_TOOL_ADDED", "1"}, {"CLEANUP_TOOL_REPLACED", "new"}}));
    auto expected = ours;
    expected.erase("CLEANUP_TOOL_REPLACED=old");
    expected.insert({"CLEANUP_TOOL_REPLACED=new", "CLEANUP_TOOL_ADDED=1"});
    EXPECT_EQ(environmentOf(dump), expected);
}

}  // namespace
}  // namespace vorna
