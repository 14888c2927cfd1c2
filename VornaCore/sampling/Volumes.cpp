// Volumes: mountinfo parsing, the filters for volumes people store data on, labels, and statvfs.
#include "VornaCore/sampling/Volumes.h"

#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/PseudoFile.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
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

struct Mount {
    std::string device;  ///< "major:minor"
    std::string tree;    ///< the mounted tree's root within its file system
    std::string path;
    std::string type;
    std::string source;
    bool readOnly = false;
};

/// mountinfo escapes space, tab, newline and backslash as three octal digits.
std::string unescapeOctal(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() &&
            std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i) + 1, text.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            result += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            result += text[i];
        }
    }
    return result;
}

bool hasOption(std::string_view options, std::string_view option) {
    while (!options.empty()) {
        const std::size_t comma = std::min(options.find(','), options.size());
        if (options.substr(0, comma) == option) return true;
        options.remove_prefix(std::min(comma + 1, options.size()));
    }
    return false;
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> result;
    while (!line.empty()) {
        const std::size_t end = std::min(line.find(' '), line.size());
        if (end > 0) result.push_back(line.substr(0, end));
        line.remove_prefix(std::min(end + 1, line.size()));
    }
    return result;
}

/// One mountinfo line: id parent major:minor root mount-point options [optional...] - type source
/// super-options. After the separator the three fields stand one space apart; an empty source (a mount of
/// "") leaves two spaces in a row, so that part is split at each space rather than into words.
std::optional<Mount> parseMount(std::string_view line) {
    const std::size_t separator = line.find(" - ");
    if (separator == std::string_view::npos) return std::nullopt;
    const auto fields = words(line.substr(0, separator));
    const std::string_view tail = line.substr(separator + 3);
    const std::size_t afterType = tail.find(' ');
    const std::size_t afterSource = afterType == std::string_view::npos ? afterType : tail.find(' ', afterType + 1);
    if (fields.size() < 6 || afterSource == std::string_view::npos) return std::nullopt;
    Mount mount;
    mount.device = std::string(fields[2]);
    mount.tree = unescapeOctal(fields[3]);
    mount.path = unescapeOctal(fields[4]);
    mount.type = std::string(tail.substr(0, afterType));
    mount.source = unescapeOctal(tail.substr(afterType + 1, afterSource - afterType - 1));
    mount.readOnly = hasOption(fields[5], "ro") || hasOption(tail.substr(afterSource + 1), "ro");
    return mount;
}

std::vector<Mount> readMounts(const std::string& root) {
    std::vector<Mount> mounts;
    const auto text = ProcFs::readFile("self/mountinfo", root);
    if (!text) return mounts;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        if (auto mount = parseMount(rest.substr(0, end))) mounts.push_back(std::move(*mount));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return mounts;
}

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
    for (auto& mount : readMounts(root)) {
        if (mount.type == type) return std::move(mount.path);
    }
    return std::nullopt;
}

std::vector<SystemMetrics::Volume> mounted(const std::string& root, const CapacityProbe& probe) {
    auto mounts = readMounts(root);
    // The last mount at "/" is the one in sight; one mounted before it is hidden beneath.
    auto rootMount = std::find_if(mounts.rbegin(), mounts.rend(), [](const Mount& m) { return m.path == "/"; });
    const Mount* kept = nullptr;
    if (rootMount == mounts.rend()) {
        mounts.insert(mounts.begin(), Mount{"", "/", "/", "", "", false});
        kept = &mounts.front();
    } else {
        kept = &*rootMount;
    }
    const std::pair<std::string, std::string> rootKey{kept->device, kept->tree};

    std::optional<std::map<std::string, std::string>> labelTable;
    std::set<std::pair<std::string, std::string>> seen;
    std::vector<SystemMetrics::Volume> volumes;
    for (const Mount& mount : mounts) {
        const bool isRoot = &mount == kept;
        const std::pair<std::string, std::string> key{mount.device, mount.tree};
        if (!isRoot) {
            if (mount.path == "/" || key == rootKey || seen.contains(key)) continue;
            if (skippedType(mount.type) || mount.readOnly) continue;
        }
        seen.insert(key);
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
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

}  // namespace vorna::Volumes
