// The guard's actions on a recording ProcessControl: the order of apply, ids that must never reach the kernel,
// start ticks, undoing everything, and the answers about ceilings and exits.
#include "tests/guard/GuardTestKit.h"

#include "VornaCore/process/ProcessReading.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

using test::RecordingProcessControl;
using Calls = std::vector<std::string>;

TEST(OverloadGuardActions, ApplyGoesListByListAndSkipsIdsThatNameGroups) {
    OverloadGuard::Step step;
    step.demote = {5, 0, -1, 6};
    step.restore = {6, -7, 9};
    step.pause = {8, 0};
    step.resume = {8, -1, 10};
    step.limit = {11};
    step.unlimit = {12};
    step.guestLimit = {13};
    RecordingProcessControl control;
    const std::map<std::int32_t, std::uint64_t> ticks = {{5, 50}, {6, 60}, {8, 80}, {0, 1}, {-1, 1}};
    OverloadGuard::apply(step, control, ticks);
    EXPECT_EQ(control.calls, (Calls{"demote 5 @50", "demote 6 @60", "restore 6 @60", "restore 9", "stop 8 @80",
                                    "resume 8 @80", "resume 10"}));
}

TEST(OverloadGuardActions, IdsBelowOneInARecordOrASampleReachNoCall) {
    test::GuardRun run;
    run.tasks = {test::guardTask(0, 0, 2 * test::guardGiB), test::guardTask(-1, 0), test::guardTask(5, -1),
                 test::guardTask(5, 1, 0, "second sample of 5")};
    run.readings.running = {0, -1};
    run.readings.guests = std::unordered_set<std::int32_t>{-1};
    run.readings.pressure = "critical";
    RecordingProcessControl control;
    std::map<std::int32_t, std::uint64_t> ticks = {{0, 1}, {-1, 1}, {5, 5}};
    for (double t = 0; t <= 40; t += 2) OverloadGuard::apply(run.at(t), control, ticks);
    run.guard.paused.push_back({-1, "x", {0, -1, 5}, 1, run.time(40)});
    run.guard.demoted.insert({0, -1});
    run.readings.enabled = false;
    OverloadGuard::apply(run.at(42), control, ticks);
    OverloadGuard::undoAll(run.guard, control, test::TempFolder().path());
    for (const auto& call : control.calls) EXPECT_TRUE(call.find(" 5") != std::string::npos) << call;
    EXPECT_FALSE(control.calls.empty());
}

TEST(OverloadGuardActions, StartTicksComeFromTheReadings) {
    std::map<std::int32_t, ProcessReading> readings;
    readings[5].startTicks = 50;
    readings[9].startTicks = 90;
    EXPECT_EQ(OverloadGuard::startTicks(readings), (std::map<std::int32_t, std::uint64_t>{{5, 50}, {9, 90}}));
}

TEST(OverloadGuardActions, WithoutTicksOnlyContinuesAndRestores) {
    OverloadGuard::Step step;
    step.demote = {5};
    step.restore = {6};
    step.pause = {7};
    step.resume = {8};
    RecordingProcessControl control;
    OverloadGuard::apply(step, control);
    EXPECT_EQ(control.calls, (Calls{"restore 6", "resume 8"}));

    OverloadGuard::Step ceilingsOnly;
    ceilingsOnly.limit = {1, 2};
    ceilingsOnly.unlimit = {3};
    ceilingsOnly.guestLimit = {4};
    ceilingsOnly.events = {OverloadGuard::Event::slowed(1)};
    EXPECT_TRUE(ceilingsOnly.isEmpty());
    OverloadGuard::apply(ceilingsOnly, control, std::map<std::int32_t, std::uint64_t>{{1, 1}, {2, 2}});
    EXPECT_EQ(control.calls.size(), 2u);
}

