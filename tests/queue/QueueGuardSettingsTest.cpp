// QueueGuardSettings: the suite's keys, their defaults and clamping.
#include "VornaCore/store/QueueGuardSettings.h"

#include "VornaCore/base/Defaults.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include <functional>

namespace {

using namespace vorna;
using Settings = QueueGuardSettings;

TEST(QueueGuardSettings, WithoutAStoreOrKeysEveryFieldHasItsDefault) {
    // The values go by field order: the first two are silentMinutes 10 and limitMinutes 0, the
    // sixth is slotCeiling 2. Reordering the fields would change what this line means.
    const Settings defaults{10, 0, 30, true, 0, 2, true, true};
    // Three ways of having no settings give the same result: no store, an open store without keys,
    // and a folder without the suite's file.
    EXPECT_EQ(Settings::load(nullptr), defaults);
    test::TempFolder folder;
    const Defaults empty(std::string(Settings::suite), folder.path());
    EXPECT_EQ(Settings::load(&empty), defaults);
    EXPECT_EQ(Settings::current(folder.path()), defaults);
}

TEST(QueueGuardSettings, StoredValuesAreTakenClampedOrIgnoredByKind) {
    // store writes one key and expect changes a default Settings into the wanted one. An empty
    // expect therefore means that the stored value is ignored and the default stands.
    struct Row {
        const char* name;
        std::function<Status(Defaults&)> store;
        std::function<void(Settings&)> expect;
    };
    // Slots are raised to at least 1, and both silent times to at least 0, while a negative limit
    // or simulator job count is ignored. For the limit both rules would give 0, its default. A
    // whole real such as 3.0 counts as an integer, 3.5 does not; digits stored as text are not
    // parsed, and Booleans and integers do not stand in for each other.
    const Row rows[] = {
        {"slots 0", [](Defaults& d) { return d.setInteger("queueSlots", 0); }, [](Settings& s) { s.slotCeiling = 1; }},
        {"slots -3", [](Defaults& d) { return d.setInteger("queueSlots", -3); },
         [](Settings& s) { s.slotCeiling = 1; }},
        {"slots 6, beyond the choices", [](Defaults& d) { return d.setInteger("queueSlots", 6); },
         [](Settings& s) { s.slotCeiling = 6; }},
        {"slots as a whole real", [](Defaults& d) { return d.setReal("queueSlots", 3.0); },
         [](Settings& s) { s.slotCeiling = 3; }},
        {"slots as a fraction", [](Defaults& d) { return d.setReal("queueSlots", 3.5); }, [](Settings&) {}},
        {"silent as text", [](Defaults& d) { return d.setString("queueSilentMinutes", "15"); }, [](Settings&) {}},
        {"silent -5", [](Defaults& d) { return d.setInteger("queueSilentMinutes", -5); },
         [](Settings& s) { s.silentMinutes = 0; }},
        {"limit 90", [](Defaults& d) { return d.setInteger("queueLimitMinutes", 90); },
         [](Settings& s) { s.limitMinutes = 90; }},
        {"limit -1", [](Defaults& d) { return d.setInteger("queueLimitMinutes", -1); }, [](Settings&) {}},
        {"stop silent 60", [](Defaults& d) { return d.setInteger("queueStopSilentMinutes", 60); },
         [](Settings& s) { s.stopSilentMinutes = 60; }},
        {"stop silent -1", [](Defaults& d) { return d.setInteger("queueStopSilentMinutes", -1); },
         [](Settings& s) { s.stopSilentMinutes = 0; }},
        {"simulator jobs 2", [](Defaults& d) { return d.setInteger("queueSimulatorJobs", 2); },
         [](Settings& s) { s.simulatorJobs = 2; }},
        {"simulator jobs -2", [](Defaults& d) { return d.setInteger("queueSimulatorJobs", -2); }, [](Settings&) {}},
        {"simulator check off", [](Defaults& d) { return d.setBoolean("queueSimulatorCheck", false); },
         [](Settings& s) { s.simulatorCheck = false; }},
        {"simulator check as a number", [](Defaults& d) { return d.setInteger("queueSimulatorCheck", 0); },
         [](Settings&) {}},
        {"no shut-down after a job", [](Defaults& d) { return d.setBoolean("queueShutDownSimulators", false); },
         [](Settings& s) { s.shutDownAfterJob = false; }},
        {"idle simulators kept", [](Defaults& d) { return d.setBoolean("queueShutDownIdleSimulators", false); },
         [](Settings& s) { s.shutDownIdleSimulators = false; }},
        {"a Boolean in an integer key", [](Defaults& d) { return d.setBoolean("queueSlots", true); }, [](Settings&) {}},
    };
    for (const auto& row : rows) {
        // A new folder for each row, so that no key from an earlier row remains.
        test::TempFolder folder;
        Defaults defaults(std::string(Settings::suite), folder.path());
        ASSERT_TRUE(row.store(defaults).ok()) << row.name;
        Settings expected;
        row.expect(expected);
        EXPECT_EQ(Settings::load(&defaults), expected) << row.name;
        // current gets nothing but the folder, so it also shows that the value reached the file
        // and not just the open store.
        EXPECT_EQ(Settings::current(folder.path()), expected) << row.name;
    }
}

TEST(QueueGuardSettings, ReadsTheHostSuiteFile) {
    test::TempFolder folder;
    // A different suite in the same folder sets the same key. It must have no effect, so the slots
    // stay at the default of 2.
    Defaults other("com.okrat.VelmoDay", folder.path());
    ASSERT_TRUE(other.setInteger("queueSlots", 4).ok());
    EXPECT_EQ(Settings::current(folder.path()).slotCeiling, 2);

    Defaults suite("com.okrat.VelmoVorna", folder.path());
    ASSERT_TRUE(suite.setInteger("queueSlots", 4).ok());
    EXPECT_EQ(suite.file(), folder / "com.okrat.VelmoVorna.json");
    EXPECT_EQ(Settings::current(folder.path()).slotCeiling, 4);
}

TEST(QueueGuardSettingsDurations, ThePlainInitialiserKeepsItsMinutesAsGiven) {
    // Clamping belongs to load, not to this constructor: a stored -5 becomes 0, but a -4 passed
    // here stays.
    const QueueGuardSettings settings(-4, 0);
    QueueGuardSettings expected;
    expected.silentMinutes = -4;
    expected.limitMinutes = 0;
    EXPECT_EQ(settings, expected);
    // 30 days of 86400 s each; the longest duration parseDuration accepts.
    EXPECT_EQ(QueueGuardSettings::maxLimit, 2592000);
}

TEST(QueueGuardSettingsDurations, ParsesTypedDurations) {
    // Units add up: "1h30m" is 3600 + 1800 = 5400. A number without a unit means seconds, but only
    // on its own, so "1h30" fails. "0" switches off while "0m" is refused. Spaces and tabs around
    // the text are dropped, newlines are not, and a space inside is an error. "30d" is exactly the
    // maximum, and 2592001 is one second over it. In the \xff case the literal is split because
    // the 5 would otherwise become part of the hex escape.
    const std::pair<std::string, std::optional<double>> cases[] = {
        {"30m", 1800}, {"1h30m", 5400}, {"1.5h", 5400}, {" 2D ", 172800}, {"\t90\t", 90}, {"0", 0}, {"OFF", 0},
        {"none", 0}, {"No", 0}, {"0m", std::nullopt}, {"31d", std::nullopt}, {"30d", 2592000},
        {"1h 30m", std::nullopt}, {"1h30", std::nullopt}, {"-5", std::nullopt}, {"30m\n", std::nullopt},
        {"+5", 5}, {"1e3", 1000}, {"nan", std::nullopt}, {"inf", std::nullopt}, {"\n90", std::nullopt},
        {"", std::nullopt}, {"\xc2\xbdh", std::nullopt}, {"\xd9\xa3m", std::nullopt}, {"5x", std::nullopt},
        {"m", std::nullopt}, {"..5m", std::nullopt}, {"\xff" "5m", std::nullopt}, {std::string("5\0m", 3), std::nullopt},
        {"2592001", std::nullopt}, {"0.5s", 0.5},
    };
    for (const auto& [text, seconds] : cases) {
        EXPECT_EQ(QueueGuardSettings::parseDuration(text), seconds) << text;
    }
    // Very long input has to end in a plain refusal. 100000 digits exceed what a double can hold,
    // the dots form no number, and the pairs below add up to 50000 days against a maximum of 30.
    EXPECT_FALSE(QueueGuardSettings::parseDuration(std::string(100000, '1')));
    EXPECT_FALSE(QueueGuardSettings::parseDuration(std::string(100000, '.')));
    std::string pairs;
    for (int k = 0; k < 50000; ++k) pairs += "1d";
    EXPECT_FALSE(QueueGuardSettings::parseDuration(pairs));
}

TEST(QueueGuardSettingsDurations, SpeaksSeconds) {
    // The value is rounded to whole seconds and then given in the largest unit that divides it:
    // 59.5 becomes 60 and so "1 min", 5400 is no whole number of hours and gives "90 min", 61
    // stays in seconds. Zero is spoken in seconds although any unit divides it. NaN and infinity
    // give an empty text, and values beyond 64 bits stop at the limits of that type.
    const std::pair<double, std::string> cases[] = {
        {3600, "1 h"}, {5400, "90 min"}, {59.5, "1 min"}, {61, "61 s"}, {7200, "2 h"}, {-30, "-30 s"}, {0, "0 s"},
        {std::nan(""), ""}, {INFINITY, ""}, {1e300, "9223372036854775807 s"}, {-1e300, "-9223372036854775808 s"},
    };
    for (const auto& [seconds, text] : cases) EXPECT_EQ(QueueGuardSettings::spoken(seconds), text) << seconds;
}

}  // namespace
