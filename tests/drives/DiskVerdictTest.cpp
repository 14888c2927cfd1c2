// DiskVerdict, DiskHealthState and HDDWatch: verdict tables, the memory's rules and file, the watch's pacing.
#include "VornaCore/drives/DiskHealthState.h"
#include "VornaCore/drives/DiskVerdict.h"
#include "VornaCore/drives/HDDWatch.h"
#include "VornaCore/drives/MonitorExtras.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace vorna {
namespace {

using L = DiskLevel;
using R = DiskReason;

TEST(DiskVerdict, NVMeTable) {
    // The two levels are listed apart because they can differ: warning 2 makes `level` fail while
    // `steady` stays ok, whereas warning 4 with spare 15 fails both.
    struct Row {
        int spare, threshold, used, warning;
        std::uint64_t media;
        std::optional<L> level, steady;
        std::optional<R> reason;
    };
    // The rows sit around limits. Spare 101 is no percentage and 4294967296 media errors is one
    // past 32 bits, so neither gives a verdict, while 4294967295 is taken as real and fails. Spare
    // 5 is under its threshold of 10 and fails, and 15 is watch; with a threshold of 60, 99 is
    // watch but a full 100 is ok. Wear turns to watch at 80. With warning 2 and wear 85 the reason
    // is wear, the cause that also holds for `steady`.
    const Row rows[] = {
        {101, 10, 0, 0, 0, std::nullopt, std::nullopt, std::nullopt},
        {100, 10, 0, 0, 4294967296ULL, std::nullopt, std::nullopt, std::nullopt},
        {100, 10, 0, 0, 4294967295ULL, L::fail, L::fail, R::media},
        {5, 10, 0, 0, 0, L::fail, L::fail, R::spare},
        {15, 10, 0, 0, 0, L::watch, L::watch, R::spare},
        {100, 60, 0, 0, 0, L::ok, L::ok, std::nullopt},
        {99, 60, 0, 0, 0, L::watch, L::watch, R::spare},
        {0, 0, 0, 0, 0, L::ok, L::ok, std::nullopt},
        {100, 10, 0, 2, 0, L::fail, L::ok, R::critical},
        {100, 10, 85, 2, 0, L::fail, L::watch, R::wear},
        {15, 10, 0, 4, 0, L::fail, L::fail, R::critical},
        {100, 10, 79, 0, 0, L::ok, L::ok, std::nullopt},
        {100, 10, 80, 0, 0, L::watch, L::watch, R::wear},
    };
    for (const auto& row : rows) {
        const DriveHealth drive{.name = "SSD", .percentUsed = row.used, .availableSpare = row.spare,
                                .spareThreshold = row.threshold, .mediaErrors = row.media,
                                .criticalWarning = row.warning};
        const auto verdict = DiskVerdict::ssd(drive);
        EXPECT_EQ(verdict.level, row.level) << row.spare << "/" << row.threshold << " " << row.used;
        EXPECT_EQ(verdict.steady, row.steady) << row.spare << "/" << row.threshold << " " << row.used;
        EXPECT_EQ(verdict.reason, row.reason) << row.spare << "/" << row.threshold << " " << row.used;
        EXPECT_TRUE(verdict.complete);
        EXPECT_EQ(verdict.counts.empty(), !row.level);
    }
    EXPECT_EQ(DiskVerdict::ssd({.name = "A"}).id, "ssd:A");
    EXPECT_EQ(DiskVerdict::ssd({.name = "A", .serial = "S"}).id, "ssd:S");
}

TEST(DiskVerdict, ExternalDiskTable) {
    struct Row {
        HDDHealth disk;
        std::optional<L> level, steady;
        std::optional<R> reason;
        bool complete;
    };
    const auto clean = [](std::optional<bool> passed) {
        return HDDHealth{.id = "x", .name = "x", .passed = passed, .reallocated = 0, .pending = 0, .uncorrectable = 0};
    };
    auto grown = clean(true);
    grown.reallocated = 8;
    // 5 before and 8 now: the growth makes `level` fail, while `steady` stays at watch. The copy
    // with 8 before has the same count without growth and is watch on both.
    grown.reallocatedBefore = 5;
    auto steady8 = grown;
    steady8.reallocatedBefore = 8;
    auto crc = clean(true);
    crc.crcErrors = 10;
    crc.crcErrorsBefore = 3;
    auto absurd = clean(true);
    // 65535 is not taken as a count: the verdict is incomplete, has no level and keeps no counts.
    // 65534 below is a real count and fails. When the disk also reports `passed` as false, that
    // alone still makes it fail.
    absurd.pending = 65535;
    auto absurdFailed = absurd;
    absurdFailed.passed = false;
    auto pending = clean(true);
    pending.pending = 65534;
    const Row rows[] = {
        {clean(true), L::ok, L::ok, std::nullopt, true},
        {clean(std::nullopt), std::nullopt, std::nullopt, std::nullopt, false},
        {HDDHealth{.id = "x", .name = "x", .passed = false}, L::fail, L::fail, R::smart, false},
        {steady8, L::watch, L::watch, R::sectors, true},
        {grown, L::fail, L::watch, R::sectors, true},
        {crc, L::watch, L::ok, std::nullopt, true},
        {absurd, std::nullopt, std::nullopt, std::nullopt, false},
        {absurdFailed, L::fail, L::fail, R::smart, false},
        {pending, L::fail, L::fail, R::unreadable, true},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto verdict = DiskVerdict::hdd(rows[i].disk);
        EXPECT_EQ(verdict.level, rows[i].level) << i;
        EXPECT_EQ(verdict.steady, rows[i].steady) << i;
        EXPECT_EQ(verdict.reason, rows[i].reason) << i;
        EXPECT_EQ(verdict.complete, rows[i].complete) << i;
        EXPECT_EQ(verdict.id, "hdd:x");
    }
    EXPECT_TRUE(DiskVerdict::hdd(absurd).counts.empty());
}

TEST(DiskVerdict, AllAndWearStep) {
    EXPECT_TRUE(DiskVerdict::all(std::nullopt).empty());
    EXPECT_TRUE(DiskVerdict::all(MonitorExtras{}).empty());
    MonitorExtras extras;
    extras.hdds = std::vector<HDDHealth>{{.id = "h", .name = "h"}};
    extras.drives = std::vector<DriveHealth>{{.name = "d"}};
    const auto all = DiskVerdict::all(extras);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0].isSSD);
    EXPECT_FALSE(all[1].isSSD);
    // The steps are 80, 90 and 100: wear is rounded down to one of them, 79 or an unknown value
    // gives 0, and values over 100 stay at 100.
    const std::pair<std::optional<int>, int> steps[] = {{79, 0}, {80, 80}, {99, 90}, {100, 100}, {250, 100}, {std::nullopt, 0}};
    for (const auto& [wear, step] : steps) EXPECT_EQ(DiskVerdict{.wear = wear}.wearStep(), step);
}

