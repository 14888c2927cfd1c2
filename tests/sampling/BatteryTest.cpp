// Battery: the machine's battery and the charger's input from power-supply trees, peripherals left out.
#include "VornaCore/sampling/Battery.h"

#include "tests/sampling/SamplingFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

using namespace vorna;
using test::samplingFixtures;
using Attributes = std::map<std::string, std::string>;

/// A machine whose power supplies are the given folders with their attributes.
class Supplies {
public:
    // Each attribute becomes a small file in a folder named after its supply, the layout Linux
    // exposes, so a reader given root() sees this machine in place of the real one. A supply
    // without attributes still gets its folder.
    explicit Supplies(const std::map<std::string, Attributes>& supplies) {
        for (const auto& [name, attributes] : supplies) {
            const auto folder = root_ / "sys/class/power_supply" / name;
            std::filesystem::create_directories(folder);
            // The stream is a temporary that closes at the end of the statement, so each file is
            // complete before a test reads it. An empty value leaves a file with nothing but the
            // newline.
            for (const auto& [attribute, value] : attributes) std::ofstream(folder / attribute) << value << "\n";
        }
    }
    std::string root() const { return root_.path().string(); }

private:
    test::TempFolder root_;
};

// A discharging battery with no charge, rate or capacity files. Cases add those through with(), so
// a figure in the result comes from the attributes the case names.
const Attributes batteryAttributes = {{"type", "Battery"}, {"status", "Discharging"}};

// The base is taken by value, so the shared constants stay unchanged. A key in both maps takes the
// second map's value: adding a status of Charging to batteryAttributes replaces Discharging.
Attributes with(Attributes base, const Attributes& more) {
    for (const auto& [key, value] : more) base[key] = value;
    return base;
}

TEST(Battery, TheLaptopFixtureGivesEveryField) {
    // 43.5 Wh at 12 W lasts 3.625 hours, or 217.5 minutes, and the expected 217 has the fraction
    // cut off. 50 of 52 Wh is 96.15 percent, hence 96.
    EXPECT_EQ(Sensors::battery(samplingFixtures + "sensors-laptop"), (SensorReport::Battery{
                                                                 .percent = 87,
                                                                 .charging = false,
                                                                 .onAC = false,
                                                                 .minutesLeft = 217,  // 43.5 Wh at 12 W
                                                                 .cycleCount = 123,
                                                                 .healthPercent = 96,  // 50 of 52 Wh
                                                                 .celsius = 30.5,
                                                             }));
    EXPECT_FALSE(Sensors::chargerWatts(samplingFixtures + "sensors-laptop"));  // an ACPI adapter reports no input power
}

TEST(Battery, MachinesWithoutTheirOwnBatteryHaveNone) {
    for (const char* tree : {"sensors-desktop", "sensors-vm", "sensors-mouse"}) {
        EXPECT_FALSE(Sensors::battery(samplingFixtures + tree)) << tree;
        EXPECT_FALSE(Sensors::chargerWatts(samplingFixtures + tree)) << tree;
    }
    // The UPS has a readable capacity, so it is the type that must rule it out.
    const Supplies ups({{"ups0", {{"type", "UPS"}, {"capacity", "90"}}}});
    EXPECT_FALSE(Sensors::battery(ups.root()));
}

TEST(Battery, ThePeripheralAndTheAbsentBatteryArePassedOver) {
    // The three charges differ, so a wrong pick shows in the result: 5 means the scope was
    // ignored, 10 means present was. By name both rejects sort ahead of BAT1, so taking the first
    // entry would fail too.
    const Supplies machine({
        {"BAT0", with(batteryAttributes, {{"present", "0"}, {"capacity", "10"}})},
        {"BAT1", with(batteryAttributes, {{"capacity", "64"}})},
        {"AAA_mouse", with(batteryAttributes, {{"scope", "Device"}, {"capacity", "5"}})},
    });
    const auto found = Sensors::battery(machine.root());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->percent, 64);
}

