// The decision's memory ceilings: requests, refreshes and lifts, guest ceilings, and ended limited processes.
#include "tests/guard/GuardTestKit.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

using test::GuardRun;
using test::guardOther;
using test::guardTask;
using Event = OverloadGuard::Event;
using Limited = OverloadGuard::Limited;
using Pids = std::vector<std::int32_t>;

/// AI tasks 101 and 102, the family's tool 103, and guest job 500 with its child 501; a 12288-MB ceiling.
GuardRun ceilingRun() {
    GuardRun run;
    // Arguments are pid, parent, bytes and name. Tool 103 is there to show that it is never given
    // a ceiling.
    run.tasks = {guardTask(101, 1, 1000, "node"), guardTask(102, 101, 2000, "cc1"), guardTask(103, 1, 5, "rureredo"),
                 guardTask(500, 1, 3000, "guest"), guardTask(501, 500, 4000, "make")};
    run.readings.ceilingMB = 12288;
    // Only the job's root is listed; 501 belongs to the job through its parent 500.
    run.readings.guests = std::unordered_set<std::int32_t>{500};
    return run;
}

TEST(GuardCeilings, RequestsEveryAIProcessOnceAndRefreshesWithoutAsking) {
    auto run = ceilingRun();
    const auto first = run.at(0);
    // With no guest ceiling set, guest processes are asked for under the ordinary one, in the same
    // list.
    EXPECT_EQ(first.limit, (Pids{101, 102, 500, 501}));
    EXPECT_EQ(first.ceilingMB, 12288);
    EXPECT_TRUE(first.guestLimit.empty());
    EXPECT_TRUE(first.touchesHelper());
    // Ceiling requests do not count towards isEmpty(), so a caller has to look at touchesHelper()
    // as well to see that there is work.
    EXPECT_TRUE(first.isEmpty());
    // The two empty fields are the helper's answer and the verdict on the end, both still open;
    // 500 ties the entry to its guest job.
    EXPECT_EQ(run.guard.limited.at(501), (Limited{"make", 4000, {}, {}, 12288, 500}));
    EXPECT_EQ(run.guard.guestCeilingMB, 12288);
    EXPECT_FALSE(run.guard.limited.contains(103));

    run.guard.helperAnswered(101, true);
    // Growth alone must update the recorded bytes without a new request, since the size at the end
    // is judged from this record.
    run.tasks[0].memoryBytes = 7000;
    const auto second = run.at(2);
    EXPECT_FALSE(second.touchesHelper());
    EXPECT_EQ(run.guard.limited.at(101), (Limited{"node", 7000, true, {}, 12288, {}}));

    // The owner lowers the ceiling: everything is asked again and earlier answers no longer count.
    run.readings.ceilingMB = 8192;
    const auto lowered = run.at(4);
    EXPECT_EQ(lowered.limit, (Pids{101, 102, 500, 501}));
    EXPECT_EQ(lowered.ceilingMB, 8192);
    // The earlier `true` is gone: it confirmed 12288 MB and says nothing about 8192.
    EXPECT_EQ(run.guard.limited.at(101), (Limited{"node", 7000, {}, {}, 8192, {}}));
    EXPECT_EQ(run.guard.ceilingMB, 8192);
}

TEST(GuardCeilings, GuestJobsGetTheirOwnCeilingWhenOneIsSet) {
    auto run = ceilingRun();
    run.readings.guestCeilingMB = 4096;
    const auto step = run.at(0);
    // The two lists are disjoint, so each process is asked for under one ceiling only.
    EXPECT_EQ(step.limit, (Pids{101, 102}));
    EXPECT_EQ(step.guestLimit, (Pids{500, 501}));
    EXPECT_EQ(step.guestCeilingMB, 4096);
    EXPECT_EQ(run.guard.guestCeilingMB, 4096);
    EXPECT_EQ(run.guard.limited.at(500).megabytes, 4096);

    // A ceiling that is not positive counts as none, so the guests return to the ordinary 12288
    // MB. Only they are asked again, as nothing changed for 101 and 102.
    run.readings.guestCeilingMB = -5;
    const auto ordinary = run.at(2);
    EXPECT_EQ(ordinary.limit, (Pids{500, 501}));
    // The step carries the raw reading, while the guard records the ceiling actually in force.
    EXPECT_EQ(ordinary.guestCeilingMB, -5);
    EXPECT_EQ(run.guard.guestCeilingMB, 12288);
}