// The id is fixed so that successive verdicts in a test meet the same remembered disk. `level`
// equals `steady` here, so these tests do not cover verdicts where the two differ.
DiskVerdict stateVerdict(std::optional<L> steady, std::map<DiskVerdict::Counter, std::uint64_t> counts = {},
                         std::optional<int> wear = std::nullopt, bool complete = true) {
    return {.id = "hdd:1", .name = "Disk", .level = steady, .steady = steady, .counts = std::move(counts),
            .complete = complete, .wear = wear};
}

constexpr auto reallocatedCounter = DiskVerdict::Counter::reallocated;

TEST(DiskHealthState, FirstVerdicts) {
    DiskHealthState state;
    // A verdict without a level leaves no trace; a first ok is remembered without an event, so
    // `told` stays empty. A first watch is told at once, with the wear step it has reached but no
    // grown counters, since there is nothing earlier to compare with.
    EXPECT_TRUE(state.update({stateVerdict(std::nullopt)}, Date{}).empty());
    EXPECT_TRUE(state.disks.empty());
    EXPECT_TRUE(state.update({stateVerdict(L::ok)}, Date{}).empty());
    EXPECT_FALSE(state.disks.at("hdd:1").told);
    DiskHealthState watched;
    const auto events = watched.update({stateVerdict(L::watch, {}, 80)}, Date::fromSince1970(10));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].wearCrossed, 80);
    EXPECT_TRUE(events[0].grown.empty());
    EXPECT_EQ(watched.disks.at("hdd:1").told, Date::fromSince1970(10));
}

