#include "VornaCore/disk/DirectorySource.h"

#include "VornaCore/base/HugePages.h"
#include "VornaCore/base/OpenBeneath.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vorna::DiskUsage {
namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr unsigned statxMask = STATX_TYPE | STATX_NLINK | STATX_INO | STATX_BLOCKS | STATX_MTIME | STATX_BTIME;
// glibc's readdir refills only 32 KiB at a time; a larger buffer halves the system calls on big folders.
constexpr std::size_t listingBuffer = 64 * 1024;

// struct linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), then the name.
constexpr std::size_t direntLength = 16;
constexpr std::size_t direntType = 18;
constexpr std::size_t direntName = 19;
// The longest record: a name of 255 bytes and its NUL after the fixed part, rounded up to 8 bytes.
constexpr std::size_t longestDirent = (direntName + 255 + 1 + 7) / 8 * 8;

/// Whether a listing that leaves room for the longest record in the buffer has reached the folder's end. These
/// file systems fill the buffer until the next record does not fit or the folder ends, so for them the empty
/// answer that would confirm the end is not asked for: a call saved per folder, which on a tree of small folders
/// is one in seven. Others (FUSE gives a page at a time, network file systems what the server sent) are always
/// read until the empty answer.
bool fillsListings(int fd) {
    struct statfs about {};
    if (::fstatfs(fd, &about) != 0) return false;
    switch (static_cast<unsigned long>(about.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC: return true;
    default: return false;
    }
}

EntryKind kindOfDirentType(unsigned char type) {
    switch (type) {
    case DT_REG: return EntryKind::file;
    case DT_LNK: return EntryKind::link;
    case DT_DIR: return EntryKind::folder;
    case DT_UNKNOWN: return EntryKind::unknown;
    default: return EntryKind::other;
    }
}

EntryKind kindOfMode(unsigned mode) {
    if (S_ISREG(mode)) return EntryKind::file;
    if (S_ISLNK(mode)) return EntryKind::link;
    if (S_ISDIR(mode)) return EntryKind::folder;
    return EntryKind::other;
}

void examineAt(int folder, const char* name, Entry& entry) {
    struct statx status {};
    if (statx(folder, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, statxMask, &status) != 0) {
        entry.examined = false;
        return;
    }
    entry.examined = true;
    entry.kind = kindOfMode(status.stx_mode);
    entry.links = status.stx_nlink;
    entry.blocks = static_cast<std::int64_t>(status.stx_blocks);
    entry.device = makedev(status.stx_dev_major, status.stx_dev_minor);
    entry.inode = status.stx_ino;
    entry.modified = status.stx_mtime.tv_sec;
    entry.hasBirth = (status.stx_mask & STATX_BTIME) != 0;
    entry.born = entry.hasBirth ? status.stx_btime.tv_sec : 0;
}

/// Whether openat2 can refuse to cross a mount here (Linux 5.6; a seccomp filter may hide it). Then a folder need
/// not be examined before its open: the open itself keeps the walk on its device.
bool opensWithinMounts() {
    static const bool usable = [] {
        open_how how{.flags = folderFlags, .mode = 0, .resolve = RESOLVE_NO_XDEV};
        const auto fd = syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
        if (fd < 0) return false;
        ::close(static_cast<int>(fd));
        return true;
    }();
    return usable;
}

bool onSameDevice(int folder, const char* name) {
    constexpr int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;
    struct statx outer {};
    struct statx inner {};
    return statx(folder, "", AT_EMPTY_PATH | flags, STATX_TYPE, &outer) == 0 &&
           statx(folder, name, flags, STATX_TYPE, &inner) == 0 && outer.stx_dev_major == inner.stx_dev_major &&
           outer.stx_dev_minor == inner.stx_dev_minor;
}

/// Opens the folder `name` below `parent`, or fails with EXDEV when it lies on another device. An automount point
/// is refused before it is triggered; a bind mount of the parent's own file system is opened.
int openFolderAt(int parent, const char* name) {
    if (!opensWithinMounts()) return ::openat(parent, name, folderFlags);
    open_how how{.flags = folderFlags, .mode = 0, .resolve = RESOLVE_NO_XDEV};
    const auto fd = static_cast<int>(syscall(SYS_openat2, parent, name, &how, sizeof how));
    if (fd >= 0 || errno != EXDEV) return fd;
    if (onSameDevice(parent, name)) return ::openat(parent, name, folderFlags);
    errno = EXDEV;
    return -1;
}

/// A handle is the folder's descriptor, with `filledListings` set when its file system fills listings.
constexpr std::uint64_t filledListings = std::uint64_t{1} << 32;

int descriptorOf(std::uint64_t handle) { return static_cast<int>(handle & 0xFFFF'FFFFU); }

/// The raw records of one folder's listing, in a buffer each worker keeps: a folder of many entries is read whole
/// before its entries are made, so they are made once, in place, and not moved each time their vector grows.
class Records {
public:
    /// Room for one more read of `listingBuffer` bytes after the records so far.
    char* room() {
        if (capacity_ - size_ < listingBuffer) {
            // Fourfold once large, on huge pages: page faults are what a huge folder's listing costs most.
            const auto larger = std::max(capacity_ * (capacity_ >= HugePages::worthFrom ? 4 : 2), size_ + listingBuffer);
            auto grown = std::make_unique_for_overwrite<char[]>(larger);
            HugePages::advise(grown.get(), larger);
            // The first growth has nothing to keep, and no buffer to copy from yet.
            if (size_ != 0) std::memcpy(grown.get(), bytes_.get(), size_);
            bytes_ = std::move(grown);
            capacity_ = larger;
        }
        return bytes_.get() + size_;
    }
    void added(std::size_t count) { size_ += count; }
    void clear() { size_ = 0; }

    /// Calls `each(name, type)` for every record but "." and "..".
    template <typename Each>
    void forEach(Each each) const {
        for (std::size_t at = 0; at < size_;) {
            const char* record = bytes_.get() + at;
            unsigned short length = 0;
            std::memcpy(&length, record + direntLength, sizeof length);
            at += length;
            const char* name = record + direntName;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            each(name, static_cast<unsigned char>(record[direntType]));
        }
    }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

Listing list(int fd, bool filled) {
    Listing listing;
    listing.handle = static_cast<std::uint64_t>(fd) | (filled ? filledListings : 0);
    thread_local Records records;
    records.clear();
    for (;;) {
        char* into = records.room();
        const auto got = syscall(SYS_getdents64, fd, into, listingBuffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            listing.error = errno;
            return listing;
        }
        if (got == 0) break;
        records.added(static_cast<std::size_t>(got));
        if (filled && listingBuffer - static_cast<std::size_t>(got) >= longestDirent) break;
    }
    std::size_t count = 0;
    records.forEach([&](const char*, unsigned char) { ++count; });
    listing.entries.reserve(count);
    HugePages::advise(listing.entries.data(), count * sizeof(Entry));
    records.forEach([&](const char* name, unsigned char type) {
        auto& entry = listing.entries.emplace_back();
        entry.name = name;
        entry.kind = kindOfDirentType(type);
    });
    return listing;
}

Listing openedOrError(int fd, bool filled) {
    if (fd < 0) return {errno, 0, {}};
    auto listing = list(fd, filled);
    if (listing.error != 0) {
        ::close(fd);
        listing.handle = 0;
        listing.entries.clear();
    }
    return listing;
}

class LiveDirectories final : public DirectorySource {
public:
    Entry examineRoot(const std::string& path) override {
        Entry entry;
        examineAt(AT_FDCWD, path.c_str(), entry);
        return entry;
    }

    Listing openRoot(const std::string& path) override {
        const int fd = ::open(path.c_str(), folderFlags);
        // A walk stays on its root's device, so the root's file system is that of every folder below it.
        return openedOrError(fd, fd >= 0 && fillsListings(fd));
    }

    Listing open(std::uint64_t parent, const std::string& relative) override {
        const bool filled = (parent & filledListings) != 0;
        if (relative.find('/') == std::string::npos)
            return openedOrError(openFolderAt(descriptorOf(parent), relative.c_str()), filled);
        auto opened = Files::openBeneath(descriptorOf(parent), relative, {.sameDevice = true, .folder = true});
        if (!opened.fd) return {opened.error, 0, {}};
        return openedOrError(opened.fd.release(), filled);
    }

    void examine(std::uint64_t folder, std::span<Entry> entries) override {
        const bool foldersAtOpen = opensWithinMounts();
        for (auto& entry : entries) {
            if (foldersAtOpen && entry.kind == EntryKind::folder) {
                entry.examined = true;
                entry.deviceAtOpen = true;
                continue;
            }
            examineAt(descriptorOf(folder), entry.name.c_str(), entry);
        }
    }

    void close(std::uint64_t handle) override { ::close(descriptorOf(handle)); }
};

}  // namespace

std::unique_ptr<DirectorySource> liveDirectories() { return std::make_unique<LiveDirectories>(); }

}  // namespace vorna::DiskUsage
