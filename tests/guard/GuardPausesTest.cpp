// Stopping and continuing AI trees over time: distress and safety spells, the size floor, the spacing of stops,
// timed and safe continues with their cooldowns, simulator devices of turn holders, the owner's continue.
#include "tests/guard/GuardTestKit.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

using test::GuardRun;
using test::guardGiB;
using test::guardOther;
using test::guardTask;
using Event = OverloadGuard::Event;
using Pids = std::vector<std::int32_t>;

/// Tree 101 (2 GiB and a byte, its heaviest process "cc1") and tree 201 (1.5 GiB) under an agent.
GuardRun pauseRun() {
    GuardRun run;
    run.tasks = {guardOther(100, 1, "claude", "", ProcessCategory::aiAgent), guardTask(101, 100, guardGiB, "node"),
                 guardTask(102, 101, guardGiB + 1, "cc1"), guardTask(201, 100, guardGiB / 2 * 3, "swift")};
    run.readings.pressure = "critical";
    return run;
}

TEST(GuardPauses, FifteenSecondsOfDistressStopTheBiggestTreeThenOneEveryThirtySeconds) {
    auto run = pauseRun();
    EXPECT_EQ(run.at(0), OverloadGuard::Step());
    EXPECT_EQ(run.at(14), OverloadGuard::Step());
    const auto first = run.at(15);
    const OverloadGuard::Paused tree{101, "cc1", {101, 102}, 2 * guardGiB + 1, run.time(15)};
    EXPECT_EQ(first.pause, (Pids{101, 102}));
    EXPECT_EQ(first.events, (std::vector<Event>{Event::slowed(3), Event::paused(tree)}));
    // The stop starts the slowing, and the same decision demotes every AI process, the stopped ones included.
    EXPECT_EQ(first.demote, (Pids{101, 102, 201}));
    EXPECT_TRUE(run.guard.slowing);
    EXPECT_EQ(run.guard.slowingSince, run.time(15));
    EXPECT_EQ(run.guard.paused, std::vector<OverloadGuard::Paused>{tree});
    EXPECT_EQ(run.guard.lastPause, run.time(15));

    EXPECT_TRUE(run.at(44).pause.empty());
    EXPECT_EQ(run.at(45).pause, Pids{201});
    EXPECT_EQ(run.guard.paused.size(), 2u);
    // A release never ticks while a tree is stopped.
    run.readings.pressure = "warning";
    run.readings.swapOuts = 500;
    run.through(46, 400, LoadLevel::ok);
    EXPECT_TRUE(run.guard.slowing);
    EXPECT_FALSE(run.guard.lastRelease);
}

TEST(GuardPauses, DistressAndSafetyEdges) {
    struct Case {
        const char* pressure;
        double swapOuts;
        bool distress;
        bool safe;
    };
    for (const auto& [pressure, swapOuts, distress, safe] : std::initializer_list<Case>{
             {"normal", 1000, false, false},
             {"normal", 1000.5, true, false},
             {"normal", 200, false, false},
             {"normal", 199.9, false, true},
             {"warning", 0, false, true},
             {"critical", 0, true, false},
             {"Critical", 0, false, true},
         }) {
        auto run = pauseRun();
        run.readings.pressure = pressure;
        run.readings.swapOuts = swapOuts;
        run.at(0);
        EXPECT_EQ(run.guard.deadlySince.has_value(), distress) << pressure << " " << swapOuts;
        EXPECT_EQ(run.guard.safeSince.has_value(), safe) << pressure << " " << swapOuts;
    }
}