TEST(DiskHealthState, WorseAtOnceAndCountersEverySixHours) {
    DiskHealthState state;
    const Date start = Date::fromSince1970(1'000'000);
    state.update({stateVerdict(L::watch, {{reallocatedCounter, 5}})}, start);
    EXPECT_EQ(state.update({stateVerdict(L::fail, {{reallocatedCounter, 5}})}, start + 60).size(), 1u);
    EXPECT_EQ(state.disks.at("hdd:1").level, L::fail);

    // Growth from 5 to 7 two hours after the last event is held back, and the stored count stays
    // at 5. That is what lets the event at 21600 seconds report 5 to 7; storing 7 early would lose
    // the change.
    EXPECT_TRUE(state.update({stateVerdict(L::fail, {{reallocatedCounter, 7}})}, start + 60 + 7200).empty());
    EXPECT_EQ(state.disks.at("hdd:1").counts.at("reallocated"), 5u);
    const auto told = state.update({stateVerdict(L::fail, {{reallocatedCounter, 7}})}, start + 60 + 21600);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].grown, (std::vector<DiskHealthEvent::Change>{{reallocatedCounter, 5, 7}}));
    EXPECT_EQ(state.disks.at("hdd:1").counts.at("reallocated"), 7u);

    DiskHealthState fresh;
    // This disk has no `told`, so there is no wait to sit out and the growth from 1 to 2 is told
    // at once.
    fresh.disks["hdd:1"] = {.level = L::ok, .counts = {{"reallocated", 1}}};
    EXPECT_EQ(fresh.update({stateVerdict(L::ok, {{reallocatedCounter, 2}, {DiskVerdict::Counter::pending, 0}})}, start).size(), 1u);
    EXPECT_EQ(fresh.disks.at("hdd:1").counts.at("pending"), 0u);
}

TEST(DiskHealthState, BetterAfterAWeek) {
    DiskHealthState state;
    const Date start = Date::fromSince1970(1'000'000);
    state.disks["hdd:1"] = {.level = L::fail, .counts = {{"reallocated", 9}}, .told = start};
    state.update({stateVerdict(L::ok, {{reallocatedCounter, 2}})}, start + 10);
    EXPECT_EQ(state.disks.at("hdd:1").level, L::fail);
    EXPECT_EQ(state.disks.at("hdd:1").betterSince, start + 10);
    // An incomplete reading neither restarts the week nor ends it.
    state.update({stateVerdict(L::ok, {{reallocatedCounter, 2}}, std::nullopt, false)}, start + 20);
    EXPECT_EQ(state.disks.at("hdd:1").betterSince, start + 10);
    // 604799 seconds are one short of seven days; at 604800 the level drops to ok, the stored
    // count comes down from 9 to 2 and `betterSince` is cleared.
    state.update({stateVerdict(L::ok, {{reallocatedCounter, 2}})}, start + 10 + 604799);
    EXPECT_EQ(state.disks.at("hdd:1").level, L::fail);
    state.update({stateVerdict(L::ok, {{reallocatedCounter, 2}})}, start + 10 + 604800);
    EXPECT_EQ(state.disks.at("hdd:1").level, L::ok);
    EXPECT_EQ(state.disks.at("hdd:1").counts.at("reallocated"), 2u);
    EXPECT_FALSE(state.disks.at("hdd:1").betterSince);

    DiskHealthState cleared;
    cleared.disks["hdd:1"] = {.level = L::fail, .told = start};
    // One bad reading during the wait clears `betterSince`, so the week has to begin again.
    cleared.update({stateVerdict(L::ok)}, start + 10);
    cleared.update({stateVerdict(L::fail)}, start + 20);
    EXPECT_FALSE(cleared.disks.at("hdd:1").betterSince);
}

TEST(DiskHealthState, WearCrossings) {
    DiskHealthState state;
    state.update({stateVerdict(L::ok, {}, 79)}, Date{});
    // 85 passes step 80, 89 is still in that step, and 100 skips 90 so that just the highest step
    // is told. The updates share one date, so a crossing does not wait for the six hours.
    const std::pair<int, std::optional<int>> steps[] = {{85, 80}, {89, std::nullopt}, {100, 100}};
    for (const auto& [wear, crossed] : steps) {
        const auto events = state.update({stateVerdict(L::watch, {}, wear)}, Date{});
        EXPECT_EQ(events.empty() ? std::nullopt : events[0].wearCrossed, crossed) << wear;
    }
}

