// JobLoad from a snapshot: rounding, per-core figures, swap, the ledger's simulators and figures out of range.
#include "VornaCore/queue/JobLoad.h"

#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/queue/SimLedger.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace vorna;

// Usage and cores are fractions, where 1 is a fully busy core. Pressure and level are fixed to
// values that the tests can recognise in the resulting load. Without a core list the snapshot has
// only the overall usage.
VornaSnapshot loadSnapshot(double usage, std::optional<std::vector<double>> cores = std::nullopt,
                           std::int64_t efficiencyCores = 0) {
    VornaSnapshot snapshot;
    snapshot.metrics.cpu.usage = usage;
    snapshot.metrics.cpu.cores = std::move(cores);
    snapshot.metrics.cpu.efficiencyCores = efficiencyCores;
    snapshot.metrics.memory.pressure = "warning";
    snapshot.assessment.level = LoadLevel::overloaded;
    return snapshot;
}

TEST(JobLoadFrom, RoundsHalvesAwayFromZeroAndHoldsFiguresInRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 0.125 is 12.5 %, a half that binary floating point holds exactly, and goes up to 13. Figures
    // outside 0 to 1 are held at 0 or 100, infinities included, and NaN becomes 0.
    const std::pair<double, std::int64_t> cases[] = {
        {0.125, 13}, {0.124, 12}, {0.005, 1}, {0, 0}, {1, 100}, {1.7, 100}, {-0.2, 0}, {nan, 0}, {inf, 100}, {-inf, 0},
    };
    for (const auto& [usage, cpu] : cases) EXPECT_EQ(JobLoad::from(loadSnapshot(usage)).cpu, cpu) << usage;
    // With one efficiency core, the first entry is the efficient one and the rest count as
    // performance cores: NaN gives 0 and 3.0 is held at 100.
    const auto load = JobLoad::from(loadSnapshot(0.5, std::vector<double>{nan, 3.0}, 1));
    EXPECT_EQ(load.efficiency, 0);
    EXPECT_EQ(load.performance, 100);
}

TEST(JobLoadFrom, PerCoreFiguresByKind) {
    // Without a core list both figures are absent, which differs from 0, an idle group.
    const auto none = JobLoad::from(loadSnapshot(0.5));
    EXPECT_FALSE(none.performance);
    EXPECT_FALSE(none.efficiency);

    // All four cores are efficient, so their mean 1.0 / 4 gives 25, and the empty performance
    // group has no figure instead of a division by zero.
    const auto allEfficient = JobLoad::from(loadSnapshot(0.5, std::vector<double>{0.1, 0.2, 0.3, 0.4}, 4));
    EXPECT_FALSE(allEfficient.performance);
    EXPECT_EQ(allEfficient.efficiency, 25);

    // The reverse case: 2.6 / 4 gives 65 for performance and nothing for efficiency.
    const auto noEfficient = JobLoad::from(loadSnapshot(0.5, std::vector<double>{0.5, 0.6, 0.7, 0.8}, 0));
    EXPECT_EQ(noEfficient.performance, 65);
    EXPECT_FALSE(noEfficient.efficiency);
}

TEST(JobLoadFrom, TakesLevelPressureSwapAndTheLedger) {
    auto snapshot = loadSnapshot(0.3);
    // One byte less than 1 MiB gives 0, and 1.5 MiB below gives 1, so swap is cut to whole units
    // and not rounded as the percentages are.
    snapshot.metrics.memory.swapUsedBytes = 1048575;
    // Without a ledger both simulator counts are 0.
    EXPECT_EQ(JobLoad::from(snapshot), (JobLoad{30, std::nullopt, std::nullopt, "overloaded", "warning", 0, 0, 0}));
    snapshot.metrics.memory.swapUsedBytes = 1572864;
    EXPECT_EQ(JobLoad::from(snapshot).swapMB, 1);

    // A and C both leave inJob unset, yet only one simulator counts as outside, so that field
    // alone does not decide it.
    SimLedger ledger;
    ledger.devices["A"] = {.udid = "A", .name = "iPhone", .ai = true};
    ledger.devices["B"] = {.udid = "B", .name = "iPad", .ai = true, .inJob = true};
    ledger.devices["C"] = {.udid = "C", .name = "Watch"};
    const auto load = JobLoad::from(snapshot, &ledger);
    EXPECT_EQ(load.simulators, 3);
    EXPECT_EQ(load.outsideSimulators, 1);
}

}  // namespace
