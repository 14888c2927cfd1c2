// The engine service's tick: files of the first step, the guard's road with ceilings, and the undo at the stop.
#include "VornaCore/assessment/MetricHistory.h"
#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/guard/OverloadGuard.h"
#include "VornaCore/process/ProcessReading.h"
#include "tests/service/ServiceTestKit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <thread>

namespace vorna {
namespace {

using test::ServiceBed;
using test::serviceSnapshot;

/// A child that sleeps, standing for a process AI started.
struct ServiceSleeper : test::ShellChild {
    ServiceSleeper() : ShellChild("exec sleep 120") {}
    char state() const { return test::serviceProcessState(pid); }
    bool waitFor(char wanted) const { return test::serviceProcessReaches(pid, wanted); }
    ProcessSample sample() const { return test::serviceTask(pid, "sleep"); }
    ProcessReading reading() const { return test::serviceReading(pid); }
};

TEST(EngineServiceTick, SavesStatusHistoryAndTraceWithTheLatestExtras) {
    ServiceBed bed;
    EngineService service(bed.options(), bed.queue);
    service.tick({.snapshot = serviceSnapshot(bed)});
    // The extras are read on their own queue: a later tick carries what the read gave.
    ASSERT_TRUE(test::waitUntil([&] {
        const std::lock_guard lock(bed.extrasMutex);
        return bed.extrasReads > 0;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bed.seconds = 2;
    service.tick({.snapshot = serviceSnapshot(bed)});
    const auto status = VornaStore::cachedStatus(1e9, bed.store, bed.start + 2);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->metrics.timestamp, bed.start + 2);
    ASSERT_TRUE(status->extras);
    EXPECT_EQ(status->extras->noSMART, std::vector<std::string>{"sdz"});
    EXPECT_EQ(VornaStore::loadHistory(bed.store).points().size(), 2u);
    EXPECT_TRUE(Json::parse(Files::read(bed.store / "trace.json").value_or("")));
}

TEST(EngineServiceTick, OverloadedSamplesDemoteTheTasksAndCeilThem) {
    ServiceBed bed;
    ASSERT_TRUE(bed.suite().setBoolean(OverloadGuard::enabledKey, true));
    bed.refuseCeilings = "SET_MEMLIMIT_PROPERTIES: no user manager";
    ServiceSleeper first;
    ServiceSleeper second;
    ASSERT_TRUE(first.waitFor('S'));
    ASSERT_TRUE(second.waitFor('S'));
    const std::vector<ProcessSample> tasks = {first.sample(), second.sample()};
    const std::map<std::int32_t, ProcessReading> readings = {{first.pid, first.reading()}, {second.pid, second.reading()}};

    EngineService service(bed.options(), bed.queue);
    for (const double at : {0.0, 3.0, 6.0}) {
        bed.seconds = at;
        service.tick({.snapshot = serviceSnapshot(bed, LoadLevel::overloaded), .tasks = tasks, .readings = &readings});
    }
    EXPECT_EQ(bed.control->demoted, (std::vector<std::int32_t>{std::min(first.pid, second.pid), std::max(first.pid, second.pid)}));
    ASSERT_GE(bed.ceilings.size(), 2u);
    EXPECT_EQ(bed.ceilings[0].second, 12288);
    EXPECT_EQ(bed.ceilings[1].second, 12288);
    const auto log = OverloadGuard::ceilingLog(bed.store);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.front().find("refused: SET_MEMLIMIT_PROPERTIES: no user manager"), std::string::npos) << log.front();
    const auto saved = OverloadGuard::load(bed.store);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->slowing);
    EXPECT_EQ(saved->limited.at(first.pid).confirmed, false);
    EXPECT_EQ(test::journalLines(bed, "guard: memory ceiling refused"), 1);

    // Granted ceilings are logged as set.
    ServiceBed granting;
    ASSERT_TRUE(granting.suite().setBoolean(OverloadGuard::enabledKey, true));
    EngineService other(granting.options(), granting.queue);
    other.tick({.snapshot = serviceSnapshot(granting), .tasks = tasks, .readings = &readings});
    EXPECT_EQ(granting.ceilings, (std::vector<std::pair<std::int32_t, std::int64_t>>{
                                     {std::min(first.pid, second.pid), 12288}, {std::max(first.pid, second.pid), 12288}}));
    const auto granted = OverloadGuard::ceilingLog(granting.store);
    ASSERT_EQ(granted.size(), 2u);
    EXPECT_TRUE(granted[0].ends_with(" 12288 MB set")) << granted[0];
}

TEST(EngineServiceTick, StopContinuesATreeATickStoppedAndGivesTheFansBack) {
    ServiceBed bed;
    ASSERT_TRUE(bed.suite().setBoolean(OverloadGuard::enabledKey, true));
    auto suite = bed.suite();
    ASSERT_TRUE(FanChoices::save(suite, {{0, FanPreset::max}}));
    ServiceSleeper child;
    ASSERT_TRUE(child.waitFor('S'));
    auto task = child.sample();
    task.memoryBytes = 2147483648;  // a tree big enough to be stopped
    const std::vector<ProcessSample> tasks = {task};
    const std::map<std::int32_t, ProcessReading> readings = {{child.pid, child.reading()}};

    EngineService service(bed.options(), bed.queue);
    // Critical memory pressure for 15 s stops the biggest AI tree.
    for (const double at : {0.0, 16.0}) {
        bed.seconds = at;
        auto snapshot = serviceSnapshot(bed, LoadLevel::overloaded);
        snapshot.metrics.memory.pressure = "critical";
        service.tick({.snapshot = snapshot, .tasks = tasks, .readings = &readings});
    }
    ASSERT_TRUE(child.waitFor('T')) << child.state();
    EXPECT_EQ(bed.control->stopped, std::vector<std::int32_t>{child.pid});
    ASSERT_EQ(bed.fanCalls.size(), 1u);

    service.stop();
    EXPECT_TRUE(child.waitFor('S')) << child.state();
    EXPECT_FALSE(std::filesystem::exists(bed.store / OverloadGuard::fileName));
    ASSERT_EQ(bed.fanCalls.size(), 2u);
    EXPECT_EQ(bed.fanCalls[1], std::make_tuple(0, std::string("auto"), 0.0));
}

}  // namespace
}  // namespace vorna
