// MonitorExtras and DeviceBattery: the record's JSON, the HID list of sysfs, the merge; the backup tool's status.
#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/drives/ExternalDisks.h"
#include "VornaCore/drives/MonitorExtras.h"
#include "tests/drives/DriveTestFiles.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace vorna {
namespace {

using nlohmann::json;

// Checks that the extras survive the way to JSON and back, first alone, then as part of a whole
// snapshot saved to disk and compared with a stored file. The snapshot from snapshotWithEveryExtra
// feeds both the stored-file test and the wrong-shape test, so a change to its values also needs a
// change to the fixture. The battery and backup tests replace the system with a temporary folder,
// a function and a small shell script, so they need no real devices.
TEST(MonitorExtras, EmptyAndPartialRecords) {
    const MonitorExtras none(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(none.toJson(), json::object());
    EXPECT_FALSE(none.hddsWaiting);
    const auto back = MonitorExtras::fromJson(json::object());
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->drives || back->devices || back->latency || back->publicAddress || back->hdds ||
                 back->hddsWaiting || back->noSMART);
    // An empty list is not the same as an absent one: it is written as [] and reads back as
    // present but empty.
    const MonitorExtras empty(std::vector<DriveHealth>{}, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              std::nullopt);
    EXPECT_EQ(empty.toJson(), (json{{"drives", json::array()}}));
    const auto emptyBack = MonitorExtras::fromJson(empty.toJson());
    ASSERT_TRUE(emptyBack && emptyBack->drives);
    EXPECT_TRUE(emptyBack->drives->empty());
    // A value of the wrong type fails the whole record, whereas null counts as absent and unknown
    // keys are ignored.
    EXPECT_FALSE(MonitorExtras::fromJson(json{{"latency", 12}}));
    EXPECT_TRUE(MonitorExtras::fromJson(json{{"latency", nullptr}, {"unknown", 1}}));
}

TEST(MonitorExtras, EveryKindRoundTrips) {
    MonitorExtras extras(std::vector<DriveHealth>{{.name = "SSD", .serial = "S", .celsius = 40}},
                         std::vector<DeviceBattery>{{.name = "Pods", .kind = "headphones", .left = 80}},
                         Latency{.lastMs = 4, .samples = {4}, .attempts = 1, .date = Date::fromSince1970(1700000000)},
                         PublicAddress{.ip = "203.0.113.7", .date = Date::fromSince1970(1700000000)},
                         std::vector<HDDHealth>{{.id = "S1", .name = "WD", .passed = true, .date = Date::fromSince1970(1700000000)}},
                         std::vector<std::string>{"Seagate"});
    // Not a constructor argument, so it has to be set separately.
    extras.hddsWaiting = std::vector<std::string>{"Other"};
    const auto back = MonitorExtras::fromJson(extras.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toJson(), extras.toJson());
    // The date is written as UTC text in whole seconds; 1700000000 is 2023-11-14 22:13:20.
    EXPECT_EQ(extras.toJson()["latency"]["date"], "2023-11-14T22:13:20Z");
}

/// A snapshot whose extras hold every kind of record, each with its optional fields present.
VornaSnapshot snapshotWithEveryExtra() {
    // A fixed moment, 2026-01-01T00:00:00Z, so that the saved file is the same on every run.
    const Date at = Date::fromSince1970(1767225600);
    VornaSnapshot snapshot;
    snapshot.metrics.timestamp = at;
    snapshot.metrics.cpu.logicalCores = 8;
    snapshot.metrics.memory.totalBytes = 16'000'000'000;
    // Both byte counts are whole multiples of 512,000, the unit in which NVMe drives count data:
    // 24,112,654 units read and 19,290,124 written.
    DriveHealth drive{.name = "Samsung SSD 980 PRO 1TB", .serial = "S5GXNF0R123456", .celsius = 41, .percentUsed = 3,
                      .availableSpare = 100, .spareThreshold = 10, .powerCycles = 812, .powerOnHours = 4210,
                      .unsafeShutdowns = 37, .mediaErrors = 0, .bytesRead = 12'345'678'848'000.0,
                      .bytesWritten = 9'876'543'488'000.0, .criticalWarning = 0, .isInternal = true};
    HDDHealth disk = HDDHealth::make("WX11A1234567", "WD Elements 25A3", true,
                                     {{.id = 5, .flags = 0x33, .value = 200, .worst = 200, .raw = 2},
                                      {.id = 194, .flags = 0x22, .value = 114, .worst = 100, .raw = 36},
                                      {.id = 199, .flags = 0x32, .value = 200, .worst = 200, .raw = 1}},
                                     at);
    // The earlier counts sit beside the current raw values of attributes 5 and 199: reallocated
    // sectors rose from 1 to 2, while CRC errors stayed at 1.
    disk.reallocatedBefore = 1;
    disk.crcErrorsBefore = 1;
    MonitorExtras extras(std::vector<DriveHealth>{drive},
                         std::vector<DeviceBattery>{{.name = "MX Keys", .kind = "keyboard", .percent = 64},
                                                    {.name = "Buds", .kind = "headphones", .left = 80, .right = 75,
                                                     .caseLevel = 40}},
                         Latency{.lastMs = 14.5, .samples = {12.25, 14.5}, .failures = 0, .attempts = 3, .date = at},
                         PublicAddress{.ip = "2001:DB8::1", .date = at}, std::vector<HDDHealth>{disk},
                         std::vector<std::string>{"JMicron Generic"});
    extras.hddsWaiting = std::vector<std::string>{"Seagate Expansion"};
    snapshot.extras = extras;
    return snapshot;
}

TEST(MonitorExtras, GoldenStatusFileWithEveryExtra) {
    test::TempFolder store;
    const auto snapshot = snapshotWithEveryExtra();
    ASSERT_TRUE(VornaStore::saveStatus(snapshot, store.path()));
    const auto written = Files::read(store / "status.json");
    // The macro must expand to a string literal, because it is joined with the path at compile
    // time.
    const auto golden = Files::read(VORNA_FIXTURES_DIR "/drives/status.json");
    ASSERT_TRUE(written && golden);
    // Compares the text itself, so key order, spacing and number format count as well as the
    // values. Any change to the output format needs a new fixture.
    EXPECT_EQ(*written, *golden);
    // Text that does not parse becomes JSON null here, so that the check below reports the
    // failure.
    const auto back = VornaSnapshot::fromJson(Json::parse(*written).value_or(nullptr));
    ASSERT_TRUE(back && back->extras);
    EXPECT_EQ(back->extras->toJson(), snapshot.extras->toJson());
    EXPECT_EQ(back->extras->hddsWaiting, std::vector<std::string>{"Seagate Expansion"});
    EXPECT_EQ(back->extras->hdds->front().reallocatedBefore, 1u);
}

TEST(MonitorExtras, ASnapshotWithExtrasOfTheWrongShapeFails) {
    auto encoded = snapshotWithEveryExtra().toJson();
    // The unchanged form must read first; otherwise the failures below would prove nothing about
    // the replaced values.
    ASSERT_TRUE(VornaSnapshot::fromJson(encoded));
    for (const auto& [key, value] : std::vector<std::pair<std::string, json>>{
             {"latency", "fast"}, {"latency", json::array()}, {"drives", json::object()}, {"noSMART", "x"}}) {
        // Starts from a fresh copy each time, so exactly one key is wrong per round. One bad extra
        // fails the whole snapshot instead of being dropped.
        auto broken = encoded;
        broken["extras"][key] = value;
        EXPECT_FALSE(VornaSnapshot::fromJson(broken)) << key << " " << value;
    }
    encoded["extras"] = 3;
    EXPECT_FALSE(VornaSnapshot::fromJson(encoded));
}

TEST(DeviceBattery, HidListAndMerge) {
    test::TempFolder root;
    test::writeDeviceSupplies(root.path());
    // Stands in for the Bluetooth source. "Desk Keyboard" is also in the sysfs list, with a
    // different charge, to show which of the two wins.
    const auto bluetooth = [] {
        return std::vector<DeviceBattery>{{.name = "Desk Keyboard", .kind = "keyboard", .percent = 48},
                                          {.name = "Headset", .kind = "headphones", .percent = 70}};
    };
    // Two sysfs devices and two Bluetooth ones give three, because the keyboard is in both. The
    // sysfs entry is kept, with 50 and not 48, and the Bluetooth-only headset follows the sysfs
    // devices.
    const auto devices = DeviceBattery::read(bluetooth, root.path().string());
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0], (DeviceBattery{.name = "Desk Keyboard", .kind = "keyboard", .percent = 50}));
    EXPECT_EQ(devices[1].kind, "mouse");
    EXPECT_EQ(devices[2].name, "Headset");
    // Without a Bluetooth function only the two sysfs devices remain.
    EXPECT_EQ(DeviceBattery::read(nullptr, root.path().string()).size(), 2u);
    // The name fits two kinds, and keyboard takes precedence over trackpad.
    EXPECT_EQ(DeviceBattery::kindFromName("Trackpad Keyboard"), "keyboard");
    // The id is the name followed directly by the kind, with no separator.
    EXPECT_EQ((DeviceBattery{.name = "Desk Mouse", .kind = "mouse"}).id(), "Desk Mousemouse");
    // The case is left out: the result is 75 from the right side, not 40. With only a case level
    // there is no lowest value at all.
    EXPECT_EQ((DeviceBattery{.left = 80, .right = 75, .caseLevel = 40}).lowest(), 75);
    EXPECT_FALSE((DeviceBattery{.caseLevel = 40}).lowest());
}

