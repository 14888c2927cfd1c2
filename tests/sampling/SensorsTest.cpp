// Sensors: whole readings of fixture machines, the SMC section on a fake controller, rates and counters.
#include "VornaCore/sampling/Sensors.h"

#include "VornaCore/sampling/InterfaceTable.h"
#include "tests/sampling/FakeSMCTransport.h"
#include "tests/sampling/SamplingFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using namespace vorna;
using test::samplingFixtures;

/// A context over a root with a fixed clock, no UPS and no live network facts, unless a test says otherwise.
struct SensorMachine {
    // Fills in the fixed sources first and runs the test's adjustment last, so a test can replace
    // any of them before the context takes them over. The sources keep a pointer to this object's
    // own cache, so a SensorMachine must stay where it was built; returning one directly from a
    // function is fine, because it is then constructed in place.
    explicit SensorMachine(const std::string& root, std::function<void(Sensors::Sources&)> adjust = {}) {
        Sensors::Sources sources;
        sources.root = root;
        // This value reappears as the time of the counters, and as the uptime when the root has no
        // readable proc/uptime.
        sources.uptime = [] { return 1000.0; };
        sources.powerReading = [] { return std::optional<PowerReading>(); };
        // An empty list is an answer, unlike an empty optional. That is why reports from these
        // machines have a connection list with nothing in it.
        sources.network.addresses = [] { return std::optional(std::vector<InterfaceAddress>{}); };
        sources.network.primaryInterfaceName = [] { return std::optional<std::string>(); };
        sources.network.wifiReading = [] { return std::optional<Network::WiFiReading>(); };
        sources.network.interfaceCache = &cache;
        if (adjust) adjust(sources);
        context = std::make_unique<Sensors::Context>(std::move(sources));
    }

    // Without arguments there is no earlier counter reading, so the rates in the report are 0.
    SensorReport read(const std::optional<SensorCounters>& since = std::nullopt, const SensorCounters& now = {}) {
        return Sensors::read(since, now, *context);
    }

    // Declared before the context so that it is destroyed after it; the context's sources point
    // here.
    InterfaceCache cache{[] { return false; }};
    std::unique_ptr<Sensors::Context> context;
};

// Creates the missing folders, so a test can name a deep sysfs path in an empty root. The stream
// is a temporary that closes at the end of its statement, so the text is on disk before anything
// reads it.
void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

TEST(Sensors, ALaptopWithBatteryAndHwmonFans) {
    SensorMachine laptop(samplingFixtures + "sensors-laptop");
    const auto report = laptop.read();

    EXPECT_EQ(report.model, "XPS 13 9310");
    EXPECT_EQ(report.chip, "11th Gen Intel(R) Core(TM) i7-1185G7 @ 3.00GHz");
    EXPECT_EQ(report.osVersion, "Debian GNU/Linux 12 (bookworm)");
    EXPECT_DOUBLE_EQ(report.uptimeSeconds, 12345.67);
    // Comparing vectors also checks the order, which here is alphabetical by sensor name.
    EXPECT_EQ(report.temperatures, (std::vector<SensorReport::Temperature>{
                                       {"acpitz temp1", 48.0},
                                       {"amdgpu edge", 51.0},
                                       {"coretemp Core 0", 58.0},
                                       {"coretemp Core 1", 61.0},
                                       {"coretemp Package id 0", 62.0},
                                       {"nvme Composite", 41.9},
                                   }));
    // 62 is both the package reading and the highest of the three coretemp values, so this fixture
    // does not tell the current value from the maximum. The controller test below shows how
    // several values are combined.
    EXPECT_EQ(report.cpuCelsius, 62.0);
    EXPECT_EQ(report.cpuMaxCelsius, 62.0);
    EXPECT_EQ(report.gpuCelsius, 51.0);
    EXPECT_EQ(report.socMaxCelsius, 62.0);
    // An assertion that stops the test, because the second fan is accessed by index below.
    ASSERT_EQ(report.fans.size(), 2u);
    EXPECT_TRUE(report.hasFans);
    EXPECT_EQ(report.fans[1], (FanInfo{.id = 1, .rpm = 2600, .minRPM = 0, .maxRPM = 5200, .manual = true}));
    EXPECT_FALSE(report.systemWatts);
    EXPECT_EQ(report.gpuPercent, 12);
    ASSERT_TRUE(report.battery);
    EXPECT_EQ(report.battery->percent, 87);
    EXPECT_FALSE(report.ups);
    EXPECT_EQ(report.connections, std::vector<NetworkConnection>{});
    EXPECT_EQ(report.diskReadBytesPerSec, 0);
    EXPECT_EQ(report.networkInBytesPerSec, 0);
}

