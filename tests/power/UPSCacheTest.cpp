// UPSCache: samples never wait for upsc, one run per 300 seconds of uptime however often it is asked, and a
// hung or missing upsd leaves the UPS absent.
#include "VornaCore/power/UPSCache.h"

#include "VornaCore/power/PowerReading.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>

namespace {

using namespace vorna;

/// Options over a fixture tree and a fake upsc, with a cache and clock of their own.
struct CachedMachine {
    double uptime = 1000;
    UPSCache cache;
    PowerOptions options(const std::string& tree, const std::string& upsc) {
        PowerOptions result;
        result.root = VORNA_FIXTURES_DIR "/power/" + tree;
        result.upscPath = VORNA_FAKES_DIR "/" + upsc;
        result.toolDeadline = 30;
        result.uptime = [this] { return uptime; };
        result.upsCache = &cache;
        return result;
    }
};

/// The arguments of every run of the gated fake, one a line.
std::string gatedRuns(const test::TempFolder& gate) {
    std::ostringstream text;
    text << std::ifstream(gate / "runs").rdbuf();
    return text.str();
}

TEST(UPSCache, SamplesNeverWaitAndUpscRunsOncePerFiveMinutes) {
    test::TempFolder gate;
    ::setenv("UPSC_GATE", gate.path().c_str(), 1);
    CachedMachine machine;
    const auto options = machine.options("desktop", "upsc-gated");

    // upsd does not answer until the gate opens: every sample goes on without the UPS.
    for (int sample = 0; sample < 50; ++sample) {
        EXPECT_FALSE(PowerReading::current(options));
        EXPECT_FALSE(PowerReading::upsOnBattery(options));
        EXPECT_FALSE(UPSShutdown::current(options));
        machine.uptime += 5;
    }
    std::ofstream(gate / "open").close();
    machine.cache.wait();
    EXPECT_EQ(gatedRuns(gate), "-l\ndesk\n");

    const PowerReading online{PowerReading::Kind::ups, "SMT1500", 97, false, true, std::nullopt, UPSShutdown{10, 2}};
    machine.uptime = 1299.5;
    EXPECT_EQ(PowerReading::current(options), online);
    EXPECT_EQ(UPSShutdown::current(options), (UPSShutdown{10, 2}));
    machine.cache.wait();
    EXPECT_EQ(gatedRuns(gate), "-l\ndesk\n");

    // 300 seconds after the first run started: one more, while the sample still gets the last answer.
    machine.uptime = 1300;
    EXPECT_EQ(PowerReading::current(options), online);
    EXPECT_EQ(PowerReading::current(options), online);
    machine.cache.wait();
    EXPECT_EQ(gatedRuns(gate), "-l\ndesk\n-l\ndesk\n");
    ::unsetenv("UPSC_GATE");
}

TEST(UPSCache, AHungMissingOrGarbledUpsdLeavesTheUPSAbsent) {
    for (const char* upsc : {"upsc-hung", "no-such-upsc", "upsc-refused", "upsc-option"}) {
        SCOPED_TRACE(upsc);
        CachedMachine machine;
        auto options = machine.options("laptop", upsc);
        options.toolDeadline = 0.3;
        EXPECT_EQ(PowerReading::current(options)->kind, PowerReading::Kind::battery);
        machine.cache.wait();
        EXPECT_EQ(PowerReading::current(options)->kind, PowerReading::Kind::battery);
        EXPECT_FALSE(UPSShutdown::current(options));

        // The failed read is kept for five minutes, then tried again.
        machine.uptime += 299;
        EXPECT_FALSE(PowerReading::ups(machine.options("desktop", "upsc-onbattery")));
        machine.cache.wait();
        EXPECT_FALSE(PowerReading::ups(machine.options("desktop", "upsc-onbattery")));
        machine.uptime += 1;
        PowerReading::current(machine.options("desktop", "upsc-onbattery"));
        machine.cache.wait();
        EXPECT_EQ(UPSShutdown::current(machine.options("desktop", "upsc-onbattery")), (UPSShutdown{20, 5}));
    }
}

TEST(UPSCache, AReadThatThrowsCountsAsNoUPS) {
    UPSCache cache;
    int reads = 0;
    const auto failing = [&]() -> std::optional<NutClient::Ups> {
        ++reads;
        throw std::bad_alloc();
    };
    EXPECT_FALSE(cache.ups(10, failing));
    cache.wait();
    EXPECT_FALSE(cache.ups(309.9, failing));
    cache.wait();
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(cache.ups(310, [] { return std::optional(NutClient::Ups{"rack", "ups.status: OL\n"}); }));
    cache.wait();
    EXPECT_EQ(cache.ups(310, failing), (NutClient::Ups{"rack", "ups.status: OL\n"}));
}

}  // namespace
