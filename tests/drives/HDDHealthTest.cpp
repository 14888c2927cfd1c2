// HDDHealth: the two diagnostic pages, the attribute map, derived tests, smartctl reports and the sysfs scan.
#include "VornaCore/drives/HDDHealth.h"

#include "VornaCore/drives/ExternalDisks.h"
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
using Bytes = std::vector<std::uint8_t>;

// A 16-byte page: 12 in byte 3 is the length after the 4-byte header, and the two status bytes sit
// at offsets 5 and 6.
Bytes page84(std::uint8_t first, std::uint8_t second) { return {0x84, 0, 0, 12, 0, first, second, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

TEST(HDDHealth, StatusPage) {
    // C2 4F means passed and 2C F4 means failing. A mix of the two is neither and must give no
    // result, not a guess.
    EXPECT_EQ(HDDHealth::status(page84(0xC2, 0x4F)), true);
    EXPECT_EQ(HDDHealth::status(page84(0x2C, 0xF4)), false);
    EXPECT_FALSE(HDDHealth::status(page84(0x2C, 0x4F)));
    auto shortPage = page84(0xC2, 0x4F);
    // Six bytes end just before the second status byte at offset 6.
    shortPage.resize(6);
    EXPECT_FALSE(HDDHealth::status(shortPage));
    auto code = page84(0xC2, 0x4F);
    code[0] = 0x85;
    EXPECT_FALSE(HDDHealth::status(code));
    auto length = page84(0xC2, 0x4F);
    // The buffer is long enough, but a stated length of 2 covers only bytes 4 and 5, so the second
    // status byte does not belong to the page.
    length[3] = 2;
    EXPECT_FALSE(HDDHealth::status(length));
}

/// A page 85h with the given attribute entries (id, raw bytes) and a correct checksum.
Bytes page85(const std::vector<std::pair<std::uint8_t, Bytes>>& entries) {
    // 520 bytes are a 4-byte header and the 516 bytes it announces, as 0x0204 in big-endian order.
    // The 512-byte SMART block takes up bytes 8 to 519.
    Bytes page(520, 0);
    page[0] = 0x85;
    page[2] = 0x02;
    page[3] = 0x04;  // 516
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // Entries are 12 bytes long and start 2 bytes into the SMART block. From its start, an
        // entry holds the id at 0, flags at 1, the value at 3, the worst value at 4 and the raw
        // bytes from 5.
        const std::size_t at = 10 + i * 12;
        page[at] = entries[i].first;
        page[at + 1] = 0x33;
        page[at + 3] = 100;
        page[at + 4] = 99;
        // Raw bytes go lowest first, and those not given stay 0. Callers pass at most six, which
        // keeps them inside the entry.
        for (std::size_t b = 0; b < entries[i].second.size(); ++b) page[at + 5 + b] = entries[i].second[b];
    }
    unsigned sum = 0;
    for (std::size_t i = 8; i < 519; ++i) sum += page[i];
    // Makes all 512 bytes of the block add up to a multiple of 256. A sum of 496 leaves 240, so
    // the byte becomes 16 and the total 512. The outer modulo turns 256 into 0 when the sum
    // already fits.
    page[519] = static_cast<std::uint8_t>((256 - sum % 256) % 256);
    return page;
}

TEST(HDDHealth, AttributePage) {
    // Five entries give a table of three: the slot with id 0 is empty, and the second entry for id
    // 5 must not replace the first.
    const auto page = page85({{5, {0x07, 0, 0, 0, 0x01, 0}},
                              {0, {0x09}},
                              {5, {0x63}},
                              {194, {0x23, 0x1E, 0, 0x2D, 0, 0}},
                              {197, {0}}});
    const auto table = HDDHealth::attributes(page);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->size(), 3u);
    // Byte 4 of the raw value weighs 2^32, so 07 00 00 00 01 00 reads as 0x100000007.
    EXPECT_EQ((*table)[0].raw, 0x01'0000'0007u);
    EXPECT_EQ((*table)[0].flags, 0x33);
    const auto health = HDDHealth::make(std::nullopt, "WD Elements", true, *table, Date{});
    // Without an id the name takes its place.
    EXPECT_EQ(health.id, "WD Elements");
    // The high raw bytes are left out of the count: it is 7, not 4294967303.
    EXPECT_EQ(health.reallocated, 7u);
    // Only the lowest raw byte, 0x23, is the temperature; the bytes above it must not leak in.
    EXPECT_EQ(health.celsius, 35);
    EXPECT_EQ(health.pending, 0u);
    // Attribute 198 is not in the page, so the field is empty, whereas the listed 197 gives a real
    // 0.
    EXPECT_FALSE(health.uncorrectable);

    // 0 and 120 are both outside the range accepted as a temperature, so neither may show as a
    // reading.
    for (std::uint8_t lowest : {0, 120}) {
        const auto hot = HDDHealth::make("x", "x", true, *HDDHealth::attributes(page85({{194, {lowest}}})), Date{});
        EXPECT_FALSE(hot.celsius) << int(lowest);
    }
    auto offByOne = page;
    // A single changed byte breaks the sum and rejects the whole page, as does the page cut to 519
    // bytes below.
    offByOne[519] += 1;
    EXPECT_FALSE(HDDHealth::attributes(offByOne));
    EXPECT_FALSE(HDDHealth::attributes(Bytes(page.begin(), page.begin() + 519)));
}

