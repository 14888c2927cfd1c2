// MountTable: the lines of /proc/self/mountinfo, the one reader of the mount table every area shares.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::MountTable {

/// One mount as the kernel lists it; the texts are unescaped (mountinfo writes space, tab, newline and
/// backslash as three octal digits).
struct Mount {
    std::string device;   ///< "major:minor" of the mounted file system
    std::string root;     ///< the mounted tree's root within its file system ("/" for the whole of it)
    std::string path;     ///< the mount point
    std::string type;     ///< "ext4", "btrfs", "fuse.sshfs", ...
    std::string source;   ///< "/dev/nvme0n1p2", "server:/export", "" ...
    std::string options;  ///< the mount's own options, then the file system's, comma-separated

    /// Mounted read-only, by the mount or by its file system.
    bool readOnly() const;
    /// The device numbers; absent when `device` is not "major:minor".
    std::optional<std::pair<unsigned, unsigned>> numbers() const;

    bool operator==(const Mount&) const = default;
};

/// One line: id parent major:minor root mount-point options [optional...] - type source super-options.
/// Absent for a line cut short or without the separator.
std::optional<Mount> parseLine(std::string_view line);

/// Every line of `text` that parses, in order.
std::vector<Mount> parse(std::string_view text);

/// ROOT/proc/self/mountinfo; empty when it cannot be read.
std::vector<Mount> read(const std::string& root = "/");

}  // namespace vorna::MountTable