TEST(GuardPauses, SafeForThirtySecondsContinuesWithoutCooldown) {
    auto run = pauseRun();
    run.at(0);
    run.at(15);
    ASSERT_EQ(run.guard.paused.size(), 1u);
    run.readings.pressure = "normal";
    run.readings.swapOuts = 500;  // neither distress nor safe
    run.through(16, 114, LoadLevel::ok);
    run.readings.swapOuts = 10;
    run.at(115);
    EXPECT_EQ(run.guard.safeSince, run.time(115));
    EXPECT_TRUE(run.at(144).resume.empty());
    const auto step = run.at(145);
    EXPECT_EQ(step.resume, (Pids{101, 102}));
    const OverloadGuard::Paused tree{101, "cc1", {101, 102}, 2 * guardGiB + 1, run.time(15)};
    EXPECT_EQ(step.events, std::vector<Event>{Event::resumed(tree, false)});
    EXPECT_TRUE(run.guard.cooldowns.empty());
    EXPECT_TRUE(run.guard.paused.empty());
}

TEST(GuardPauses, TenMinutesStoppedContinueByTimeWithACooldown) {
    auto run = pauseRun();
    run.at(0);
    run.at(15);
    // Between 200 and 1000 swap-outs neither spell runs.
    run.readings.pressure = "normal";
    run.readings.swapOuts = 500;
    run.through(17, 613, LoadLevel::ok);
    EXPECT_EQ(run.guard.paused.size(), 1u);
    const auto step = run.at(616);
    EXPECT_EQ(step.resume, (Pids{101, 102}));
    ASSERT_EQ(step.events.size(), 1u);
    EXPECT_TRUE(step.events[0].byTime);
    EXPECT_EQ(run.guard.cooldowns, (std::map<std::int32_t, Date>{{101, run.time(1216)}}));
    // Distress again: 201 qualifies, 101 waits out its cooldown, which ends at exactly 1216 s.
    run.readings.pressure = "critical";
    EXPECT_EQ(run.through(618, 634, LoadLevel::ok).pause, Pids{201});
    run.through(636, 1214, LoadLevel::ok);
    EXPECT_EQ(run.guard.paused.size(), 1u);
    EXPECT_EQ(run.at(1216).pause, (Pids{101, 102}));
}

TEST(GuardPauses, TreesBelowOneGibibyteAndOwnProcessesAreNeverStopped) {
    GuardRun run;
    run.readings.pressure = "critical";
    run.tasks = {guardTask(101, 1, guardGiB / 2), guardTask(102, 101, guardGiB / 2 - 1), guardTask(201, 1, guardGiB - 1),
                 guardTask(300, 1, 8 * guardGiB, "rureredo")};
    run.through(0, 2000, LoadLevel::critical);
    EXPECT_TRUE(run.guard.paused.empty());
    EXPECT_FALSE(run.guard.lastPause);
    // One byte more and the next decision stops it at once.
    run.tasks[0].memoryBytes += 1;
    EXPECT_EQ(run.at(2002).pause, (Pids{101, 102}));
}

TEST(GuardPauses, ATurnHoldersSimulatorIsStoppedOnlyWhenNothingElseQualifies) {
    const std::string udid = "0D1C2B3A-4F5E-6A7B-8C9D-0E1F2A3B4C5D";
    GuardRun run;
    run.readings.pressure = "critical";
    run.readings.simulators = true;
    run.readings.deviceNames = {{udid, "iPhone 15"}, {"11111111-2222-3333-4444-555555555555", "iPad"}};
    run.readings.running = {800};
    auto simulatorChild = guardOther(901, 900, "SpringBoard");
    simulatorChild.memoryBytes = 3 * guardGiB;
    run.tasks = {guardOther(800, 1, "claude", "", ProcessCategory::aiAgent),
                 guardTask(801, 800, 1000, "xcrun", "xcrun simctl boot " + udid),
                 test::guardSimulator(900, 1, udid),
                 simulatorChild,
                 guardTask(101, 1, guardGiB + guardGiB / 2, "node")};
    run.at(0);
    EXPECT_EQ(run.guard.turnUDIDs, (std::map<std::int32_t, std::vector<std::string>>{{800, {udid}}}));
    EXPECT_EQ(run.guard.turnDevices, (std::map<std::int32_t, std::vector<std::int32_t>>{{800, {900}}}));
    EXPECT_EQ(run.guard.aiDevices, std::set<std::string>{udid});
    EXPECT_EQ(run.at(15).pause, Pids{101});
    // The device's processes are protected, not demoted.
    EXPECT_EQ(run.guard.demoted, (std::set<std::int32_t>{101}));
    const auto second = run.at(45);
    EXPECT_EQ(second.pause, (Pids{900, 901}));
    ASSERT_EQ(second.events.size(), 1u);
    EXPECT_EQ(second.events[0].tree.name, "iPhone 15");
}