TEST(Sensors, ADesktopWithoutFansOrBattery) {
    SensorMachine desktop(samplingFixtures + "sensors-desktop");
    const auto report = desktop.read();

    EXPECT_EQ(report.model, "MS-7D70");
    EXPECT_EQ(report.osVersion, "Fedora Linux 39 (Workstation Edition)");
    // 55.25 °C is a half: it rounds away from zero. The 150 °C memory reading is out of range.
    EXPECT_EQ(report.temperatures, (std::vector<SensorReport::Temperature>{
                                       {"amdgpu edge", 45.0},
                                       {"amdgpu junction", 47.0},
                                       {"k10temp Tccd1", 49.0},
                                       {"k10temp Tctl", 55.3},
                                       {"nvme Composite", 38.9},
                                   }));
    EXPECT_EQ(report.cpuCelsius, 55.3);
    // The hotter of the two amdgpu readings, 45 and 47.
    EXPECT_EQ(report.gpuCelsius, 47.0);
    EXPECT_TRUE(report.fans.empty());
    EXPECT_FALSE(report.hasFans);
    EXPECT_EQ(report.gpuPercent, 30);
    EXPECT_FALSE(report.battery);
}

TEST(Sensors, AVirtualMachineWithNoSensorsAtAll) {
    SensorMachine vm(samplingFixtures + "sensors-vm");
    const auto report = vm.read();

    EXPECT_EQ(report.model, "Standard PC (Q35 + ICH9, 2009)");
    EXPECT_EQ(report.chip, "QEMU Virtual CPU version 2.5+");
    EXPECT_EQ(report.osVersion, "Ubuntu 24.04 LTS");  // from /usr/lib when /etc has none
    EXPECT_TRUE(report.temperatures.empty());
    // No optional may hold a value, not even 0: absence is how a report says that a sensor does
    // not exist.
    EXPECT_FALSE(report.cpuCelsius || report.cpuMaxCelsius || report.gpuCelsius || report.socMaxCelsius);
    EXPECT_FALSE(report.hasFans || report.systemWatts || report.gpuPercent || report.battery || report.ups);
    EXPECT_TRUE(report.connections);
}

TEST(Sensors, ASleepingGraphicsCardIsNotRead) {
    SensorMachine hybrid(samplingFixtures + "sensors-suspended-gpu");
    const auto report = hybrid.read();
    // The whole list is compared, so a single reading from the sleeping card would fail the test.
    // The graphics temperature then comes from the i915 sensor alone.
    EXPECT_EQ(report.temperatures, (std::vector<SensorReport::Temperature>{{"i915 temp1", 40.0}}));
    EXPECT_EQ(report.gpuCelsius, 40.0);
    EXPECT_EQ(report.gpuPercent, 5);
    EXPECT_FALSE(report.hasFans);
}