TEST(HDDHealth, DerivedTests) {
    // Goes through all 24 combinations; -1 stands for a status that is not known. The loops check
    // rules that hold between the verdicts, not the verdict of each case.
    for (int passed = -1; passed <= 1; ++passed) {
        for (std::uint64_t reallocated : {0, 3}) {
            for (std::uint64_t before : {0, 3}) {
                for (std::uint64_t pending : {0, 1}) {
                    HDDHealth h{.id = "x", .name = "x", .reallocated = reallocated, .pending = pending,
                                .uncorrectable = 0, .reallocatedBefore = before};
                    if (passed >= 0) h.passed = passed == 1;
                    // A disk is shown as failing or as warning, never both.
                    EXPECT_FALSE(h.failing() && h.warning());
                    if (h.passed) {
                        // Any status from the drive, good or bad, settles the question, so
                        // unknown() has to be false.
                        EXPECT_FALSE(h.unknown());
                    }
                }
            }
        }
    }
    HDDHealth same{.id = "x", .name = "x", .crcErrors = 9, .crcErrorsBefore = 9};
    // An old error count is no growth: 9 before and 9 now must not be reported.
    EXPECT_FALSE(same.crcGrew());
}

TEST(HDDHealth, JsonForm) {
    HDDHealth h{.id = "S1", .name = "WD Elements", .passed = true, .reallocated = 1, .celsius = 30,
                .date = Date::fromSince1970(1700000000), .reallocatedBefore = 0};
    EXPECT_EQ(HDDHealth::fromJson(h.toJson()), h);
    // Empty fields are left out of the JSON, so a missing key means not known and not 0.
    EXPECT_FALSE(h.toJson().contains("pending"));
    auto broken = h.toJson();
    // An optional key may be missing, but one with the wrong type rejects the whole object.
    broken["pending"] = "none";
    EXPECT_FALSE(HDDHealth::fromJson(broken));
}

json ataReport(std::optional<bool> passed, bool table) {
    json report = {{"smartctl", {{"version", {7, 3}}, {"exit_status", 0}}},
                   {"device", {{"name", "/dev/sdb"}, {"type", "sat"}, {"protocol", "ATA"}}}};
    // An empty `passed` leaves the key out altogether, which is not the same as a status of false.
    if (passed) report["smart_status"] = {{"passed", *passed}};
    if (table) {
        // Only the id and the raw value vary; the other columns are filler in smartctl's layout.
        const auto row = [](int id, std::uint64_t raw) {
            return json{{"id", id}, {"name", "x"}, {"value", 100}, {"worst", 100}, {"thresh", 0},
                        {"flags", {{"value", 50}, {"string", "-O--CK "}}}, {"raw", {{"value", raw}, {"string", "x"}}}};
        };
        // The raw value 0x2D001E23 of attribute 194 is one number made of the bytes 23 1E 00 2D,
        // so its low byte again gives 35 °C.
        report["ata_smart_attributes"] = {
            {"revision", 16},
            {"table", json::array({row(5, 0), row(9, 1200), row(12, 40), row(194, 0x2D001E23), row(197, 2),
                                   row(198, 0), row(199, 4)})}};
    }
    return report;
}

