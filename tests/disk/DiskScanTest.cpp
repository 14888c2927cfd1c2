// DiskUsage::scan over synthetic trees with injected volumes, clocks and store: the volume and roots chosen, the
// system remainder, the skipped folders kept, the history written or not, and the stops.
#include "VornaCore/disk/DiskScan.h"

#include "VornaCore/disk/DiskHistory.h"
#include "VornaCore/disk/DiskWalker.h"
#include "tests/disk/SyntheticDirectories.h"
#include "tests/support/SysBlockTree.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

namespace vorna {
namespace {

using DiskUsage::EntryKind;
using test::SyntheticDirectories;

// Runs whole disk scans against a made-up machine and checks the report and the history left in
// the store. ScanFixture owns the synthetic tree, the temporary store, the volume list and the
// clock, and passes them to the scan through its options, so the real disk and time do not decide
// the results. A test sets the fixture's fields first, then runs the scan, then reads the report
// and the stored snapshots. The last test scans nothing: it builds a fake device tree and checks
// how many workers each kind of disk gets.
const std::string scanHome = "/home/owner";
constexpr std::int64_t scanMiB = 1024 * 1024;
constexpr double scanNow = 1'800'000'000;

/// Home with 5 MiB of files, an unreadable folder in it and one deeper, Documents, and an app root of 3 MiB.
void buildScanTree(SyntheticDirectories& tree) {
    tree.folder("/home");
    tree.folder(scanHome);
    tree.folder(scanHome + "/work");
    // Sizes are in 512-byte blocks: 5 * 2048 * 512 is 5 MiB. The file's time is a minute before
    // the scan's clock, so all of it counts as recent growth.
    tree.file(scanHome + "/work/data", 5 * 2048, static_cast<std::int64_t>(scanNow) - 60);
    // This folder cannot be opened either, but it lies one level deeper than the two below, and
    // the skipped list of a volume scan does not name it.
    tree.folder(scanHome + "/work/locked").openError = EACCES;
    tree.folder(scanHome + "/closed").openError = EACCES;
    tree.folder(scanHome + "/.Trash").openError = EACCES;
    // Documents opens without error here, so a scan that skips it does so by its own privacy rule
    // and not because of a failed open.
    tree.folder(scanHome + "/Documents");
    tree.file(scanHome + "/Documents/letter", 8);
    tree.folder(scanHome + "/Applications");
    tree.folder("/opt");
    tree.folder("/opt/apps");
    tree.file("/opt/apps/tool", 3 * 2048);
    // Exactly the size from which a file counts as big. It lies beside /opt/apps and not in it, so
    // volume scans, which walk home and the app roots, do not add it to their totals.
    tree.file("/opt/huge", DiskUsage::bigFileBytes / 512);
}

// The callbacks made by options() capture this object, so it must outlive the scan. They read the
// fields when called: a volume list or clock changed after options() is still seen.
struct ScanFixture {
    SyntheticDirectories tree;
    test::TempFolder store;
    std::vector<DiskUsage::Volume> volumes;
    // A clock that stands still, so the default deadline of 600 is not reached however slow the
    // machine running the test is.
    double monotonic = 100;

    ScanFixture() { buildScanTree(tree); }

    DiskUsage::ScanOptions options() {
        DiskUsage::ScanOptions options;
        options.workers = 2;
        options.now = [] { return Date::fromSince1970(scanNow); };
        options.monotonic = [this] { return monotonic; };
        options.store = store.path();
        options.volumes = [this] { return volumes; };
        options.accountHome = scanHome;
        options.calendar = Calendar::current();
        options.source = &tree;
        // Only the first root should appear beside home in the report: /nowhere is not in the
        // tree, and the Applications folder in home is already walked as part of home.
        options.appRoots = [] { return std::vector<std::filesystem::path>{"/opt/apps", "/nowhere", scanHome + "/Applications"}; };
        return options;
    }