TEST(Sensors, AnIntelMacNamesProcessorAndGraphicsByKey) {
    SensorMachine mac(samplingFixtures + "sensors-macbook");
    const auto report = mac.read();
    EXPECT_EQ(report.cpuCelsius, 57.0);
    EXPECT_EQ(report.gpuCelsius, 51.0);
    EXPECT_EQ(report.socMaxCelsius, 57.0);
    EXPECT_EQ(report.fans.size(), 2u);
    // The chip stays empty when nothing names it, while model and system version still carry a
    // general word.
    EXPECT_EQ(report.model, "machine");
    EXPECT_EQ(report.chip, "");
    EXPECT_EQ(report.osVersion, "Linux");
    EXPECT_EQ(report.uptimeSeconds, 1000.0);  // no /proc/uptime: the clock
}

TEST(Sensors, UnreadableAndGarbageFilesGiveAbsence) {
    test::TempFolder root;
    write(root / "proc/uptime", "soon");
    // The first line has words where numbers belong, the second is blank and the third ends too
    // early. All must be passed over, leaving the disk sum at 0.
    write(root / "proc/diskstats", "8 0 sda x y z\n\n 8 0 sda 1 2 3");
    write(root / "proc/cpuinfo", "model name");
    write(root / "sys/class/hwmon/hwmon0/name", "coretemp");
    write(root / "sys/class/hwmon/hwmon0/temp1_input", "warm");
    // hwmon gives thousandths of a degree, so this is -5 °C: a readable number, but outside the
    // accepted range.
    write(root / "sys/class/hwmon/hwmon0/temp2_input", "-5000");
    write(root / "sys/class/drm/card0/device/gpu_busy_percent", "250");
    // Device tree strings end in a NUL byte. The explicit length of 31 keeps it after the 30
    // characters of text, and the expected model has neither the NUL nor the newline that follows.
    write(root / "sys/firmware/devicetree/base/model", std::string("Raspberry Pi 4 Model B Rev 1.4\0", 31));
    // The file holds backslashes before the inner quotes. Reading it must remove the outer quotes
    // and the backslashes but keep the inner quotes.
    write(root / "etc/os-release", "PRETTY_NAME=\"Debian \\\"testing\\\"\"");
    SensorMachine machine(root.path().string());

    const auto report = machine.read();
    EXPECT_TRUE(report.temperatures.empty());
    EXPECT_FALSE(report.gpuPercent);
    EXPECT_EQ(report.uptimeSeconds, 1000.0);
    EXPECT_EQ(report.model, "Raspberry Pi 4 Model B Rev 1.4");
    EXPECT_EQ(report.chip, "");
    EXPECT_EQ(report.osVersion, "Debian \"testing\"");
    const auto counters = SensorCounters::now(*machine.context);
    EXPECT_EQ(counters.diskRead, 0u);
}

TEST(Sensors, BatterySensorsAreLeftOutOfTheHottest) {
    test::TempFolder root;
    write(root / "sys/class/hwmon/hwmon0/name", "hidpp_Battery_0");
    write(root / "sys/class/hwmon/hwmon0/temp1_input", "70000");
    write(root / "sys/class/hwmon/hwmon1/name", "sbs");
    write(root / "sys/class/hwmon/hwmon1/temp1_label", "gas gauge");
    write(root / "sys/class/hwmon/hwmon1/temp1_input", "65000");
    write(root / "sys/class/hwmon/hwmon1/temp2_label", "Gas Gauge");
    write(root / "sys/class/hwmon/hwmon1/temp2_input", "45000");
    write(root / "sys/class/hwmon/hwmon2/name", "nvme");
    write(root / "sys/class/hwmon/hwmon2/temp1_input", "40000");
    SensorMachine machine(root.path().string());
    const auto report = machine.read();
    // Battery sensors stay in the list and are only kept out of the maximum. Of 70, 65, 45 and 40
    // °C the first two are excluded, the first by its chip name and the second by its label, which
    // leaves 45.
    EXPECT_EQ(report.temperatures.size(), 4u);
    EXPECT_EQ(report.socMaxCelsius, 45.0);  // only the lower-case words "gas gauge" mark a battery sensor
}

