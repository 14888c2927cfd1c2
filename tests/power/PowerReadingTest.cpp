// PowerReading: readings from descriptions, sysfs batteries, upsd's answers to the poller, the JSON form.
#include "VornaCore/power/PowerReading.h"

#include "VornaCore/power/UPSPoller.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>

namespace {

using namespace vorna;
using Kind = PowerReading::Kind;
using Description = PowerReading::Description;

// Checks how a PowerReading is made from its three sources: a plain description, battery files in
// a sysfs tree, and the variables upsd reports. A ReadingMachine joins the last two, giving
// options with a fixture tree as root and a poller that already holds a fixed answer, so no server
// is needed. PowerReading::current then prefers the UPS and falls back to the battery. The later
// tests cover the shutdown levels parsed from the same variables and the JSON form of a reading.
const std::string fixtures = VORNA_FIXTURES_DIR "/power/";
/// Options over a fixture tree and a poller that has had upsd's answer (none: upsd does not answer).
struct ReadingMachine {
    // Declared before the poller, so it is built first and destroyed last; the poller's question
    // reads it for as long as the poller lives.
    std::optional<NutClient::Answer> answer;
    std::unique_ptr<UPSPoller> poller;

    // The question captures `this`, so a machine must stay where it was built. Without an argument
    // it acts as a upsd that does not answer.
    explicit ReadingMachine(std::optional<NutClient::Answer> given = std::nullopt) : answer(std::move(given)) {
        poller = std::make_unique<UPSPoller>([this] { return answer; }, UPSPoller::Timing{});
        // The first question must be over before a test reads, or the result would depend on how
        // fast the poller's thread started.
        poller->waitForFirst();
    }
    // Hands out a plain pointer to the poller, so the machine must outlive the options made from
    // it.
    PowerOptions options(const std::string& tree) const { return {fixtures + tree, poller.get()}; }
};

// On battery by its `OB` status. The runtime of 1830 s is 30.5 minutes and is read as 30, while
// the low runtime of 300 s is exactly 5.
const NutClient::Answer rackOnItsBattery{{{"rack",
                                           {{"battery.charge", "45"},
                                            {"battery.charge.low", "20"},
                                            {"battery.runtime", "1830"},
                                            {"battery.runtime.low", "300"},
                                            {"device.model", "Back-UPS ES 700"},
                                            {"device.type", "ups"},
                                            {"ups.status", "OB DISCHRG"}}}}};
// Has no `device.model`, so the name must come from `ups.model`. Its charge is a fraction and its
// low runtime no whole number of minutes, to show how both are rounded.
const NutClient::Answer deskOnMains{{{"desk",
                                      {{"battery.charge", "97.5"},
                                       {"battery.charge.low", "10"},
                                       {"battery.runtime", "5400"},
                                       {"battery.runtime.low", "90"},
                                       {"ups.model", "SMT1500"},
                                       {"ups.status", "OL CHRG"}}}}};

// Makes the parent folders first, as an ofstream creates a file but not its directory. The stream
// is a temporary, so the text is flushed and closed when the statement ends.
void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(PowerReading, FromADescription) {
    struct Case {
        const char* what;
        Description description;
        std::optional<PowerReading> expected;
    };
    // The percent is the share of the maximum, 45 of 50 being 90, and is not held to 100. A
    // maximum of 0 cannot be divided by, so the capacity itself is taken. Minutes are kept just on
    // battery and above 0, which leaves out both 0 and the -1 for unknown. A source that is marked
    // as not present, or is of neither kind, gives no reading.
    const Case cases[] = {
        {"share of the maximum", {.kind = Kind::ups, .currentCapacity = 45, .maxCapacity = 50, .name = "Rack"},
         PowerReading{Kind::ups, "Rack", 90}},
        {"maximum 0: the capacity as it is", {.kind = Kind::ups, .currentCapacity = 45, .maxCapacity = 0},
         PowerReading{Kind::ups, "", 45}},
        {"no capacities", {.kind = Kind::ups}, PowerReading{Kind::ups, "", 0}},
        {"no clamping", {.kind = Kind::battery, .currentCapacity = 120, .maxCapacity = 100},
         PowerReading{Kind::battery, "", 120}},
        {"not present", {.kind = Kind::battery, .isPresent = false, .currentCapacity = 50}, std::nullopt},
        {"present", {.kind = Kind::battery, .isPresent = true, .currentCapacity = 50}, PowerReading{Kind::battery, "", 50}},
        {"neither a UPS nor a battery", {.isPresent = true, .currentCapacity = 50}, std::nullopt},
        {"minutes on mains are absent", {.kind = Kind::ups, .currentCapacity = 50, .onBattery = false, .minutesToEmpty = 30},
         PowerReading{Kind::ups, "", 50}},
        {"minutes on battery", {.kind = Kind::ups, .currentCapacity = 50, .onBattery = true, .minutesToEmpty = 30},
         PowerReading{Kind::ups, "", 50, true, false, 30}},
        {"no minutes left", {.kind = Kind::ups, .currentCapacity = 50, .onBattery = true, .minutesToEmpty = 0},
         PowerReading{Kind::ups, "", 50, true}},
        {"unknown minutes", {.kind = Kind::ups, .currentCapacity = 50, .onBattery = true, .minutesToEmpty = -1},
         PowerReading{Kind::ups, "", 50, true}},
        {"charging", {.kind = Kind::battery, .currentCapacity = 50, .isCharging = true},
         PowerReading{Kind::battery, "", 50, false, true}},
    };
    for (const auto& [what, description, expected] : cases) {
        EXPECT_EQ(PowerReading::from(description), expected) << what;
    }
}

TEST(PowerReading, TheUPSIsTheMainSourceWhereverItStands) {
    const Description battery{.kind = Kind::battery, .currentCapacity = 80, .name = "BAT0"};
    const Description ups{.kind = Kind::ups, .currentCapacity = 60, .name = "Rack"};
    // Has no kind, like a source that is neither a UPS nor a battery, and must be passed over
    // wherever it stands.
    const Description other{};
    // The UPS comes last here, after a battery that would do, so taking the first usable source
    // would fail.
    EXPECT_EQ(PowerReading::main({other, battery, ups})->name, "Rack");
    EXPECT_EQ(PowerReading::main({battery, other})->name, "BAT0");
    EXPECT_FALSE(PowerReading::main({other, other}));
    EXPECT_FALSE(PowerReading::main({}));
}

TEST(PowerReading, LaptopBatteryFromSysfs) {
    const ReadingMachine machine;
    // The mouse's battery (scope "Device") is passed over; no upsd answers.
    const auto reading = PowerReading::current(machine.options("laptop"));
    // 38 Wh left at 9.5 W: 240 minutes.
    EXPECT_EQ(reading, (PowerReading{Kind::battery, "BAT0", 76, true, false, 240}));
    // A machine without a battery and a tree that does not exist both give no reading, not an
    // error.
    EXPECT_FALSE(PowerReading::current(machine.options("desktop")));
    EXPECT_FALSE(PowerReading::current(machine.options("no-such-tree")));
}

// Covers batteries that lack a `capacity` file or state their time left in another way. Each case
// writes its own small sysfs tree.
TEST(PowerReading, BatteryFactsWithoutAPercent) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        PowerReading expected;
    };
    // sysfs counts in millionths, which cancel out in the divisions. Charge 1000000 of 4000000 is
    // 25 %, and at a current of 2000000 it lasts half an hour, 30 minutes. The sign of the current
    // is ignored: 3000000 at -1500000 is two hours. A driver's estimate is in seconds, so 3600
    // becomes 60 minutes. Text that is no number leaves the percent at 0.
    const Case cases[] = {
        {"energy, charging on an adapter",
         {{"BAT1/type", "Battery"}, {"BAT1/energy_now", "45000000"}, {"BAT1/energy_full", "50000000"},
          {"BAT1/status", "Charging"}, {"ADP1/type", "USB"}, {"ADP1/online", "1"}},
         PowerReading{Kind::battery, "BAT1", 90, false, true}},
        {"charge, no adapter listed",
         {{"BAT1/type", "Battery"}, {"BAT1/charge_now", "1000000"}, {"BAT1/charge_full", "4000000"},
          {"BAT1/current_now", "2000000"}, {"BAT1/status", "Discharging"}},
         PowerReading{Kind::battery, "BAT1", 25, true, false, 30}},
        {"charge, a discharging current given negative as the kernel's rule asks",
         {{"BAT1/type", "Battery"}, {"BAT1/charge_now", "3000000"}, {"BAT1/charge_full", "4000000"},
          {"BAT1/current_now", "-1500000"}, {"BAT1/status", "Discharging"}},
         PowerReading{Kind::battery, "BAT1", 75, true, false, 120}},
        {"the driver's own estimate",
         {{"BAT1/type", "Battery"}, {"BAT1/capacity", "50"}, {"BAT1/time_to_empty_now", "3600"},
          {"BAT1/status", "Discharging"}, {"AC/type", "Mains"}, {"AC/online", "0"}},
         PowerReading{Kind::battery, "BAT1", 50, true, false, 60}},
        {"garbage", {{"BAT1/type", "Battery"}, {"BAT1/capacity", "full"}, {"BAT1/energy_now", "-"}},
         PowerReading{Kind::battery, "BAT1", 0}},
    };
    for (const auto& [what, files, expected] : cases) {
        // A new folder for each case, so that no battery or adapter file from the case before is
        // found.
        test::TempFolder root;
        // The newline is added because sysfs values end in one, and the parser has to accept it.
        for (const auto& [file, text] : files) write(root / "sys/class/power_supply" / file, text + "\n");
        const ReadingMachine machine;
        auto options = machine.options("");
        // Replaces the fixture root but keeps the poller, which has no answer, so the battery is
        // what gets read.
        options.root = root.path();
        EXPECT_EQ(PowerReading::current(options), expected) << what;
    }
}