TEST(GuardPauses, TheOwnerContinuesOneTree) {
    OverloadGuard guard;
    const Date now = Date::fromSince2001(5000);
    const OverloadGuard::Paused first{101, "node", {101, 102}, 5, now - 100};
    const OverloadGuard::Paused second{201, "swift", {201}, 6, now - 50};
    guard.paused = {first, second};
    const auto unknown = guard;
    EXPECT_EQ(guard.resumeByOwner(300, now), OverloadGuard::Step());
    EXPECT_EQ(guard, unknown);

    const auto step = guard.resumeByOwner(201, now);
    OverloadGuard::Step expected;
    expected.resume = {201};
    expected.events = {Event::resumed(second, false)};
    EXPECT_EQ(step, expected);
    EXPECT_EQ(guard.paused, std::vector<OverloadGuard::Paused>{first});
    EXPECT_EQ(guard.cooldowns, (std::map<std::int32_t, Date>{{201, now + 600}}));
}

// The decision names each process it acts on by its start ticks, and a pid whose ticks changed is another process:
// the one it stopped, slowed or limited has ended, so its pid leaves the record and is never given back.
TEST(GuardPauses, StartTicksNameTheProcessesAndAReusedPidIsForgotten) {
    using Ticks = OverloadGuard::StartTicks;
    auto run = pauseRun();
    run.readings.ceilingMB = 12288;
    run.readings.startTicks = Ticks{{100, 1000}, {101, 1010}, {102, 1020}, {201, 2010}};
    run.through(0, 14, LoadLevel::ok);
    const auto stop = run.at(15);
    EXPECT_EQ(stop.pause, (Pids{101, 102}));
    EXPECT_EQ(stop.startTicks, (Ticks{{101, 1010}, {102, 1020}, {201, 2010}}));
    EXPECT_EQ(run.guard.startTicks, (Ticks{{101, 1010}, {102, 1020}, {201, 2010}}));

    // 102 and 201 end and their pids come back as new AI processes.
    (*run.readings.startTicks)[102] = 1021;
    (*run.readings.startTicks)[201] = 2011;
    const auto reused = run.at(16);
    EXPECT_EQ(run.guard.paused.at(0).pids, Pids{101});
    EXPECT_EQ(reused.demote, (Pids{102, 201}));
    EXPECT_EQ(reused.limit, (Pids{102, 201}));
    EXPECT_EQ(reused.startTicks, (Ticks{{102, 1021}, {201, 2011}}));
    EXPECT_EQ(run.guard.startTicks, (Ticks{{101, 1010}, {102, 1021}, {201, 2011}}));

    // Memory safe for 30 s: the tree is continued, as the process it stopped.
    run.readings.pressure = "normal";
    run.through(18, 46, LoadLevel::ok);
    const auto resume = run.at(48);
    EXPECT_EQ(resume.resume, Pids{101});
    EXPECT_EQ(resume.startTicks.at(101), 1010u);

    // The owner's continue gives the record's ticks and forgets those of the tree.
    OverloadGuard guard;
    guard.paused = {{101, "node", {101}, 5, run.time(0)}};
    guard.startTicks = Ticks{{101, 1010}, {7, 70}};
    guard.demoted = {7};
    EXPECT_EQ(guard.resumeByOwner(101, run.time(10)).startTicks, (Ticks{{101, 1010}}));
    EXPECT_EQ(guard.startTicks, (Ticks{{7, 70}}));
}

}  // namespace
}  // namespace vorna
