// DiskUsage volumes: a fixture machine's mounts, block devices and labels, the volume holding a path, and the
// live list.
#include "VornaCore/disk/DiskVolumes.h"

#include "tests/support/SysBlockTree.h"

#include <gtest/gtest.h>

namespace vorna {
namespace {

constexpr const char* volumesNvme = "/sys/devices/pci0000:00/0000:00:1d.0/nvme/nvme0/nvme0n1";
constexpr const char* volumesAta = "/sys/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/";
constexpr const char* volumesUsb = "/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/";

/// A laptop: "/" and "/home" on NVMe partitions, a dm-crypt /data over a third, SATA and USB disks, loop images,
/// a network share, a RAM disk, the EFI partition, a bind mount, and lines that are no mounts.
struct VolumesMachine {
    test::SysBlockTree tree;

    VolumesMachine() {
        tree.device(volumesNvme, "259:0", "0");
        for (int part = 1; part <= 4; ++part) {
            tree.device(std::string(volumesNvme) + "/nvme0n1p" + std::to_string(part), "259:" + std::to_string(part),
                        std::nullopt, true);
        }
        tree.device("/sys/devices/virtual/block/dm-0", "253:0");
        tree.member("/sys/devices/virtual/block/dm-0", std::string(volumesNvme) + "/nvme0n1p4");
        tree.link("/dev/dm-0", "/dev/mapper/crypt");
        tree.device("/sys/devices/virtual/block/loop0", "7:0", "0");
        tree.device("/sys/devices/virtual/block/loop1", "7:1", "0");
        const std::vector<std::tuple<std::string, std::string, std::string, std::string>> disks = {
            {volumesUsb, "sdc", "8:32", "1"}, {volumesAta, "sdd", "8:48", "0"}, {volumesAta, "sde", "8:64", "0"},
            {volumesAta, "sdf", "8:80", "0"},  {volumesAta, "sdg", "8:96", "0"}, {volumesUsb, "sdh", "8:112", "0"},
            {volumesAta, "sdi", "8:128", "yes"}};
        for (const auto& [bus, name, numbers, removable] : disks) {
            tree.device(bus + name, numbers, removable);
            const auto major = numbers.substr(0, numbers.find(':'));
            const auto minor = std::stoi(numbers.substr(numbers.find(':') + 1)) + 1;
            tree.device(bus + name + "/" + name + "1", major + ":" + std::to_string(minor), std::nullopt, true);
        }
        for (const auto& [label, device] : std::vector<std::pair<std::string, std::string>>{
                 {"STICK", "sdc1"}, {"\u00c4rger", "sde1"}, {"A\u0308rger", "sdf1"}, {"Zeta", "sdg1"},
                 {"DISK", "sdh1"}, {"Ghost", "sdz9"}}) {
            tree.link("/dev/" + device, "/dev/disk/by-label/" + label);
        }
        tree.write("/proc/self/mountinfo",
                   "22 1 0:21 / /proc rw - proc proc rw\n"
                   "28 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
                   "29 28 259:3 / /home rw,relatime - ext4 /dev/nvme0n1p3 rw\n"
                   "30 28 259:1 / /boot/efi rw - vfat /dev/nvme0n1p1 rw\n"
                   "31 28 8:33 / /media/owner/STICK rw,nosuid - vfat /dev/sdc1 rw\n"
                   "32 28 7:1 / /media/owner/CDROM ro - iso9660 /dev/loop1 ro\n"
                   "33 28 0:40 / /mnt/nas rw - nfs4 nas:/export rw\n"
                   "34 28 0:41 / /mnt/ram rw - tmpfs tmpfs rw\n"
                   "35 28 259:3 /owner/data /srv/data rw - ext4 /dev/nvme0n1p3 rw\n"
                   "36 28 8:49 / /mnt/nolabel rw - ext4 /dev/sdd1 rw\n"
                   "37 28 253:0 / /data rw - ext4 /dev/mapper/crypt rw\n"
                   "38 28 7:0 / /mnt/image rw - ext4 /dev/loop0 rw\n"
                   "39 28 8:65 / /mnt/a1 rw - exfat /dev/sde1 rw\n"
                   "40 28 8:81 / /mnt/a2 rw - ntfs3 /dev/sdf1 rw\n"
                   "41 28 8:97 / /mnt/z rw - btrfs /dev/sdg1 rw\n"
                   "garbage line\n"
                   "42 28 8:113 / /mnt/cut rw\n"
                   "43 28 8:113 / /run/media/owner/DISK rw - ext4 /dev/sdh1 rw\n"
                   "44 28 0:60 / /run/user/1000/doc rw - fuse.portal portal rw\n"
                   "45 28 8:129 / /mnt/unknown rw - xfs /dev/sdi1 rw\n"
                   "46 28 0:70 / /mnt/fuse rw - fuseblk /dev/fuse rw\n");
    }

