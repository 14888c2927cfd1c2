// The age finders, reading folders through descriptors opened without following links.
#include "VornaCore/cleanup/CleanupAgeFinders.h"

#include "VornaCore/base/OpenBeneath.h"
#include "VornaCore/base/RemoveBeneath.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/cleanup/CleanupFinders.h"
#include "VornaCore/cleanup/CleanupSafety.h"
#include "VornaCore/process/ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace vorna::Cleanup {

namespace {

// Picks clean-up candidates by modification time and removes temporary entries on request. The
// finders read a folder through an open descriptor, list its names with `ageNames` and examine
// each name relative to a folder descriptor or by its joined path, judging a link as itself and
// not its target. A folder that cannot be opened yields an empty list, and results are sorted
// because a directory listing has no fixed order. The removal does not rely on an earlier find: it
// checks each path again, then works down from a freshly opened temporary folder.
constexpr double tempAgeSeconds = 259'200;
constexpr double logAgeSeconds = 2'592'000;
constexpr double partialAgeSeconds = 86'400;
constexpr std::size_t ageNamesPerListing = 500;
// Depth 2 covers the entry itself, its children and its grandchildren.
constexpr int ageTempDepth = 2;
// Entries of levels 1 to 4 are examined: `a/b/c/x.log` below the logs folder is level 4 and
// counts, `a/b/c/d/x.log` is level 5 and does not.
constexpr int ageDeepestLogLevel = 5;
constexpr std::size_t ageMostLogs = 5'000;
constexpr std::string_view ageLogsFolder = "~/Library/Logs";

/// The names of the folder open as `folder` (without "." and ".."), in the listing's order, at most `limit`.
/// Takes over the descriptor.
std::vector<std::string> ageNames(UniqueFd folder, std::size_t limit) {
    std::vector<std::string> names;
    DIR* stream = ::fdopendir(folder.get());
    if (!stream) return names;
    // On success the stream owns the descriptor and `closedir` closes it, so it is released here
    // to avoid a second close. When `fdopendir` fails, `folder` still owns it and closes it on
    // return.
    folder.release();
    while (names.size() < limit) {
        const dirent* entry = ::readdir(stream);
        if (!entry) break;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // The name is copied because the next `readdir` may overwrite the entry.
        names.emplace_back(name);
    }
    ::closedir(stream);
    return names;
}

/// What a look at a temporary entry sees: its newest change, and whether a socket or FIFO lies within.
struct AgeLook {
    // Starts below every real time, so the first entry read replaces it.
    Date newest = Date::distantPast();
    bool pipe = false;
};

// Adds one entry to `look`, then calls itself for the children with one level less. `look` is
// shared by the whole descent, so `newest` only grows and `pipe` stays set once a socket or FIFO
// is met.
void ageLookAt(int parent, const std::string& name, int depth, AgeLook& look) {
    struct stat status {};
    if (::fstatat(parent, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISSOCK(status.st_mode) || S_ISFIFO(status.st_mode)) look.pipe = true;
    // Taken before the depth test, so a folder's own time counts even when its contents are not
    // read.
    look.newest = std::max(look.newest, modifiedDate(status));
    if (depth < 1 || !S_ISDIR(status.st_mode)) return;
    UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return;
    const int fd = folder.get();
    // `ageNames` closes the descriptor it is given, while `fd` must stay open to resolve the
    // children, so the listing gets a duplicate.
    UniqueFd listingFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!listingFd) return;
    for (const std::string& child : ageNames(std::move(listingFd), ageNamesPerListing)) {
        ageLookAt(fd, child, depth - 1, look);
    }
}

/// P is in use when a path of `userPaths` lies below it (or, with `same`, is P).
bool ageInUse(const std::string& path, const std::vector<std::string>& userPaths, bool same) {
    return std::any_of(userPaths.begin(), userPaths.end(), [&](const std::string& user) {
        if (same && user == path) return true;
        return isBelow(user, path);
    });
}

std::optional<std::string> ageRealPath(const std::string& path) {
    char resolved[PATH_MAX];
    // An embedded NUL would cut the C string short and resolve a different, shorter path.
    // `realpath` also fails for a path that does not exist.
    if (path.find('\0') != std::string::npos || !::realpath(path.c_str(), resolved)) return std::nullopt;
    return std::string(resolved);
}

// Walks depth first and appends to the one `finds` list; `folder` stays owned by the caller.
void ageWalkLogs(int folder, const std::string& path, int level, Date before, std::vector<std::string>& finds) {
    UniqueFd listingFd(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!listingFd) return;
    for (const std::string& name : ageNames(std::move(listingFd), SIZE_MAX)) {
        // The list is shared by all levels, so once it is full each enclosing call also stops at
        // its next name.
        if (finds.size() >= ageMostLogs) return;
        if (level >= ageDeepestLogLevel) continue;
        struct stat status {};
        if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string child = path + "/" + name;
        // A link is neither a regular file nor a folder here, as its own status was read, so it
        // falls through both branches.
        if (S_ISREG(status.st_mode)) {
            if (modifiedDate(status) < before) finds.push_back(child);
        } else if (S_ISDIR(status.st_mode) && !name.ends_with(".app")) {
            UniqueFd sub(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub) ageWalkLogs(sub.get(), child, level + 1, before, finds);
        }
    }
}

std::string ageRemovalError(const std::string& path, const Error& error) {
    return path + ": " + (error.errnum != 0 ? std::string(std::strerror(error.errnum)) : error.message);
}

}  // namespace

