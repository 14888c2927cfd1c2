// Volumes: mountinfo parsing, the filters for volumes people store data on, labels, and statvfs.
#include "VornaCore/sampling/Volumes.h"

#include "VornaCore/base/MountTable.h"
#include "VornaCore/base/PseudoFile.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>

namespace vorna::Volumes {

namespace {

namespace fs = std::filesystem;

/// Kernel and service file systems that hold no user data, those that live in memory or are images
/// mounted read-only by design, and those of another machine (slow or hanging when it is away).
constexpr std::array<std::string_view, 45> skippedTypes = {
    "proc", "sysfs", "devtmpfs", "devpts", "tmpfs", "ramfs", "overlay", "squashfs", "erofs", "iso9660",
    "cgroup", "cgroup2", "securityfs", "debugfs", "tracefs", "configfs", "fusectl", "mqueue", "hugetlbfs",
    "bpf", "pstore", "efivarfs", "autofs", "binfmt_misc", "nsfs", "rpc_pipefs", "selinuxfs", "fuse.portal",
    "fuse.gvfsd-fuse", "fuse.lxcfs", "fuse.snapfuse",
    "nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "ceph", "glusterfs", "fuse.glusterfs", "afs", "fuse.sshfs",
    "fuse.rclone", "davfs", "lustre",
};

/// udev escapes characters of a label that are unsafe in a file name as "\xHH".
std::string unescapeHex(std::string_view text) {
    std::string result;
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, 2) == "\\x" && i + 3 < text.size() && hex(text[i + 2]) >= 0 && hex(text[i + 3]) >= 0) {
            result += static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3]));
            i += 3;
        } else {
            result += text[i];
        }
    }
    return result;
}

/// The kernel's name of the block device a path under /dev stands for ("/dev/mapper/home" → "dm-1").
std::string kernelName(const std::string& devicePath, const std::string& root) {
    std::error_code error;
    const fs::path link = PseudoFile::below(root, "dev", std::string_view(devicePath).substr(5));
    const fs::path target = fs::read_symlink(link, error);
    return (error ? fs::path(devicePath) : target).filename().string();
}

/// Device name → label, from the links in ROOT/dev/disk/by-label.
std::map<std::string, std::string> labels(const std::string& root) {
    std::map<std::string, std::string> result;
    std::error_code error;
    const fs::path folder = PseudoFile::below(root, "dev", "disk/by-label");
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(entry->path(), linkError);
        if (!linkError) result.emplace(target.filename().string(), unescapeHex(entry->path().filename().string()));
    }
    return result;
}

std::string lastComponent(std::string path) {
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    const std::size_t slash = path.find_last_of('/');
    if (path == "/" || slash == std::string::npos) return path;
    return path.substr(slash + 1);
}

bool skippedType(const std::string& type) {
    return std::find(skippedTypes.begin(), skippedTypes.end(), type) != skippedTypes.end();
}

std::int64_t clampToSigned(unsigned long long value) {
    constexpr auto largest = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(value, largest));
}

}  // namespace

std::optional<VolumeCapacity> statCapacity(const std::string& path) {
    // A container's /etc/hosts and the like are single files mounted from the host's disk, not volumes.
    struct stat node {};
    if (::stat(path.c_str(), &node) != 0 || !S_ISDIR(node.st_mode)) return std::nullopt;
    struct statvfs info {};
    if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
    const unsigned long long unit = info.f_frsize ? info.f_frsize : info.f_bsize;
    unsigned long long total = 0;
    unsigned long long available = 0;
    if (__builtin_mul_overflow(static_cast<unsigned long long>(info.f_blocks), unit, &total)) total = ~0ULL;
    if (__builtin_mul_overflow(static_cast<unsigned long long>(info.f_bavail), unit, &available)) available = ~0ULL;
    return VolumeCapacity{clampToSigned(total), clampToSigned(available)};
}

std::optional<std::string> mountPoint(std::string_view type, const std::string& root) {
    for (auto& mount : MountTable::read(root)) {
        if (mount.type == type) return std::move(mount.path);
    }
    return std::nullopt;
}

std::vector<Mounted> mounts(const std::string& root, const CapacityProbe& probe) {
    using MountTable::Mount;
    auto mounts = MountTable::read(root);
    // The last mount at "/" is the one in sight; one mounted before it is hidden beneath.
    auto rootMount = std::find_if(mounts.rbegin(), mounts.rend(), [](const Mount& m) { return m.path == "/"; });
    const Mount* kept = nullptr;
    if (rootMount == mounts.rend()) {
        mounts.insert(mounts.begin(), Mount{"", "/", "/", "", "", ""});
        kept = &mounts.front();
    } else {
        kept = &*rootMount;
    }

    // A mount showing a tree, or a part of a tree, that is listed already is a bind of it: same files, same
    // space. Subvolumes of one btrfs share the device but not their trees, so each stays.
    std::vector<std::pair<std::string, std::string>> seen{{kept->device, kept->root}};
    const auto bound = [&seen](const Mount& mount) {
        return std::any_of(seen.begin(), seen.end(), [&mount](const auto& tree) {
            if (tree.first != mount.device) return false;
            const std::string_view base = tree.second;
            const std::string_view part = mount.root;
            return part.starts_with(base) &&
                   (part.size() == base.size() || base.ends_with('/') || part[base.size()] == '/');
        });
    };

    std::optional<std::map<std::string, std::string>> labelTable;
    std::vector<Mounted> volumes;
    for (const Mount& mount : mounts) {
        const bool isRoot = &mount == kept;
        if (!isRoot) {
            if (mount.path == "/" || bound(mount)) continue;
            if (skippedType(mount.type) || mount.readOnly()) continue;
            seen.emplace_back(mount.device, mount.root);
        }
        const auto capacity = probe ? probe(mount.path) : statCapacity(mount.path);
        if (!capacity || capacity->totalBytes <= 0) continue;

        SystemMetrics::Volume volume;
        volume.path = mount.path;
        if (mount.source.starts_with("/dev/")) {
            if (!labelTable) labelTable = labels(root);
            const auto label = labelTable->find(kernelName(mount.source, root));
            if (label != labelTable->end()) volume.name = label->second;
        }
        if (volume.name.empty()) volume.name = lastComponent(mount.path);
        volume.totalBytes = capacity->totalBytes;
        volume.freeBytes = std::max<std::int64_t>(capacity->availableBytes, 0);
        volumes.push_back({std::move(volume), mount});
    }
    return volumes;
}

std::vector<SystemMetrics::Volume> mounted(const std::string& root, const CapacityProbe& probe) {
    std::vector<SystemMetrics::Volume> volumes;
    for (auto& found : mounts(root, probe)) volumes.push_back(std::move(found.volume));
    return volumes;
}

}  // namespace vorna::Volumes
