// Relocation: big home folders moved to another disk behind a link, their records and the rules of what may go.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/relocation/RelocationContext.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::Relocation {

/// One built-in relocatable folder; `path` is relative to the home folder.
struct Target {
    std::string id;
    std::string title;
    std::string path;
    bool regrows = false;
    /// Listing it needs a privilege the program may lack, so candidates test that it can be read.
    bool protected_ = false;
    bool operator==(const Target&) const = default;
};

/// The table as written, 16 rows in their order; the folder rules compare against these paths.
const std::vector<Target>& targets();
/// The row of `targets()` with this id; null when none has it.
const Target* target(std::string_view id);

/// The table with each row's folder where it lives on this machine (`Xdg::linuxPlace`, the cache rows below the
/// cache home), relative to `home`. A row whose place lies outside `home` is left out.
std::vector<Target> placedTargets(const std::string& home);

/// A measured folder below this is not worth moving (decimal bytes).
inline constexpr std::int64_t worthBytes = 200000000;

struct Candidate {
    std::string id;
    std::string title;
    std::string path;
    std::optional<std::int64_t> bytes;
    bool regrows = false;
    std::optional<std::string> blocked;

    nlohmann::json toJson() const;
    static std::optional<Candidate> fromJson(const nlohmann::json& json);
    bool operator==(const Candidate&) const = default;
};

/// One done move, one element of the records file.
struct Record {
    std::string id;
    std::string title;
    std::string source;
    std::string destination;
    std::string volumeName;
    std::int64_t bytes = 0;
    Date date;
    bool regrows = false;
    /// True while a temporary local folder stands at `source` because the destination is away.
    bool fallback = false;
    /// The mount point of the file system that received the copy and that file system's identity (see
    /// `volumeOf`), so that an empty mount point of an unplugged disk is never taken for the disk. Absent in
    /// records written before they were kept; such a destination is trusted by its path alone.
    std::optional<std::string> volumeMount;
    std::optional<std::string> volumeID;

    /// The nine keys, the date as ISO 8601, and "volumeMount" and "volumeID" when known.
    nlohmann::json toJson() const;
    /// Absent unless the nine keys are there with their types and the date is ISO 8601 text.
    static std::optional<Record> fromJson(const nlohmann::json& json);
    bool operator==(const Record&) const = default;
};

/// One possible destination disk.
struct Disk {
    std::string path;
    std::string name;
    std::int64_t totalBytes = 0;
    std::int64_t freeBytes = 0;
    std::string format;
    bool encrypted = false;
    std::optional<std::string> problem;

    nlohmann::json toJson() const;
    static std::optional<Disk> fromJson(const nlohmann::json& json);
    bool operator==(const Disk&) const = default;
};

/// What `move` and `restore` throw; `what()` is the text for people.
class Failure : public std::runtime_error {
public:
    enum class Kind { refused, copyFailed, mismatch, linkFailed };
    Failure(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}
    Kind kind() const { return kind_; }
    bool operator==(const Failure& other) const {
        return kind_ == other.kind_ && std::string_view(what()) == other.what();
    }

private:
    Kind kind_;
};

// ---- Records ----

/// The records file as read: its records, and whether a file stood there that could not be read or decoded.
struct RecordsReading {
    std::vector<Record> list;
    bool damaged = false;
};
RecordsReading readRecords(const Context& context);
/// The records file in its order; empty when it is absent or does not decode in every element.
std::vector<Record> records(const Context& context);
/// Replaces the records file with `list` (pretty, sorted keys), creating the store folder first. A file that
/// exists but does not decode is first renamed aside to "<file>.unreadable" (or "…unreadable-2" and so on),
/// so the only index of moved folders is never written over. Failures are silent, as the callers go on.
void saveRecords(const std::vector<Record>& list, const Context& context);
/// Reads the records afresh, applies `change` and saves the result, all under an exclusive lock on the
/// records file's sibling ".lock", so a move, a restore and the watch in other processes keep each other's
/// records. The list is saved only when `change` returns true; the error says why it could not be.
Status changeRecords(const Context& context, const std::function<bool(std::vector<Record>&)>& change);

// ---- Folders ----

/// Whether the entry itself (no link followed) is a directory.
bool isRealFolder(const std::string& path);
/// Whether the entry itself is a symbolic link.
bool isLink(const std::string& path);
/// The size in bytes of `path` by the context's du, 0 when that gave nothing.
std::int64_t size(const std::string& path, double timeout, const Context& context);

