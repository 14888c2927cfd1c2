// The two uptime clocks: the one that counts sleep is never behind the one that does not, and both advance.
#include "VornaCore/base/Uptime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vorna {
namespace {

TEST(Uptime, BootClockNeverTrailsUptimeAndAdvances) {
    const double boot = bootClock();
    const double uptime = systemUptime();
    // Read the other way round too, so neither order of the reads can hide a clock that lags.
    EXPECT_GE(bootClock(), uptime);
    EXPECT_GT(boot, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GT(bootClock(), boot);
    EXPECT_GT(systemUptime(), uptime);
}

}  // namespace
}  // namespace vorna
