// QueueGuardSettings: the suite's keys, their defaults and clamping.
#include "VornaCore/queue/QueueGuardSettings.h"

#include "VornaCore/base/Defaults.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace vorna;
using Settings = QueueGuardSettings;

TEST(QueueGuardSettings, WithoutAStoreOrKeysEveryFieldHasItsDefault) {
    const Settings defaults{10, 0, 30, true, 0, 2, true, true};
    EXPECT_EQ(Settings::load(nullptr), defaults);
    test::TempFolder folder;
    const Defaults empty(std::string(Settings::suite), folder.path());
    EXPECT_EQ(Settings::load(&empty), defaults);
    EXPECT_EQ(Settings::current(folder.path()), defaults);
}

TEST(QueueGuardSettings, StoredValuesAreTakenClampedOrIgnoredByKind) {
    struct Row {
        const char* name;
        std::function<Status(Defaults&)> store;
        std::function<void(Settings&)> expect;
    };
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
        test::TempFolder folder;
        Defaults defaults(std::string(Settings::suite), folder.path());
        ASSERT_TRUE(row.store(defaults).ok()) << row.name;
        Settings expected;
        row.expect(expected);
        EXPECT_EQ(Settings::load(&defaults), expected) << row.name;
        EXPECT_EQ(Settings::current(folder.path()), expected) << row.name;
    }
}

TEST(QueueGuardSettings, ReadsTheHostSuiteFile) {
    test::TempFolder folder;
    Defaults other("com.okrat.VelmoDay", folder.path());
    ASSERT_TRUE(other.setInteger("queueSlots", 4).ok());
    EXPECT_EQ(Settings::current(folder.path()).slotCeiling, 2);

    Defaults suite("com.okrat.VelmoVorna", folder.path());
    ASSERT_TRUE(suite.setInteger("queueSlots", 4).ok());
    EXPECT_EQ(suite.file(), folder / "com.okrat.VelmoVorna.json");
    EXPECT_EQ(Settings::current(folder.path()).slotCeiling, 4);
}

}  // namespace