TEST(HDDHealth, SmartctlReports) {
    const HDDHealth::Unit unit{.id = "S1", .name = "WD Elements"};
    const auto passing = HDDHealth::fromSmartctl(unit, ataReport(true, true), Date{});
    ASSERT_TRUE(passing);
    EXPECT_EQ(passing->passed, true);
    EXPECT_EQ(passing->pending, 2u);
    EXPECT_EQ(passing->powerOnHours, 1200u);
    EXPECT_EQ(passing->celsius, 35);
    EXPECT_EQ(passing->crcErrors, 4u);
    // A failed status is worth reporting by itself, so no table is needed.
    const auto failing = HDDHealth::fromSmartctl(unit, ataReport(false, false), Date{});
    ASSERT_TRUE(failing);
    EXPECT_EQ(failing->passed, false);
    EXPECT_FALSE(failing->reallocated);
    // A passed status without a table is not enough for a reading, and neither is a report with no
    // status at all.
    EXPECT_FALSE(HDDHealth::fromSmartctl(unit, ataReport(true, false), Date{}));
    EXPECT_FALSE(HDDHealth::fromSmartctl(unit, ataReport(std::nullopt, false), Date{}));
    EXPECT_FALSE(HDDHealth::fromSmartctl(unit, json::array(), Date{}));
}

/// A SCSI device of the fixture tree below a USB port, linked from bus/scsi/devices.
void scsiDevice(const std::filesystem::path& root, const std::string& address, const std::string& usbPort,
                const std::optional<std::string>& serial, int type, const std::string& vendor,
                const std::string& model, const std::optional<std::string>& child) {
    // Two devices given the same port share this folder, which is how a disk and its enclosure
    // services come to sit on one target.
    const auto usb = root / "sys/devices/pci0000:00/usb2" / usbPort;
    test::writeDriveFile(usb / "idVendor", "1058\n");
    test::writeDriveFile(usb / "busnum", "2\n");
    // With no serial the file is missing altogether, which differs from a serial that is there but
    // unusable.
    if (serial) test::writeDriveFile(usb / "serial", *serial + "\n");
    const auto device = usb / (usbPort + ":1.0/host6/target6:0:0") / address;
    test::writeDriveFile(device / "type", std::to_string(type) + "\n");
    test::writeDriveFile(device / "vendor", vendor + "\n");
    test::writeDriveFile(device / "model", model + "\n");
    // Type 0 is a disk and gets a block device; other types get an sg node.
    if (child) std::filesystem::create_directories(device / (type == 0 ? "block" : "scsi_generic") / *child);
    std::filesystem::create_directories(root / "sys/bus/scsi/devices");
    // create_symlink throws if the link exists, so an address can be used only once in a tree. The
    // parent folder must be made first.
    std::filesystem::create_symlink(device, root / "sys/bus/scsi/devices" / address);
}

/// Reports by block device and pages by sg device; counts every read.
class HddTestSmart final : public SmartAccess {
public:
    std::map<std::string, json> reports;
    // Keyed by sg device and page code, so the status and attribute pages of one enclosure are
    // separate entries.
    std::map<std::pair<std::string, int>, Bytes> pages;
    mutable int reads = 0;
    std::optional<json> report(const std::string& device) const override {
        // Counted before the lookup, so a question without an answer also counts as a read.
        ++reads;
        const auto found = reports.find(device);
        if (found == reports.end()) return std::nullopt;
        return found->second;
    }
    std::optional<Bytes> diagnosticPage(const std::string& sg, std::uint8_t page, std::uint16_t) const override {
        ++reads;
        const auto found = pages.find({sg, page});
        if (found == pages.end()) return std::nullopt;
        return found->second;
    }
};

class HddScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto r = root.path();
        // A USB-SATA disk whose bridge serial is "BLANK": named by its port.
        scsiDevice(r, "6:0:0:0", "2-1.3", "BLANK", 0, "  ", "ST2000DM008 ", "sdb");
        // The third field is sectors read and the seventh sectors written: (100 + 300) * 512 gives
        // the activity of 204800 bytes expected later.
        test::writeDriveFile(r / "sys/block/sdb/stat", "   10 0 100 0 20 0 300 0 0 0 0\n");
        // A WD enclosure: the disk and its enclosure-services device on one target.
        scsiDevice(r, "7:0:0:0", "2-2", " 0A0 ", 0, "WD", "Elements 25A3", "sdc");
        // The blanks around "WD" must be trimmed before the comparison, or this services device
        // would be passed over.
        scsiDevice(r, "7:0:0:1", "2-2", " 0A0 ", 13, " WD ", "SES Device", "sg4");
        // Another enclosure whose services device says "WDC": read through smartctl.
        scsiDevice(r, "8:0:0:0", "2-4", "000000", 0, "WD", "Elements 25A3", "sdd");
        scsiDevice(r, "8:0:0:1", "2-4", "000000", 13, "WDC", "SES Device", "sg5");
        // A disk without any serial.
        scsiDevice(r, "9:0:0:0", "2-5", std::nullopt, 0, "Seagate", "Expansion", "sde");
        // An internal SATA disk: no USB ancestor, no unit.
        const auto sata = r / "sys/devices/pci0000:00/ata1/host0/target0:0:0/0:0:0:0";
        test::writeDriveFile(sata / "type", "0\n");
        test::writeDriveFile(sata / "vendor", "ATA\n");
        test::writeDriveFile(sata / "model", "Internal\n");
        std::filesystem::create_directories(sata / "block/sda");
        std::filesystem::create_symlink(sata, r / "sys/bus/scsi/devices/0:0:0:0");
        // An entry that is no device address, which the scan has to skip.
        std::filesystem::create_directories(r / "sys/bus/scsi/devices/host6");
    }
    test::TempFolder root;
};

