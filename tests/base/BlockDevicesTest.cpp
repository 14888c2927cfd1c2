// BlockDevices and MountTable: the chains behind mounts over fixture sysfs trees, and mountinfo lines.
#include "VornaCore/base/BlockDevices.h"
#include "VornaCore/base/MountTable.h"

#include "tests/support/SysBlockTree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace vorna {
namespace {

// Builds a throwaway tree of device folders, links and attribute files, and hands its root to each
// lookup that reads sysfs or /dev. Devices go in first, then the links that stack them, and only
// then are chains walked. The mount lookup runs on the same tree, since it yields the kind of name
// a chain starts from. The USB check and the mountinfo parser work on strings alone and need no
// tree.
constexpr const char* blockNvme = "/sys/devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1";
constexpr const char* blockSda = "/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda";
constexpr const char* blockSdb = "/sys/devices/pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0/block/sdb";

// Reduces a chain to its names in order, so one comparison catches a missing, repeated or
// misplaced device.
std::vector<std::string> blockNames(const std::vector<BlockDevices::Device>& chain) {
    std::vector<std::string> names;
    for (const auto& device : chain) names.push_back(device.name);
    return names;
}

TEST(BlockDevices, ChainsOfPartitionsStackedDevicesAndLoops) {
    test::SysBlockTree tree;
    tree.device(blockNvme, "259:0", "0");
    // A partition's folder lies inside its disk's, which is how the chain gets from nvme0n1p2 to
    // nvme0n1.
    tree.device(std::string(blockNvme) + "/nvme0n1p2", "259:2", std::nullopt, true);
    tree.device(blockSda, "8:0", "0");
    tree.device(std::string(blockSda) + "/sda1", "8:1", std::nullopt, true);
    tree.device(blockSdb, "8:16", "0");
    tree.device(std::string(blockSdb) + "/sdb1", "8:17", std::nullopt, true);
    tree.device("/sys/devices/virtual/block/md0", "9:0");
    tree.member("/sys/devices/virtual/block/md0", std::string(blockSda) + "/sda1");
    tree.member("/sys/devices/virtual/block/md0", std::string(blockSdb) + "/sdb1");
    tree.device("/sys/devices/virtual/block/dm-0", "253:0");
    // Stacks dm-0 on md0, which itself has two members, so the walk has to branch below its second
    // step.
    tree.member("/sys/devices/virtual/block/dm-0", "/sys/devices/virtual/block/md0");
    tree.device("/sys/devices/virtual/block/loop0", "7:0", "0");
    // Two devices naming each other as members.
    tree.device("/sys/devices/virtual/block/dm-7", "253:7");
    tree.device("/sys/devices/virtual/block/dm-8", "253:8");
    tree.member("/sys/devices/virtual/block/dm-7", "/sys/devices/virtual/block/dm-8");
    tree.member("/sys/devices/virtual/block/dm-8", "/sys/devices/virtual/block/dm-7");

    const std::string root = tree.root();
    const auto partition = BlockDevices::chain("nvme0n1p2", root);
    EXPECT_EQ(blockNames(partition), (std::vector<std::string>{"nvme0n1p2", "nvme0n1"}));
    // Stops the test here on a shorter chain, before index 1 is read.
    ASSERT_EQ(partition.size(), 2u);
    EXPECT_TRUE(partition[0].partition);
    // The stored path leaves out the fixture's root, which is why reading an attribute takes the
    // root again.
    EXPECT_EQ(partition[1].sysfs, blockNvme);
    EXPECT_TRUE(partition[1].whole());
    EXPECT_EQ(partition[1].attribute("removable", root), "0");

    // The order is depth first: sda1 is followed down to sda before sdb1 is looked at. Level by
    // level it would read sda1, sdb1, sda, sdb.
    EXPECT_EQ(blockNames(BlockDevices::chain("dm-0", root)),
              (std::vector<std::string>{"dm-0", "md0", "sda1", "sda", "sdb1", "sdb"}));
    const auto loop = BlockDevices::chain("loop0", root);
    ASSERT_EQ(loop.size(), 1u);
    EXPECT_TRUE(loop[0].loop());
    // dm-8 leads back to dm-7, so the walk must skip devices it has already listed or it would
    // never end.
    EXPECT_EQ(blockNames(BlockDevices::chain("dm-7", root)), (std::vector<std::string>{"dm-7", "dm-8"}));
    EXPECT_TRUE(BlockDevices::chain("nvme9n1", root).empty());
    // A name that climbs out of the device folder gives an empty chain, just as an unknown one
    // does.
    EXPECT_TRUE(BlockDevices::chain("../..", root).empty());

    // A mount finds its device by numbers, or, with anonymous numbers, by its source's name under /dev.
    tree.link("/dev/dm-0", "/dev/mapper/crypt");
    MountTable::Mount mount{"259:2", "/", "/", "ext4", "/dev/nvme0n1p2", "rw"};
    EXPECT_EQ(BlockDevices::deviceOf(mount, root), "nvme0n1p2");
    // Major number 0 marks an anonymous device, so the source decides: /dev/mapper/crypt links to
    // dm-0.
    mount.device = "0:31";
    mount.source = "/dev/mapper/crypt";
    EXPECT_EQ(BlockDevices::deviceOf(mount, root), "dm-0");
    mount.source = "server:/export";
    EXPECT_FALSE(BlockDevices::deviceOf(mount, root));
    // No device in the tree has these numbers, and the source is still the network export, so
    // nothing is found.
    mount.device = "8:99";
    EXPECT_FALSE(BlockDevices::deviceOf(mount, root));
}

TEST(BlockDevices, UsbBusInTheDevicePath) {
    // The bus shows only in the path, here in the usb2 folder above the SCSI host.
    BlockDevices::Device stick{"sdc", "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/block/sdc", false, {}};
    EXPECT_TRUE(stick.onUsb());
    BlockDevices::Device disk{"sda", blockSda, false, {}};
    EXPECT_FALSE(disk.onUsb());
}

TEST(BlockDevices, VirtualDisksByTheirDriverVendorOrModel) {
    struct Case {
        const char* driver;
        const char* vendor;
        const char* model;
        bool virtualDisk;
    };
    // As the kernel writes them: SCSI vendors padded to 8 characters, models to 16.
    const std::vector<Case> cases{
        {"virtio_blk", "0x1af4", nullptr, true},
        {"vbd", nullptr, nullptr, true},
        {"sd", "ATA     ", "QEMU HARDDISK   ", true},
        {"sd", "QEMU    ", "QEMU HARDDISK   ", true},
        {"sd", "ATA     ", "VBOX HARDDISK   ", true},
        {"sd", "VMware  ", "Virtual disk    ", true},
        {"sd", "Msft    ", "Virtual Disk    ", true},
        {"sd", "ATA     ", "WDC WD40EFRX-68N", false},
        {"sd", "ATA     ", "ST4000DM004-2CV1", false},
        {"sd", "SEAGATE ", "ST600MM0006     ", false},
        {nullptr, nullptr, nullptr, false},
    };
    test::SysBlockTree tree;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& [driver, vendor, model, virtualDisk] = cases[index];
        // The index keeps the rows apart in the one shared tree: row 3 gets 0000:00:03.0 and sdd.
        const std::string host = "/sys/devices/pci0000:00/0000:00:0" + std::to_string(index) + ".0/host0/0:0:0:0";
        const std::string disk = host + "/block/sd" + std::string(1, static_cast<char>('a' + index));
        tree.device(disk);
        if (driver != nullptr) {
            // The disk's device link leads to the host folder, whose driver link ends in the
            // driver's name.
            tree.link(host, disk + "/device");
            tree.link("/sys/bus/any/drivers/" + std::string(driver), host + "/driver");
        }
        // A null vendor or model writes no file at all, which differs from an empty one.
        if (vendor != nullptr) tree.write(host + "/vendor", std::string(vendor) + "\n");
        if (model != nullptr) tree.write(host + "/model", std::string(model) + "\n");
        const BlockDevices::Device device{std::filesystem::path(disk).filename().string(), disk, false, {}};
        EXPECT_EQ(device.virtualDisk(tree.root()), virtualDisk) << (model != nullptr ? model : driver ? driver : "none");
    }
}