TEST(Battery, ChargeIsCurrentAgainstFullInWholePercent) {
    struct Case {
        Attributes attributes;
        int percent;
    };
    // 2999 of 4000 is 74.975 percent and must give 74, so the fraction is cut, not rounded. A full
    // value of 0 must not be divided by; the current value then stands as the percentage, 55. With
    // no full value at all the result is 0, yet the battery is still reported.
    for (const auto& c : std::vector<Case>{
             {{{"capacity", "87"}}, 87},
             {{{"energy_now", "150"}, {"energy_full", "200"}}, 75},
             {{{"charge_now", "2999"}, {"charge_full", "4000"}}, 74},
             {{{"energy_now", "55"}, {"energy_full", "0"}}, 55},
             {{{"energy_now", "55"}}, 0},  // no full capacity to hold it against
         }) {
        const Supplies machine({{"BAT0", with(batteryAttributes, c.attributes)}});
        const auto found = Sensors::battery(machine.root());
        ASSERT_TRUE(found);
        EXPECT_EQ(found->percent, c.percent) << c.attributes.begin()->first;
    }
}

TEST(Battery, MinutesLeftAreOnlyAPositiveEstimate) {
    struct Case {
        Attributes attributes;
        std::optional<int> minutes;
    };
    // The time attribute is in seconds, so 8100 gives 135 minutes. Otherwise the charge is divided
    // by the drain: 3000000 over 1500000 is 2 hours, or 120 minutes, whatever the sign of the
    // current. A power of 0 gives no estimate instead of a division by zero. In the last case 40
    // Wh at 20 W would come to 120 minutes, but a charging battery is not running down.
    for (const auto& c : std::vector<Case>{
             {{{"time_to_empty_now", "8100"}}, 135},
             {{{"time_to_empty_now", "0"}}, std::nullopt},
             {{{"time_to_empty_now", "-60"}}, std::nullopt},
             {{{"charge_now", "3000000"}, {"current_now", "-1500000"}}, 120},  // a driver that signs the drain
             {{{"energy_now", "40000000"}, {"power_now", "0"}}, std::nullopt},
             {{{"status", "Charging"}, {"energy_now", "40000000"}, {"power_now", "20000000"}}, std::nullopt},
         }) {
        const Supplies machine({{"BAT0", with(batteryAttributes, c.attributes)}});
        const auto found = Sensors::battery(machine.root());
        ASSERT_TRUE(found);
        // The map is sorted, so its last entry is the one that tells the cases apart, such as
        // power_now=0 or status=Charging.
        EXPECT_EQ(found->minutesLeft, c.minutes)
            << c.attributes.rbegin()->first << "=" << c.attributes.rbegin()->second;
    }
}

TEST(Battery, HealthIsFullAgainstDesignCappedAt100) {
    struct Case {
        Attributes attributes;
        std::optional<int> health;
    };
    // Health is rounded, unlike the charge: 950 of 990 is 95.96 and gives 96. 1100 of 990 would be
    // 111 and is capped at 100. A design value of 0, or an energy value with only a charge value
    // beside it, gives no health.
    for (const auto& c : std::vector<Case>{
             {{{"energy_full", "950"}, {"energy_full_design", "990"}}, 96},
             {{{"energy_full", "1100"}, {"energy_full_design", "990"}}, 100},
             {{{"energy_full", "950"}, {"energy_full_design", "0"}}, std::nullopt},
             {{{"charge_full", "3900"}, {"charge_full_design", "4000"}}, 98},           // 97.5 rounds up
             {{{"energy_full", "950"}, {"charge_full_design", "4000"}}, std::nullopt},  // never across units
             {{{"capacity", "50"}}, std::nullopt},
         }) {
        const Supplies machine({{"BAT0", with(batteryAttributes, c.attributes)}});
        const auto found = Sensors::battery(machine.root());
        ASSERT_TRUE(found);
        EXPECT_EQ(found->healthPercent, c.health) << c.attributes.begin()->first << "=" << c.attributes.begin()->second;
    }
}