TEST(PowerReading, UPSServedByNut) {
    const ReadingMachine machine(rackOnItsBattery);
    // The low charge and the low runtime become the shutdown levels, 20 % and 5 minutes, and
    // travel with the reading.
    const PowerReading onBattery{Kind::ups, "Back-UPS ES 700", 45, true, false, 30, UPSShutdown{20, 5}};
    EXPECT_EQ(PowerReading::current(machine.options("desktop")), onBattery);
    EXPECT_EQ(PowerReading::ups(machine.options("laptop")), onBattery);  // wins over BAT0
    EXPECT_TRUE(PowerReading::upsOnBattery(machine.options("desktop")));
    EXPECT_EQ(UPSShutdown::current(machine.options("desktop")), (UPSShutdown{20, 5}));

    const ReadingMachine online(deskOnMains);
    // 97.5 % is cut to 97, and the low runtime of 90 s is rounded up to 2 minutes. The 5400 s of
    // runtime are left out, since minutes are given on battery alone.
    EXPECT_EQ(PowerReading::current(online.options("desktop")),
              (PowerReading{Kind::ups, "SMT1500", 97, false, true, std::nullopt, UPSShutdown{10, 2}}));
    EXPECT_FALSE(PowerReading::upsOnBattery(online.options("desktop")));

    const ReadingMachine none;
    EXPECT_FALSE(PowerReading::upsOnBattery(none.options("laptop")));  // a battery on battery
    // Asks for a UPS and nothing else, so the laptop's battery must not stand in for it.
    EXPECT_FALSE(PowerReading::ups(none.options("laptop")));
    EXPECT_FALSE(UPSShutdown::current(none.options("laptop")));

    // upsd serves no UPS, or its first has no data: no UPS reading.
    for (const auto& answer : {NutClient::Answer{}, NutClient::Answer{{{"gone", {}}}}}) {
        // Here upsd did answer, but without a usable UPS. That must lead to the battery just as
        // silence does.
        const ReadingMachine empty(answer);
        EXPECT_EQ(PowerReading::current(empty.options("laptop"))->kind, Kind::battery);
    }
}

