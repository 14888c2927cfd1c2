// Snapshot: the selection rules on paths as text, the manifest read beneath an open root, and the comparisons.
#include "VornaCore/lending/Snapshot.h"

#include "VornaCore/base/OpenBeneath.h"
#include "VornaCore/base/Paths.h"
#include "VornaCore/base/Sha256.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/base/Xdg.h"
#include "VornaCore/process/SecretPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace vorna::Snapshot {

namespace {

constexpr std::array<std::string_view, 5> snapshotSkippedFolders = {".git", ".build", "DerivedData", "node_modules",
                                                                     ".venv"};

/// 0o120755: how a link's mode is recorded.
constexpr std::uint16_t snapshotLinkEntryMode = 41'453;

bool snapshotSkippedFolder(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const auto component = path.substr(start, end - start);
        for (const auto folder : snapshotSkippedFolders) {
            if (component == folder) return true;
        }
        start = end + 1;
    }
    return false;
}

std::string_view snapshotFirstComponent(std::string_view path) {
    const auto start = path.find_first_not_of('/');
    if (start == std::string_view::npos) return {};
    return path.substr(start, path.find('/', start) - start);
}

/// The path without its last component, as the other rules take a parent ("a/b" gives "a", "b" gives "").
std::string_view snapshotParent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

bool snapshotLinkStaysInside(const std::string& root, std::string_view path, const std::string& target,
                             const std::string& home) {
    std::string joined = target;
    if (!target.starts_with('/')) joined = root + "/" + std::string(snapshotParent(path)) + "/" + target;
    const auto resolved = Paths::standardized(joined, home);
    if (root == "/") return resolved.starts_with('/');
    return resolved == root || resolved.starts_with(root + "/");
}

/// The folder holding a listed path, opened beneath the root, and the path's last component.
struct SnapshotPlace {
    UniqueFd folder;  ///< invalid when the folder is the root itself
    std::string leaf;
    int error = 0;
};

SnapshotPlace snapshotPlace(int rootFd, std::string_view path) {
    SnapshotPlace place;
    const auto slash = path.rfind('/');
    place.leaf = std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    auto parent = slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
    while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
    if (parent.empty()) return place;
    // "/." makes the folder's own name a step on the way, so that a folder that is a link beneath the root is
    // followed too (the last component never is).
    auto opened = Files::openBeneath(rootFd, std::string(parent) + "/.", {.linksBeneath = true, .folder = true});
    if (!opened.fd) {
        place.error = opened.error;
        return place;
    }
    place.folder = std::move(opened.fd);
    return place;
}

Error snapshotFileError(const std::string& path, int error) {
    if (error == EXDEV || error == ELOOP) return {path + " leads outside the repository", error};
    return {"cannot read " + path + ": " + std::strerror(error), error};
}

