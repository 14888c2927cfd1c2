// Relocation disk rules: which mounted volumes may receive a folder, and why the others may not.
#include "VornaCore/relocation/Relocation.h"

#include "VornaCore/base/BlockDevices.h"
#include "VornaCore/base/MountTable.h"
#include "VornaCore/sampling/Volumes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace vorna::Relocation {

namespace {

/// The mount at `mountPoint`: the last one listed, which covers any below it.
std::optional<MountTable::Mount> mountAt(std::string_view mountPoint, const Context& context) {
    std::optional<MountTable::Mount> found;
    for (auto& mount : MountTable::read(context.root)) {
        if (mount.path == mountPoint) found = std::move(mount);
    }
    return found;
}

// Compares the whole type name, so the empty type of a volume without a mount entry is not capable
// either.
bool linkCapable(std::string_view type) {
    static constexpr std::array<std::string_view, 7> types = {"ext2", "ext3", "ext4", "btrfs", "xfs", "f2fs", "zfs"};
    return std::ranges::find(types, type) != types.end();
}

// Looks at the entry itself, so a dangling link counts as present; any lstat failure counts as
// absent.
bool entryAt(const std::string& path) {
    struct stat entry {};
    return ::lstat(path.c_str(), &entry) == 0;
}

}  // namespace

DiskFacts diskFacts(std::string_view mountPoint, const Context& context) {
    DiskFacts facts;
    const auto mount = mountAt(mountPoint, context);
    if (!mount) return facts;
    // Goes through the whole chain and only ever sets flags, so an encrypted volume inside an
    // image file ends up with both.
    for (const auto& device : BlockDevices::chain(*mount, context.root)) {
        if (device.loop() && device.attribute("loop/backing_file", context.root)) facts.image = true;
        if (device.name.starts_with("dm-")) {
            const auto uuid = device.attribute("dm/uuid", context.root);
            // The uuid prefix tells an encrypted mapping from other device-mapper devices, such as
            // logical volumes, which share the dm- names.
            if (uuid && uuid->starts_with("CRYPT-")) facts.encrypted = true;
        }
    }
    return facts;
}

// The first problem that applies is the one reported, so an unsuitable file system is named before
// an image or missing write access. No problem means the disk may receive folders.
Disk disk(const DiskUsage::Volume& volume, const Context& context) {
    const auto mount = mountAt(volume.path, context);
    const std::string type = mount ? mount->type : std::string();
    const DiskFacts facts = diskFacts(volume.path, context);
    std::optional<std::string> problem;
    if (!linkCapable(type)) {
        problem = (volume.format.empty() ? type : volume.format) +
                  ": permissions and links are lost there; format the disk as ext4";
    } else if (facts.image && !context.allowImages) {
        problem = "a disk image";
    } else if (entryAt(volume.path + "/Backups.backupdb") ||
               entryAt(volume.path + "/.com.apple.TimeMachine.supported") || volume.name.starts_with("Time Machine")) {
        problem = "a Time Machine disk";
    } else if (::access(volume.path.c_str(), W_OK) != 0) {
        // access also fails when this user merely lacks permission on the mount point, and that
        // gets the same text.
        problem = "read-only";
    }
    // A negative figure becomes 0. When the capacity can be read, the larger figure counts: 5 GB
    // listed and 7 GB available give 7.
    std::int64_t freeBytes = std::max<std::int64_t>(volume.freeBytes, 0);
    if (const auto capacity = Volumes::statCapacity(volume.path)) {
        freeBytes = std::max(volume.freeBytes, capacity->availableBytes);
    }
    return {volume.path, volume.name, volume.totalBytes, freeBytes, volume.format, facts.encrypted, problem};
}

std::vector<Disk> disks(const Context& context) {
    std::vector<Disk> list;
    if (!context.volumes) return list;
    for (const auto& volume : context.volumes()) {
        // Startup and internal volumes are left out, while disks with a problem stay in the list
        // with their reason, which move() uses to refuse them.
        if (!volume.isStartup && !volume.isInternal) list.push_back(disk(volume, context));
    }
    return list;
}

}  // namespace vorna::Relocation
