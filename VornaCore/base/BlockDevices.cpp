// BlockDevices: sysfs links followed below the root, members listed, partitions climbed to their disk.
#include "VornaCore/base/BlockDevices.h"

#include "VornaCore/base/PseudoFile.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <system_error>

namespace vorna::BlockDevices {
namespace {

namespace fs = std::filesystem;

/// `path` resolved, as the part below the resolved `root` ("/sys/devices/..."); absent when it does not resolve
/// or leads out of the root.
std::optional<std::string> resolvedBelow(const fs::path& path, const std::string& root) {
    // The root is resolved too, since it may itself lie behind a link; comparing a resolved path
    // with an unresolved root would make everything seem to lie outside.
    std::error_code error;
    const fs::path base = fs::canonical(root, error);
    if (error) return std::nullopt;
    const fs::path resolved = fs::canonical(path, error);
    if (error) return std::nullopt;
    // With root "/tmp/r", a link that ends at "/tmp/r/sys/devices/x/block/sda" gives
    // "/sys/devices/x/block/sda"; one that ends in "/etc" starts with ".." and is absent.
    const fs::path relative = resolved.lexically_relative(base);
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    return "/" + relative.string();
}

// `path` must begin with a slash. The root "/" is left off so that the result does not start with
// two.
std::string underRoot(const std::string& root, std::string_view path) {
    return root == "/" ? std::string(path) : root + std::string(path);
}

std::optional<Device> readDevice(std::string_view name, const std::string& root) {
    // The name is pasted into a path, so it has to be a single directory entry.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return std::nullopt;
    const auto sysfs = resolvedBelow(underRoot(root, "/sys/class/block/" + std::string(name)), root);
    if (!sysfs) return std::nullopt;
    Device device;
    device.name = std::string(name);
    device.sysfs = *sysfs;
    std::error_code error;
    // The kernel puts a "partition" file only into the directories of partitions.
    device.partition = fs::exists(underRoot(root, *sysfs + "/partition"), error);
    // Directory order is unspecified; the set makes the members come out sorted by name, the same
    // on each run.
    std::set<std::string> members;
    // A device without a "slaves" directory sets `error` at once and ends up with no members,
    // which is not a failure.
    for (fs::directory_iterator entry(underRoot(root, *sysfs + "/slaves"), error), end; !error && entry != end;
         entry.increment(error)) {
        members.insert(entry->path().filename().string());
    }
    device.members.assign(members.begin(), members.end());
    return device;
}

// Depth first, each device before what it rests on: "dm-0" over "sda2" gives dm-0, sda2, sda.
// `seen` lists a disk shared by two members once and ends the recursion should links form a
// circle.
void walk(std::string_view name, const std::string& root, std::set<std::string>& seen, std::vector<Device>& chain) {
    if (!seen.insert(std::string(name)).second) return;
    auto device = readDevice(name, root);
    if (!device) return;
    // A partition's directory lies inside its disk's, as in ".../block/sda/sda2", so the parent's
    // name is the disk. This and the members are taken out before the device is moved into the
    // chain.
    const std::string disk = device->partition ? fs::path(device->sysfs).parent_path().filename().string() : "";
    const auto members = device->members;
    chain.push_back(std::move(*device));
    if (!disk.empty()) walk(disk, root, seen, chain);
    for (const auto& member : members) walk(member, root, seen, chain);
}

// sysfs links "/sys/dev/block/8:2" to the device's directory, whose last part is the kernel's name
// for it.
std::optional<std::string> byNumbers(unsigned major, unsigned minor, const std::string& root) {
    const auto sysfs = resolvedBelow(
        underRoot(root, "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor)), root);
    if (!sysfs) return std::nullopt;
    return fs::path(*sysfs).filename().string();
}

}  // namespace

bool Device::onUsb() const {
    for (const auto& part : fs::path(sysfs)) {
        const std::string text = part.string();
        // A host controller's root hub appears in the path as "usb" and a number, as in "usb2";
        // the digit keeps other names that start with "usb" from matching.
        if (text.size() > 3 && text.starts_with("usb") && text[3] >= '0' && text[3] <= '9') return true;
    }
    return false;
}

std::optional<std::string> Device::attribute(std::string_view file, const std::string& root) const {
    return PseudoFile::readValue(underRoot(root, sysfs + "/" + std::string(file)));
}

// The driver decides first; only when it is not one of the two are vendor and model searched.
// Partitions have no "device" link of their own in sysfs, so the question belongs to the whole
// disk, which `chain` also lists.
bool Device::virtualDisk(const std::string& root) const {
    static constexpr std::array<std::string_view, 2> paravirtualDrivers{"virtio_blk", "vbd"};
    static constexpr std::array<std::string_view, 5> virtualNames{"qemu", "vbox", "vmware", "virtual disk",
                                                                  "virtual_disk"};
    std::error_code error;
    const auto driver = fs::read_symlink(underRoot(root, sysfs + "/device/driver"), error).filename().string();
    if (!error && std::find(paravirtualDrivers.begin(), paravirtualDrivers.end(), driver) != paravirtualDrivers.end()) {
        return true;
    }
    std::string names =
        attribute("device/vendor", root).value_or("") + " " + attribute("device/model", root).value_or("");
    // Lowercased by ASCII alone, independent of the locale, to match the lowercase list: "QEMU
    // HARDDISK" is found by "qemu".
    std::transform(names.begin(), names.end(), names.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return std::any_of(virtualNames.begin(), virtualNames.end(),
                       [&names](std::string_view name) { return names.find(name) != std::string::npos; });
}

// The first element is the named device itself; the result is empty when sysfs does not have it.
std::vector<Device> chain(std::string_view name, const std::string& root) {
    std::set<std::string> seen;
    std::vector<Device> devices;
    walk(name, root, seen, devices);
    return devices;
}

std::optional<std::string> deviceOf(const MountTable::Mount& mount, const std::string& root) {
    const auto numbers = mount.numbers();
    // Major 0 marks an anonymous number, as btrfs and overlay mounts have, with no block device
    // behind it; those fall through to the source. Any other number is final, even when sysfs does
    // not know it.
    if (numbers && numbers->first != 0) return byNumbers(numbers->first, numbers->second, root);
    if (!mount.source.starts_with("/dev/")) return std::nullopt;
    const std::string node = underRoot(root, mount.source);
    struct stat status {};
    // `stat` follows links, and `st_rdev` is the number of the device the node stands for, not of
    // the filesystem holding it.
    if (::stat(node.c_str(), &status) == 0 && S_ISBLK(status.st_mode)) {
        return byNumbers(major(status.st_rdev), minor(status.st_rdev), root);
    }
    // Links such as /dev/mapper/home or /dev/disk/by-uuid/... lead to the node, whose name is the kernel's.
    fs::path path = node;
    // Reading a link fails on anything that is not one, which ends the walk at the last name, even
    // if no such node exists; the limit of 8 ends circles. "/dev/mapper/home" to "../dm-0" gives
    // "dm-0".
    for (int hop = 0; hop < 8; ++hop) {
        std::error_code error;
        const fs::path target = fs::read_symlink(path, error);
        if (error) break;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    const std::string name = path.filename().string();
    // The name came from a path alone, so it counts only if sysfs has a device by it.
    if (readDevice(name, root)) return name;
    return std::nullopt;
}

std::vector<Device> chain(const MountTable::Mount& mount, const std::string& root) {
    const auto name = deviceOf(mount, root);
    return name ? chain(*name, root) : std::vector<Device>();
}

}  // namespace vorna::BlockDevices
