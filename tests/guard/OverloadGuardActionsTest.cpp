// The guard's actions on a recording ProcessControl: the order of apply, ids that must never reach the kernel,
// start ticks, undoing everything, and the answers about ceilings and exits.
#include "tests/guard/GuardTestKit.h"

#include "VornaCore/base/ProcFs.h"
#include "VornaCore/process/ProcessReading.h"

#include "tests/support/ShellChild.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>

namespace vorna {
namespace {

using test::RecordingProcessControl;
using Calls = std::vector<std::string>;

// Hands hand-built Steps and guard records to apply, undoAll and undoSaved and compares the exact
// strings a RecordingProcessControl collects, which pins the calls, their order and their start
// ticks without signalling anything. ActionSleepers supplies live pids with their real ticks where
// a saved record is undone, and a temporary folder holds the record file. The remaining tests
// check pure answers: which exit details count as a ceiling kill, and how later reports change an
// entry in `limited`.
TEST(OverloadGuardActions, ApplyGoesListByListAndSkipsIdsThatNameGroups) {
    OverloadGuard::Step step;
    step.demote = {5, 0, -1, 6};
    step.restore = {6, -7, 9};
    // 6 is both demoted and restored, and 8 both stopped and resumed. Each gets both calls, with
    // the undoing one last.
    step.pause = {8, 0};
    step.resume = {8, -1, 10};
    step.limit = {11};
    step.unlimit = {12};
    step.guestLimit = {13};
    // 0 and -1 have ticks, so only their ids can be the reason they are skipped.
    step.startTicks = {{5, 50}, {6, 60}, {8, 80}, {9, 90}, {10, 100}, {0, 1}, {-1, 1}};
    RecordingProcessControl control;
    OverloadGuard::apply(step, control);
    EXPECT_EQ(control.calls, (Calls{"demote 5 @50", "demote 6 @60", "restore 6 @60", "restore 9 @90", "stop 8 @80",
                                    "resume 8 @80", "resume 10 @100"}));
}

TEST(OverloadGuardActions, IdsBelowOneInARecordOrASampleReachNoCall) {
    test::GuardRun run;
    // The unusable pid 0 holds the most memory, which makes it the tempting target under the
    // critical pressure set below.
    run.tasks = {test::guardTask(0, 0, 2 * test::guardGiB), test::guardTask(-1, 0), test::guardTask(5, -1),
                 test::guardTask(5, 1, 0, "second sample of 5")};
    run.readings.running = {0, -1};
    run.readings.guests = std::unordered_set<std::int32_t>{-1};
    run.readings.pressure = "critical";
    run.readings.startTicks = std::map<std::int32_t, std::uint64_t>{{0, 1}, {-1, 1}, {5, 5}};
    RecordingProcessControl control;
    // Twenty-one samples over 40 s, so conditions that must last a while have time to lead to
    // actions.
    for (double t = 0; t <= 40; t += 2) OverloadGuard::apply(run.at(t), control);
    // Bad ids are now planted in the record itself, beside the valid 5. Switching the guard off
    // and then undoing everything must both filter them.
    run.guard.paused.push_back({-1, "x", {0, -1, 5}, 1, run.time(40)});
    run.guard.demoted.insert({0, -1});
    run.readings.enabled = false;
    OverloadGuard::apply(run.at(42), control);
    // The temporary folder lives until the end of this statement, so its path is valid for the
    // whole call.
    OverloadGuard::undoAll(run.guard, control, test::TempFolder().path());
    // The leading space ties the match to the pid: "stop 0 @5" does not contain " 5", while "stop
    // 5 @5" does.
    for (const auto& call : control.calls) EXPECT_TRUE(call.find(" 5") != std::string::npos) << call;
    // Without this the loop above would also pass if no call had been made.
    EXPECT_FALSE(control.calls.empty());
}

TEST(OverloadGuardActions, StartTicksComeFromTheReadings) {
    std::map<std::int32_t, ProcessReading> readings;
    readings[5].startTicks = 50;
    readings[9].startTicks = 90;
    EXPECT_EQ(OverloadGuard::startTicksOf(readings), (std::map<std::int32_t, std::uint64_t>{{5, 50}, {9, 90}}));
}

TEST(OverloadGuardActions, APidWithoutTicksIsNeverActedOn) {
    OverloadGuard::Step step;
    step.demote = {5};
    step.restore = {6};
    step.pause = {7};
    step.resume = {8};
    // Only 8 has ticks, so one call is left of four lists.
    step.startTicks = {{8, 80}};
    RecordingProcessControl control;
    OverloadGuard::apply(step, control);
    EXPECT_EQ(control.calls, Calls{"resume 8 @80"});

    OverloadGuard::Step ceilingsOnly;
    ceilingsOnly.limit = {1, 2};
    ceilingsOnly.unlimit = {3};
    ceilingsOnly.guestLimit = {4};
    ceilingsOnly.events = {OverloadGuard::Event::slowed(1)};
    ceilingsOnly.startTicks = {{1, 1}, {2, 2}};
    // Ceiling lists, events and start ticks do not count: a Step is empty when it has no process
    // to demote, restore, pause or resume.
    EXPECT_TRUE(ceilingsOnly.isEmpty());
    control.calls.clear();
    OverloadGuard::apply(ceilingsOnly, control);
    EXPECT_TRUE(control.calls.empty());
}

/// Live sleeps standing for the processes a record names, each with its start ticks.
struct ActionSleepers {
    std::vector<std::unique_ptr<test::ShellChild>> children;
    OverloadGuard::StartTicks ticks;

