// DiskUsage::DirectorySource: how a scan reads the file system, one call per open folder and one per chunk of its
// entries, so tests can give synthetic trees and the live walk pays no virtual call per entry.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vorna::DiskUsage {

enum class EntryKind : std::uint8_t { unknown, file, link, folder, other };

/// One entry of a folder. The listing fills `name` and, where the file system says it, `kind`; examining fills the
/// rest, and leaves `examined` false when the entry vanished in between (it then counts nothing).
struct Entry {
    std::string name;
    EntryKind kind = EntryKind::unknown;
    bool examined = false;
    /// A folder that examining took from its listing alone: the source's `open` refuses it when it lies on another
    /// device, so `device` is not filled.
    bool deviceAtOpen = false;
    bool hasBirth = false;
    std::uint64_t links = 0;
    std::int64_t blocks = 0;  ///< of 512 bytes
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modified = 0;  ///< whole seconds since 1970
    std::int64_t born = 0;      ///< whole seconds since 1970, when `hasBirth`
};

/// An open folder's names, or the errno of its open (or of its listing).
struct Listing {
    int error = 0;
    std::uint64_t handle = 0;  ///< the source's token of the open folder, given back to `open`, `examine`, `close`
    std::vector<Entry> entries;
};

class DirectorySource {
public:
    virtual ~DirectorySource() = default;

    /// The root itself, examined without following a link; `examined` false when it does not exist.
    virtual Entry examineRoot(const std::string& path) = 0;
    /// Opens and lists a folder root that `examineRoot` found.
    virtual Listing openRoot(const std::string& path) = 0;
    /// Opens and lists the folder `relative` below the open folder `parent`, never following a link: one name, or
    /// several joined by "/" when the folders between were closed early to stay within the descriptor budget (the
    /// walk then never leaves `parent` nor its device). A folder examined with `deviceAtOpen` that lies on another
    /// device gives EXDEV.
    virtual Listing open(std::uint64_t parent, const std::string& relative) = 0;
    /// Examines `entries` of the open folder `folder` (a chunk of its listing), without following links.
    virtual void examine(std::uint64_t folder, std::span<Entry> entries) = 0;
    /// Releases an open folder once nothing more is opened or examined beneath it.
    virtual void close(std::uint64_t handle) = 0;
};

/// The live file system through openat2, getdents64 and statx: no link is followed and no automount point is
/// triggered; a handle is the folder's descriptor, with a mark in its upper half. Where openat2 can refuse to cross
/// a mount, the folders of a listing are not examined: a folder's own blocks count nothing, and its open checks the
/// device.
std::unique_ptr<DirectorySource> liveDirectories();

}  // namespace vorna::DiskUsage
