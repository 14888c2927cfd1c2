// CeilingExit on a fixture cgroup tree with real exiting children: the scope's "oom_kill" count risen, unchanged,
// risen just before the scope's folder went away, or never readable, and what the guard makes of each.
#include "VornaCore/guard/CeilingExit.h"

#include "VornaCore/process/ProcessFolder.h"
#include "tests/guard/GuardTestKit.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace vorna {
namespace {

namespace fs = std::filesystem;

// Text in the layout of a cgroup v2 memory.events file, with only the oom_kill value variable. It
// is a string so that a case can supply any text, and the neighbouring "oom" and "oom_group_kill"
// lines check that the right one is read.
std::string exitEvents(const std::string& oomKill) {
    return "low 0\nhigh 0\nmax 4\noom 1\noom_kill " + oomKill + "\noom_group_kill 0\n";
}

/// A child that waits to be killed, and the fixture folder its scope maps to below `cgroups`.
struct ExitChild {
    // The fork happens while members are initialised, so both processes enter the constructor
    // body, with pid 0 in the child.
    pid_t pid = ::fork();
    fs::path scope;

    explicit ExitChild(const fs::path& cgroups) {
        // The child must never leave this branch, or it would go on running the tests as a second
        // copy.
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
        const auto path = ProcessFolder(pid, "/").cgroupPath().value_or("/");
        // The leading slash has to go: joining an absolute path would replace `cgroups` and point
        // at the real root.
        scope = cgroups / path.substr(1);
        fs::create_directories(scope);
    }
    ~ExitChild() { end(); }
    // Kills and reaps the child, so the pid no longer belongs to a running process when this
    // returns. May be called again.
    void end() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // A negative pid marks the child as ended, so the destructor's call neither signals nor
        // waits a second time.
        pid = -pid;
    }
    void write(const std::string& text) const { std::ofstream(scope / "memory.events", std::ios::trunc) << text; }
};

TEST(CeilingExit, TheScopesCountDecidesTheExitDetail) {
    struct Case {
        const char* what;
        std::optional<std::string> atConfirmation;  ///< absent: no memory.events
        std::function<void(ExitChild&)> beforeExit;
        // Three outcomes: the memory note, 0 for an end with an unchanged count, and empty when no
        // count was ever read.
        std::optional<std::int64_t> detail;
        std::vector<OverloadGuard::Event> events;
    };
    // 12884901888 bytes are 12288 MB. The event names the ceiling although the entry below records
    // only 1 GiB.
    const auto hit = OverloadGuard::Event::ceilingHit("node", 12884901888);
    for (const auto& [what, atConfirmation, beforeExit, detail, events] : std::initializer_list<Case>{
             {"risen", exitEvents("2"), [](ExitChild& c) { c.write(exitEvents("3")); }, OverloadGuard::noteExitMemory, {hit}},
             {"unchanged", exitEvents("2"), [](ExitChild& c) { c.write(exitEvents("2")); }, 0, {}},
             {"risen, then the scope removed",
              exitEvents("0"),
              [](ExitChild& c) {
                  c.write(exitEvents("1"));
                  // The rise comes after the only tick and the folder is gone before the question,
                  // so the file's path can no longer show it; the memory note is still expected.
                  fs::remove_all(c.scope);
              },
              OverloadGuard::noteExitMemory,
              {hit}},
             // Never readable: no detail, and the 90 % rule of the decision stands (1 GiB is far below it).
             {"no scope file", std::nullopt, [](ExitChild&) {}, std::nullopt, {}},
         }) {
        test::TempFolder cgroups;
        CeilingExit watch(cgroups.path());
        ExitChild child(cgroups.path());
        if (atConfirmation) child.write(*atConfirmation);
        // Confirmation succeeds only if the scope's count could be read at that moment, as the
        // starting point for the later comparison.
        EXPECT_EQ(watch.confirmed(child.pid), atConfirmation.has_value()) << what;
        watch.tick();
        beforeExit(child);
        // Copied first, because end() negates the child's own field.
        const std::int32_t pid = child.pid;
        child.end();
        const auto found = watch.exitDetail(pid);
        EXPECT_EQ(found, detail) << what;
        EXPECT_FALSE(watch.exitDetail(pid)) << what << ": the watch is dropped";

        test::GuardRun run;
        run.guard.ceilingMB = 12288;
        // Confirmed, with no verdict on its end yet, and 1 GiB in use, so the 90 % rule alone
        // would report nothing.
        run.guard.limited[pid] = {"node", test::guardGiB, true, std::nullopt, 12288, std::nullopt};
        // Tests presence, not value: a detail of 0 is passed on as well and rules the ceiling out.
        if (found) run.guard.exited(pid, *found);
        run.readings.ceilingMB = 12288;
        EXPECT_EQ(run.at(0).events, events) << what;
    }
}

TEST(CeilingExit, UnreadableCountsAreNoDetail) {
    // In turn: no such line, not a number, negative, a second value on the line, and an empty
    // file.
    for (const char* text : {"low 0\nhigh 0\n", "oom_kill many\n", "oom_kill -1\n", "oom_kill 1 2\n", ""}) {
        test::TempFolder cgroups;
        CeilingExit watch(cgroups.path());
        ExitChild child(cgroups.path());
        child.write(text);
        EXPECT_FALSE(watch.confirmed(child.pid)) << text;
        EXPECT_FALSE(watch.exitDetail(child.pid)) << text;
    }
    test::TempFolder cgroups;
    CeilingExit watch(cgroups.path());
    // Zero and negative numbers name no single process and are refused.
    EXPECT_FALSE(watch.confirmed(0));
    EXPECT_FALSE(watch.confirmed(-1));
    // The name must match whole, so neither 3 nor 1 is taken, and the last line needs no newline.
    EXPECT_EQ(CeilingExit::oomKills("oom 3\noom_kill 7\noom_group_kill 1"), 7u);
}

}  // namespace
}  // namespace vorna