TEST(Sensors, CountersSumWholeDisksInSectorsOf512Bytes) {
    SensorMachine desktop(samplingFixtures + "sensors-desktop");
    const auto counters = SensorCounters::now(*desktop.context);
    EXPECT_EQ(counters.time, 1000.0);
    // 4,000 sectors make 2,048,000 bytes. Partitions must not be added, since the kernel counts
    // their traffic in the whole disk too.
    EXPECT_EQ(counters.diskRead, (1000u + 3000u) * 512);  // sda and nvme0n1; no partition, loop, dm- or zram
    EXPECT_EQ(counters.diskWrite, (500u + 7000u) * 512);
    EXPECT_TRUE(counters.interfaces.empty());
}

TEST(Sensors, RatesComeFromTwoCounterReadingsAndNeverGoBackwards) {
    // The interface needs an address and must be up to appear as a connection; counters alone
    // would give no entry to carry a rate.
    const InterfaceAddress wired{.name = "eth0",
                                 .up = true,
                                 .running = true,
                                 .family = InterfaceAddress::Family::ipv4,
                                 .bytes = {192, 168, 1, 5}};
    SensorMachine vm(samplingFixtures + "sensors-vm", [&](Sensors::Sources& sources) {
        sources.network.addresses = [wired] { return std::optional(std::vector<InterfaceAddress>{wired}); };
    });
    // Each interface has its received bytes first and its sent bytes second. The two readings are
    // 2 seconds apart, so disk reads give (5000 - 1000) / 2 = 2000, received bytes the same, and
    // sent bytes (6000 - 5000) / 2 = 500.
    const SensorCounters before{
        .time = 100, .interfaces = {{"eth0", {1000, 5000}}}, .diskRead = 1000, .diskWrite = 9000};
    const SensorCounters after{
        .time = 102, .interfaces = {{"eth0", {5000, 6000}}}, .diskRead = 5000, .diskWrite = 1000};

    const auto report = vm.read(before, after);
    EXPECT_EQ(report.diskReadBytesPerSec, 2000);
    EXPECT_EQ(report.diskWriteBytesPerSec, 0);  // the counter went backwards
    EXPECT_EQ(report.networkInBytesPerSec, 2000);
    EXPECT_EQ(report.networkOutBytesPerSec, 500);
    // Checked with a stopping assertion because front() on an empty list is undefined.
    ASSERT_EQ(report.connections->size(), 1u);
    EXPECT_EQ(report.connections->front().inBytesPerSec, 2000);

    // One reading gives no difference, so the rates are 0 and not the totals since boot.
    const auto first = vm.read(std::nullopt, after);
    EXPECT_EQ(first.diskReadBytesPerSec, 0);
    EXPECT_EQ(first.networkInBytesPerSec, 0);
    EXPECT_EQ(first.connections->front().inBytesPerSec, 0);

    // Both readings now have time 100, and dividing by the elapsed 0 seconds would give infinity.
    // With the floor, the single byte from 9000 to 9001 becomes 1 / 0.001 = 1000.
    SensorCounters sameInstant = after;
    sameInstant.time = 100;
    sameInstant.diskWrite = 9001;
    EXPECT_EQ(vm.read(before, sameInstant).diskWriteBytesPerSec, 1000);  // one byte over the 0.001 s floor
}

TEST(Sensors, OnlyAUpsReadingIsKept) {
    const PowerReading ups{.kind = PowerReading::Kind::ups, .name = "Eaton", .percent = 90};
    SensorMachine withUps(samplingFixtures + "sensors-vm",
                    [&](Sensors::Sources& sources) { sources.powerReading = [ups] { return std::optional(ups); }; });
    EXPECT_EQ(withUps.read().ups, ups);
    // The source may also answer with a battery, which must not end up in the UPS field.
    SensorMachine withBattery(samplingFixtures + "sensors-vm", [](Sensors::Sources& sources) {
        sources.powerReading = [] {
            return std::optional(PowerReading{.kind = PowerReading::Kind::battery, .percent = 50});
        };
    });
    EXPECT_FALSE(withBattery.read().ups);
}