std::vector<std::string> userProcessPaths(const Context& context) {
    std::vector<std::string> paths;
    const uid_t self = ::getuid();
    for (const auto& [pid, reading] : context.processTable().read(2.0)) {
        if (reading.uid == self && !reading.path.empty()) paths.push_back(reading.path);
    }
    return paths;
}

// Both the temp finder and the removal use this form. Paths built on it have no link in their
// folder part, which the canonical test in `removeTempFiles` depends on.
std::optional<std::string> resolvedTemporaryFolder(const Context& context) {
    return ageRealPath(context.temporary);
}

std::vector<std::string> oldTempFiles(Date now, const std::vector<std::string>& userPaths, const Context& context) {
    std::vector<std::string> found;
    const auto temporary = resolvedTemporaryFolder(context);
    if (!temporary) return found;
    UniqueFd folder(::open(temporary->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat own {};
    if (!folder || ::fstat(folder.get(), &own) != 0) return found;
    // With the sticky bit, as in mode 1777, other users' entries cannot normally be removed by
    // this user, so they are filtered out below.
    const bool shared = (own.st_mode & S_ISVTX) != 0;
    const uid_t self = ::getuid();
    UniqueFd listingFd(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
    if (!listingFd) return found;
    for (const std::string& name : ageNames(std::move(listingFd), SIZE_MAX)) {
        if (name.starts_with("com.apple.") || name.starts_with(".") || name == "TemporaryItems" ||
            name.starts_with("systemd-private-")) {
            continue;
        }
        struct stat status {};
        if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) continue;
        if (shared && status.st_uid != self) continue;
        AgeLook look;
        // A folder is as new as the newest thing seen in it: one last changed ten days ago with a
        // grandchild changed yesterday is kept.
        ageLookAt(folder.get(), name, S_ISDIR(status.st_mode) ? ageTempDepth : 0, look);
        // The comparison is strict, so an entry exactly three days old stays.
        if (look.pipe || !(look.newest < now - tempAgeSeconds)) continue;
        const std::string path = *temporary + "/" + name;
        if (ageInUse(path, userPaths, true)) continue;
        found.push_back(path);
    }
    std::sort(found.begin(), found.end());
    return found;
}

Date newestChange(const std::string& path, int depth) {
    AgeLook look;
    // `AT_FDCWD` lets the same look start from a plain path; an absolute path ignores it.
    ageLookAt(AT_FDCWD, path, depth, look);
    return look.newest;
}

std::vector<std::string> oldLogs(Date now, const Context& context) {
    std::vector<std::string> finds;
    const std::string root = expandTilde(ageLogsFolder, context);
    if (!isSafeFolder(root, context)) return finds;
    // `O_NOFOLLOW` applies to the last component: a logs folder that is itself a link gives no
    // finds.
    UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return finds;
    ageWalkLogs(folder.get(), root, 1, now - logAgeSeconds, finds);
    std::sort(finds.begin(), finds.end());
    return finds;
}

const std::set<std::string, std::less<>>& partialDownloadExtensions() {
    static const std::set<std::string, std::less<>> extensions = {"crdownload", "download", "part", "opdownload",
                                                                  "partial"};
    return extensions;
}

std::optional<std::string> oldPartialDownload(std::string_view name, const std::string& folder, Date now) {
    std::string extension(nameExtension(name));
    // Only ASCII letters are lowered, independent of the locale, so `film.CRDOWNLOAD` matches the
    // lowercase set.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (!partialDownloadExtensions().contains(extension)) return std::nullopt;
    const std::string path = folder + "/" + std::string(name);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    if (!(modifiedDate(status) < now - partialAgeSeconds)) return std::nullopt;
    return path;
}

std::vector<std::string> partialDownloads(Date now, const Context& context) {
    std::vector<std::string> found;
    const std::string& folder = context.userDirs.download;
    if (folder.empty() || !isSafeFolder(folder, context)) return found;
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return found;
    for (const std::string& name : ageNames(std::move(fd), SIZE_MAX)) {
        // The entry's type is not tested, so a folder named `film.download` is accepted too, by
        // its own modification time.
        if (auto path = oldPartialDownload(name, folder, now)) found.push_back(std::move(*path));
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> removeTempFiles(const std::vector<std::string>& paths, const Context& context) {
    std::vector<std::string> errors;
    const auto temporary = resolvedTemporaryFolder(context);
    for (const std::string& path : paths) {
        const std::string refused = path + ": refused (not in the temporary folder)";
        const auto real = ageRealPath(path);
        // The path must equal its own real path, which refuses links, `..` and entries that are
        // already gone. The added slash keeps `/tmp2/x` from passing as part of `/tmp`.
        if (!temporary || !real || *real != path || !path.starts_with(*temporary + "/")) {
            errors.push_back(refused);
            continue;
        }
        // Runs between the test and the removal; whatever changes in that interval is met by the
        // component-wise opening below.
        if (context.afterSafetyTest) context.afterSafetyTest(path);
        // Opened anew for each path, because a direct child moves this descriptor into `parent`.
        UniqueFd root(::open(temporary->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root) {
            errors.push_back(path + ": " + std::strerror(errno));
            continue;
        }
        // With `/tmp` as the folder, `/tmp/a/b/c` becomes `a/b/c`, then parent `a/b` and name `c`;
        // `/tmp/c` has no slash left and the folder itself is the parent.
        const std::string relative = path.substr(temporary->size() + 1);
        const auto slash = relative.rfind('/');
        const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
        Files::Opened parent;
        if (slash == std::string::npos) {
            parent.fd = std::move(root);
        } else {
            parent = Files::openBeneath(root.get(), relative.substr(0, slash), {.folder = true});
            if (!parent.fd) {
                // These errors mean a component is a link, leads out of the folder or is no
                // folder, so the path is reported as refused rather than as a system error.
                errors.push_back(parent.error == ELOOP || parent.error == EXDEV || parent.error == ENOTDIR
                                     ? refused
                                     : path + ": " + std::strerror(parent.error));
                continue;
            }
        }
        const Status removed = Files::detail::removeBeneath(parent.fd.get(), name, context.beforeOpenFolder);
        // A failure is noted and the loop goes on, so one bad path does not hold back the rest.
        if (!removed.ok()) errors.push_back(ageRemovalError(path, removed.error()));
    }
    return errors;
}

}  // namespace vorna::Cleanup
