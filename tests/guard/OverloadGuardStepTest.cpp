// The guard's decision over time: hot spells, slowing, demotion of new processes, the release and its
// calling off, the forced release and hold-off, turn holders, switching off, ready threads.
#include "tests/guard/GuardTestKit.h"

#include <gtest/gtest.h>

#include <limits>

namespace vorna {
namespace {

using test::GuardRun;
using test::guardOther;
using test::guardTask;
using Event = OverloadGuard::Event;
using Pids = std::vector<std::int32_t>;

/// An agent (100) with a tree of two AI tasks, the family's own tool under it, and an app.
GuardRun stepRun() {
    GuardRun run;
    // The order matters as well as the pids: a later test reaches 101 and 102 as run.tasks[1] and
    // run.tasks[2], so further samples belong at the end. 103 sits under the agent, but its name
    // marks it as the family's own and keeps it out of the demotions.
    run.tasks = {guardOther(100, 1, "claude", "", ProcessCategory::aiAgent), guardTask(101, 100), guardTask(102, 101),
                 guardTask(103, 100, 0, "rureredo"), guardOther(200, 1, "editor")};
    return run;
}

TEST(OverloadGuardStep, SixSecondsOfOverloadStartSlowingAndDemoteInTheSameDecision) {
    auto run = stepRun();
    for (double t : {0.0, 2.0, 4.0}) {
        // The critical sample at 2 s does not break the spell: it counts as hot just like
        // overloaded, and the span still runs from 0 s.
        run.readings.level = t == 2.0 ? LoadLevel::critical : LoadLevel::overloaded;
        EXPECT_EQ(run.at(t), OverloadGuard::Step()) << t;
    }
    EXPECT_FALSE(run.guard.slowing);
    const auto step = run.at(6);
    // The agent 100, the own tool 103 and the app 200 keep their priority; only the two tasks are
    // listed.
    EXPECT_EQ(step.demote, (Pids{101, 102}));
    EXPECT_EQ(step.events, std::vector<Event>{Event::slowed(2)});
    EXPECT_TRUE(run.guard.slowing);
    EXPECT_EQ(run.guard.slowingSince, run.time(6));
    EXPECT_EQ(run.guard.demoted, (std::set<std::int32_t>{101, 102}));
    EXPECT_EQ(run.guard.demotedAt, (std::map<std::int32_t, Date>{{101, run.time(6)}, {102, run.time(6)}}));
    // The next decision demotes nothing again and reports nothing.
    EXPECT_EQ(run.at(8), OverloadGuard::Step());
}

TEST(OverloadGuardStep, ABusySampleBetweenOverloadedOnesStartsTheCountAgain) {
    auto run = stepRun();
    run.through(0, 2, LoadLevel::overloaded);
    // The single busy sample at 4 s clears hotSince, so the count begins anew at 6 s: at 10 s only
    // 4 s have passed, and slowing comes at 12 s.
    run.through(4, 4, LoadLevel::busy);
    EXPECT_FALSE(run.guard.hotSince);
    run.through(6, 10, LoadLevel::overloaded);
    EXPECT_FALSE(run.guard.slowing);
    EXPECT_EQ(run.at(12).events, std::vector<Event>{Event::slowed(2)});
}

TEST(OverloadGuardStep, NewProcessesWhileSlowingAndDuringTheRelease) {
    auto run = stepRun();
    run.through(0, 6, LoadLevel::overloaded);
    run.tasks.push_back(guardTask(104, 102));
    const auto next = run.at(8);
    EXPECT_EQ(next.demote, Pids{104});
    EXPECT_TRUE(next.events.empty());

    // Calm from 10 s: the release starts at 70 s and gives back one tree (the whole tree of 101) at once.
    run.tasks.push_back(guardTask(300, 1));
    run.tasks.push_back(guardTask(301, 300));
    run.through(10, 10, LoadLevel::ok);
    EXPECT_EQ(run.guard.demoted, (std::set<std::int32_t>{101, 102, 104, 300, 301}));
    // Without this change the tree of 300 would carry the later date, 10 s against 6 s, and be
    // given back first. Dated 1 s, it waits behind the tree of 101.
    run.guard.demotedAt->at(300) = run.time(1);
    run.guard.demotedAt->at(301) = run.time(1);
    run.through(12, 68, LoadLevel::ok);
    EXPECT_FALSE(run.guard.releasingSince);
    // Calm since 10 s reaches 60 s here, and the first tree goes back in the same decision that
    // sets releasingSince. The count is reported only with the last tree, so there is no event
    // yet.
    const auto first = run.at(70);
    EXPECT_EQ(run.guard.releasingSince, run.time(70));
    EXPECT_EQ(first.restore, (Pids{101, 102, 104}));
    EXPECT_TRUE(first.events.empty());

    // During the release: a child of the still demoted 301 joins silently; a new root keeps its priority.
    run.tasks.push_back(guardTask(302, 301));
    run.tasks.push_back(guardTask(400, 1));
    const auto between = run.at(72);
    EXPECT_EQ(between, OverloadGuard::Step());
    EXPECT_EQ(run.guard.demoted, (std::set<std::int32_t>{300, 301, 302}));
    // 302 takes the date of the tree it joins, 1 s, and not the 72 s of its arrival, so it does
    // not change the release order.
    EXPECT_EQ(run.guard.demotedAt->at(302), run.time(1));

    // The second tick falls 30 s after the first, at 100 s. The event covers both trees: 101, 102
    // and 104, then 300, 301 and 302, make six.
    const auto last = run.through(74, 100, LoadLevel::ok);
    EXPECT_EQ(last.restore, (Pids{300, 301, 302}));
    EXPECT_EQ(last.events, std::vector<Event>{Event::restored(6)});
    EXPECT_FALSE(run.guard.slowing);
    EXPECT_FALSE(run.guard.releasingSince);
    EXPECT_FALSE(run.guard.releasedCount);
    EXPECT_TRUE(run.guard.demoted.empty());
    EXPECT_FALSE(run.guard.worthKeeping());
}

TEST(OverloadGuardStep, ReleaseTicksComeThirtySecondsApartLatestDemotionFirst) {
    auto run = stepRun();
    run.tasks.push_back(guardTask(500, 1));
    run.tasks.push_back(guardTask(600, 1));
    run.through(0, 6, LoadLevel::overloaded);
    // A tree's date is its earliest; 600 has none and counts as the distant past.
    run.guard.demotedAt = std::map<std::int32_t, Date>{{101, run.time(1)}, {102, run.time(5)}, {500, run.time(3)}};
    run.through(8, 66, LoadLevel::busy);
    // The tree of 101 counts as demoted at 1 s, the earlier of 1 and 5, so 500 with its 3 s is the
    // latest and goes first. Going by the later date would put 101 ahead.
    EXPECT_EQ(run.at(68).restore, Pids{500});
    EXPECT_EQ(run.through(70, 96, LoadLevel::busy), OverloadGuard::Step());
    EXPECT_EQ(run.at(98).restore, (Pids{101, 102}));
    run.through(100, 126, LoadLevel::busy);
    const auto last = run.at(128);
    EXPECT_EQ(last.restore, Pids{600});
    EXPECT_EQ(last.events, std::vector<Event>{Event::restored(4)});
}

TEST(OverloadGuardStep, ADamagedReleaseCountSaturates) {
    auto run = stepRun();
    run.tasks.push_back(guardTask(500, 1));
    run.through(0, 6, LoadLevel::overloaded);
    // The release is set up by hand as if begun at 7 s, with no lastRelease, so the next decision
    // gives back a tree at once. All dates are 6 s, and the larger root, 500, wins the tie.
    run.guard.releasingSince = run.time(7);
    run.guard.releasedCount = std::numeric_limits<std::int64_t>::max();
    run.readings.level = LoadLevel::ok;
    EXPECT_EQ(run.at(8).restore, Pids{500});
    // Adding the one released process to the largest 64-bit value would overflow a signed integer,
    // which is undefined behaviour in C++, so the count has to stop at the limit.
    EXPECT_EQ(run.guard.releasedCount, std::numeric_limits<std::int64_t>::max());
}

TEST(OverloadGuardStep, TreeToReleaseTakesTheLatestDateThenTheLargerRoot) {
    const std::vector<ProcessSample> ai = {guardTask(10, 1), guardTask(11, 10), guardTask(20, 1), guardTask(30, 1)};
    const Date day = Date::fromSince2001(1000);
    // The tree of 10 dates from its earliest member, day, although 11 came 50 s later; 20 with day
    // + 10 is therefore the latest.
    EXPECT_EQ(OverloadGuard::treeToRelease(ai, {10, 11, 20}, std::map<std::int32_t, Date>{{10, day}, {11, day + 50}, {20, day + 10}}),
              (std::unordered_set<std::int32_t>{20}));
    EXPECT_EQ(OverloadGuard::treeToRelease(ai, {10, 20}, std::map<std::int32_t, Date>{{10, day}, {20, day}}),
              (std::unordered_set<std::int32_t>{20}));
    EXPECT_EQ(OverloadGuard::treeToRelease(ai, {10, 11, 30}, std::nullopt), (std::unordered_set<std::int32_t>{30}));
    // A demoted pid that is no longer an AI process is a tree of its own.
    EXPECT_EQ(OverloadGuard::treeToRelease(ai, {77}, std::nullopt), (std::unordered_set<std::int32_t>{77}));
    EXPECT_TRUE(OverloadGuard::treeToRelease(ai, {}, std::nullopt).empty());
}

TEST(OverloadGuardStep, RenewedHeatCallsOffACalmReleaseButNotAForcedOne) {
    auto run = stepRun();
    run.tasks.push_back(guardTask(500, 1));
    run.through(0, 6, LoadLevel::overloaded);
    run.guard.demotedAt->at(500) = run.time(7);
    run.through(8, 68, LoadLevel::ok);
    EXPECT_TRUE(run.guard.releasingSince);
    EXPECT_EQ(run.guard.demoted, (std::set<std::int32_t>{101, 102}));
    // Heat since 70 s has lasted only 4 s at 74 s, short of the six it takes, so the release still
    // stands.
    run.through(70, 74, LoadLevel::overloaded);
    EXPECT_TRUE(run.guard.releasingSince);
    const auto again = run.at(76);
    EXPECT_FALSE(run.guard.releasingSince);
    EXPECT_EQ(again.demote, Pids{500});
    EXPECT_TRUE(again.events.empty());

    // Hot for 900 s in all: the release is forced and holds off the slowing for 600 s.
    run.through(78, 904, LoadLevel::overloaded);
    EXPECT_FALSE(run.guard.releasingSince);
    // 906 s lies 900 s after slowing began at 6 s; the release called off in between does not
    // restart that span. The hold-off then runs to 906 + 600 = 1506 s.
    const auto forced = run.at(906);
    EXPECT_EQ(run.guard.releasingSince, run.time(906));
    EXPECT_EQ(run.guard.holdOffUntil, run.time(1506));
    EXPECT_EQ(forced.restore, Pids{500});
    run.through(908, 934, LoadLevel::overloaded);
    EXPECT_TRUE(run.guard.releasingSince);
    const auto end = run.at(936);
    // Three and not four: the process given back at 68 s dropped out of the count when that
    // release was called off.
    EXPECT_EQ(end.events, std::vector<Event>{Event::restored(3)});
    EXPECT_FALSE(run.guard.slowing);
    // Still hot, but within the hold-off nothing starts slowing again.
    run.through(938, 1504, LoadLevel::critical);
    EXPECT_FALSE(run.guard.slowing);
    // The hold-off ends on its exact second. The heat went on being counted meanwhile, so slowing
    // starts in this same decision without another six seconds.
    const auto afterHoldOff = run.at(1506);
    EXPECT_FALSE(run.guard.holdOffUntil);
    EXPECT_EQ(afterHoldOff.events, std::vector<Event>{Event::slowed(3)});
}

TEST(OverloadGuardStep, TurnHoldersAreNeverDemotedAndAreGivenBackOnceWhenTheyBecomeOne) {
    auto run = stepRun();
    run.tasks.push_back(guardTask(700, 1));
    run.tasks.push_back(guardTask(701, 700));
    run.readings.running = {500};  // not sampled: protects nothing
    run.through(0, 6, LoadLevel::overloaded);
    EXPECT_EQ(run.guard.demoted, (std::set<std::int32_t>{101, 102, 700, 701}));
    EXPECT_FALSE(run.guard.boosted);

    run.readings.running = {700};
    const auto turned = run.at(8);
    EXPECT_EQ(turned.restore, (Pids{700, 701}));
    EXPECT_TRUE(turned.demote.empty());
    // boosted remembers who has been given back to a turn holder; without it the decision at 10 s
    // would list 700 and 701 again.
    EXPECT_EQ(run.guard.boosted, (std::set<std::int32_t>{700, 701}));
    EXPECT_EQ(run.guard.demoted, (std::set<std::int32_t>{101, 102}));
    EXPECT_EQ(run.at(10), OverloadGuard::Step());

    // A guest job among the running turns is no turn holder.
    run.readings.running = {700};
    run.readings.guests = std::unordered_set<std::int32_t>{700};
    EXPECT_EQ(run.at(12).demote, (Pids{700, 701}));
}

TEST(OverloadGuardStep, ATurnHolderFromTheStartIsListedOnceInRestore) {
    auto run = stepRun();
    run.readings.running = {101};
    run.through(0, 4, LoadLevel::overloaded);
    // The tree of 101 was not demoted here, yet restore names it once when slowing starts. With
    // nobody demoted there is no slowed event, although slowing itself is on.
    const auto step = run.at(6);
    EXPECT_TRUE(step.demote.empty());
    EXPECT_EQ(step.restore, (Pids{101, 102}));
    EXPECT_TRUE(step.events.empty());
    EXPECT_TRUE(run.guard.slowing);
    EXPECT_TRUE(run.at(8).restore.empty());
}

TEST(OverloadGuardStep, SwitchedOffGivesEverythingBackAndKeepsOnlyTheCeilings) {
    auto run = stepRun();
    run.tasks.push_back(guardTask(104, 101));
    run.readings.ceilingMB = 8192;
    run.through(0, 6, LoadLevel::overloaded);
    // Planted by hand so that the switch-off has something to resume and clear. The tree lists 101
    // and 104 but not its root 900, and resume follows that list.
    run.guard.paused = {{900, "node", {101, 104}, 5 * test::guardGiB, run.time(5)}};
    run.guard.cooldowns = {{55, run.time(5000)}};
    run.readings.enabled = false;
    run.readings.guestCeilingMB = 4096;
    const auto step = run.at(8);
    EXPECT_EQ(step.restore, (Pids{101, 102, 104}));
    EXPECT_EQ(step.resume, (Pids{101, 104}));
    const OverloadGuard::Paused tree{900, "node", {101, 104}, 5 * test::guardGiB, run.time(5)};
    EXPECT_EQ(step.events, (std::vector<Event>{Event::restored(3), Event::resumed(tree, false)}));
    // The guard's own ceiling goes; the guest ceiling stays in force.
    OverloadGuard expected;
    expected.guestCeilingMB = 4096;
    // Comparing with a fresh record checks the rest as well: the dates, the cooldowns, the limits
    // and the ceiling of 8192 MB must all be gone.
    EXPECT_EQ(run.guard, expected);
    EXPECT_EQ(step.unlimit, (Pids{101, 102, 104}));
}

TEST(OverloadGuardStep, NothingToDoGivesAnEmptyStepAtEveryLevel) {
    GuardRun run;
    run.tasks = {guardOther(100, 1, "claude", "", ProcessCategory::aiAgent), guardOther(200, 1)};
    // t lives outside the loop so that time runs on from one level to the next. Each level lasts
    // 40 s, well past the six seconds of heat that could start slowing.
    double t = 0;
    for (const auto level : {LoadLevel::ok, LoadLevel::busy, LoadLevel::overloaded, LoadLevel::critical}) {
        run.readings.pressure = level == LoadLevel::critical ? "critical" : "normal";
        run.readings.level = level;
        for (const double end = t + 40; t <= end; t += 2) EXPECT_EQ(run.at(t), OverloadGuard::Step()) << t;
    }
}

TEST(OverloadGuardStep, ReadyThreadsOfDemotedProcessesKeepTheCalmFromRunning) {
    auto run = stepRun();
    run.through(0, 6, LoadLevel::overloaded);
    // These are 101 and 102, both demoted. While they have ready threads, busy does not count as
    // calm, so calmSince stays unset from 8 s to 100 s.
    run.tasks[1].readyThreads = 1;
    run.tasks[2].readyThreads = 1;
    run.through(8, 100, LoadLevel::busy);
    EXPECT_FALSE(run.guard.calmSince);
    EXPECT_FALSE(run.guard.releasingSince);
    // The function, when given, wins over the samples.
    run.readings.readyThreads = [](std::int32_t) -> std::int64_t { return 0; };
    run.through(102, 160, LoadLevel::busy);
    EXPECT_TRUE(run.guard.slowing);
    // Calm starts at 102 s, when the function first reports 0, and not at 8 s: 102 + 60 = 162.
    EXPECT_EQ(run.at(162).restore, (Pids{101, 102}));
    // At level ok ready threads do not count.
    auto okRun = stepRun();
    okRun.through(0, 6, LoadLevel::overloaded);
    okRun.tasks[1].readyThreads = 5;
    EXPECT_EQ(okRun.through(8, 68, LoadLevel::ok).restore, (Pids{101, 102}));
}

}  // namespace
}  // namespace vorna
