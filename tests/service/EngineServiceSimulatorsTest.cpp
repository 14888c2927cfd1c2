// EngineService's simulator step over the live sampler: a fake "launchd_sim" enters the ledger with its name and
// leaves it when it ends; without simulators the ledger file is never written.
#include "VornaCore/queue/SimLedger.h"
#include "tests/service/ServiceTestKit.h"
#include "tests/support/FakeTool.h"

#include <fstream>

namespace {

using namespace vorna;
using namespace vorna::test;

// Used for the device folder, the plist and the fake process's path alike; they must agree for the
// process to be matched to its name.
const std::string serviceUdid = "8A5C1F2E-3B4D-4E6F-9A1B-2C3D4E5F6A7B";

/// A devices folder naming the simulator "iPhone 15", named by the bed's defaults.
void nameTheSimulator(ServiceBed& bed) {
    const auto folder = bed.home / "Devices";
    std::filesystem::create_directories(folder / serviceUdid);
    // The stream is a temporary, so the plist is flushed and closed at the end of this statement,
    // before the setting points to the folder.
    std::ofstream(folder / serviceUdid / "device.plist")
        << R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>name</key>)"
        << R"(<string>iPhone 15</string><key>UDID</key><string>)" << serviceUdid << "</string></dict></plist>";
    ASSERT_TRUE(bed.suite().setString("simulatorDevicesFolder", folder.string()));
}

TEST(EngineServiceSimulators, ABootedSimulatorEntersTheLedgerAndLeavesWhenItEnds) {
    ServiceBed bed;
    nameTheSimulator(bed);
    const auto script = fakeTool(bed.home.path(), "launchd_sim", "sleep 30");
    // With exec the script takes the shell's place and keeps its pid, which the ledger is later
    // expected to hold as the root.
    ShellChild simulator("exec '" + script + "' /Users/me/Devices/" + serviceUdid + "/data");
    // Until the exec has happened, the process still carries another name and a tick could miss
    // it.
    ASSERT_TRUE(waitUntil([&] {
        const auto stat = ProcFs::readStat(simulator.pid);
        return stat && stat->name == "launchd_sim";
    }));
    EngineService service(bed.options(), bed.queue);
    std::optional<SimLedger> ledger;
    // Ticks without a snapshot, so the service samples the real processes; up to three ticks are
    // allowed for the device to appear.
    for (int tick = 0; tick < 3 && !(ledger && ledger->devices.contains(serviceUdid)); ++tick) {
        service.tick();
        bed.seconds += 2;
        ledger = SimLedger::load(bed.store);
    }
    ASSERT_TRUE(ledger && ledger->devices.contains(serviceUdid));
    EXPECT_EQ(ledger->devices.at(serviceUdid).name, "iPhone 15");
    EXPECT_EQ(ledger->devices.at(serviceUdid).root, simulator.pid);

    ::kill(-simulator.pid, SIGKILL);
    // Reaped before the tick, because a zombie would still be listed in /proc.
    ASSERT_TRUE(simulator.reaped());
    service.tick();
    ledger = SimLedger::load(bed.store);
    ASSERT_TRUE(ledger);
    // The file stays and loads; only its list of devices is empty.
    EXPECT_TRUE(ledger->devices.empty());
}

TEST(EngineServiceSimulators, WithoutSimulatorsTheLedgerIsNeverWritten) {
    ServiceBed bed;
    EngineService service(bed.options(), bed.queue);
    for (int tick = 0; tick < 5; ++tick) {
        service.tick({.snapshot = serviceSnapshot(bed)});
        bed.seconds += 2;
    }
    // Checks for the file itself, so even an empty ledger would fail here.
    EXPECT_FALSE(std::filesystem::exists(bed.store / "simulators.json"));
}

}  // namespace
