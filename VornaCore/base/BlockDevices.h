// BlockDevices: the chain of block devices behind a mount (the device, the disk of a partition, the members of
// dm and md devices), read from sysfs below an injectable root, for every view that asks what a volume sits on.
#pragma once

#include "VornaCore/base/MountTable.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::BlockDevices {

struct Device {
    std::string name;                  ///< the kernel's name: "nvme0n1p2", "dm-0", "md0", "sda", "loop0"
    std::string sysfs;                 ///< its resolved folder, "/sys/devices/...", below the root
    bool partition = false;            ///< a partition of a whole disk
    std::vector<std::string> members;  ///< the devices a dm or md device is built on ("slaves")

    /// Neither a partition nor built on other devices: a disk, a loop device, a RAM disk.
    bool whole() const { return !partition && members.empty(); }
    bool loop() const { return name.starts_with("loop"); }
    /// The resolved folder passes through a USB bus ("usb2" in the device path).
    bool onUsb() const;
    /// An attribute of the device's folder ("removable", "queue/rotational") without surrounding white space.
    std::optional<std::string> attribute(std::string_view file, const std::string& root = "/") const;
    /// A disk a hypervisor makes: its driver is a paravirtual one (virtio-blk, Xen's "vbd") or its vendor or model
    /// names an emulated or virtual disk (QEMU, VirtualBox, VMware, Hyper-V's "Virtual Disk"). Such disks report
    /// "queue/rotational" 1 whatever stores their blocks.
    bool virtualDisk(const std::string& root = "/") const;

    bool operator==(const Device&) const = default;
};

/// The device `name` first, then, depth first, the disk of a partition and the chain of each member of a
/// device built on others. Each device comes once, so a cycle of members ends. Empty when ROOT/sys has no
/// block device of that name.
std::vector<Device> chain(std::string_view name, const std::string& root = "/");

/// The kernel's name of the block device a mount reads: by its device numbers; when they are anonymous (major
/// 0, as on btrfs), by the numbers of the source's device node; else by the source's name under /dev (links
/// such as /dev/mapper/home followed). Absent when none names a block device of ROOT/sys.
std::optional<std::string> deviceOf(const MountTable::Mount& mount, const std::string& root = "/");

/// `chain` of `deviceOf`; empty without a block device (a network or fuse file system, zfs, btrfs by UUID).
std::vector<Device> chain(const MountTable::Mount& mount, const std::string& root = "/");

}  // namespace vorna::BlockDevices
