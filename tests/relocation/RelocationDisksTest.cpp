// The disk rules over fixture mount tables and sysfs trees: format, image, encryption, Time Machine, write
// access, free space, and which volumes are listed at all.
#include "VornaCore/relocation/Relocation.h"
#include "tests/relocation/RelocationFixtures.h"
#include "VornaCore/sampling/Volumes.h"
#include "tests/support/SysBlockTree.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace vorna::test {
namespace {

namespace fs = std::filesystem;

/// A machine root with one mounted disk: `chain` builds its block devices, the mount reads `numbers`.
struct DiskBed {
    SysBlockTree sys;
    TempFolder mounts;
    Relocation::Context context;

    // Points the code under test at the fixture tree, so the mount table and block devices are
    // read from there and not from the machine.
    DiskBed() { context.root = sys.root(); }

    // Makes a real folder as the mount point, adds its line to the fake mount table and returns a
    // matching volume that is neither startup nor internal. The folder has to exist because access
    // and free space are tested on the real path.
    DiskUsage::Volume mount(const std::string& name, const std::string& type, const std::string& numbers,
                            const std::string& options = "rw,relatime") {
        const std::string point = (mounts / name).string();
        fs::create_directories(point);
        std::string escaped;
        // mountinfo separates its fields with spaces and writes a space inside a path as \040, so
        // a name such as "Time Machine Backups" has to be escaped to stay one field.
        for (const char ch : point) escaped += ch == ' ' ? std::string("\\040") : std::string(1, ch);
        line_ += "40 1 " + numbers + " / " + escaped + " " + options + " shared:1 - " + type + " /dev/x " + options + "\n";
        // The whole table is written again with each mount, so disks mounted earlier in the same
        // test stay listed.
        sys.write("/proc/self/mountinfo", line_);
        return {point, name, 1000, 0, 0, false, false, type};
    }

private:
    // Starts with an entry for the root file system, as a real table has, and grows by one line
    // per mount.
    std::string line_ = "1 0 259:2 / / rw - ext4 /dev/nvme0n1p2 rw\n";
};

// Builds three chains: a USB disk with a partition (8:17), a loop device backed by a file (7:0),
// and an encrypted mapping (253:0) on top of that partition. Each mount then picks its chain by
// device number alone.
TEST(RelocationDisks, ProblemsAndFactsOfEachKindOfDisk) {
    DiskBed bed;
    bed.sys.device("/sys/devices/pci0/usb2/2-1/block/sdb", "8:16", "1");
    bed.sys.device("/sys/devices/pci0/usb2/2-1/block/sdb/sdb1", "8:17", std::nullopt, true);
    bed.sys.device("/sys/devices/virtual/block/loop0", "7:0");
    bed.sys.write("/sys/devices/virtual/block/loop0/loop/backing_file", "/home/u/disk.img\n");
    bed.sys.device("/sys/devices/virtual/block/dm-0", "253:0");
    bed.sys.write("/sys/devices/virtual/block/dm-0/dm/uuid", "CRYPT-LUKS2-0123-luks-sdb1\n");
    bed.sys.member("/sys/devices/virtual/block/dm-0", "/sys/devices/pci0/usb2/2-1/block/sdb/sdb1");

    const std::string lost = ": permissions and links are lost there; format the disk as ext4";
    const auto usb = Relocation::disk(bed.mount("USB", "ext4", "8:17"), bed.context);
    EXPECT_EQ(usb.problem, std::nullopt);
    EXPECT_FALSE(usb.encrypted);
    EXPECT_EQ(Relocation::disk(bed.mount("Stick", "vfat", "8:17"), bed.context).problem, "vfat" + lost);
    EXPECT_EQ(Relocation::disk(bed.mount("Card", "exfat", "8:17"), bed.context).problem, "exfat" + lost);
    // This disk is both vfat and an image; the format is the problem that gets reported.
    EXPECT_EQ(Relocation::disk(bed.mount("FatImage", "vfat", "7:0"), bed.context).problem, "vfat" + lost);
    auto image = bed.mount("Image", "ext4", "7:0");
    EXPECT_EQ(Relocation::disk(image, bed.context).problem, "a disk image");
    EXPECT_TRUE(Relocation::diskFacts(image.path, bed.context).image);
    // With images allowed, that problem no longer hides the next one, so the backup folder made
    // below decides the answer.
    bed.context.allowImages = true;
    fs::create_directories(image.path + "/Backups.backupdb");
    EXPECT_EQ(Relocation::disk(image, bed.context).problem, "a Time Machine disk");
    // Encryption is reported as a fact about the disk and does not stop it from being used.
    const auto locked = Relocation::disk(bed.mount("Locked", "ext4", "253:0"), bed.context);
    EXPECT_TRUE(locked.encrypted);
    EXPECT_EQ(locked.problem, std::nullopt);
    // No backup folder exists here; the name is enough.
    EXPECT_EQ(Relocation::disk(bed.mount("Time Machine Backups", "ext4", "8:17"), bed.context).problem,
              "a Time Machine disk");
    EXPECT_EQ(Relocation::diskFacts("/not/mounted", bed.context).image, false);

}

TEST(RelocationDisks, AReadOnlyMountIsReadOnlyEvenForRoot) {
    DiskBed bed;
    // The fixture's table says rw for this mount, so the read-only verdict has to come from real
    // access to the folder.
    const auto readOnly = bed.mount("ReadOnly", "ext4", "8:17");
    if (::geteuid() != 0) {
        ::chmod(readOnly.path.c_str(), 0555);
        EXPECT_EQ(Relocation::disk(readOnly, bed.context).problem, "read-only");
        return;
    }
    // Root writes through a folder's mode; a read-only bind mount in a private mount namespace stops it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const char* point = readOnly.path.c_str();
        // The order matters: a namespace of its own, then private propagation so that nothing
        // reaches the machine's mounts, then the bind, and last the remount, because a bind takes
        // the read-only flag in a second call.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(point, point, nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, point, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            ::_exit(77);
        }
        ::_exit(Relocation::disk(readOnly, bed.context).problem == "read-only" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 77 means the namespace or its mounts could not be set up; 1 means the verdict was wrong.
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(RelocationDisks, FreeSpaceIsTheLargerFigureAndOnlyExternalVolumesAreListed) {
    DiskBed bed;
    auto small = bed.mount("Small", "ext4", "8:17");
    // Far below what the real file system has free, so the measured figure has to win.
    small.freeBytes = 5;
    const auto measured = Volumes::statCapacity(small.path);
    ASSERT_TRUE(measured);
    // The machine's free space moves while others write: the figure is the measured one, within a margin.
    const std::int64_t free = Relocation::disk(small, bed.context).freeBytes;
    EXPECT_GT(free, 5);
    // The margin is 2^30 bytes, about 1.07 GB either way.
    EXPECT_LT(std::abs(free - measured->availableBytes), std::int64_t{1} << 30);
    // No measurement can exceed this, so now the volume's own figure has to win.
    small.freeBytes = INT64_MAX;
    EXPECT_EQ(Relocation::disk(small, bed.context).freeBytes, INT64_MAX);

    auto startup = bed.mount("Root", "ext4", "8:17");
    startup.isStartup = true;
    auto internal = bed.mount("Data", "ext4", "8:17");
    internal.isInternal = true;
    auto external = bed.mount("Big", "ext4", "8:17");
    // Captures copies, so the three volumes must have their flags set before this line.
    bed.context.volumes = [=] { return std::vector{startup, internal, external}; };
    const auto listed = Relocation::disks(bed.context);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Big");
}

}  // namespace
}  // namespace vorna::test
