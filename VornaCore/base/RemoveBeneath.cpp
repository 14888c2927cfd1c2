// RemoveBeneath: the depth-first walk on folder descriptors, never a path lookup that could cross a link.
#include "VornaCore/base/RemoveBeneath.h"

#include "VornaCore/base/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace vorna::Files {
namespace {

// Removes one entry, or a whole tree, by recursion over open descriptors. The public functions
// check the name, and Walker::run stats the entry before handing it to removeEntry, which unlinks
// a non-folder or opens a folder, has removeContents empty it and then removes it. removeContents
// calls removeEntry for each child, so the two recurse until the tree is gone. Failures below run
// do not stop the walk: they go through note into one shared slot that keeps the first, and run
// returns that once the walk has ended.
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

Error refused(std::string_view name) {
    return Error{"refusing to remove \"" + std::string(name) + "\": not a plain entry name", EINVAL};
}

/// Whether the open folder is where a file system is mounted (another one, or a bind mount of the same):
/// deleting in there would reach beyond the tree, into whatever was mounted.
bool isMountPoint(int folder, dev_t parentDevice) {
    struct statx stx {};
    if (::statx(folder, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &stx) == 0) {
        // The mask tells whether the kernel reports this attribute at all. It is preferred because
        // a bind mount of the same file system has an unchanged device number, which the
        // comparison below cannot notice.
        if (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) return stx.stx_attributes & STATX_ATTR_MOUNT_ROOT;
        return makedev(stx.stx_dev_major, stx.stx_dev_minor) != parentDevice;
    }
    struct stat st {};
    return ::fstat(folder, &st) == 0 && st.st_dev != parentDevice;
}

class Walker {
public:
    explicit Walker(const detail::BeforeOpenFolder& beforeOpen) : beforeOpen_(beforeOpen) {}

    // A missing entry fails here with ENOENT; further down the same error is ignored, since there
    // it means the entry went away during the walk.
    Status run(int folder, const std::string& name, const std::string& shown) {
        struct stat parent {}, st {};
        if (::fstat(folder, &parent) != 0 || ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return Error{"cannot remove " + shown + ": " + std::strerror(errno), errno};
        }
        removeEntry(folder, parent.st_dev, name, shown, st);
        if (firstError_) return *firstError_;
        return {};
    }

private:
    void note(const std::string& shown, const std::string& reason, int error = 0) {
        if (!firstError_) firstError_ = Error{"cannot remove " + shown + ": " + reason, error};
    }
    void note(const std::string& shown, int error) { note(shown, std::string(std::strerror(error)), error); }

    /// Removes a non-folder; ENOENT means someone else already did.
    void unlinkOther(int folder, const std::string& name, const std::string& shown) {
        if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) note(shown, errno);
    }

    void removeEntry(int folder, dev_t folderDevice, const std::string& name, const std::string& shown,
                     const struct stat& st) {
        if (!S_ISDIR(st.st_mode)) {
            unlinkOther(folder, name, shown);
            return;
        }
        if (beforeOpen_) beforeOpen_(folder, name);
        UniqueFd sub(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub) {
            // ELOOP or ENOTDIR: since the fstatat the entry became a link (or a file); remove it as such.
            if (errno == ELOOP || errno == ENOTDIR) unlinkOther(folder, name, shown);
            else if (errno != ENOENT) note(shown, errno);
            return;
        }
        // Checked on the open descriptor, so the answer concerns the very folder that would be
        // emptied, whatever its name points to by now.
        if (isMountPoint(sub.get(), folderDevice)) {
            note(shown, "a file system is mounted there");
            return;
        }
        removeContents(sub.get(), folderDevice, shown);
        sub.reset();
        // This succeeds only on an empty folder. If a child "a/b" had to be kept, removing "a"
        // fails too, but the error for "a/b" was noted first and is the one reported.
        if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) note(shown, errno);
    }

    void removeContents(int folder, dev_t device, const std::string& shown) {
        // The names are read in full before any removal: removing while reading may make readdir skip entries.
        std::vector<std::string> names;
        // closedir closes the descriptor its stream was made from, while `folder` is still needed
        // for the children and belongs to the caller, so the stream gets a duplicate.
        const int listing = ::dup(folder);
        DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (!dir) {
            note(shown, errno);
            // A failed fdopendir does not take over the descriptor, so it is closed here, after
            // note has used errno.
            if (listing >= 0) ::close(listing);
            return;
        }
        ::rewinddir(dir);
        for (;;) {
            // readdir returns null both at the end and on failure; only an errno cleared
            // beforehand tells them apart. After a failure the names read so far are still
            // removed.
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0) note(shown, errno);
                break;
            }
            const std::string_view entryName = entry->d_name;
            if (entryName != "." && entryName != "..") names.emplace_back(entryName);
        }
        ::closedir(dir);

        for (const std::string& name : names) {
            const std::string childShown = shown + "/" + name;
            struct stat st {};
            if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) note(childShown, errno);
                continue;
            }
            removeEntry(folder, device, name, childShown, st);
        }
    }

    // Held by reference: the callback must live until run returns. A temporary passed in the same
    // expression as the run call does.
    const detail::BeforeOpenFolder& beforeOpen_;
    std::optional<Error> firstError_;
};

}  // namespace

Status detail::removeBeneath(int folder, std::string_view name, const BeforeOpenFolder& beforeOpen) {
    if (!isPlainName(name)) return refused(name);
    const std::string entry(name);
    return Walker(beforeOpen).run(folder, entry, entry);
}

Status removeBeneath(int folder, std::string_view name) { return detail::removeBeneath(folder, name, {}); }

Status removeBeneath(const std::filesystem::path& path) {
    // "a/b/" has no file name, so it is shortened to "a/b" and the entry is "b". "/" has no
    // relative part, which ends the loop with an empty name that is then refused.
    std::filesystem::path item = path;
    while (!item.has_filename() && item.has_relative_path()) item = item.parent_path();
    const std::string name = item.filename().string();
    if (!isPlainName(name)) return refused(path.string());
    // A bare name such as "x" has no parent path; its folder is the current one.
    const std::filesystem::path parent = item.has_parent_path() ? item.parent_path() : std::filesystem::path(".");
    const UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return Error{"cannot remove " + path.string() + ": " + std::strerror(errno), errno};
    return Walker({}).run(folder.get(), name, path.string());
}

}  // namespace vorna::Files
