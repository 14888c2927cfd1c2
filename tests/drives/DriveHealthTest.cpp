// DriveHealth: the log page's bytes, failing, smartctl's report and the controllers of a sysfs tree.
#include "VornaCore/drives/DriveHealth.h"

#include "VornaCore/drives/SmartAccess.h"
#include "tests/drives/DriveTestFiles.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>

namespace vorna {
namespace {

using nlohmann::json;

// Builds raw log pages by hand. 192 bytes is the shortest page fromLog accepts; with 191 it
// returns no value at all.
TEST(DriveHealth, LogPageBytes) {
    EXPECT_FALSE(DriveHealth::fromLog("x", std::vector<std::uint8_t>(191, 0)));
    const auto zero = DriveHealth::fromLog("x", std::vector<std::uint8_t>(192, 0));
    ASSERT_TRUE(zero);
    // A zero temperature counts as not reported, so celsius stays empty, while a zero counter is a
    // real value.
    EXPECT_FALSE(zero->celsius);
    EXPECT_EQ(zero->mediaErrors, 0u);
    EXPECT_EQ(zero->bytesRead, 0.0);

    std::vector<std::uint8_t> page(512, 0);
    // The temperature is a little-endian kelvin value in bytes 1 and 2: 0x015A is 346, and 346 -
    // 273 gives 73 °C.
    page[1] = 0x5A;
    page[2] = 0x01;
    // One data unit stands for 1000 blocks of 512 bytes, so a 1 here must come out as 512000
    // bytes.
    page[32] = 1;
    page[160] = 2;
    // Wear may pass 100 percent and must come through as 101 instead of being clamped.
    page[5] = 101;
    const auto drive = DriveHealth::fromLog("x", page);
    ASSERT_TRUE(drive);
    EXPECT_EQ(drive->celsius, 73);
    EXPECT_EQ(drive->bytesRead, 512000.0);
    EXPECT_EQ(drive->mediaErrors, 2u);
    EXPECT_EQ(drive->percentUsed, 101);
}

// The spare fails a drive only when it is below the threshold: 10 against 10 still passes, 9
// against 10 does not.
TEST(DriveHealth, Failing) {
    const auto drive = [](int spare, int threshold, int warning) {
        return DriveHealth{.name = "x", .availableSpare = spare, .spareThreshold = threshold, .criticalWarning = warning};
    };
    EXPECT_FALSE(drive(10, 10, 0).failing());
    EXPECT_TRUE(drive(9, 10, 0).failing());
    // One warning bit is enough even with full spare. The bits are tried singly, so a bit left out
    // of the test in failing() would show up by its number.
    for (int bit : {1, 2, 4, 8, 16, 32}) EXPECT_TRUE(drive(100, 10, bit).failing()) << bit;
}

TEST(DriveHealth, JsonRoundTripAndRequiredKeys) {
    DriveHealth drive{.name = "Disk", .serial = "S1", .celsius = 40, .percentUsed = 3, .mediaErrors = 1,
                      .bytesRead = 5.12e8, .isInternal = true};
    // Fields left unset here must survive the trip as well, because the whole struct is compared.
    EXPECT_EQ(DriveHealth::fromJson(drive.toJson()), drive);
    auto missing = drive.toJson();
    // bytesWritten is required, so an object without it is rejected; serial is optional, and its
    // absence below is accepted.
    missing.erase("bytesWritten");
    EXPECT_FALSE(DriveHealth::fromJson(missing));
    auto partial = drive.toJson();
    partial.erase("serial");
    EXPECT_TRUE(DriveHealth::fromJson(partial));
}

/// A smartctl 7.3 report of a PCIe drive (compact JSON, "-i -H -A").
json driveReport(json log) {
    // In a nlohmann initializer list, pairs that start with a string become object members, while
    // {1, 0} and {7, 3} become arrays. The log goes in as given, so a test can pass one of the
    // wrong type.
    return {{"json_format_version", {1, 0}},
            {"smartctl", {{"version", {7, 3}}, {"exit_status", 0}}},
            {"device", {{"name", "/dev/nvme0"}, {"type", "nvme"}, {"protocol", "NVMe"}}},
            {"model_name", "Fast SSD 1TB"},
            {"smart_status", {{"passed", true}, {"nvme", {{"value", 0}}}}},
            {"nvme_smart_health_information_log", std::move(log)}};
}

json plainLog() {
    // A healthy log in which the fields checked later have distinct values, so a mixed-up offset
    // shows. It is built anew on each call, and tests may change their copy freely.
    return {{"critical_warning", 0}, {"temperature", 36},      {"available_spare", 100},
            {"available_spare_threshold", 10}, {"percentage_used", 2}, {"data_units_read", 1000},
            {"data_units_written", 2000}, {"host_reads", 5}, {"host_writes", 6},
            {"controller_busy_time", 7}, {"power_cycles", 120}, {"power_on_hours", 3000},
            {"unsafe_shutdowns", 9}, {"media_errors", 0}, {"num_err_log_entries", 0}};
}

// Takes the whole way from smartctl's JSON to a binary page and back through fromLog, so both
// directions must agree on offsets and units. The 36 °C of the report, for example, has to be
// stored as 309 K to be read as 36 again.
TEST(DriveHealth, PageFromSmartctl) {
    const auto page = DriveHealth::logFromSmartctl(driveReport(plainLog()));
    ASSERT_TRUE(page);
    const auto drive = DriveHealth::fromLog("Fast SSD 1TB", *page);
    ASSERT_TRUE(drive);
    EXPECT_EQ(drive->celsius, 36);
    EXPECT_EQ(drive->availableSpare, 100);
    EXPECT_EQ(drive->spareThreshold, 10);
    EXPECT_EQ(drive->percentUsed, 2);
    EXPECT_EQ(drive->bytesRead, 1000 * 512000.0);
    EXPECT_EQ(drive->powerCycles, 120u);
    EXPECT_EQ(drive->powerOnHours, 3000u);
    EXPECT_EQ(drive->unsafeShutdowns, 9u);

    auto big = plainLog();
    // The plain number is a double that has lost its last digits, so the exact text under the "_s"
    // key has to win over it.
    big["data_units_read"] = 1.8446744073709552e19;
    big["data_units_read_s"] = "18446744073709551617";  // 2^64 + 1: the low eight bytes are 1
    // This is 2^53 + 1, which a double cannot hold: the literal rounds to 9007199254740992, one
    // less than the value expected below.
    big["power_on_hours"] = 9007199254740993.0;
    // The "_le" key carries the exact value as 16 little-endian bytes: 0x20 in byte 6 is 2^53, and
    // the 1 in byte 0 adds the missing one.
    big["power_on_hours_le"] = json::array({1, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const auto exact = DriveHealth::fromLog("x", *DriveHealth::logFromSmartctl(driveReport(big)));
    EXPECT_EQ(exact->bytesRead, 512000.0);
    EXPECT_EQ(exact->powerOnHours, 9007199254740993u);

    auto noTemperature = plainLog();
    // A log without a temperature still gives a page, and only celsius is empty.
    noTemperature.erase("temperature");
    EXPECT_FALSE(DriveHealth::fromLog("x", *DriveHealth::logFromSmartctl(driveReport(noTemperature)))->celsius);
}

TEST(DriveHealth, BadReportsGiveNoPage) {
    // Replaces or adds a single key in an otherwise good log, so a rejection can only come from
    // that key.
    const auto with = [](const char* key, json value) {
        auto log = plainLog();
        log[key] = std::move(value);
        return driveReport(log);
    };
    // The first three have no log object at all. The others hold a value the page cannot take:
    // negative, text, 256 for a one-byte field, a fraction, 3 bytes where the good report has 16,
    // and digits followed by a letter.
    const json bad[] = {
        json::array(), json{{"device", {{"name", "/dev/nvme0"}}}}, driveReport(json::array()),
        with("media_errors", -1), with("media_errors", "many"), with("percentage_used", 256),
        with("available_spare", 1.5), with("power_cycles_le", json::array({1, 2, 3})),
        with("power_cycles_s", "12x"),
    };
    for (const auto& report : bad) EXPECT_FALSE(DriveHealth::logFromSmartctl(report)) << report.dump();
}

/// Answers reports from a map by device name and counts its calls.
class DriveTestSmart final : public SmartAccess {
public:
    // Keyed by the bare controller name, such as "nvme0", not by the /dev path.
    std::map<std::string, json> reports;
    // Mutable because the SmartAccess methods are const.
    mutable int calls = 0;
    std::optional<json> report(const std::string& device) const override {
        // Counted before the lookup, so questions without an answer count too.
        ++calls;
        const auto found = reports.find(device);
        if (found == reports.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::vector<std::uint8_t>> diagnosticPage(const std::string&, std::uint8_t,
                                                             std::uint16_t) const override {
        // Controllers are read through report() alone here, so no page is offered and the call is
        // not counted.
        return std::nullopt;
    }
};

TEST(DriveHealth, ReadsTheControllersOfSysfs) {
    test::TempFolder root;
    const auto nvme = root.path() / "sys/class/nvme";
    // Padding of blanks, a tab and the newline must be trimmed from the model; the serial below is
    // nothing but blanks and must end up empty.
    test::writeDriveFile(nvme / "nvme0/model", "  Fast SSD 1TB\t   \n");
    test::writeDriveFile(nvme / "nvme0/serial", "   \n");
    test::writeDriveFile(nvme / "nvme0/transport", "pcie\n");
    // A pcie controller with a fixed slot counts as internal. nvme2 is pcie but removable and
    // nvme10 is attached over tcp, so neither does.
    test::writeDriveFile(nvme / "nvme0/device/removable", "fixed\n");
    test::writeDriveFile(nvme / "nvme10/model", "Far Drive\n");
    test::writeDriveFile(nvme / "nvme10/serial", " S10 \n");
    test::writeDriveFile(nvme / "nvme10/transport", "tcp\n");
    // Has no model file, so the drive falls back to the name "SSD".
    test::writeDriveFile(nvme / "nvme2/transport", "pcie\n");
    test::writeDriveFile(nvme / "nvme2/device/removable", "removable\n");
    test::writeDriveFile(nvme / "nvme3/model", "No Log\n");
    DriveTestSmart smart;
    // nvme3 does get a report, but one without a health log, so it is asked and then left out.
    smart.reports = {{"nvme0", driveReport(plainLog())}, {"nvme10", driveReport(plainLog())},
                     {"nvme2", driveReport(plainLog())}, {"nvme3", json{{"device", {{"name", "/dev/nvme3"}}}}}};
    const auto drives = DriveHealth::read(smart, root.path().string());
    // Four controllers are asked once each, but only three give a drive.
    EXPECT_EQ(smart.calls, 4);
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].name, "Fast SSD 1TB");
    EXPECT_FALSE(drives[0].serial);
    EXPECT_EQ(drives[0].isInternal, true);
    // nvme2 comes before nvme10: the order follows the number, where plain text order would put
    // nvme10 first.
    EXPECT_EQ(drives[1].name, "SSD");
    EXPECT_EQ(drives[1].isInternal, false);
    EXPECT_EQ(drives[2].name, "Far Drive");
    EXPECT_EQ(drives[2].serial, "S10");
    EXPECT_EQ(drives[2].isInternal, false);
}

/// A fake smartctl that writes `report` and exits with `status`, counting its runs in a file.
std::string fakeSmartctl(const std::filesystem::path& folder, const json& report, int status) {
    test::writeDriveFile(folder / "report.json", report.dump());
    const auto tool = folder / "smartctl";
    // The script adds its arguments to "calls" as one line per run, so the file shows both how
    // often and how it was called. The single quotes keep a path with blanks in one piece.
    test::writeDriveFile(tool, "#!/bin/sh\necho \"$@\" >> '" + (folder / "calls").string() + "'\ncat '" +
                        (folder / "report.json").string() + "'\nexit " + std::to_string(status) + "\n");
    // Without the execute permission the script could not be started as a program.
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    return tool.string();
}

int lineCount(const std::filesystem::path& file) {
    // A file that cannot be opened counts as 0 lines, which here means the tool never ran.
    std::ifstream in(file);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

TEST(DriveHealth, SmartctlExitBits) {
    test::TempFolder folder;
    // Bit 3 ("disk failing") still comes with a report; bit 1 (device open failed or asleep) gives none.
    const DirectSmartAccess failing(fakeSmartctl(folder.path(), driveReport(plainLog()), 8), folder.path().string());
    // Exit status 8 has only bit 3 set, so the report is kept.
    EXPECT_TRUE(failing.report("nvme0"));
    // Rewrites the script in the same folder to exit with 2, which is bit 1. From here on
    // `failing` would run this version too, but the "calls" file keeps its first line.
    const DirectSmartAccess closed(fakeSmartctl(folder.path(), driveReport(plainLog()), 2), folder.path().string());
    EXPECT_FALSE(closed.report("nvme0"));
    // A name that leads out of the device folder is refused before the tool starts. The two lines
    // counted below are one run for each of the nvme0 questions.
    EXPECT_FALSE(closed.report("../etc"));
    EXPECT_EQ(lineCount(folder.path() / "calls"), 2);
}

TEST(DriveHealth, UnknownUsbBridgeIsAskedAgainAsSat) {
    test::TempFolder folder;
    const json unknown = {{"smartctl", {{"messages", json::array({{{"string", "/dev/sdb: Unknown USB bridge [0x1234:0x5678 (0x100)]"},
                                                                   {"severity", "error"}}})},
                                        {"exit_status", 1}}}};
    // The fake gives the same error on every run, so the second attempt fails too and the result
    // is empty; only the recorded arguments tell the attempts apart.
    const DirectSmartAccess smart(fakeSmartctl(folder.path(), unknown, 1), folder.path().string());
    EXPECT_FALSE(smart.report("sdb"));
    std::ifstream calls(folder.path() / "calls");
    std::string first, second;
    std::getline(calls, first);
    std::getline(calls, second);
    EXPECT_EQ(first.find("-d sat"), std::string::npos);
    // If there had been no second run, `second` would still be empty and this check would fail.
    EXPECT_NE(second.find("-d sat"), std::string::npos);
}

}  // namespace
}  // namespace vorna
