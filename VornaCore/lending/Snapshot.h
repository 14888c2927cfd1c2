// Snapshot: which files of a repository may be sent to another machine, their manifest (path, size, mode,
// SHA-256), what a new manifest needs sent against an old one, and the snapshot's limits.
#pragma once

#include "VornaCore/base/Result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vorna::Snapshot {

/// One file as sent.
struct ManifestEntry {
    std::string path;  ///< relative to the repository root, as listed
    /// Content length; for a link, the length of its target text.
    std::int64_t size = 0;
    /// Permission bits of a file (420 for rw-r--r--), or 41,453 (0o120755) for a link.
    std::uint16_t mode = 0;
    std::string sha256;  ///< of the content, or of a link's target text; 64 lower-case hexadecimal digits

    nlohmann::json toJson() const;
    bool operator==(const ManifestEntry&) const = default;
};

constexpr std::int64_t maxBytes = 500'000'000;
constexpr std::size_t maxFiles = 20'000;
/// The file-type bits of a symbolic link.
constexpr std::uint16_t linkMode = 0xA000;

struct Selection {
    std::vector<std::string> files;
    std::vector<std::string> skipped;
    bool operator==(const Selection&) const = default;
};

/// The target text of the link at a relative path, or nothing when the path is no link.
using LinkTarget = std::function<std::optional<std::string>(const std::string& relative)>;

/// Not empty, not absolute, no NUL, no ".." component.
bool validRelativePath(std::string_view path);

/// Splits `listed` (paths relative to `root`, in order) into those that may be sent and those skipped: invalid
/// or not UTF-8, below a version-control, build-output, dependency or virtual-environment folder (".git",
/// ".build", "DerivedData", "node_modules", ".venv" at any depth; "build" at the top), secret by name, or a link
/// whose target leaves the root (judged on the text, after the root's lexical standard form; a relative root
/// is taken from the working folder first).
Selection select(std::string_view root, const std::vector<std::string>& listed, const LinkTarget& symlinkTarget);

/// `select`'s link callback over a real tree: the target read with readlinkat in the path's folder, that folder
/// reached beneath `root`. Nothing for a path that is no link or cannot be reached.
LinkTarget linkTargetsBeneath(const std::string& root);

/// What the file system says of the listed paths before any content is read: each file's entry with its size and
/// mode from statx (the digest left empty), and apart the paths that are folders, as `git ls-files` lists a
/// submodule (its gitlink), which are no file to send.
struct Survey {
    std::vector<ManifestEntry> entries;
    std::vector<std::string> folders;
    bool operator==(const Survey&) const = default;
};

/// The survey of `files`, in order, or the first error (naming its path), reached beneath the root as
/// `manifest` reaches them. Sizes checked against the limits here spare hashing a snapshot that cannot go.
Result<Survey> survey(const std::string& root, const std::vector<std::string>& files);

/// The entry of every file, in order, or the first error (naming its path). The root is opened once; each
/// path's folders are resolved beneath it (links that stay beneath it followed) and its last component is never
/// followed: a link is recorded as its target text, anything else but a regular file is an error. Contents are
/// hashed in reads of 1 MiB. `beforeOpen`, called between a path's link test and its open, is a test seam.
Result<std::vector<ManifestEntry>> manifest(const std::string& root, const std::vector<std::string>& files,
                                            const std::function<void(const std::string&)>& beforeOpen = {});

/// The paths of `fresh`, in order, that `old` lacks or holds with another size or digest (a mode change alone
/// sends nothing). When `old` holds a path twice, its later entry counts.
std::vector<std::string> need(const std::vector<ManifestEntry>& fresh, const std::vector<ManifestEntry>& old);

/// The paths of `old`, in order and with repetitions, that `fresh` does not hold.
std::vector<std::string> removed(const std::vector<ManifestEntry>& fresh, const std::vector<ManifestEntry>& old);

/// Why the snapshot is over its limits (files, one file's size, the total), or nothing.
std::optional<std::string> limitsExceeded(const std::vector<ManifestEntry>& entries);

bool isLink(const ManifestEntry& entry);

/// SHA-256 as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view data);

}  // namespace vorna::Snapshot