TEST(UPSShutdown, ParsesNutLevels) {
    using Levels = NutProtocol::Variables;
    // A level counts when it is a whole number above 0, and a leading plus is accepted. Fractions,
    // words, empty text and numbers too large for the type leave the level out, not cut or
    // clamped. Seconds become minutes rounded up: 90 gives 2, and the largest value divides to
    // 153722867280912930 with 7 s left over, which adds one minute. With neither level there is no
    // UPSShutdown at all.
    const std::pair<Levels, std::optional<UPSShutdown>> cases[] = {
        {{{"battery.charge.low", "20"}}, UPSShutdown{20}},
        {{{"battery.charge.low", "+20"}, {"ups.status", "OL"}}, UPSShutdown{20}},
        {{{"battery.runtime.low", "300"}}, UPSShutdown{std::nullopt, 5}},
        {{{"battery.runtime.low", "30"}}, UPSShutdown{std::nullopt, 1}},  // rounded up: never later than asked
        {{{"battery.runtime.low", "90"}, {"battery.charge.low", "15"}}, UPSShutdown{15, 2}},
        // The largest runtime the type holds still rounds up (adding to it overflowed).
        {{{"battery.runtime.low", "9223372036854775807"}}, UPSShutdown{std::nullopt, 153722867280912931}},
        {{{"battery.runtime.low", "9223372036854775806"}}, UPSShutdown{std::nullopt, 153722867280912931}},
        {{{"battery.charge.low", "0"}}, std::nullopt},
        {{{"battery.charge.low", "-5"}}, std::nullopt},
        {{{"battery.charge.low", "20.5"}}, std::nullopt},
        {{{"battery.charge.low", "twenty"}}, std::nullopt},
        {{{"battery.charge.low", "99999999999999999999"}}, std::nullopt},
        {{{"battery.charge.low", ""}}, std::nullopt},
        {{{"battery.charge", "20"}, {"ups.status", "OB"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [variables, expected] : cases) {
        // Shows the first variable's value on failure; an empty map has no first entry to read,
        // hence the check.
        EXPECT_EQ(UPSShutdown::parse(variables), expected) << (variables.empty() ? "" : variables.begin()->second);
    }
}

TEST(PowerReadingJson, RoundTripAndRequiredKeys) {
    // The second shutdown level is left empty on purpose, between two that are set, to show that a
    // gap survives the round trip.
    const PowerReading full{Kind::ups, "Rack", 45, true, false, 30, UPSShutdown{20, std::nullopt, 10}};
    const auto json = full.toJson();
    EXPECT_EQ(json["kind"], "ups");
    // Compares the whole object, so a key written as null for the missing level would fail.
    EXPECT_EQ(json["shutdown"], (nlohmann::json{{"percent", 20}, {"afterMinutes", 10}}));
    EXPECT_EQ(PowerReading::fromJson(json), full);

    const PowerReading bare{Kind::battery, "", 80};
    // Optional values are left out when absent, and the shutdown flag when it is false.
    EXPECT_FALSE(bare.toJson().contains("minutesLeft") || bare.toJson().contains("shutdown") ||
                 bare.toJson().contains("shutdownFlag"));
    // Reading back without those keys must give the same defaults, or a bare reading would change
    // on its way through JSON.
    EXPECT_EQ(PowerReading::fromJson(bare.toJson()), bare);

    auto calling = full;
    calling.shutdownFlag = true;
    EXPECT_EQ(calling.toJson()["shutdownFlag"], true);
    EXPECT_EQ(PowerReading::fromJson(calling.toJson()), calling);
    auto badFlag = json;
    // An optional key may be missing, but if it is there with the wrong type the whole reading is
    // refused.
    badFlag["shutdownFlag"] = "yes";
    EXPECT_FALSE(PowerReading::fromJson(badFlag));

    for (const char* key : {"kind", "name", "percent", "onBattery", "charging"}) {
        // Starts from a full copy each time, so exactly one required key is missing and the
        // failure names it.
        auto missing = json;
        missing.erase(key);
        EXPECT_FALSE(PowerReading::fromJson(missing)) << key;
    }
    auto badKind = json;
    // A kind outside the known names is refused and not mapped to a default.
    badKind["kind"] = "mains";
    EXPECT_FALSE(PowerReading::fromJson(badKind));
    // No shutdown level is required, so an empty object is valid; a level of the wrong type is
    // not.
    EXPECT_EQ(UPSShutdown::fromJson(nlohmann::json::object()), UPSShutdown{});
    EXPECT_FALSE(UPSShutdown::fromJson({{"percent", "low"}}));
}

}  // namespace
