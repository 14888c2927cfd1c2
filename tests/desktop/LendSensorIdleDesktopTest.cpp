// The lending sensor's idle time from the X server (MIT-SCREEN-SAVER), moved by xdotool.
#include "VornaCore/base/Bus.h"
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/lending/LendSensor.h"
#include "VornaCore/lending/LinuxLendSources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

namespace vorna {
namespace {

TEST(LendSensorIdleDesktop, PointerMovesResetTheIdleTime) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X server (DISPLAY unset)";
    // No bus: the X server is the only source of idle time.
    LendSensor sensor(std::make_unique<LinuxLendSources>(
        LinuxLendSources::Options{.systemBus = [] { return Result<Bus>(Error{"no bus"}); },
                                  .sessionBus = [] { return Result<Bus>(Error{"no bus"}); },
                                  .display = display}));
    for (const char* x : {"10", "20"}) {
        const auto moved = ChildProcess::run({.program = "/usr/bin/xdotool", .arguments = {"mousemove", x, "10"}},
                                             {.timeout = 10});
        if (!moved.started) GTEST_SKIP() << "xdotool is not installed";
        ASSERT_TRUE(moved.succeeded()) << moved.standardError;
    }
    EXPECT_LT(sensor.idleSeconds(), 1.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_GE(sensor.idleSeconds(), 1.0);
}

}  // namespace
}  // namespace vorna