TEST_F(HddScanTest, UnitsInAddressOrder) {
    HddTestSmart smart;
    int asked = 0;
    // Refuses every disk, so the list of units must be complete without a single read.
    const auto scan = HDDHealth::scan(Date{}, [&](const HDDHealth::Unit&) { ++asked; return false; }, smart,
                                      root.path().string());
    ASSERT_TRUE(scan.units);
    ASSERT_EQ(scan.units->size(), 4u);
    // The vendor is blank, so the name is the trimmed model alone, and the id adds the port
    // because the serial is not usable.
    EXPECT_EQ((*scan.units)[0], (HDDHealth::Unit{.id = "ST2000DM008@2-1.3", .name = "ST2000DM008", .activity = 204800}));
    EXPECT_EQ((*scan.units)[1].id, "0A0");
    EXPECT_EQ((*scan.units)[1].name, "WD Elements 25A3");
    // Only sdb has a stat file, so the activity of this disk is empty and not 0.
    EXPECT_FALSE((*scan.units)[1].activity);
    // Same model as the unit before it; the port in the id keeps the two apart.
    EXPECT_EQ((*scan.units)[2].id, "WD Elements 25A3@2-4");
    EXPECT_EQ((*scan.units)[3].id, "Seagate Expansion@2-5");
    // Six SCSI devices hang below USB ports, but the two services devices are not units of their
    // own, and the internal disk is left out.
    EXPECT_EQ(asked, 4);
    EXPECT_TRUE(scan.readings.empty());
    EXPECT_EQ(smart.reads, 0);
}

TEST_F(HddScanTest, ReadsThroughTheEnclosureOrSmartctl) {
    HddTestSmart smart;
    // Offered only as pages for sg4, so the reading of sdc can come from nowhere but its
    // enclosure.
    smart.pages[{"sg4", 0x84}] = page84(0xC2, 0x4F);
    smart.pages[{"sg4", 0x85}] = page85({{5, {3}}, {197, {0}}, {198, {0}}});
    smart.reports["sdd"] = ataReport(false, false);
    smart.reports["sdb"] = ataReport(true, true);
    const auto scan = HDDHealth::scan(Date::fromSince1970(5), [](const HDDHealth::Unit&) { return true; }, smart,
                                      root.path().string());
    // sde has neither pages nor a report, so it gives no reading; the other three keep their
    // address order.
    ASSERT_EQ(scan.readings.size(), 3u);
    EXPECT_EQ(scan.readings[0].id, "ST2000DM008@2-1.3");
    EXPECT_EQ(scan.readings[1].id, "0A0");
    EXPECT_EQ(scan.readings[1].reallocated, 3u);
    EXPECT_EQ(scan.readings[1].passed, true);
    EXPECT_EQ(scan.readings[2].passed, false);
    // A reading carries the time passed to the scan, not the time of the clock.
    EXPECT_EQ(scan.readings[2].date, Date::fromSince1970(5));
}

TEST_F(HddScanTest, WithoutSMART) {
    // Four disks give three names, because the two enclosures with the same name are listed once.
    EXPECT_EQ(ExternalDisks::withoutSMART({}, root.path().string()),
              (std::vector<std::string>{"ST2000DM008", "WD Elements 25A3", "Seagate Expansion"}));
    // The match is by name, so one entry removes both enclosures.
    EXPECT_EQ(ExternalDisks::withoutSMART({"WD Elements 25A3"}, root.path().string()),
              (std::vector<std::string>{"ST2000DM008", "Seagate Expansion"}));
    EXPECT_TRUE(ExternalDisks::withoutSMART({}, (root.path() / "none").string()).empty());
}

TEST(HDDHealth, ScanWithoutTheBus) {
    test::TempFolder empty;
    HddTestSmart smart;
    // A missing bus folder leaves the list of units empty as an optional, not as a list with no
    // disks. There is no disk to ask about, so the null callback is never called.
    EXPECT_FALSE(HDDHealth::scan(Date{}, nullptr, smart, empty.path().string()).units);
}

}  // namespace
}  // namespace vorna