TEST(Sensors, TheCpuFloorDropsReadingsFarBelowTheReference) {
    // The first list is filtered and the second is the reference. The floors of 33 here and 13 in
    // the last case are each 25 below the lowest reference value, 58 and 38. The floor does not
    // sink under 15, which is also used when no reference value is plausible: if 130 counted as
    // one, 16 and 40 would be dropped too.
    EXPECT_EQ(Sensors::cpuFloor({30, 70}, {60, 58}), std::vector<double>{70});                  // floor 33
    EXPECT_EQ(Sensors::cpuFloor({14, 16, 40}, {10, 130, 150}), (std::vector<double>{16, 40}));  // none plausible: 15
    EXPECT_EQ(Sensors::cpuFloor({20, 50}, {38}), (std::vector<double>{20, 50}));  // 13 is below the lowest floor
}

/// A controller with processor, graphics and power keys, beside hwmon processor readings of 60 and 58 °C.
struct ControllerMachine {
    ControllerMachine() {
        // These two readings are the reference for the floor: 58 - 25 = 33, which removes the 30
        // of Tp01 below and keeps the 70 of Tp05.
        write(root / "sys/class/hwmon/hwmon0/name", "k10temp");
        write(root / "sys/class/hwmon/hwmon0/temp1_input", "60000");
        write(root / "sys/class/hwmon/hwmon0/temp2_input", "58000");
        state->set("FNum", "ui8 ", {1});
        state->setFloat("F0Ac", 1800);
        state->setFloat("Tp01", 30);
        state->setFloat("Tp05", 70);
        state->setFloat("Tp09", 130);  // bounds are excluded
        state->setFloat("Tp0b", 5);
        // The bytes stand for 64 °C in this fixed-point type, which would pass both the bounds and
        // the floor. Only the type check keeps it from changing the processor average.
        state->set("Tp0X", "sp78", {0x40, 0x00});  // not single precision: never a temperature key
        state->setFloat("Tg0a", 44);
        state->setFloat("Tg0b", 47);
        state->setFloat("TC0P", 99);  // not a "Tp"/"Tg" key
        state->setFloat("PSTR", 999.9f);
        // Comes after the keys are in place, so that the count covers them. Tests that only change
        // the value of an existing key do not call it again.
        state->setKeyCount();
    }

    // Builds a machine whose controller is backed by the shared state, so a test can still change
    // keys or read the exchange counts afterwards. The opener captures this object, which must
    // therefore outlive the machine. A null pointer means that the opens are not counted.
    SensorMachine machine(int* opens = nullptr) {
        return SensorMachine(root.path().string(), [this, opens](Sensors::Sources& sources) {
            sources.openSMC = [this, opens] {
                if (opens) ++*opens;
                return std::optional(test::fakeSMC(state));
            };
        });
    }

    test::TempFolder root;
    std::shared_ptr<test::FakeSMCState> state = std::make_shared<test::FakeSMCState>();
};

TEST(Sensors, ControllerTemperaturesPassTheirBoundsAndTheFloor) {
    ControllerMachine controller;
    auto machine = controller.machine();
    const auto report = machine.read();
    EXPECT_EQ(report.cpuCelsius, 70.0);  // 30 is below the floor of 33
    EXPECT_EQ(report.cpuMaxCelsius, 70.0);
    // Several accepted values are averaged: (44 + 47) / 2 = 45.5.
    EXPECT_EQ(report.gpuCelsius, 45.5);
    EXPECT_EQ(report.socMaxCelsius, 60.0);  // hwmon sensors only
    // Power is passed on unrounded, so the expected value has to go through float as well; the
    // double 999.9 would not be equal.
    EXPECT_EQ(report.systemWatts, static_cast<double>(999.9f));
    EXPECT_EQ(report.fans.size(), 1u);

    ControllerMachine fresh;
    fresh.state->setFloat("Tp09", 129.9f);
    auto second = fresh.machine();
    // Just inside the upper bound, so it counts. Unlike power, temperatures are rounded to one
    // decimal, which is why the plain double matches.
    EXPECT_EQ(second.read().cpuMaxCelsius, 129.9);
}