    explicit ActionSleepers(int count) {
        for (int k = 0; k < count; ++k) {
            // With exec the sleep takes over the shell's pid, so child->pid names the sleep
            // itself. The wait below lasts until that has happened.
            auto& child = children.emplace_back(std::make_unique<test::ShellChild>("exec sleep 60"));
            EXPECT_TRUE(test::waitUntil([&] {
                const auto stat = ProcFs::readStat(child->pid);
                return stat && stat->name == "sleep";
            }));
            ticks[child->pid] = ProcFs::readStat(child->pid).value().startTicks;
        }
    }
    std::int32_t operator[](std::size_t index) const { return children[index]->pid; }
    // Builds the text RecordingProcessControl would record, such as "resume 12 @34" for pid 12
    // with 34 ticks.
    std::string call(const char* what, std::size_t index) const {
        return std::string(what) + " " + std::to_string((*this)[index]) + " @" + std::to_string(ticks.at((*this)[index]));
    }
};

TEST(OverloadGuardActions, UndoAllRestoresThenContinuesAndRemovesTheFile) {
    test::TempFolder store;
    const ActionSleepers live(5);
    OverloadGuard guard;
    guard.slowing = true;
    guard.demoted = {live[1], live[0]};
    // live[3] belongs to both trees, and the expected calls continue it twice, once per tree.
    guard.paused = {{live[2], "node", {live[2], live[3]}, 5, Date()}, {live[4], "x", {live[3], live[4]}, 5, Date()}};
    guard.startTicks = live.ticks;
    guard.save(store.path());
    ASSERT_TRUE(std::filesystem::exists(store / OverloadGuard::fileName));

    RecordingProcessControl control;
    // Without a record nothing is undone, and the file stays for a later undo.
    OverloadGuard::undoAll(std::nullopt, control, store.path());
    EXPECT_TRUE(control.calls.empty());
    EXPECT_TRUE(std::filesystem::exists(store / OverloadGuard::fileName));

    OverloadGuard::undoAll(guard, control, store.path());
    // The demoted pids are restored in ascending order, whatever order they were given in. Pids
    // can wrap around, so a sleep started later may have the lower one.
    const auto restoreFirst = live[0] < live[1] ? 0u : 1u;
    EXPECT_EQ(control.calls, (Calls{live.call("restore", restoreFirst), live.call("restore", 1 - restoreFirst),
                                    live.call("resume", 2), live.call("resume", 3), live.call("resume", 3),
                                    live.call("resume", 4)}));
    EXPECT_FALSE(std::filesystem::exists(store / OverloadGuard::fileName));

    // Even a record that holds nothing to undo removes the file.
    OverloadGuard ceilingOnly;
    // A positive ceiling alone makes save write the file, so its removal below is a real one.
    ceilingOnly.ceilingMB = 4096;
    ceilingOnly.save(store.path());
    control.calls.clear();
    OverloadGuard::undoAll(ceilingOnly, control, store.path());
    EXPECT_TRUE(control.calls.empty());
    EXPECT_FALSE(std::filesystem::exists(store / OverloadGuard::fileName));
}

TEST(OverloadGuardActions, UndoSavedReadsTheFileAndRemovesIt) {
    test::TempFolder store;
    RecordingProcessControl control;
    // With no file there is neither a record nor a rescue to report.
    const auto none = OverloadGuard::undoSaved(control, store.path());
    EXPECT_FALSE(none.guard);
    EXPECT_FALSE(none.rescue);
    const ActionSleepers live(1);
    OverloadGuard guard;
    guard.paused = {{live[0], "node", {live[0]}, 5, Date()}};
    guard.startTicks = live.ticks;
    guard.save(store.path());
    EXPECT_TRUE(OverloadGuard::undoSaved(control, store.path()).guard);
    EXPECT_EQ(control.calls, Calls{live.call("resume", 0)});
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
    // The memory bit must be set and both the shortage and thrashing bits clear. Other bits change
    // nothing: memory | hiwat counts, hiwat alone does not.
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
    // There is no entry for 77 yet, so both answers are dropped without creating one, and the
    // guard still equals a fresh one.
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
    // A later exit report overwrites the earlier one: ceilingKill becomes false rather than going
    // back to unset.
    guard.exited(77, 0);
    expected.limited[77].ceilingKill = false;
    EXPECT_EQ(guard, expected);
}

}  // namespace
}  // namespace vorna