TEST(GuardCeilings, EndedProcessesReportTheirCeilingOnlyWhenConfirmed) {
    constexpr std::uint64_t nearly = 11811160064;   // 11 GiB: over 90 % of 12288 MB
    constexpr std::uint64_t tenth = 11596411700;    // 90 % of 12288 MB, rounded up
    constexpr std::uint64_t ceiling = 12884901888;   // 12288 MB
    struct Case {
        const char* what;
        // Anything but `true` silences the report, even for a process at its ceiling and marked as
        // killed by it.
        std::optional<bool> confirmed;
        // When present this outranks the 90 % rule: `false` reports nothing even at the full
        // ceiling. `true` reports the larger of the recorded bytes and the ceiling, so 11 GiB
        // becomes 12884901888, while ceiling + 7 stays as it is.
        std::optional<bool> ceilingKill;
        std::uint64_t bytes;
        // Turns the report into the guest kind, which also names the job.
        std::optional<std::int32_t> guest;
        std::vector<Event> events;
    };
    for (const auto& [what, confirmed, ceilingKill, bytes, guest, events] : std::initializer_list<Case>{
             {"near the ceiling", true, {}, nearly, {}, {Event::ceilingHit("node", nearly)}},
             {"at 90 %", true, {}, tenth, {}, {Event::ceilingHit("node", tenth)}},
             {"below 90 %", true, {}, tenth - 1, {}, {}},
             {"killed by its ceiling", true, true, nearly, {}, {Event::ceilingHit("node", ceiling)}},
             {"killed above its ceiling", true, true, ceiling + 7, {}, {Event::ceilingHit("node", ceiling + 7)}},
             {"another end", true, false, ceiling, {}, {}},
             {"refused", false, true, ceiling, {}, {}},
             {"never answered", {}, true, ceiling, {}, {}},
             {"a guest job's", true, {}, nearly, 500, {Event::guestCeilingHit("node", nearly, 500)}},
         }) {
        auto run = ceilingRun();
        run.guard.ceilingMB = 12288;
        // Pid 77 is not among the tasks, so the decision takes it as ended. The entry has no
        // megabytes of its own, which leaves the ceiling in force as the measure.
        run.guard.limited[77] = Limited{"node", bytes, confirmed, ceilingKill, std::nullopt, guest};
        const auto step = run.at(0);
        EXPECT_EQ(step.events, events) << what;
        // The entry goes whether or not an event was reported, so an end is judged once.
        EXPECT_FALSE(run.guard.limited.contains(77)) << what;
    }
}

TEST(GuardCeilings, NoCeilingAtAllLiftsEveryEntry) {
    auto run = ceilingRun();
    // Creates the four entries that are to be lifted.
    run.at(0);
    run.guard.limited[999] = Limited{"elsewhere", 1, true, {}, 12288, {}};
    run.tasks.push_back(guardOther(999, 1, "elsewhere"));  // alive, but no longer an AI process
    // Switching the guard off is enough; the reading still says 12288 MB.
    run.readings.enabled = false;
    const auto off = run.at(2);
    // Lifting follows the record and not the current AI list, or 999 would keep its ceiling for
    // good.
    EXPECT_EQ(off.unlimit, (Pids{101, 102, 500, 501, 999}));
    EXPECT_EQ(off.ceilingMB, 0);
    EXPECT_TRUE(run.guard.limited.empty());
    EXPECT_FALSE(run.guard.guestCeilingMB);
    // With every entry lifted the record holds nothing that would have to be given back later.
    EXPECT_FALSE(run.guard.worthKeeping());
}

TEST(GuardCeilings, AProcessLeavingTheAIListKeepsItsCeilingWhileOneIsInForce) {
    auto run = ceilingRun();
    run.at(0);
    // Still alive, but no longer in the category that earns a ceiling.
    run.tasks[0].category = ProcessCategory::userApp;
    const auto step = run.at(2);
    // Neither a request nor a lift: leaving the list is no reason to lift while a ceiling is in
    // force, and the entry stays so that a later lift can still find the process.
    EXPECT_FALSE(step.touchesHelper());
    EXPECT_TRUE(run.guard.limited.contains(101));
}

}  // namespace
}  // namespace vorna