TEST(Sensors, TheControllerIsOpenedAndItsKeysListedOnce) {
    ControllerMachine controller;
    int opens = 0;
    auto machine = controller.machine(&opens);
    machine.read();
    // Remembered after the first read, so the later comparison shows that a second read and a
    // direct fan query caused no new listing.
    const int listed = controller.state->indexExchanges;
    EXPECT_GT(listed, 0);
    machine.read();
    EXPECT_EQ(machine.context->fans().size(), 1u);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(controller.state->indexExchanges, listed);

    // An empty key list is final too.
    ControllerMachine bare;
    // Emptying the keys and renewing the count gives a controller that answers but has nothing to
    // list. The context must remember that it has listed, not merely check whether its list is
    // empty.
    bare.state->keys.clear();
    bare.state->order.clear();
    bare.state->setKeyCount();
    auto empty = bare.machine();
    empty.read();
    empty.read();
    EXPECT_EQ(bare.state->indexExchanges, 1);

    // A controller that cannot be opened is not tried again.
    int failedOpens = 0;
    SensorMachine none(samplingFixtures + "sensors-vm", [&](Sensors::Sources& sources) {
        sources.openSMC = [&] {
            ++failedOpens;
            return std::optional<SMC>();
        };
    });
    // One full read and two direct queries each need the controller, yet the opener may run only
    // once: the failure is remembered as well.
    none.read();
    EXPECT_FALSE(none.context->systemWatts());
    EXPECT_TRUE(none.context->fans().empty());
    EXPECT_EQ(failedOpens, 1);
}

TEST(Sensors, SystemPowerMustLieStrictlyBetween0And1000Watts) {
    // Both bounds themselves and a negative value. The 999.9 of the test above is the accepted
    // neighbour of 1000.
    for (const float watts : {0.0f, 1000.0f, -3.0f}) {
        ControllerMachine controller;
        controller.state->setFloat("PSTR", watts);
        auto machine = controller.machine();
        EXPECT_FALSE(machine.read().systemWatts) << watts;
        // The direct query must apply the same limits as the full report.
        EXPECT_FALSE(machine.context->systemWatts()) << watts;
    }
}

TEST(Sensors, LiveReadingsAreInRange) {
    // Default sources read the machine the test runs on, so only ranges can be checked, and
    // sensors may be missing.
    Sensors::Context live;
    const auto first = SensorCounters::now(live);
    // Leaves a real time difference between the readings, far above the floor of 0.001 s, so the
    // rates are not inflated by a tiny divisor.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto second = SensorCounters::now(live);
    const auto report = Sensors::read(first, second, live);

    EXPECT_GT(second.time, first.time);
    EXPECT_FALSE(report.model.empty());
    EXPECT_FALSE(report.osVersion.empty());
    EXPECT_GT(report.uptimeSeconds, 0);
    // Passes without a check on machines that have no temperature sensors.
    for (const auto& temperature : report.temperatures) {
        EXPECT_GT(temperature.celsius, 0) << temperature.name;
        EXPECT_LT(temperature.celsius, 150) << temperature.name;
    }
    for (const double rate : {report.diskReadBytesPerSec, report.diskWriteBytesPerSec, report.networkInBytesPerSec,
                              report.networkOutBytesPerSec}) {
        EXPECT_GE(rate, 0);
        EXPECT_LT(rate, 1e11);
    }
    if (report.gpuPercent) {
        EXPECT_GE(*report.gpuPercent, 0);
        EXPECT_LE(*report.gpuPercent, 100);
    }
    // The list must be present, though it may be empty.
    EXPECT_TRUE(report.connections);
}

}  // namespace
