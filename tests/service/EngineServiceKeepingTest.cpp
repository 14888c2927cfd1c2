// What the engine service keeps across its restarts: the drive memory whenever it changes and at the stop, and
// the power history's unsaved minute at the stop.
#include "VornaCore/base/Files.h"
#include "VornaCore/drives/DiskHealthState.h"
#include "VornaCore/power/PowerHistory.h"
#include "tests/service/ServiceTestKit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vorna {
namespace {

using test::ServiceBed;
using test::serviceSnapshot;

/// One NVMe drive in the extras; spare below its threshold makes it "fail" at once.
void keepingDrive(ServiceBed& bed, EngineService::Options& options, const bool& failing) {
    options.readExtras = [&bed, &failing](Date) {
        const std::lock_guard lock(bed.extrasMutex);
        ++bed.extrasReads;
        MonitorExtras extras;
        extras.drives = std::vector<DriveHealth>{
            {.name = "nvme0", .serial = std::string("S1"), .availableSpare = failing ? 5 : 100, .spareThreshold = 10}};
        return extras;
    };
}

/// Ticks until the service's extras carry the drive as it is now (they are read on a queue of their own).
void keepingTick(ServiceBed& bed, EngineService& service, double at) {
    const int before = [&] {
        const std::lock_guard lock(bed.extrasMutex);
        return bed.extrasReads;
    }();
    bed.seconds = at;
    service.tick({.snapshot = serviceSnapshot(bed)});
    ASSERT_TRUE(test::waitUntil([&] {
        const std::lock_guard lock(bed.extrasMutex);
        return bed.extrasReads > before;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bed.seconds = at + 1;
    service.tick({.snapshot = serviceSnapshot(bed)});
}

std::optional<DiskHealthState::Disk> keptDisk(const ServiceBed& bed) {
    const auto state = DiskHealthState::load(DiskHealthState::file, bed.store);
    const auto disk = state.disks.find("ssd:S1");
    if (disk == state.disks.end()) return std::nullopt;
    return disk->second;
}

TEST(EngineServiceKeeping, TheDriveMemoryIsSavedWheneverItChangesSoARecoveryOutlastsRestarts) {
    ServiceBed bed;
    bool failing = true;
    {
        auto options = bed.options();
        keepingDrive(bed, options, failing);
        EngineService service(options, bed.queue);
        keepingTick(bed, service, 0);
        ASSERT_TRUE(keptDisk(bed));
        EXPECT_EQ(keptDisk(bed)->level, DiskLevel::fail);

        // Better again: no event, but the start of the better week is kept at once.
        failing = false;
        keepingTick(bed, service, 10);
        ASSERT_TRUE(keptDisk(bed));
        ASSERT_TRUE(keptDisk(bed)->betterSince);
    }
    const Date betterSince = *keptDisk(bed)->betterSince;

    // Two restarts later the week has passed since that start, and the drive is ok again.
    for (const double at : {3 * 86400.0, 8 * 86400.0}) {
        auto options = bed.options();
        keepingDrive(bed, options, failing);
        EngineService service(options, bed.queue);
        keepingTick(bed, service, at);
        service.stop();
    }
    ASSERT_TRUE(keptDisk(bed));
    EXPECT_EQ(keptDisk(bed)->level, DiskLevel::ok);
    EXPECT_LE(betterSince, bed.start + 12);
}

TEST(EngineServiceKeeping, TheStopSavesThePowerHistoryAtOnce) {
    ServiceBed bed;
    auto options = bed.options();
    options.recordPower = true;
    EngineService service(options, bed.queue);
    const auto tickWithWatts = [&](double at) {
        bed.seconds = at;
        auto snapshot = serviceSnapshot(bed);
        snapshot.sensors->systemWatts = 40;
        service.tick({.snapshot = snapshot});
    };
    for (const double at : {0.0, 2.0, 4.0}) tickWithWatts(at);
    const auto dayFile = bed.store / "power" / "days" / (PowerHistory::dayKey(bed.start) + ".json");
    // Within the minute between saves the last steps are only in memory.
    const auto before = PowerHistory::buckets(bed.start - 600, bed.start + 600, bed.store / "power");
    const double coveredBefore = before.empty() ? 0 : before.front().covered;
    EXPECT_LT(coveredBefore, 4);

    service.stop();
    ASSERT_TRUE(Files::read(dayFile));
    const auto after = PowerHistory::buckets(bed.start - 600, bed.start + 600, bed.store / "power");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_DOUBLE_EQ(after.front().covered, 4);
}

}  // namespace
}  // namespace vorna
