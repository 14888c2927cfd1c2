// PrivateMemory: targets every time, the budget over stale apps and agents, the 30-second cache, pid reuse.
#include "VornaCore/sampler/PrivateMemory.h"

#include "VornaCore/process/ProcessTable.h"
#include "tests/sampling/SamplesWorld.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <limits>

namespace {

using namespace vorna;
using namespace vorna::test;
using Category = ProcessCategory;

/// Measures from a table of answers, each taking one second of the fake clock, and notes the order.
struct FakeMeter {
    std::map<std::int32_t, std::optional<std::uint64_t>> answers;
    std::vector<std::int32_t> measured;
    double seconds = 0;

    PrivateMemory meter() {
        return PrivateMemory(
            [this](std::int32_t pid) {
                measured.push_back(pid);
                seconds += 1;
                const auto found = answers.find(pid);
                return found == answers.end() ? std::optional<std::uint64_t>(pid * 10u) : found->second;
            },
            [this] { return seconds; });
    }
};

ProcessSample resident(std::int32_t pid, std::uint64_t realBytes, Category category = Category::userApp) {
    ProcessSample result = sample(pid, 0, realBytes, category);
    result.realBytes = realBytes;
    return result;
}

std::map<std::int32_t, ProcessReading> readingsFor(const std::vector<ProcessSample>& samples,
                                                   std::uint64_t startTime = startedAt) {
    std::map<std::int32_t, ProcessReading> readings;
    for (const auto& one : samples) {
        readings[one.pid] = reading(one.pid, 1, one.name);
        readings[one.pid].startTime = startTime;
    }
    return readings;
}

std::vector<std::string> keysOf(const PrivateMemory::Cache& cache) {
    std::vector<std::string> keys;
    for (const auto& entry : cache) keys.push_back(entry.first);
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST(PrivateMemory, WithoutBudgetOnlyTargetsAreMeasured) {
    FakeMeter fake;
    auto meter = fake.meter();
    ProcessSample noResident = sample(4, 0, 9'000);
    const std::vector<ProcessSample> samples = {
        resident(1, 5'000, Category::system), resident(2, 4'000), resident(3, 3'000, Category::userApp),
        noResident, resident(5, 100, Category::aiAgent),
    };
    const auto readings = readingsFor(samples);
    // 4 is a target without a resident size, 2 a hung one: neither is measured.
    const auto result = meter.measure(samples, readings, {1, 2, 3, 4}, {2}, 100, 0);

    EXPECT_EQ(fake.measured, (std::vector<std::int32_t>{1, 3}));
    EXPECT_EQ(result, (PrivateMemory::Result{{1, 10u}, {3, 30u}}));
    EXPECT_EQ(keysOf(meter.cache()), (std::vector<std::string>{"1:1000", "3:1000"}));

    // The same with a budget: the agent outside the targets is measured too, the system process never.
    fake.measured.clear();
    const auto budgeted = meter.measure(samples, readings, {3}, {}, 101, 10);
    EXPECT_EQ(fake.measured, (std::vector<std::int32_t>{3, 2, 5}));
    EXPECT_EQ(budgeted, (PrivateMemory::Result{{2, 20u}, {3, 30u}, {5, 50u}}));
    EXPECT_EQ(keysOf(meter.cache()), (std::vector<std::string>{"2:1000", "3:1000", "5:1000"}));  // 1 forgotten
}

TEST(PrivateMemory, ReusesMeasurementsForThirtySecondsExceptForTargets) {
    FakeMeter fake;
    auto meter = fake.meter();
    const std::vector<ProcessSample> samples = {resident(1, 9'000), resident(2, 100, Category::aiAgent)};
    const auto readings = readingsFor(samples);
    meter.measure(samples, readings, {1}, {}, 1'000, 10);
    ASSERT_EQ(fake.measured, (std::vector<std::int32_t>{1, 2}));

    struct Row {
        double now;
        std::vector<std::int32_t> measured;
    };
    // The answer changes, so a reused measurement shows as the old value.
    fake.answers[2] = 777;
    const Row rows[] = {{1'020, {1}}, {1'030, {1}}, {1'031, {1, 2}}, {1'050, {1}}};
    for (const auto& row : rows) {
        fake.measured.clear();
        const auto result = meter.measure(samples, readings, {1}, {}, row.now, 10);
        EXPECT_EQ(fake.measured, row.measured) << row.now;
        EXPECT_EQ(result.at(2), row.now < 1'031 ? 20u : 777u) << row.now;
        EXPECT_EQ(meter.cache().at("1:1000").at, row.now);
    }
}

TEST(PrivateMemory, BudgetGoesToNeverMeasuredThenLargerProcesses) {
    // 2 GB measured 40 seconds ago, 100 MB and 50 MB never measured.
    const std::vector<ProcessSample> first = {resident(1, 2'000'000'000)};
    const std::vector<ProcessSample> samples = {resident(1, 2'000'000'000), resident(2, 50'000'000),
                                                resident(3, 100'000'000, Category::aiAgent)};
    const auto readings = readingsFor(samples);

    struct Row {
        double budget;
        std::vector<std::int32_t> measured;
    };
    // Each measurement takes one second; the budget is checked before each, so the last may overrun it.
    const Row rows[] = {{0.5, {3}}, {1, {3}}, {1.5, {3, 2}}, {2.5, {3, 2, 1}},
                        {std::numeric_limits<double>::infinity(), {3, 2, 1}}};
    for (const auto& row : rows) {
        FakeMeter fake;
        auto meter = fake.meter();
        meter.measure(first, readings, {}, {}, 0, 10);
        ASSERT_EQ(fake.measured, (std::vector<std::int32_t>{1}));
        fake.measured.clear();
        const auto result = meter.measure(samples, readings, {}, {}, 40, row.budget);
        EXPECT_EQ(fake.measured, row.measured) << row.budget;
        // Processes the budget did not reach have no entry, unless an older one is kept.
        EXPECT_EQ(result.size(), row.measured.size() == 1 ? 2u : 3u) << row.budget;
    }
    FakeMeter never;
    auto unbudgeted = never.meter();
    EXPECT_TRUE(unbudgeted.measure(samples, readings, {}, {}, 0, std::numeric_limits<double>::quiet_NaN()).empty());
    EXPECT_TRUE(never.measured.empty());
}

TEST(PrivateMemory, FailedMeasurementsCountAndReusedPidsStartOver) {
    FakeMeter fake;
    fake.answers[2] = std::nullopt;
    auto meter = fake.meter();
    const std::vector<ProcessSample> samples = {resident(2, 100)};
    meter.measure(samples, readingsFor(samples), {}, {}, 0, 10);
    fake.measured.clear();

    // A failure is kept and reused like any measurement.
    const auto failed = meter.measure(samples, readingsFor(samples), {}, {}, 10, 10);
    EXPECT_TRUE(fake.measured.empty());
    ASSERT_TRUE(failed.contains(2));
    EXPECT_EQ(failed.at(2), std::nullopt);

    // The pid now names a later process: its key differs, so it is measured anew.
    fake.answers[2] = 64;
    const auto reused = meter.measure(samples, readingsFor(samples, startedAt + 5), {}, {}, 11, 10);
    EXPECT_EQ(fake.measured, (std::vector<std::int32_t>{2}));
    EXPECT_EQ(reused.at(2), 64u);
    EXPECT_EQ(keysOf(meter.cache()), (std::vector<std::string>{"2:1005"}));
}

TEST(PrivateMemory, FillsSamplesAndNamesTheMeasuredPids) {
    std::vector<ProcessSample> samples = {resident(1, 10), resident(2, 10), resident(3, 10)};
    const PrivateMemory::Result result = {{1, 4u}, {2, std::nullopt}};
    PrivateMemory::fill(samples, result);
    EXPECT_EQ(samples[0].privateBytes, 4u);
    EXPECT_EQ(samples[1].privateBytes, std::nullopt);
    EXPECT_EQ(samples[2].privateBytes, std::nullopt);
    EXPECT_EQ(PrivateMemory::measuredPids(result), (std::unordered_set<std::int32_t>{1, 2}));
}

TEST(PrivateMemory, MeasuresThroughTheProcessTable) {
    TempFolder store;
    ProcessTable::Options options;
    options.store = store.path();
    const ProcessTable table(options);
    PrivateMemory meter(table);
    const auto me = static_cast<std::int32_t>(::getpid());
    const std::vector<ProcessSample> samples = {resident(me, 1)};
    const auto result = meter.measure(samples, readingsFor(samples), {me}, {}, 0, 0);
    ASSERT_TRUE(result.contains(me));
    EXPECT_GT(result.at(me).value_or(0), 0u);
}

}  // namespace