// Writes the body as an executable shell script and returns its path, which the tests pass in
// place of the real tool. The folder must outlive the call that runs it.
std::string fakeBackupTool(const std::filesystem::path& folder, const std::string& body) {
    const auto tool = folder / "tmutil";
    test::writeDriveFile(tool, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    return tool.string();
}

TEST(TimeMachineStatus, RunningLine) {
    test::TempFolder folder;
    // The line is found among others and with leading spaces.
    EXPECT_EQ(TimeMachineStatus::running(fakeBackupTool(folder.path(), "printf '{\\n    Running = 1;\\n}\\n'")), true);
    EXPECT_EQ(TimeMachineStatus::running(fakeBackupTool(folder.path(), "printf '    Running = 0;\\n'")), false);
    // Absent, unlike the false of the line above: without a Running line the state is unknown,
    // even if another key is 1.
    EXPECT_FALSE(TimeMachineStatus::running(fakeBackupTool(folder.path(), "echo 'Percent = 1;'")));
    // With exec, sleep takes the place of the shell, so stopping the child leaves no second
    // process behind. The limit of 0.3 ends the wait long before the 30 seconds.
    EXPECT_FALSE(TimeMachineStatus::running(fakeBackupTool(folder.path(), "exec sleep 30"), 0.3));
    EXPECT_FALSE(TimeMachineStatus::running((folder.path() / "missing").string()));
}

}  // namespace
}  // namespace vorna