Result<ManifestEntry> snapshotEntry(int rootFd, const std::string& path,
                                    const std::function<void(const std::string&)>& beforeOpen) {
    const auto place = snapshotPlace(rootFd, path);
    if (place.error != 0) return snapshotFileError(path, place.error);
    if (place.leaf.empty()) return Error{path + " is not a regular file"};
    const int folder = place.folder ? place.folder.get() : rootFd;
    std::string target(4096, '\0');
    const ssize_t length = ::readlinkat(folder, place.leaf.c_str(), target.data(), target.size());
    if (length >= 0) {
        target.resize(static_cast<std::size_t>(length));
        return ManifestEntry{path, static_cast<std::int64_t>(target.size()), snapshotLinkEntryMode,
                             Sha256::ofBytes(target)};
    }
    if (errno != EINVAL) return snapshotFileError(path, errno);
    if (beforeOpen) beforeOpen(path);
    // Never follows the last component, and never waits on a FIFO or a device: only a regular file is read.
    const UniqueFd fd(::openat(folder, place.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return snapshotFileError(path, errno);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return snapshotFileError(path, errno);
    if (!S_ISREG(status.st_mode)) return Error{path + " is not a regular file"};
    auto digest = Sha256::ofDescriptor(fd.get(), path);
    if (!digest) return digest.error();
    return ManifestEntry{path, static_cast<std::int64_t>(status.st_size),
                         static_cast<std::uint16_t>(status.st_mode & 07777), std::move(*digest)};
}

}  // namespace

nlohmann::json ManifestEntry::toJson() const {
    return {{"path", path}, {"size", size}, {"mode", mode}, {"sha256", sha256}};
}

bool validRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

Selection select(std::string_view root, const std::vector<std::string>& listed, const LinkTarget& symlinkTarget) {
    Selection selection;
    if (listed.empty()) return selection;
    const std::string home = Xdg::home().string();
    std::string standardRoot = Paths::standardized(root, home);
    if (!standardRoot.starts_with('/')) {
        // A link's target is joined to the root as text, so a relative root would judge every link inside it
        // as leaving.
        std::error_code error;
        const auto here = std::filesystem::current_path(error);
        if (!error) standardRoot = Paths::standardized((here / standardRoot).string(), home);
    }
    for (const auto& path : listed) {
        bool sent = validRelativePath(path) && Text::validUtf8(path) == path && !snapshotSkippedFolder(path) &&
                    snapshotFirstComponent(path) != "build" && !SecretPaths::isSecret(path);
        if (sent && symlinkTarget) {
            if (const auto target = symlinkTarget(path)) {
                sent = snapshotLinkStaysInside(standardRoot, path, *target, home);
            }
        }
        (sent ? selection.files : selection.skipped).push_back(path);
    }
    return selection;
}

LinkTarget linkTargetsBeneath(const std::string& root) {
    auto rootFd = std::make_shared<UniqueFd>(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return [rootFd](const std::string& relative) -> std::optional<std::string> {
        if (!*rootFd || !validRelativePath(relative)) return std::nullopt;
        const auto place = snapshotPlace(rootFd->get(), relative);
        if (place.error != 0 || place.leaf.empty()) return std::nullopt;
        std::string target(4096, '\0');
        const ssize_t length = ::readlinkat(place.folder ? place.folder.get() : rootFd->get(), place.leaf.c_str(),
                                            target.data(), target.size());
        if (length < 0) return std::nullopt;
        target.resize(static_cast<std::size_t>(length));
        return target;
    };
}

Result<Survey> survey(const std::string& root, const std::vector<std::string>& files) {
    const UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd) return Error{"cannot open the repository " + root + ": " + std::strerror(errno), errno};
    Survey found;
    found.entries.reserve(files.size());
    for (const auto& path : files) {
        if (!validRelativePath(path)) return Error{path + " is not a path inside the repository"};
        const auto place = snapshotPlace(rootFd.get(), path);
        if (place.error != 0) return snapshotFileError(path, place.error);
        if (place.leaf.empty()) {
            found.folders.push_back(path);
            continue;
        }
        struct statx status {};
        if (::statx(place.folder ? place.folder.get() : rootFd.get(), place.leaf.c_str(),
                    AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_MODE | STATX_SIZE,
                    &status) != 0) {
            return snapshotFileError(path, errno);
        }
        const auto size = static_cast<std::int64_t>(std::min<std::uint64_t>(status.stx_size, INT64_MAX));
        if (S_ISDIR(status.stx_mode)) {
            found.folders.push_back(path);
        } else if (S_ISLNK(status.stx_mode)) {
            found.entries.push_back({path, size, snapshotLinkEntryMode, {}});
        } else if (S_ISREG(status.stx_mode)) {
            found.entries.push_back({path, size, static_cast<std::uint16_t>(status.stx_mode & 07777), {}});
        } else {
            return Error{path + " is not a regular file"};
        }
    }
    return found;
}

Result<std::vector<ManifestEntry>> manifest(const std::string& root, const std::vector<std::string>& files,
                                            const std::function<void(const std::string&)>& beforeOpen) {
    const UniqueFd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd) return Error{"cannot open the repository " + root + ": " + std::strerror(errno), errno};
    std::vector<ManifestEntry> entries;
    entries.reserve(files.size());
    for (const auto& path : files) {
        if (!validRelativePath(path)) return Error{path + " is not a path inside the repository"};
        auto entry = snapshotEntry(rootFd.get(), path, beforeOpen);
        if (!entry) return entry.error();
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::vector<std::string> need(const std::vector<ManifestEntry>& fresh, const std::vector<ManifestEntry>& old) {
    std::unordered_map<std::string_view, const ManifestEntry*> byPath;
    for (const auto& entry : old) byPath[entry.path] = &entry;
    std::vector<std::string> needed;
    for (const auto& entry : fresh) {
        const auto found = byPath.find(entry.path);
        if (found == byPath.end() || found->second->size != entry.size || found->second->sha256 != entry.sha256) {
            needed.push_back(entry.path);
        }
    }
    return needed;
}

std::vector<std::string> removed(const std::vector<ManifestEntry>& fresh, const std::vector<ManifestEntry>& old) {
    std::unordered_set<std::string_view> kept;
    for (const auto& entry : fresh) kept.insert(entry.path);
    std::vector<std::string> gone;
    for (const auto& entry : old) {
        if (!kept.contains(entry.path)) gone.push_back(entry.path);
    }
    return gone;
}

std::optional<std::string> limitsExceeded(const std::vector<ManifestEntry>& entries) {
    if (entries.size() > maxFiles) {
        return "the snapshot has " + std::to_string(entries.size()) + " files (limit " + std::to_string(maxFiles) + ")";
    }
    for (const auto& entry : entries) {
        if (entry.size > maxBytes) return entry.path + " is over the snapshot limit (500 MB)";
    }
    std::int64_t total = 0;
    for (const auto& entry : entries) {
        if (__builtin_add_overflow(total, entry.size, &total) || total > maxBytes) {
            return std::string("the snapshot is over 500 MB (the limit)");
        }
    }
    return std::nullopt;
}

bool isLink(const ManifestEntry& entry) { return (entry.mode & 0xF000) == linkMode; }

std::string sha256Hex(std::string_view data) { return Sha256::ofBytes(data); }

}  // namespace vorna::Snapshot