    std::vector<DiskUsage::Volume> volumes() const {
        return DiskUsage::volumes(tree.root(), [](const std::string& path) -> std::optional<VolumeCapacity> {
            if (path == "/mnt/ram") return VolumeCapacity{0, 0};
            return VolumeCapacity{1000, 400};
        });
    }
};

TEST(DiskVolumes, FixtureMachine) {
    const VolumesMachine machine;
    const auto volumes = machine.volumes();
    struct Row {
        std::string path;
        std::string name;
        std::string format;
        bool startup;
        bool internal;
    };
    const std::vector<Row> expected = {
        {"/", "/", "ext4", true, true},
        {"/run/media/owner/DISK", "DISK", "ext4", false, false},
        {"/media/owner/STICK", "STICK", "vfat", false, false},
        {"/mnt/z", "Zeta", "btrfs", false, true},
        {"/data", "data", "ext4", false, true},
        {"/mnt/fuse", "fuse", "fuseblk", false, false},
        {"/home", "home", "ext4", false, true},
        {"/mnt/image", "image", "ext4", false, false},
        {"/mnt/nolabel", "nolabel", "ext4", false, true},
        {"/mnt/unknown", "unknown", "xfs", false, false},
        {"/mnt/a1", "\u00c4rger", "exfat", false, true},
        {"/mnt/a2", "A\u0308rger", "ntfs3", false, true},
    };
    ASSERT_EQ(volumes.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const auto& row = expected[index];
        const auto& volume = volumes[index];
        SCOPED_TRACE(row.path);
        EXPECT_EQ(volume.path, row.path);
        EXPECT_EQ(volume.name, row.name);
        EXPECT_EQ(volume.format, row.format);
        EXPECT_EQ(volume.isStartup, row.startup);
        EXPECT_EQ(volume.isInternal, row.internal);
        EXPECT_EQ(volume.totalBytes, 1000);
        EXPECT_EQ(volume.freeBytes, 400);
        EXPECT_EQ(volume.purgeableBytes, 0);
    }
    EXPECT_EQ(DiskUsage::homeVolume("/home/owner", volumes)->path, "/home");
    EXPECT_EQ(DiskUsage::homeVolume("/root", volumes)->path, "/");
}

TEST(DiskVolumes, VolumeHoldingAPath) {
    const auto make = [](std::string path, bool startup) {
        return DiskUsage::Volume{path, path, 10, 5, 0, startup, startup, "ext4"};
    };
    const std::vector<DiskUsage::Volume> volumes = {make("/", true), make("/Volumes/Backup", false),
                                                    make("/Volumes/A", false), make("/Volumes/A/B", false)};
    struct Case {
        std::string path;
        std::optional<std::string> expected;
    };
    for (const auto& [path, expected] : std::initializer_list<Case>{
             {"/Volumes/Backup/x", "/Volumes/Backup"},
             {"/Volumes/Backup", "/Volumes/Backup"},
             {"/Volumes/BackupOld/x", "/"},
             {"/Volumes/A/B/c", "/Volumes/A/B"},
             {"/Volumes/A/Bc", "/Volumes/A"},
             {"/", "/"},
             {"/usr/lib", "/"},
         }) {
        const auto found = DiskUsage::volume(path, volumes);
        ASSERT_TRUE(found) << path;
        EXPECT_EQ(found->path, expected) << path;
    }
    const std::vector<DiskUsage::Volume> external = {make("/Volumes/Backup", false)};
    EXPECT_FALSE(DiskUsage::volume("/usr", external));
    EXPECT_EQ(DiskUsage::volume("/Volumes/Backup/x", external)->path, "/Volumes/Backup");
}

TEST(DiskVolumes, LiveListStartsWithTheStartupVolume) {
    const auto volumes = DiskUsage::volumes();
    ASSERT_FALSE(volumes.empty());
    EXPECT_EQ(volumes[0].path, "/");
    EXPECT_TRUE(volumes[0].isStartup);
    for (std::size_t index = 1; index < volumes.size(); ++index) EXPECT_FALSE(volumes[index].isStartup);
}

}  // namespace
}  // namespace vorna