TEST(DiskHealthState, File) {
    test::TempFolder store;
    DiskHealthState state;
    state.disks["ssd:S1"] = {.level = L::watch, .counts = {{"media", 0}}, .wearStep = 80,
                             .told = Date::fromSince1970(1700000000)};
    state.save(DiskHealthState::file, store.path());
    std::ifstream in(store.path() / "disk-health.json");
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, R"({"disks":{"ssd:S1":{"counts":{"media":0},"level":"watch","told":"2023-11-14T22:13:20Z","wearStep":80}}})");
    EXPECT_EQ(DiskHealthState::load(DiskHealthState::file, store.path()), state);

    // The temporary stream closes at the end of the statement, so the file is written before the
    // load. This one lacks `wearStep`, which leaves the memory empty. The next file lacks `told`
    // and has unknown keys, and still loads.
    std::ofstream(store.path() / "lacking.json") << R"({"disks":{"a":{"level":"ok","counts":{}}}})";
    EXPECT_TRUE(DiskHealthState::load("lacking.json", store.path()).disks.empty());
    std::ofstream(store.path() / "extra.json") << R"({"disks":{"a":{"level":"ok","counts":{},"wearStep":0,"x":1}},"y":2})";
    EXPECT_EQ(DiskHealthState::load("extra.json", store.path()).disks.size(), 1u);
    std::ofstream(store.path() / "wrong.json") << R"([1,2])";
    EXPECT_TRUE(DiskHealthState::load("wrong.json", store.path()).disks.empty());
    EXPECT_TRUE(DiskHealthState::load("missing.json", store.path()).disks.empty());
}

TEST(HDDWatch, Pacing) {
    HDDWatch watch;
    const Date start = Date::fromSince1970(1000);
    const HDDHealth::Unit unit{.id = "S1", .name = "Disk", .activity = 1000};
    EXPECT_TRUE(watch.due(unit, start));
    EXPECT_FALSE(watch.busy(unit));
    // The third argument names the disks tried in this round. It starts the 3600 seconds even
    // though no reading came back.
    watch.update({unit}, {}, {"S1"}, start);
    EXPECT_FALSE(watch.due(unit, start + 3599));
    EXPECT_TRUE(watch.due(unit, start + 3600));
    // `busy` compares the activity with that of the last update: 1000 to 1200 is busy, and once
    // the update has stored 1200 it no longer is. Before the first update there was nothing to
    // compare with, hence not busy.
    const HDDHealth::Unit moved{.id = "S1", .name = "Disk", .activity = 1200};
    EXPECT_TRUE(watch.busy(moved));
    // S2 is seen in the next update but not tried, so it stays due. Both names are waiting there,
    // as neither disk has a reading yet.
    const HDDHealth::Unit other{.id = "S2", .name = "Other"};
    const auto answer = watch.update({moved, other}, {}, {}, start + 10);
    EXPECT_FALSE(watch.busy(moved));
    EXPECT_TRUE(watch.due(other, start + 20));
    EXPECT_EQ(answer.waiting, (std::vector<std::string>{"Disk", "Other"}));
}

TEST(HDDWatch, LinksReadingsAndForgetsDepartedDisks) {
    HDDWatch watch;
    const HDDHealth::Unit unit{.id = "S1", .name = "Disk"};
    const auto reading = [](std::uint64_t count) { return HDDHealth{.id = "S1", .name = "Disk", .reallocated = count}; };
    watch.update({unit}, {reading(3)}, {"S1"}, Date{});
    // Each new reading is linked to the one before it: 3 to 5 here, then 5 to 5.
    auto second = watch.update({unit}, {reading(5)}, {"S1"}, Date{});
    ASSERT_EQ(second.readings.size(), 1u);
    EXPECT_EQ(second.readings[0].reallocatedBefore, 3u);
    EXPECT_EQ(watch.update({unit}, {reading(5)}, {}, Date{}).readings[0].reallocatedBefore, 5u);
    EXPECT_EQ(watch.update({unit}, {}, {}, Date{}).readings.size(), 1u);
    // Leaving the list of units erases a disk's reading and last try, so on its return there is no
    // earlier count to compare with.
    watch.update({}, {}, {}, Date{});
    EXPECT_TRUE(watch.readings.empty() && watch.lastTry.empty());
    EXPECT_FALSE(watch.update({unit}, {reading(5)}, {}, Date{}).readings[0].reallocatedBefore);
}

}  // namespace
}  // namespace vorna