TEST(Battery, AdapterPowerAndState) {
    // The ratings are in microvolts and microamperes: 20 V times 3.25 A is 65 W.
    const Attributes usbC = {{"type", "USB"}, {"online", "1"}, {"voltage_max", "20000000"}, {"current_max", "3250000"}};
    struct Case {
        std::string name;
        std::map<std::string, Attributes> supplies;
        bool onAC;
        std::optional<int> adapterWatts;
    };
    // An adapter that is online, as 1 or 2, means AC power even while the battery says
    // Discharging. Without an adapter a status of Full is enough. The wattage needs both an online
    // adapter and a rating above zero, so the offline one gives none although its rating is still
    // there.
    for (const auto& c : std::vector<Case>{
             {"rated USB-C adapter", {{"BAT0", batteryAttributes}, {"ucsi", usbC}}, true, 65},
             {"programmable USB PD adapter (online 2)", {{"BAT0", batteryAttributes}, {"ucsi", with(usbC, {{"online", "2"}})}},
              true, 65},
             {"adapter without a rating",
              {{"BAT0", batteryAttributes}, {"ucsi", with(usbC, {{"current_max", "0"}})}},
              true,
              std::nullopt},
             {"adapter offline", {{"BAT0", batteryAttributes}, {"ucsi", with(usbC, {{"online", "0"}})}}, false, std::nullopt},
             {"no adapter, full", {{"BAT0", with(batteryAttributes, {{"status", "Full"}})}}, true, std::nullopt},
             {"no adapter, discharging", {{"BAT0", batteryAttributes}}, false, std::nullopt},
         }) {
        const Supplies machine(c.supplies);
        const auto found = Sensors::battery(machine.root());
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(found->onAC, c.onAC) << c.name;
        EXPECT_EQ(found->adapterWatts, c.adapterWatts) << c.name;
    }
}

TEST(Battery, ChargerWattsAreTheAdaptersInput) {
    const Attributes adapter = {{"type", "USB"}, {"online", "1"}};
    struct Case {
        std::string name;
        Attributes adapter;
        std::optional<double> watts;
    };
    // Power is in microwatts, and 20 V times 1.225 A gives the same 24.5 W. The limit of 500 W is
    // exclusive, and a negative reading counts as none. An offline adapter reads 0 W only if it
    // has a power attribute; without one there is no reading at all.
    for (const auto& c : std::vector<Case>{
             {"power", with(adapter, {{"power_now", "24500000"}}), 24.5},
             {"programmable supply", with(adapter, {{"online", "2"}, {"power_now", "24500000"}}), 24.5},
             {"voltage and current", with(adapter, {{"voltage_now", "20000000"}, {"current_now", "1225000"}}), 24.5},
             {"just below the limit", with(adapter, {{"power_now", "499999000"}}), 499.999},
             {"at the limit", with(adapter, {{"power_now", "500000000"}}), std::nullopt},
             {"negative", with(adapter, {{"power_now", "-1000"}}), std::nullopt},
             {"offline", with(adapter, {{"online", "0"}, {"power_now", "24500000"}}), 0.0},
             {"offline without input", with(adapter, {{"online", "0"}}), std::nullopt},
         }) {
        const Supplies machine({{"BAT0", batteryAttributes}, {"ucsi", c.adapter}});
        const auto watts = Sensors::chargerWatts(machine.root());
        // Comparing presence first, and stopping on a difference, lets the check below dereference
        // both values.
        ASSERT_EQ(watts.has_value(), c.watts.has_value()) << c.name;
        if (watts) {
            EXPECT_NEAR(*watts, *c.watts, 1e-9) << c.name;
        }
    }
    const Supplies desktop({{"ucsi", with(adapter, {{"power_now", "24500000"}})}});
    EXPECT_FALSE(Sensors::chargerWatts(desktop.root()));  // no battery, no charger reading
}

TEST(Battery, GarbageAttributesReadAsMissing) {
    // Each text must be refused whole, not read up to its first bad character: 3x must not become
    // a temperature of 3 units. 1e3 read as 1000 against 990 would give a health of 100.
    const Supplies machine({{"BAT0", with(batteryAttributes, {{"capacity", "lots"},
                                                    {"cycle_count", ""},
                                                    {"temp", "3x"},
                                                    {"energy_full", "1e3"},
                                                    {"energy_full_design", "990"}})}});
    // Comparing the whole struct also shows that the fields left out here, such as health and
    // temperature, keep their defaults. An unreadable capacity gives 0 percent, not a missing
    // battery.
    EXPECT_EQ(Sensors::battery(machine.root()),
              (SensorReport::Battery{.percent = 0, .charging = false, .onAC = false}));
    // A cycle count of 0 is the driver saying it does not know.
    const Supplies unknownCycles({{"BAT0", with(batteryAttributes, {{"capacity", "50"}, {"cycle_count", "0"}})}});
    const auto found = Sensors::battery(unknownCycles.root());
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->cycleCount);
}

}  // namespace
