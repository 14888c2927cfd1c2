// ProcessSamples: rates across pid reuse and falling counters, samples and lineage, top lists, ties and the selection.
#include "VornaCore/sampler/ProcessSamples.h"

#include "VornaCore/sampling/SystemMetrics.h"
#include "tests/sampling/SamplesWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using namespace vorna;
using namespace vorna::test;
using Category = ProcessCategory;
using ProcessSamples::Rates;

std::vector<std::int32_t> pidsOf(const std::vector<ProcessSample>& samples) {
    std::vector<std::int32_t> pids;
    for (const auto& one : samples) pids.push_back(one.pid);
    return pids;
}

std::vector<std::int32_t> range(std::int32_t first, std::int32_t last) {
    std::vector<std::int32_t> pids;
    for (std::int32_t pid = first; pid <= last; ++pid) pids.push_back(pid);
    return pids;
}

SystemMetrics machine() {
    SystemMetrics metrics;
    metrics.cpu.logicalCores = 4;
    metrics.memory.totalBytes = 1'000'000;
    return metrics;
}

// startTime has a default, so a row that names three counters means the same process instance
// before and now; a fourth value turns the pid into another process.
struct Counters {
    std::optional<std::uint64_t> cpu, read, write;
    std::uint64_t startTime = startedAt;
};

ProcessReading counted(const Counters& counters) {
    ProcessReading result = reading(50, 1, "worker", "/home/owner/bin/worker");
    result.cpuNanos = counters.cpu;
    result.diskReadBytes = counters.read;
    result.diskWriteBytes = counters.write;
    result.startTime = counters.startTime;
    return result;
}