    // Without a path the scan covers a volume; with one it covers that file or folder alone. The
    // default access grants nothing extra, which leaves Documents closed.
    DiskUsage::Report run(const std::optional<std::string>& path, double deadline = 600,
                          DiskUsage::Access access = {}) {
        // Each run gets fresh progress, since a cancel or the counters of an earlier scan would
        // otherwise carry over.
        DiskUsage::Progress progress;
        return DiskUsage::scan(path, std::nullopt, access, deadline, progress, scanHome, options());
    }
};

DiskUsage::Volume scanVolume(const std::string& path, std::int64_t used, bool startup) {
    // The total is the used space plus the free space, so the volume's used bytes come out as
    // exactly the argument: 100 MiB used gives 1100 MiB in total with 1000 MiB free.
    return {path, path == "/" ? "Root" : "Home", used + 1000 * scanMiB, 1000 * scanMiB, 0, startup, true, "ext4"};
}

std::vector<std::string> scanNames(const DiskUsage::Node& node) {
    std::vector<std::string> names;
    for (const auto& child : node.children) names.push_back(child.name);
    return names;
}

TEST(DiskScan, PathScans) {
    ScanFixture fixture;
    fixture.volumes = {scanVolume("/", 100 * scanMiB, true)};

    // A path to a file has no folder to list, so the root is marked noAccess, yet the file itself
    // is still reported as a big file and the scan counts as complete.
    const auto file = fixture.run("/opt/huge");
    EXPECT_EQ(file.root.lock, DiskUsage::Lock::noAccess);
    EXPECT_EQ(file.root.name, "huge");
    ASSERT_EQ(file.bigFiles.size(), 1U);
    EXPECT_EQ(file.bigFiles[0].path, "/opt/huge");
    EXPECT_TRUE(file.complete);

    // A path that does not exist, a relative one and an empty one all end in an empty locked root
    // that carries the path just as it was given.
    for (const std::string path : {"/missing", "relative/work", ""}) {
        const auto report = fixture.run(path);
        EXPECT_EQ(report.root.lock, DiskUsage::Lock::noAccess) << path;
        EXPECT_EQ(report.root.bytes, 0) << path;
        EXPECT_EQ(report.root.path, path);
    }

    // The root says noAccess while the skipped entry gives the reason, privacy. The check on
    // listed() shows that the folder was not even opened, which matters because opening it is what
    // the rule is there to prevent.
    const auto documents = fixture.run(scanHome + "/Documents");
    EXPECT_EQ(documents.root.lock, DiskUsage::Lock::noAccess);
    ASSERT_EQ(documents.skipped.size(), 1U);
    EXPECT_EQ(documents.skipped[0].lock, DiskUsage::Lock::privacy);
    EXPECT_FALSE(fixture.tree.listed().contains(scanHome + "/Documents"));

    const auto work = fixture.run(scanHome + "/work");
    EXPECT_EQ(work.root.name, scanHome + "/work");
    // The 10240 blocks of the data file; the locked folder inside adds nothing and does not make
    // the scan fail.
    EXPECT_EQ(work.root.bytes, 5 * scanMiB);
    EXPECT_EQ(work.root.recentBytes, 5 * scanMiB);
    ASSERT_EQ(work.recent.size(), 0U);  // below the 500 MiB that makes a growth worth naming
    EXPECT_FALSE(work.recentSince);
    // A scan of one path leaves the history alone even though a volume is known: a snapshot of
    // part of the disk would be no baseline for a scan of the whole volume.
    EXPECT_TRUE(DiskHistory::loadSnapshots("/", fixture.store.path()).empty());
}

TEST(DiskScan, VolumeScans) {
    struct Row {
        std::string name;
        std::vector<DiskUsage::Volume> volumes;
        std::string volumeName;
        std::vector<std::string> children;
        std::int64_t rootBytes;
    };
    const std::int64_t walked = 5 * scanMiB + 3 * scanMiB;  // Documents stays closed
    // In the second row 100 MiB are used and 8 walked, so a remainder of 92 MiB is added and the
    // root matches the volume. In the third only 2 MiB are said to be used, less than was walked,
    // so there is no remainder and the 8 MiB stand. In the last, home's volume is chosen,
    // /opt/apps belongs to the other one and is left out, and the remainder is 50 - 5 = 45 MiB.
    const std::vector<Row> rows{
        {"no volumes: the machine", {}, "machine", {scanHome, "/opt/apps"}, walked},
        {"remainder added", {scanVolume("/", 100 * scanMiB, true)}, "Root",
         {"Linux, system and not counted", scanHome, "/opt/apps"}, 100 * scanMiB},
        {"walked more than used", {scanVolume("/", 2 * scanMiB, true)}, "Root", {scanHome, "/opt/apps"}, walked},
        {"home on its own volume", {scanVolume("/", 100 * scanMiB, true), scanVolume("/home", 50 * scanMiB, false)},
         "Home", {"Linux, system and not counted", scanHome}, 50 * scanMiB},
    };
    for (const auto& row : rows) {
        // A new fixture for each row, because the count of one snapshot below holds only in a
        // store that starts empty.
        ScanFixture fixture;
        fixture.volumes = row.volumes;
        const auto report = fixture.run(std::nullopt);
        EXPECT_EQ(report.volume.name, row.volumeName) << row.name;
        EXPECT_EQ(scanNames(report.root), row.children) << row.name;
        EXPECT_EQ(report.root.bytes, row.rootBytes) << row.name;
        std::vector<std::string> skipped;
        for (const auto& node : report.skipped) skipped.push_back(node.path);
        // The order is part of the expectation. Two folders are here because opening failed,
        // Documents because of its privacy lock.
        EXPECT_EQ(skipped, (std::vector<std::string>{scanHome + "/closed", scanHome + "/.Trash", scanHome + "/Documents"}))
            << row.name;
        EXPECT_TRUE(report.complete) << row.name;
        // The history is looked up under the path the report itself names, so the row without
        // volumes is checked for a snapshot too.
        EXPECT_EQ(DiskHistory::loadSnapshots(report.volume.path, fixture.store.path()).size(), 1U) << row.name;
    }
}

TEST(DiskScan, GrowthAgainstTheBaseline) {
    ScanFixture fixture;
    fixture.volumes = {scanVolume("/", 100 * scanMiB, true)};
    // The store is empty, so there is nothing to compare with and no baseline date, but this scan
    // still records its own snapshot.
    const auto first = fixture.run(std::nullopt);
    ASSERT_TRUE(first.complete);
    EXPECT_FALSE(first.recentSince);
    // The first scan's snapshot, recorded a week earlier, becomes the next scan's baseline.
    std::filesystem::remove(DiskHistory::snapshotFile("/", fixture.store.path()));
    // 604800 seconds are seven days. The file with the snapshot dated now was removed first, so
    // this older one is the only candidate for a baseline.
    DiskHistory::recordSnapshot(first, Date::fromSince1970(scanNow - 604800), fixture.store.path());
    const auto second = fixture.run(std::nullopt);
    ASSERT_TRUE(second.recentSince);
    EXPECT_EQ(*second.recentSince, Date::fromSince1970(scanNow - 604800));
    // The backdated snapshot and the one the second scan has just added.
    EXPECT_EQ(DiskHistory::loadSnapshots("/", fixture.store.path()).size(), 2U);

    // A history that does not decode is no baseline, and the next complete scan writes a whole new file.
    std::ofstream(DiskHistory::snapshotFile("/", fixture.store.path()), std::ios::trunc) << "{not json";
    const auto third = fixture.run(std::nullopt);
    EXPECT_FALSE(third.recentSince);
    // One and not three: the two earlier snapshots went with the overwritten file.
    EXPECT_EQ(DiskHistory::loadSnapshots("/", fixture.store.path()).size(), 1U);
}

TEST(DiskScan, StoppedScansRecordNothing) {
    // Zero, a negative number and NaN must all stop the scan. NaN needs its own case because every
    // ordering comparison with it is false, so a plain test for elapsed time greater than the
    // deadline would let the scan run on.
    for (const double deadline : {0.0, -1.0, std::nan("")}) {
        ScanFixture fixture;
        // Six thousand extra files give the walk enough work for a stop to leave something undone.
        for (int index = 0; index < 6000; ++index) fixture.tree.file(scanHome + "/work/f" + std::to_string(index), 1);
        fixture.volumes = {scanVolume("/", 100 * scanMiB, true)};
        fixture.monotonic = 100;
        auto options = fixture.options();
        // Every reading moves the clock on by a millisecond, so time passes by the number of
        // readings and not by the speed of the machine.
        options.monotonic = [&fixture] { return fixture.monotonic += 0.001; };
        options.workers = 1;
        DiskUsage::Progress progress;
        const auto report = DiskUsage::scan(std::nullopt, std::nullopt, {}, deadline, progress, scanHome, options);
        EXPECT_FALSE(report.complete) << deadline;
        // An unfinished scan must not be stored: folders it had not reached would look like new
        // growth in the next one.
        EXPECT_TRUE(DiskHistory::loadSnapshots("/", fixture.store.path()).empty()) << deadline;
    }
    ScanFixture fixture;
    fixture.volumes = {scanVolume("/", 100 * scanMiB, true)};
    auto options = fixture.options();
    // Each reading jumps by 1e12, enough to pass any ordinary deadline at once, so only a correct
    // treatment of infinity lets this scan finish.
    options.monotonic = [&fixture] { return fixture.monotonic += 1e12; };
    DiskUsage::Progress progress;
    const auto endless = DiskUsage::scan(std::nullopt, std::nullopt, {}, std::numeric_limits<double>::infinity(),
                                         progress, scanHome, options);
    EXPECT_TRUE(endless.complete);
}

// Expects a single worker only where the data lies on a disk that really spins, directly or under
// a mapped device. Elsewhere, including where the disk cannot be found, the count follows the
// processors.
TEST(DiskScan, AutomaticWorkerCount) {
    const std::string nvme = "/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1";
    const std::string sataHost = "/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0";
    const std::string sata = sataHost + "/block/sda";
    // A hypervisor's disks, each reporting "rotational": virtio-blk, and QEMU's emulated SCSI drive.
    const std::string virtio = "/sys/devices/pci0000:00/0000:00:05.0/virtio2";
    const std::string vda = virtio + "/block/vda";
    const std::string qemuHost = "/sys/devices/pci0000:00/0000:00:06.0/virtio3/host2/target2:0:0/2:0:0:0";
    const std::string qemu = qemuHost + "/block/sdb";
    // The device tree is built in a folder of its own, and its root is passed to the function
    // under test, so the disks of the machine running the test play no part.
    test::SysBlockTree machine;
    machine.device(nvme, "259:0");
    // The partitions get no queue folder here; the rotational flag is written for the whole disk
    // only, so it has to be found from the partition by way of its parent.
    machine.device(nvme + "/nvme0n1p1", "259:1", std::nullopt, true);
    machine.device(nvme + "/nvme0n1p2", "259:2", std::nullopt, true);
    machine.write(nvme + "/queue/rotational", "0\n");
    machine.device(sata, "8:0");
    machine.device(sata + "/sda1", "8:1", std::nullopt, true);
    machine.device(sata + "/sda2", "8:2", std::nullopt, true);
    machine.write(sata + "/queue/rotational", "1\n");
    machine.link(sataHost, sata + "/device");
    machine.link("/sys/bus/scsi/drivers/sd", sataHost + "/driver");
    // The value is padded with spaces and ends in a newline, as the kernel writes it, so a
    // comparison has to cope with both.
    machine.write(sataHost + "/vendor", "ATA     \n");
    machine.write(sataHost + "/model", "WDC WD40EFRX-68N\n");
    machine.device(vda, "254:0");
    machine.device(vda + "/vda1", "254:1", std::nullopt, true);
    machine.device(vda + "/vda2", "254:2", std::nullopt, true);
    // The flag claims a spinning disk, yet /vm below expects the full count: the virtio driver
    // outweighs the flag.
    machine.write(vda + "/queue/rotational", "1\n");
    machine.link(virtio, vda + "/device");
    machine.link("/sys/bus/virtio/drivers/virtio_blk", virtio + "/driver");
    machine.write(virtio + "/vendor", "0x1af4\n");
    machine.device(qemu, "8:16");
    machine.write(qemu + "/queue/rotational", "1\n");
    machine.link(qemuHost, qemu + "/device");
    // The same sd driver as the real SATA disk, so the driver cannot tell the two apart; the
    // vendor and model written next are what differ.
    machine.link("/sys/bus/scsi/drivers/sd", qemuHost + "/driver");
    machine.write(qemuHost + "/vendor", "QEMU    \n");
    machine.write(qemuHost + "/model", "QEMU HARDDISK   \n");
    // A dm device over each kind of disk.
    const std::vector<std::pair<std::string, std::string>> mapped{
        {"dm-0", sata + "/sda2"}, {"dm-1", vda + "/vda2"}, {"dm-2", nvme + "/nvme0n1p2"}};
    for (std::size_t index = 0; index < mapped.size(); ++index) {
        // The index becomes the minor number, so the order of the list matters: dm-1 gets 253:1,
        // the number that the line for /vm/mapped carries.
        const auto& [name, member] = mapped[index];
        machine.device("/sys/devices/virtual/block/" + name, "253:" + std::to_string(index));
        // No rotational flag is written for the mapped device itself; the answer has to come from
        // the disk under its member.
        machine.member("/sys/devices/virtual/block/" + name, member);
    }
    machine.link("/dev/dm-0", "/dev/mapper/crypt");
    // In each line the third field is the device number and the fifth the mount point. The tmpfs
    // number 0:41 matches no device in the tree, and /nowhere has no line at all; both fall back
    // to the full count.
    machine.write("/proc/self/mountinfo",
                  "28 1 259:1 / / rw - ext4 /dev/nvme0n1p1 rw\n"
                  "29 28 8:1 / /srv/spinning rw - ext4 /dev/sda1 rw\n"
                  "30 28 253:0 / /data rw - ext4 /dev/mapper/crypt rw\n"
                  "31 28 0:41 / /mnt/ram rw - tmpfs tmpfs rw\n"
                  "32 28 254:1 / /vm rw - ext4 /dev/vda1 rw\n"
                  "33 28 253:1 / /vm/mapped rw - ext4 /dev/mapper/vm rw\n"
                  "34 28 253:2 / /fast/mapped rw - ext4 /dev/mapper/fast rw\n"
                  "35 28 8:16 / /vm/scsi rw - ext4 /dev/sdb rw\n");
    // The library may report 0 processors when it cannot tell, which becomes 1 here, and a machine
    // with 32 is held to 16.
    const auto processors = std::clamp(std::thread::hardware_concurrency(), 1U, 16U);
    const std::vector<std::pair<std::string, unsigned>> cases{
        {"/", processors},         {"/srv/spinning", 1},        {"/data", 1},
        {"/mnt/ram", processors},  {"/nowhere", processors},    {"/vm", processors},
        {"/vm/mapped", processors}, {"/fast/mapped", processors}, {"/vm/scsi", processors}};
    for (const auto& [mountPoint, workers] : cases) {
        EXPECT_EQ(DiskUsage::automaticWorkers(scanVolume(mountPoint, 0, mountPoint == "/"), machine.root()), workers)
            << mountPoint;
    }
}

}  // namespace
}  // namespace vorna