/// The targets found under `home` worth moving, largest first; unmeasured ones count as 0, ties keep table order.
std::vector<Candidate> candidates(const std::string& home, double timeout, const Context& context);

/// `path` with the folders above it resolved to their real path (links and ".." followed), its last component
/// kept as written, so a link standing at `path` itself stays that link; `path` as given when its parent folder
/// cannot be resolved. A folder reached through a link in the home is judged, moved and recorded where it lies.
std::string realParentPath(const std::string& path);

/// Why the folder must stay on this machine (the first rule that applies), or absent. The rules see the folder
/// and the home by their real paths (`realParentPath`). Besides the folders of the other system's layout, the
/// folders of keys and secrets and the app data below ~/.config, ~/.local/share and ~/.local/state stay (only a
/// built-in target placed there may move).
std::optional<std::string> refusal(std::string_view path, std::string_view home, const Context& context);

// ---- Disks ----

struct DiskFacts {
    bool image = false;      ///< a loop device with a backing file lies on the way to the medium
    bool encrypted = false;  ///< a dm-crypt device (LUKS, plain, BitLocker) lies on the way
};

/// What the chain of block devices behind the mount at `mountPoint` says; false and false when it cannot be
/// resolved.
DiskFacts diskFacts(std::string_view mountPoint, const Context& context);
/// The volume as a destination, with why it may not receive a folder.
Disk disk(const DiskUsage::Volume& volume, const Context& context);
/// The external volumes (neither the startup volume nor internal ones) as destinations, in the volumes' order.
std::vector<Disk> disks(const Context& context);

/// The file system holding an existing path: the mount point it is mounted at, and its identity, the file
/// system id statfs gives ("fsid:" and 16 hexadecimal digits; ext4 and btrfs derive it from the UUID, so
/// it survives a replug) or, for a file system that gives none, its device numbers ("dev:MAJOR:MINOR").
/// Absent when the path cannot be examined.
struct Volume {
    std::string mount;
    std::string id;
    bool operator==(const Volume&) const = default;
};
std::optional<Volume> volumeOf(const std::string& path, const Context& context);
/// Whether the record's destination is there: the path exists, and, when the record knows its volume, it lies
/// on that same file system mounted at that same place (not the bare folder of an unmounted disk).
bool destinationPresent(const Record& record, const Context& context);

}  // namespace vorna::Relocation

namespace vorna::Relocation {

// ---- Move and restore ----

struct MoveRequest {
    std::string id;
    std::string title;
    std::string source;
    /// The destination disk: its problem and free space are checked, its name goes into the record.
    std::optional<Disk> disk;
    /// Where the copy goes instead of the disk's per-machine folder: this folder + "/" + the source's last
    /// component, which must not exist yet.
    std::optional<std::string> destinationRoot;
    bool regrows = false;
    std::string actor;
};

/// Copies the folder next to the destination under the copy's marker name (kept in the copies file while it
/// runs), compares the trees, gives the copy its name, records the move, and only then sets the original
/// aside, leaves a link in its place and removes the original. Throws `Failure`; every failure leaves the
/// source as it was and removes only the folder this call created (a failure that cannot put the original back
/// says where both copies are). The source is taken by its real parent path (`realParentPath`), and a folder
/// with a file system mounted in it is refused. Source and destination must be absolute paths, and the
/// destination may not lie inside the source. Leftovers of interrupted moves are removed first
/// (`removeLeftovers`).
Record move(const MoveRequest& request, const Context& context);
/// Brings back a recorded move, replacing the link (or the temporary folder of a missing disk) with the copy,
/// and forgets the record. The copy is filled at the source + `restoringMarker`, named in the copies file as a
/// move's copy is; anything else standing there is refused, never removed. Acts only on a move the records file
/// holds. Throws `Failure`.
void restore(const Record& record, const std::string& actor, const Context& context);

/// The sorted names of the context user's processes that have `path` or anything below it open, as their
/// working folder, root, program, an open file or a mapped file. This process and the engine's own tools
/// never count.
std::vector<std::string> users(const std::string& path, const Context& context);
/// The destination on the disk at `mountPoint`: its per-machine folder + the source's path under home (or
/// its last component), with " 2", " 3"… added while taken.
std::string destination(const std::string& source, const std::string& mountPoint, const Context& context);
/// Creates `to` (which must not exist) and copies the tree of `from` into it with cp -a, cp set to die with
/// this thread (so an interrupted move never leaves it copying); on failure removes `to` and throws
/// `copyFailed` with cp's first line of standard error.
void copyTree(const std::string& from, const std::string& to, const Context& context);
/// Relative path → "d", "l<target>" or "f<size>" for every entry below `root`, links not followed; absent
/// when a folder cannot be listed or an entry cannot be examined.
std::optional<std::map<std::string, std::string>> treeSignature(const std::string& root);
/// Why the trees differ (the entry counts, or the first differing relative path), or absent when they agree.
std::optional<std::string> difference(const std::string& a, const std::string& b);
/// Removes the emptied per-machine folders above a removed destination (".DS_Store" files do not count).
void pruneEmptyParents(const std::string& destination);

// ---- Copies in progress ----

/// The name a move's copy has until it is verified: the destination followed by this.
inline constexpr std::string_view copyingMarker = ".vorna-copying";
/// The name a restore's copy has until it replaces the link: the source followed by this.
inline constexpr std::string_view restoringMarker = ".vorna-back";

/// One copy in progress, as the copies file beside the records file keeps it: the folder being filled (a
/// destination + `copyingMarker`, or a source + `restoringMarker`), the file system it is filled on (mounted
/// where it was then), and the process that fills it, by its id and start ticks.
struct Copying {
    std::string path;
    std::int32_t pid = 0;
    std::uint64_t start = 0;
    Volume volume;

