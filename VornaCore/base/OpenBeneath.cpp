// Files::openBeneath: openat2 with its resolve flags, and the component walk where the kernel refuses openat2.
#include "VornaCore/base/OpenBeneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace vorna::Files {
namespace {

// Drops empty and "." components but keeps "..", so "a//./b/" gives "a" and "b". The parts are
// views into the caller's path, which must outlive them.
std::vector<std::string_view> beneathParts(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto part = path.substr(0, slash);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// Shared by both ways of opening, so they agree on the last component: O_NOFOLLOW refuses a link
// there even when `linksBeneath` lets links on the way be followed.
int lastFlags(const BeneathOptions& options) {
    return O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (options.folder ? O_DIRECTORY : 0);
}

Opened failed(int error) { return {UniqueFd(), error}; }

/// The walk without openat2: every component opened with O_NOFOLLOW from the one before, ".." taking back the
/// folder before it. Where a ".." follows, the folders on the way are kept open, so ".." never reopens a path;
/// otherwise only the last one is, so a long path costs two descriptors at a time.
Opened walkBeneath(int rootFd, const std::vector<std::string_view>& parts, const BeneathOptions& options) {
    // Filled only when `sameDevice` is set, and read only under the same condition.
    struct stat rootStatus {};
    if (options.sameDevice && ::fstat(rootFd, &rootStatus) != 0) return failed(errno);
    const bool climbs = std::find(parts.begin(), parts.end(), "..") != parts.end();
    std::vector<UniqueFd> folders;
    const auto current = [&] { return folders.empty() ? rootFd : folders.back().get(); };
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const bool last = index + 1 == parts.size();
        if (parts[index] == "..") {
            // An empty stack means the walk stands at the root, so a further ".." would leave it.
            if (folders.empty()) return failed(EXDEV);
            folders.pop_back();
            if (last) {
                // The folder reached may be `rootFd` itself, which the caller owns, or one that
                // `folders` closes on return. The result therefore gets a descriptor of its own.
                UniqueFd again(::fcntl(current(), F_DUPFD_CLOEXEC, 0));
                if (!again) return failed(errno);
                return {std::move(again), 0};
            }
            continue;
        }
        const std::string name(parts[index]);
        // O_DIRECTORY and O_NOFOLLOW together make each component on the way a real folder, never
        // a link to one.
        const int flags = last ? lastFlags(options) : O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_DIRECTORY;
        UniqueFd next(::openat(current(), name.c_str(), flags));
        if (!next) return failed(errno);
        if (options.sameDevice) {
            struct stat status {};
            if (::fstat(next.get(), &status) != 0) return failed(errno);
            if (status.st_dev != rootStatus.st_dev) return failed(EXDEV);
        }
        if (last) return {std::move(next), 0};
        // The parent is closed only now, after the child was opened from it. With a ".." in the
        // path it stays on the stack for `pop_back` to return to.
        if (!climbs) folders.clear();
        folders.push_back(std::move(next));
    }
    // Reached only with no parts, since the last part always returns from inside the loop.
    return failed(EINVAL);
}

}  // namespace

Opened openBeneath(int rootFd, std::string_view relative, const BeneathOptions& options) {
    if (relative.empty()) return failed(EINVAL);
    if (relative.front() == '/') return failed(EXDEV);
    const auto parts = beneathParts(relative);
    if (parts.empty()) return failed(EINVAL);
    // Counts the level after each part, before anything is opened: "a/../b" goes 1, 0, 1 and
    // passes, while "a/../../b" goes 1, 0, -1 and is refused.
    int depth = 0;
    for (const auto part : parts) {
        depth += part == ".." ? -1 : 1;
        if (depth < 0) return failed(EXDEV);
    }
    if (!options.componentWalk) {
        open_how how{};
        how.flags = static_cast<unsigned long long>(lastFlags(options));
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (options.linksBeneath ? 0 : RESOLVE_NO_SYMLINKS) |
                      (options.sameDevice ? RESOLVE_NO_XDEV : 0);
        // The system call needs a terminated string, which a view does not promise.
        const std::string path(relative);
        const long fd = ::syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how);
        if (fd >= 0) return {UniqueFd(static_cast<int>(fd)), 0};
        // Only these two errors lead to the walk; every other one, such as a missing file or a
        // refused link, is the final answer.
        if (errno != ENOSYS && errno != EPERM) return failed(errno);
    }
    return walkBeneath(rootFd, parts, options);
}

}  // namespace vorna::Files