TEST(MountTable, LinesCutShortOrEscapedAreHandled) {
    const auto mounts = MountTable::parse(
        "28 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
        "36 32 8:17 /a\\040b /home/x\\040y rw,nosuid - exfat /dev/sdb1 ro\n"
        "37 28 8:33 / /cut rw,relatime\n"
        "garbage\n"
        "40 28 0:50 / /mnt/x rw,relatime shared:20 - tmpfs  rw,size=1024k\n"
        "41 28 8:49 / /bad\\9 rw - ext4 /dev/sdd1 rw\n");
    ASSERT_EQ(mounts.size(), 4u);
    // The mount's own options come first and the superblock's are joined on after a comma.
    EXPECT_EQ(mounts[0], (MountTable::Mount{"259:2", "/", "/", "ext4", "/dev/nvme0n1p2", "rw,relatime,rw,errors=remount-ro"}));
    // The "ro" inside errors=remount-ro must not count, so options are compared whole.
    EXPECT_FALSE(mounts[0].readOnly());
    EXPECT_EQ(mounts[0].numbers(), (std::pair<unsigned, unsigned>{259, 2}));
    // \040 is octal for 32, a space.
    EXPECT_EQ(mounts[1].root, "/a b");
    EXPECT_EQ(mounts[1].path, "/home/x y");
    // The mount itself says rw; the superblock's ro is enough.
    EXPECT_TRUE(mounts[1].readOnly());
    // Two spaces in a row enclose an empty source, so the options after it must not slide into its
    // place.
    EXPECT_EQ(mounts[2].source, "");
    // 9 is no octal digit, so the backslash stays as it was.
    EXPECT_EQ(mounts[3].path, "/bad\\9");
    EXPECT_FALSE((MountTable::Mount{"x:1", "/", "/", "", "", ""}).numbers());
}

}  // namespace
}  // namespace vorna