    /// "path", "pid", "start", "volumeMount" and "volumeID".
    nlohmann::json toJson() const;
    static std::optional<Copying> fromJson(const nlohmann::json& json);
    bool operator==(const Copying&) const = default;
};
/// The records file + ".copying".
std::filesystem::path copyingFile(const Context& context);
/// The entries of the copies file that are well formed: an absolute path ending in one of the two markers, a pid
/// above 0, start ticks and an absolute mount point with a file-system identity. Anything else in it is ignored.
std::vector<Copying> copyingEntries(const nlohmann::json& json);
/// Names `path` in the copies file as filled by this process on the file system that holds its parent folder,
/// before the copy starts. What stands at `path` already goes only when it is the leftover of a copy this file
/// names, whose process has ended, on that same mounted file system, and that no record names; anything else is
/// refused. `what` ("move" or "restore") names the caller in the error, a text for people to which the caller
/// adds what it left unchanged.
Status beginCopying(const std::string& path, std::string_view what, const Context& context);
/// Drops `path` from the copies file once its copy is named, recorded or removed. Failures are silent: a
/// stale entry whose folder is gone is dropped by the next `removeLeftovers`.
void endCopying(const std::string& path, const Context& context);
/// Removes the copies of moves and restores whose process has ended: the folder at the entry's path, when it is
/// a real folder on the entry's file system mounted where it was and no record names it, and then the entry.
/// An entry whose file system is not mounted there (its disk is away) is kept for when it is back. Never
/// removes anything the copies file does not name. Runs under the records file's lock. Gives the folders
/// removed.
std::vector<std::string> removeLeftovers(const Context& context);

// ---- The watch ----

/// Brings the moved folders in line with the disks present: a regrowing folder whose disk is away gets an
/// empty local folder in place of its dangling link ("move_fallback"), and the link again, its local content
/// discarded, once the disk is back and nobody uses the folder ("move_linked"). A destination counts as there
/// only on its recorded file system (`destinationPresent`). Gives the records whose destination is missing,
/// as they were read. Saves only when a flag changed. Throws nothing.
std::vector<Record> watch(const std::string& actor, const Context& context);

/// One pass of the watch: the records whose destination is missing, as `watch` gives them, and what it changed.
struct WatchPass {
    struct Change {
        std::string kind;  ///< the action's kind: "move_fallback" or "move_linked"
        Record record;     ///< as read at the start of the pass
        /// The change as one line for a journal.
        std::string line() const;
    };
    std::vector<Record> missing;
    std::vector<Change> changes;
    /// Copies left by interrupted moves that this pass removed.
    std::vector<std::string> leftoversRemoved;
    /// A removed leftover as one line for a journal.
    static std::string leftoverLine(const std::string& path);
};
/// `watch`, also removing the copies that interrupted moves left (`removeLeftovers`).
WatchPass watchPass(const std::string& actor, const Context& context);

}  // namespace vorna::Relocation