TEST(OverloadGuardActions, UndoAllRestoresThenContinuesAndRemovesTheFile) {
    test::TempFolder store;
    OverloadGuard guard;
    guard.slowing = true;
    guard.demoted = {12, 7};
    guard.paused = {{30, "node", {30, 31}, 5, Date()}, {40, "x", {31, 41}, 5, Date()}};
    guard.save(store.path());
    ASSERT_TRUE(std::filesystem::exists(store / OverloadGuard::fileName));

    RecordingProcessControl control;
    OverloadGuard::undoAll(std::nullopt, control, store.path());
    EXPECT_TRUE(control.calls.empty());
    EXPECT_TRUE(std::filesystem::exists(store / OverloadGuard::fileName));

    OverloadGuard::undoAll(guard, control, store.path());
    EXPECT_EQ(control.calls, (Calls{"restore 7", "restore 12", "resume 30", "resume 31", "resume 31", "resume 41"}));
    EXPECT_FALSE(std::filesystem::exists(store / OverloadGuard::fileName));

    // Even a record that holds nothing to undo removes the file.
    OverloadGuard ceilingOnly;
    ceilingOnly.ceilingMB = 4096;
    ceilingOnly.save(store.path());
    control.calls.clear();
    OverloadGuard::undoAll(ceilingOnly, control, store.path());
    EXPECT_TRUE(control.calls.empty());
    EXPECT_FALSE(std::filesystem::exists(store / OverloadGuard::fileName));
}

TEST(OverloadGuardActions, UndoSavedReadsTheFileAndLeavesADamagedOne) {
    test::TempFolder store;
    RecordingProcessControl control;
    EXPECT_FALSE(OverloadGuard::undoSaved(control, store.path()));
    std::ofstream(store / OverloadGuard::fileName) << "{\"slowing\":tr";
    EXPECT_FALSE(OverloadGuard::undoSaved(control, store.path()));
    EXPECT_TRUE(std::filesystem::exists(store / OverloadGuard::fileName));
    OverloadGuard guard;
    guard.paused = {{30, "node", {30}, 5, Date()}};
    guard.save(store.path());
    EXPECT_TRUE(OverloadGuard::undoSaved(control, store.path()));
    EXPECT_EQ(control.calls, Calls{"resume 30"});
    EXPECT_FALSE(std::filesystem::exists(store / OverloadGuard::fileName));
}

TEST(OverloadGuardActions, CeilingKillBits) {
    constexpr std::int64_t memory = OverloadGuard::noteExitMemory;
    constexpr std::int64_t hiwat = OverloadGuard::noteExitMemoryHiwat;
    constexpr std::int64_t shortage = OverloadGuard::noteExitMemoryVmPageShortage;
    constexpr std::int64_t thrashing = OverloadGuard::noteExitMemoryVmThrashing;
    struct Case {
        std::int64_t detail;
        bool kill;
    };
    for (const auto& [detail, kill] : std::initializer_list<Case>{
             {memory, true},
             {memory | hiwat, true},
             {memory | 0x9, true},
             {memory | shortage, false},
             {memory | thrashing, false},
             {memory | shortage | thrashing, false},
             {0, false},
             {hiwat, false},
             {0x0001FFFF, false},
         }) {
        EXPECT_EQ(OverloadGuard::isCeilingKill(detail), kill) << std::hex << detail;
    }
}

TEST(OverloadGuardActions, AnswersChangeOnlyAnExistingEntry) {
    OverloadGuard guard;
    guard.helperAnswered(77, false);
    guard.exited(77, OverloadGuard::noteExitMemory);
    EXPECT_EQ(guard, OverloadGuard());

    guard.limited[77] = {"node", 10, std::nullopt, std::nullopt, 4096, 3};
    auto expected = guard;
    guard.helperAnswered(77, false);
    expected.limited[77].confirmed = false;
    EXPECT_EQ(guard, expected);
    guard.exited(77, OverloadGuard::noteExitMemory);
    expected.limited[77].ceilingKill = true;
    EXPECT_EQ(guard, expected);
    guard.exited(77, 0);
    expected.limited[77].ceilingKill = false;
    EXPECT_EQ(guard, expected);
}

}  // namespace
}  // namespace vorna
