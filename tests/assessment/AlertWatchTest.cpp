// AlertWatch: holds, once-per-episode firing, re-arming and drive events over sequences of fixture snapshots.
#include "VornaCore/assessment/AlertWatch.h"

#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/Files.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorna {
// Has to live in the namespace of AlertWatch::Fired: GoogleTest finds PrintTo by
// argument-dependent lookup and would otherwise show a failed comparison as raw bytes.
void PrintTo(const AlertWatch::Fired& fired, std::ostream* out) {
    *out << rawValue(fired.rule) << " \"" << fired.detail << "\"";
    // The level is optional. In the scenarios below it is set for drive alerts and absent for the
    // other rules.
    if (fired.diskLevel) *out << " " << diskLevelName(*fired.diskLevel);
}
}  // namespace vorna

namespace {

using namespace vorna;
using Fired = AlertWatch::Fired;
using SnapshotChange = std::function<void(VornaSnapshot&)>;

// A fixed start time, so that holds are measured with exact offsets and no test has to wait. Steps
// add their seconds to it.
const Date alertClock = Date::fromSince1970(1767225600);

/// A calm laptop on AC: sensors, battery at 80 %, three devices, a latency record without failures, one NVMe
/// drive and one external disk, both healthy.
VornaSnapshot quietSnapshot() {
    // Parsed once and kept for the whole run. If the file cannot be read, value_or supplies the
    // JSON text null, so the parser itself does not throw and the outcome is left to the check
    // below.
    static const auto parsed = VornaSnapshot::fromJson(
        nlohmann::json::parse(Files::read(VORNA_FIXTURES_DIR "/assessment/alerts/quiet.json").value_or("null")));
    // Throws because GoogleTest's fatal assertions need a function returning void, and this one
    // returns a snapshot. Callers get a copy, so their changes do not reach the parsed original.
    if (!parsed) throw std::runtime_error("the quiet alert fixture does not decode");
    return *parsed;
}

// Returns a change to be applied later, which is why the value is captured by copy. The figure is
// a fraction: 0.93 appears in the alert as "93 %".
SnapshotChange usage(double fraction) {
    return [fraction](VornaSnapshot& snapshot) { snapshot.metrics.cpu.usage = fraction; };
}
SnapshotChange pressure(std::string level) {
    return [level](VornaSnapshot& snapshot) { snapshot.metrics.memory.pressure = level; };
}
// An empty optional removes that reading. The change writes through snapshot.sensors without a
// check, so it must not follow noSensors within the same step.
SnapshotChange celsius(std::optional<double> hottest, std::optional<double> processor) {
    return [=](VornaSnapshot& snapshot) {
        snapshot.sensors->cpuMaxCelsius = hottest;
        snapshot.sensors->cpuCelsius = processor;
    };
}
SnapshotChange battery(int percent, bool charging, bool onAC) {
    return [=](VornaSnapshot& snapshot) {
        // Assigns a whole new battery record, so fields not named here go back to their defaults
        // instead of keeping the fixture's values.
        snapshot.sensors->battery = {.percent = percent, .charging = charging, .onAC = onAC};
    };
}
/// Sets the main level of the device named `name`.
SnapshotChange device(std::string name, int percent) {
    return [=](VornaSnapshot& snapshot) {
        // A name that matches no device changes nothing and raises no error, so a misspelt name
        // would show up as a missing alert.
        for (auto& each : *snapshot.extras->devices) {
            if (each.name == name) each.percent = percent;
        }
    };
}
SnapshotChange earbuds(std::optional<int> left, std::optional<int> right, int caseLevel) {
    return [=](VornaSnapshot& snapshot) {
        // Takes the last device in the fixture to be the earbuds. The expected text "Buds: 12 %"
        // depends on that position, so devices added to the fixture belong before it.
        auto& buds = snapshot.extras->devices->back();
        buds.left = left;
        buds.right = right;
        buds.caseLevel = caseLevel;
    };
}
SnapshotChange failures(int count) {
    return [count](VornaSnapshot& snapshot) { snapshot.extras->latency->failures = count; };
}
const SnapshotChange noSensors = [](VornaSnapshot& snapshot) { snapshot.sensors.reset(); };
/// The NVMe drive worn to 85 % with the temperature warning (current fail, steady watch); the external disk's
/// reallocated sectors grown from 5 to 8 (current fail, steady watch).
const SnapshotChange drivesWorse = [](VornaSnapshot& snapshot) {
    auto& ssd = snapshot.extras->drives->front();
    ssd.percentUsed = 85;
    ssd.criticalWarning = 2;
    auto& hdd = snapshot.extras->hdds->front();
    hdd.reallocated = 8;
    hdd.reallocatedBefore = 5;
};

// Constants in one file are initialised from top to bottom. This set has to stay above byDefault,
// which is built from a copy of it.
const std::set<AlertRule> everyRule(allAlertRules.begin(), allAlertRules.end());
std::set<AlertRule> everyRuleBut(std::initializer_list<AlertRule> left) {
    auto rules = everyRule;
    for (const AlertRule rule : left) rules.erase(rule);
    return rules;
}
// The two exclusions are written out instead of being asked from offByDefault, so the scenarios do
// not change silently with that function.
const std::set<AlertRule> byDefault = everyRuleBut({AlertRule::cpuBusy, AlertRule::offline});
std::set<AlertRule> byDefaultAnd(AlertRule extra) {
    auto rules = byDefault;
    rules.insert(extra);
    return rules;
}

// One call of AlertWatch::update: the state of the machine, the enabled rules, the time and the
// alerts that must come out, compared in order.
struct AlertStep {
    std::vector<SnapshotChange> changes;  ///< applied to the quiet fixture
    std::set<AlertRule> enabled;
    double at = 0;  ///< seconds after the fixed clock's start
    std::vector<Fired> expected;
};

// The steps of a scenario share one AlertWatch, so the outcome of a step depends on those before
// it. Holds and fired episodes carry over, while snapshots do not.
struct AlertScenario {
    std::string name;
    std::vector<AlertStep> steps;
};
// Makes GoogleTest print the scenario's name as the parameter instead of its bytes.
void PrintTo(const AlertScenario& scenario, std::ostream* out) { *out << scenario.name; }

// The detail of an offline alert when the watch is built without a host list. It has to match the
// default hosts in content, order and separator.
const std::string defaultHosts = "1.1.1.1, 8.8.8.8, 9.9.9.9, 208.67.222.222";

// In the first row usage is 0.93 from second 0, so nothing fires at 119 and the alert comes at
// 120. At 180 and 900 the condition still holds and the watch stays silent. At 960 usage is 0.85,
// below the limit of 0.9, which ends the episode. The new hold starts at 1000 and therefore fires
// at 1120. Disabling a rule ends its episode too: cpuBusy, switched off at 130 and on again at
// 140, fires at 140 + 120 = 260.
const std::vector<AlertScenario> alertScenarios = {
    {"cpuBusy fires once after two minutes, and a gap starts a new hold",
     {{{usage(0.93)}, everyRule, 0, {}},
      {{usage(0.93)}, everyRule, 60, {}},
      {{usage(0.93)}, everyRule, 119, {}},
      {{usage(0.93)}, everyRule, 120, {{AlertRule::cpuBusy, "93 %"}}},
      {{usage(0.9)}, everyRule, 180, {}},
      {{usage(1.0)}, everyRule, 900, {}},
      {{usage(0.85)}, everyRule, 960, {}},
      {{usage(0.95)}, everyRule, 1000, {}},
      {{usage(0.95)}, everyRule, 1119, {}},
      {{usage(0.95)}, everyRule, 1120, {{AlertRule::cpuBusy, "95 %"}}}}},
    {"usage exactly 0.9 counts",
     {{{usage(0.9)}, everyRule, 0, {}}, {{usage(0.9)}, everyRule, 120, {{AlertRule::cpuBusy, "90 %"}}}}},
    {"usage 0.8999 never counts",
     {{{usage(0.8999)}, everyRule, 0, {}},
      {{usage(0.8999)}, everyRule, 120, {}},
      {{usage(0.8999)}, everyRule, 9000, {}}}},
    {"cpuBusy is off by default",
     {{{usage(0.99)}, byDefault, 0, {}}, {{usage(0.99)}, byDefault, 600, {}}}},
    {"memory pressure warning never fires, critical after 30 seconds",
     {{{pressure("warning")}, everyRule, 0, {}},
      {{pressure("warning")}, everyRule, 600, {}},
      {{pressure("critical")}, everyRule, 610, {}},
      {{pressure("critical")}, everyRule, 639, {}},
      {{pressure("critical")}, everyRule, 640, {{AlertRule::memoryPressure, "critical"}}}}},
    {"hot falls back to the processor temperature when the hottest reading is absent",
     {{{celsius(std::nullopt, 96.4)}, everyRule, 0, {}},
      {{celsius(std::nullopt, 96.4)}, everyRule, 59, {}},
      {{celsius(std::nullopt, 96.4)}, everyRule, 60, {{AlertRule::hot, "96 °C"}}}}},
    {"hot goes by the hottest reading when there is one",
     {{{celsius(90, 99)}, everyRule, 0, {}},
      {{celsius(90, 99)}, everyRule, 60, {}},
      {{celsius(95, 50)}, everyRule, 70, {}},
      {{celsius(95, 50)}, everyRule, 130, {{AlertRule::hot, "95 °C"}}}}},
    {"hot without temperatures or sensors stays idle",
     {{{celsius(std::nullopt, std::nullopt)}, everyRule, 0, {}},
      {{celsius(std::nullopt, std::nullopt)}, everyRule, 600, {}},
      {{noSensors}, everyRule, 700, {}},
      {{noSensors}, everyRule, 1300, {}}}},
    {"batteryLow at 20 % on battery fires at once, plugging in re-arms it",
     {{{battery(20, false, false)}, everyRule, 0, {{AlertRule::batteryLow, "20 %"}}},
      {{battery(18, false, false)}, everyRule, 60, {}},
      {{battery(18, false, true)}, everyRule, 120, {}},
      {{battery(17, false, false)}, everyRule, 180, {{AlertRule::batteryLow, "17 %"}}}}},
    {"batteryLow stays idle on AC, while charging and at 21 %",
     {{{battery(20, false, true)}, everyRule, 0, {}},
      {{battery(5, true, false)}, everyRule, 60, {}},
      {{battery(21, false, false)}, everyRule, 120, {}}}},
    {"deviceBattery names the devices below 16 %, once per episode",
     {{{device("Mouse", 15), device("Keyboard", 16)}, everyRule, 0, {{AlertRule::deviceBattery, "Mouse: 15 %"}}},
      {{device("Mouse", 14), device("Keyboard", 9)}, everyRule, 60, {}},
      {{}, everyRule, 120, {}},
      {{device("Mouse", 14), device("Keyboard", 9)}, everyRule, 180,
       {{AlertRule::deviceBattery, "Mouse: 14 %, Keyboard: 9 %"}}}}},
    {"earbuds count by their lowest bud, never by their case",
     {{{earbuds(std::nullopt, std::nullopt, 3)}, everyRule, 0, {}},
      {{earbuds(40, 12, 3)}, everyRule, 60, {{AlertRule::deviceBattery, "Buds: 12 %"}}}}},
    {"offline fires at the first update with 3 failures, only when enabled",
     {{{failures(3)}, byDefault, 0, {}},
      {{failures(3)}, byDefaultAnd(AlertRule::offline), 10, {{AlertRule::offline, defaultHosts}}},
      {{failures(7)}, everyRule, 20, {}},
      {{failures(2)}, everyRule, 30, {}},
      {{failures(3)}, everyRule, 40, {{AlertRule::offline, defaultHosts}}}}},
    {"a rule disabled while fired and enabled again fires again, after its hold",
     {{{usage(0.95), battery(10, false, false)}, everyRule, 0, {{AlertRule::batteryLow, "10 %"}}},
      {{usage(0.95), battery(10, false, false)}, everyRule, 120, {{AlertRule::cpuBusy, "95 %"}}},
      {{usage(0.95), battery(10, false, false)}, everyRuleBut({AlertRule::cpuBusy, AlertRule::batteryLow}), 130, {}},
      {{usage(0.95), battery(10, false, false)}, everyRule, 140, {{AlertRule::batteryLow, "10 %"}}},
      {{usage(0.95), battery(10, false, false)}, everyRule, 259, {}},
      {{usage(0.95), battery(10, false, false)}, everyRule, 260, {{AlertRule::cpuBusy, "95 %"}}}}},
    {"a clock that went back never fires",
     {{{pressure("critical")}, everyRule, 1000, {}},
      {{pressure("critical")}, everyRule, 500, {}},
      {{pressure("critical")}, everyRule, -1e6, {}},
      {{pressure("critical")}, everyRule, 1029, {}},
      {{pressure("critical")}, everyRule, 1030, {{AlertRule::memoryPressure, "critical"}}}}},
    {"drive alerts come after the others, an SSD by its steady level, a disk by its current one",
     {{{}, everyRule, 0, {}},
      {{drivesWorse, battery(10, false, false), device("Mouse", 5)}, everyRule, 60,
       {{AlertRule::batteryLow, "10 %"},
        {AlertRule::deviceBattery, "Mouse: 5 %"},
        {AlertRule::drive, "Samsung SSD 980 PRO 1TB", DiskLevel::watch},
        {AlertRule::drive, "WD Elements 25A3", DiskLevel::fail}}},
      {{drivesWorse}, everyRule, 120, {}}}},
    {"a disabled drive rule learns nothing: the change is told once it is enabled",
     {{{}, everyRule, 0, {}},
      {{drivesWorse}, everyRuleBut({AlertRule::drive}), 60, {}},
      {{drivesWorse}, everyRule, 120,
       {{AlertRule::drive, "Samsung SSD 980 PRO 1TB", DiskLevel::watch},
        {AlertRule::drive, "WD Elements 25A3", DiskLevel::fail}}}}},
};

class AlertWatchScenario : public testing::TestWithParam<AlertScenario> {};

TEST_P(AlertWatchScenario, FiresAsExpected) {
    // Created once per scenario, outside the loop, because holds, re-arming and drive changes
    // exist only across several updates.
    AlertWatch watch;
    for (const AlertStep& step : GetParam().steps) {
        // Each step starts from the calm fixture again, so a change lasts for one step unless it
        // is repeated. An empty change list therefore means that everything has recovered, which
        // re-arms deviceBattery at second 120 of its scenario.
        VornaSnapshot snapshot = quietSnapshot();
        for (const auto& change : step.changes) change(snapshot);
        // A copy, because update may change watch.disks in place and the state from before the
        // call is needed for the comparison below.
        const DiskHealthState disksBefore = watch.disks;
        // The times may also run backwards. In the clock scenario a critical pressure is seen at
        // 1000, 500, -1e6, 1029 and 1030, and the alert comes at 1030, when the 30 seconds from
        // the first sighting are full.
        EXPECT_EQ(watch.update(snapshot, step.enabled, alertClock + step.at), step.expected)
            << "at " << step.at << " s";
        // With the drive rule off the stored disk state must stay as it was. If it took in the
        // worse values, the change would already be known when the rule is enabled again, and the
        // alerts expected at second 120 of the last scenario would be lost.
        if (!step.enabled.contains(AlertRule::drive)) {
            EXPECT_EQ(watch.disks, disksBefore) << "at " << step.at << " s";
        }
    }
}

// No name generator is given, so the tests are numbered by their row. Inserting a row in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Rows, AlertWatchScenario, testing::ValuesIn(alertScenarios));

TEST(AlertWatch, OfflineNamesTheHostsTheProbesWereGiven) {
    AlertWatch watch({"127.0.0.1", "127.0.0.2"});
    VornaSnapshot snapshot = quietSnapshot();
    // Builds the change and applies it at once. Three failures are the smallest count that fires,
    // as the offline scenario stays silent at 2.
    failures(3)(snapshot);
    EXPECT_EQ(watch.update(snapshot, everyRule, alertClock),
              (std::vector<Fired>{{AlertRule::offline, "127.0.0.1, 127.0.0.2"}}));
}

TEST(AlertWatch, MissingReadingsAndFiguresThatAreNoNumbersGiveNoCondition) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Each row spoils one part of the calm snapshot, so an alert points straight at the reading
    // that caused it. With a hottest reading that is no number, the processor's 99 must not step
    // in: the fallback is for an absent reading, not for an unusable one.
    const std::vector<std::pair<std::string, SnapshotChange>> hostile = {
        {"no sensors", noSensors},
        {"no battery", [](VornaSnapshot& snapshot) { snapshot.sensors->battery.reset(); }},
        {"no extras", [](VornaSnapshot& snapshot) { snapshot.extras.reset(); }},
        {"no device or latency list",
         [](VornaSnapshot& snapshot) {
             // Here extras itself is still present and its members are empty, which is a different
             // path from the row above, where extras as a whole is gone.
             snapshot.extras->devices.reset();
             snapshot.extras->latency.reset();
             snapshot.extras->drives.reset();
             snapshot.extras->hdds.reset();
         }},
        {"usage not a number", usage(nan)},
        {"usage infinite", usage(infinity)},
        {"hottest not a number", celsius(nan, 99)},
        {"hottest infinite", celsius(infinity, std::nullopt)},
        {"processor not a number", celsius(std::nullopt, nan)},
        {"processor below zero infinitely", celsius(std::nullopt, -infinity)},
    };
    for (const auto& [name, change] : hostile) {
        // A new watch for each row, so that no hold started by one bad reading can carry over into
        // the next.
        AlertWatch watch;
        VornaSnapshot snapshot = quietSnapshot();
        change(snapshot);
        // The longest hold is 120 seconds. A condition wrongly seen at 0 would have fired by the
        // second update, and the hour adds a late check.
        for (const double at : {0.0, 120.0, 3600.0}) {
            EXPECT_EQ(watch.update(snapshot, everyRule, alertClock + at), std::vector<Fired>{}) << name << " at " << at;
        }
    }
}

TEST(AlertWatch, DeviceNamesAreKeptAsGiven) {
    // Holds a control character, a line break and two bytes that cannot occur in UTF-8. The length
    // 9 covers exactly the bytes written, so it has to change along with the text.
    const std::string odd = std::string("Mo\x01use\n\xff\xfe", 9);
    AlertWatch watch;
    VornaSnapshot snapshot = quietSnapshot();
    // Replaces the fixture's first device. A level of 3 is below the limit of 16, and
    // deviceBattery has no hold, so a single update is enough to see the name in the alert.
    snapshot.extras->devices->front() = {.name = odd, .kind = "mouse", .percent = 3};
    EXPECT_EQ(watch.update(snapshot, everyRule, alertClock),
              (std::vector<Fired>{{AlertRule::deviceBattery, odd + ": 3 %"}}));
}

}  // namespace