// The processor rate falls back to 0.0 when it cannot be computed, while the two disk rates become
// absent. A counter that went back gives 0.0 and leaves the others alone: in the read row, writes
// still go from 100 to 300 and give 200.0.
TEST(ProcessSamples, RatesAgainstTheSameProcessInstanceOnly) {
    constexpr auto none = std::nullopt;
    // Ordered comparisons with NaN are false, so a plain test for interval <= 0 would let it
    // through; the last row expects it to be handled like a first sample.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* what;
        std::optional<Counters> before;
        Counters now;
        double interval;
        Rates expected;
    };
    // Percent is of one core: 500,000,000 ns over 1 s is 50.0, and 8,000,000,000 ns over 2 s is
    // four cores, 400.0. 123,456,789 ns gives 12.3456789, rounded to 12.3. Disk rates are bytes
    // per second: (5,000 - 1,000) / 2 = 2000.0.
    const Row rows[] = {
        {"half a processor", Counters{2'000'000'000, 0, 0}, {2'500'000'000, 0, 0}, 1, {50.0, 0.0, 0.0}},
        {"rounded to a tenth", Counters{0, 0, 0}, {123'456'789, 0, 0}, 1, {12.3, 0.0, 0.0}},
        {"four processors", Counters{0, 0, 0}, {8'000'000'000, 0, 0}, 2, {400.0, 0.0, 0.0}},
        {"disk over two seconds", Counters{0, 1'000, 0}, {0, 5'000, 0}, 2, {0.0, 2000.0, 0.0}},
        {"processor counter went back", Counters{5'000'000'000, 0, 0}, {1'000'000'000, 0, 0}, 1, {0.0, 0.0, 0.0}},
        {"read counter went back", Counters{0, 9'000, 100}, {0, 1'000, 300}, 1, {0.0, 0.0, 200.0}},
        {"write counter absent now", Counters{0, 0, 0}, {1'000'000'000, 10, none}, 1, {100.0, none, none}},
        {"read counter absent before", Counters{0, none, 0}, {0, 10, 10}, 1, {0.0, none, none}},
        {"processor time absent now", Counters{0, 0, 0}, {none, 10, 10}, 1, {0.0, 10.0, 10.0}},
        {"pid reused by a later process",
         Counters{0, 0, 0}, {1'000'000'000, 10, 10, startedAt + 60}, 1, {0.0, none, none}},
        {"no previous reading", std::nullopt, {1'000'000'000, 10, 10}, 1, {0.0, none, none}},
        {"first sample", Counters{0, 0, 0}, {1'000'000'000, 10, 10}, 0, {0.0, none, none}},
        {"interval not a number", Counters{0, 0, 0}, {1'000'000'000, 10, 10}, nan, {0.0, none, none}},
    };
    for (const auto& row : rows) {
        std::map<std::int32_t, ProcessReading> previous;
        if (row.before) previous.emplace(50, counted(*row.before));
        EXPECT_EQ(ProcessSamples::rates(counted(row.now), previous, row.interval), row.expected) << row.what;
    }
}

/// An agent with a task, a task re-parented to the service manager that the lineage remembers, an app bundle,
/// a desktop app, a plain process and a kernel thread.
std::map<std::int32_t, ProcessReading> world() {
    auto readings = readingsOf({
        reading(1, 0, "systemd", "/usr/lib/systemd/systemd"),
        reading(903, 1, "claude", "/home/owner/.local/share/claude/versions/1.0.31", "claude"),
        reading(911, 903, "make", "/usr/bin/make", "make -j8"),
        reading(931, 1, "cargo", "/home/owner/.cargo/bin/cargo", "cargo test"),
        reading(963, 1, "Safari", "/Applications/Safari.app/Contents/MacOS/Safari"),
        reading(400, 1, "gnome-calculator", "/usr/bin/gnome-calculator"),
        reading(967, 1, "tool", "/opt/homebrew/bin/tool"),
        reading(966, 2, "kworker/0:1"),
    });
    readings[1].uid = 0;
    readings[966].uid = 0;
    // Footprint 700 and resident size 900 differ, so a swap of memoryBytes and realBytes in the
    // built sample would show.
    auto& task = readings[911];
    task.cpuNanos = 3'000'000'000;
    task.footprintBytes = 700;
    task.residentBytes = 900;
    task.readyThreads = 3;
    return readings;
}

TEST(ProcessSamples, BuildsOneSamplePerReadingWithCategoryAppAndLineage) {
    const auto context = fixtureContext();
    const auto readings = world();
    const Classifier classifier(VornaConfig::builtIn(), readings, 4444, {}, context);
    // Keys join pid and start time, so a reused pid does not inherit an agent. 931 now has parent
    // 1, so its parents no longer lead to 903 and this entry is what ties it to the agent; 970 has
    // no reading and must drop out.
    const ProcessSamples::Lineage lineage = {{"931:1000", 903}, {"970:1000", 903}};

    const auto first = ProcessSamples::build(readings, {}, 0, lineage, classifier, context);

    EXPECT_EQ(pidsOf(first.samples), (std::vector<std::int32_t>{1, 400, 903, 911, 931, 963, 966, 967}));
    // Only AI tasks with a known agent are remembered; the ended process's entry is gone.
    EXPECT_EQ(first.lineage, (ProcessSamples::Lineage{{"911:1000", 903}, {"931:1000", 903}}));
    EXPECT_TRUE(first.keyedSamples.empty());

    const auto find = [&](std::int32_t pid) {
        return *std::find_if(first.samples.begin(), first.samples.end(), [&](auto& one) { return one.pid == pid; });
    };
    const ProcessSample task = find(911);
    EXPECT_EQ(task.category, Category::aiTask);
    EXPECT_EQ(task.agentPid, 903);
    EXPECT_EQ(task.ppid, 903);
    EXPECT_EQ(task.arguments, "make -j8");
    EXPECT_EQ(task.memoryBytes, 700u);
    EXPECT_EQ(task.realBytes, 900u);
    EXPECT_EQ(task.readyThreads, 3);
    EXPECT_EQ(task.cpuPercent, 0.0);
    EXPECT_FALSE(task.diskReadPerSec);
    // build leaves this unset; private sizes come from a separate measurement that
    // PrivateMemory::fill writes into the samples.
    EXPECT_FALSE(task.privateBytes);
    EXPECT_EQ(find(931).category, Category::aiTask);
    EXPECT_EQ(find(931).agentPid, 903);

    EXPECT_EQ(find(963).appName, "Safari");
    EXPECT_EQ(find(400).appName, "My Calculator");  // the desktop entry's name, not its file name
    EXPECT_EQ(find(400).category, Category::userApp);
    EXPECT_FALSE(find(967).appName);
    EXPECT_EQ(find(967).memoryBytes, 0u);
    EXPECT_EQ(find(966).category, Category::system);

    // One second later the task has used half a processor; every sample is keyed for the long-CPU watch.
    auto later = readings;
    later[911].cpuNanos = 3'500'000'000;
    const Classifier next(VornaConfig::builtIn(), later, 4444, {}, context);
    // The lineage returned by one round is the input of the next. If a caller dropped it, 931
    // would lose its agent, as nothing in its current parents points to 903.
    const auto second = ProcessSamples::build(later, readings, 1, first.lineage, next, context);
    // Stops the test on a mismatch, since index 3 is read below; samples follow pid order, and
    // after 1, 400 and 903 that entry is the task 911.
    ASSERT_EQ(second.keyedSamples.size(), later.size());
    EXPECT_EQ(second.keyedSamples[3].first, "911:1000");
    EXPECT_EQ(second.keyedSamples[3].second.cpuPercent, 50.0);
    EXPECT_EQ(second.samples[3], second.keyedSamples[3].second);
}

// The part before the colon, or the whole key without one, must form a pid. x1 and 13a contain a
// letter, the part before :5 is empty, and 99999999999 exceeds the largest 32-bit value
// 2,147,483,647; such keys are skipped without failing the call. The mapped values play no part.
TEST(ProcessSamples, HungPidsReadTheKeysDecimalPrefix) {
    const std::map<std::string, std::string> marks = {
        {"12:1700000000", "a"}, {"7", "b"}, {"x1:5", "c"}, {"99999999999:5", "d"}, {"13a:5", "e"}, {":5", "f"},
    };
    EXPECT_EQ(ProcessSamples::hungPids(marks), (std::unordered_set<std::int32_t>{12, 7}));
}

TEST(ProcessSamples, MemoryTopListAndPrivateTargets) {
    std::vector<ProcessSample> twelve;
    for (std::int32_t pid = 1; pid <= 12; ++pid) twelve.push_back(sample(pid, 0, 100u * pid));
    EXPECT_EQ(ProcessSamples::memoryTop(twelve), (std::vector<std::int32_t>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));

    // Equal sizes keep reading (pid) order.
    std::vector<ProcessSample> equal;
    // Twenty equal sizes exceed the limit of fifteen, so the cut falls inside a tie, and an
    // unstable sort could put other pids in the list.
    for (std::int32_t pid = 1; pid <= 20; ++pid) equal.push_back(sample(pid, 0, 500));
    // Its first ten are pids 1 to 10. Taking out the hung pid 3 leaves nine targets; the hung pid
    // 12 is outside the ten and changes nothing.
    const auto top = ProcessSamples::memoryTop(equal);
    EXPECT_EQ(top, range(1, 15));

    // The hung are taken out of the first ten, not replaced from below.
    EXPECT_EQ(ProcessSamples::privateTargets(top, {3, 12}), (std::vector<std::int32_t>{1, 2, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(ProcessSamples::privateTargets({}, {}).empty());
}

TEST(ProcessSamples, ImpactOrderWeighsProcessorAgainstMemoryAndKeepsTies) {
    // Four cores and 1,000,000 bytes: 100 % of one core weighs as much as 250,000 bytes.
    const std::vector<ProcessSample> samples = {
        sample(1, 0, 100'000), sample(2, 100, 0), sample(3, 0, 250'000), sample(4, 60, 0), sample(5, 0, 100'000),
    };
    // Shares of the machine: pid 2 has 100 / 400 = 0.25, pid 3 has 250,000 / 1,000,000 = 0.25, pid
    // 4 has 60 / 400 = 0.15, pids 1 and 5 have 0.1. Both ties keep their input order.
    EXPECT_EQ(pidsOf(ProcessSamples::byImpact(samples, machine())), (std::vector<std::int32_t>{2, 3, 4, 1, 5}));

    SystemMetrics empty;  // no cores and no memory reported: 100 % per core, memory over 1 byte
    // 500 / 100 is 5 and 6 / 1 is 6, so pid 2 leads; the fallback divisors avoid a division by
    // zero.
    EXPECT_EQ(pidsOf(ProcessSamples::byImpact({sample(1, 500, 0), sample(2, 0, 6)}, empty)),
              (std::vector<std::int32_t>{2, 1}));
}

/// Samples in impact order whose processor, memory and disk leaders are chosen by the test.
struct Ranked {
    std::int32_t pid;
    double cpu;
    std::uint64_t memory;
    // A negative value leaves both disk rates absent, while 0 records a known rate of zero.
    double disk;
    Category category = Category::userApp;
};

std::vector<ProcessSample> samplesOf(const std::vector<Ranked>& rows) {
    std::vector<ProcessSample> samples;
    for (const auto& row : rows) {
        ProcessSample one = sample(row.pid, row.cpu, row.memory, row.category);
        if (row.disk >= 0) {
            one.diskReadPerSec = row.disk;
            one.diskWritePerSec = 0;
        }
        samples.push_back(one);
    }
    return samples;
}

TEST(ProcessSamples, SelectsTheTopListsOnceEachInImpactOrder) {
    struct Case {
        const char* what;
        std::vector<Ranked> rows;
        std::vector<std::int32_t> processes;
    };
    std::vector<Case> cases;
    {
        // 60 processes whose memory, processor and disk leaders are disjoint: 15 + 15 + 10.
        std::vector<Ranked> rows;
        for (std::int32_t pid = 1; pid <= 60; ++pid) {
            const bool memory = pid <= 15, cpu = pid > 15 && pid <= 30, disk = pid > 30 && pid <= 40;
            // Memory leaders have 999 down to 985 bytes against 1 for the rest, processor leaders
            // 84 % down to 70 % against 0, disk leaders 969 down to 960 against 0. Pids 41 to 60
            // lead nowhere and must be left out.
            rows.push_back({pid, cpu ? 100.0 - pid : 0.0, memory ? 1'000u - pid : 1u, disk ? 1'000.0 - pid : 0.0});
        }
        std::vector<std::int32_t> chosen = range(1, 40);
        cases.push_back({"disjoint leaders", rows, chosen});
    }
    {
        // Twenty processes without disk traffic and with equal figures: the first fifteen, nothing more.
        std::vector<Ranked> rows;
        for (std::int32_t pid = 1; pid <= 20; ++pid) rows.push_back({pid, 0, 10, 0});
        cases.push_back({"no disk traffic, ties", rows, range(1, 15)});
    }
    {
        // Pid 1 leads by memory and by processor and is listed once; 20 joins by processor and 19 by disk.
        std::vector<Ranked> rows;
        for (std::int32_t pid = 1; pid <= 20; ++pid) {
            // By processor the list is 1, 20 and then the ties 2 to 14, so 20 is its one addition
            // to the memory leaders; 19 is the single process with a disk rate.
            rows.push_back({pid, pid == 1 ? 90.0 : pid == 20 ? 80.0 : 0.0, 100u - pid, pid == 19 ? 5.0 : -1});
        }
        std::vector<std::int32_t> chosen = range(1, 15);
        chosen.insert(chosen.end(), {19, 20});
        cases.push_back({"overlaps", rows, chosen});
    }
    for (const auto& test : cases) {
        const auto samples = samplesOf(test.rows);
        const auto selection = ProcessSamples::select(samples, ProcessSamples::memoryTop(samples));
        EXPECT_EQ(pidsOf(selection.processes), test.processes) << test.what;
    }

    // The order of the samples decides the order of the selection, not the order of the top lists.
    const auto ordered = samplesOf({{5, 0, 0, 0}, {2, 50, 1, 0}, {8, 0, 0, 7}});
    EXPECT_EQ(pidsOf(ProcessSamples::select(ordered, {8, 5}).processes), (std::vector<std::int32_t>{5, 2, 8}));
}

TEST(ProcessSamples, AITasksAllForTheAdvisorFortyForTheSnapshot) {
    std::vector<Ranked> rows;
    for (std::int32_t pid = 1; pid <= 50; ++pid) {
        rows.push_back({pid, 0, 1, 0, pid % 10 == 0 ? Category::aiAgent : Category::aiTask});
    }
    const auto samples = samplesOf(rows);
    const auto selection = ProcessSamples::select(samples, ProcessSamples::memoryTop(samples));
    ASSERT_EQ(selection.aiTasks.size(), 45u);
    const auto snapshot = selection.snapshotAITasks();
    ASSERT_EQ(snapshot.size(), 40u);
    EXPECT_EQ(snapshot.front().pid, 1);
    // Up to pid 44 there are four agents, so pid 44 is the fortieth task; the tasks 45 to 49 are
    // cut from the end.
    EXPECT_EQ(snapshot.back().pid, 44);
    EXPECT_TRUE(ProcessSamples::Selection{}.snapshotAITasks().empty());
}

}  // namespace
