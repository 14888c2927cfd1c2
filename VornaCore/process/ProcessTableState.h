// ProcessTableState: what one process table keeps between calls, shared by its calls and its queued reads.
#pragma once

#include "VornaCore/base/Executor.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/process/ProcessFolder.h"
#include "VornaCore/process/ProcessTable.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorna {

namespace detail {

/// One process instance, what a process key names, kept as numbers wherever the table only compares keys.
struct ProcessInstance {
    std::int32_t pid = 0;
    std::uint64_t startTime = 0;
    auto operator<=>(const ProcessInstance&) const = default;
};

/// The counters of a "stat" line that a process moves by using processor time (in whole ticks), faulting a page
/// in, gaining or losing resident pages, mapping or unmapping memory, and starting or ending a thread.
struct StatCounters {
    std::uint64_t startTicks = 0;
    std::uint64_t userTicks = 0;
    std::uint64_t systemTicks = 0;
    std::uint64_t minorFaults = 0;
    std::uint64_t majorFaults = 0;
    std::uint64_t virtualBytes = 0;
    std::int64_t residentPages = 0;
    std::int64_t threads = 0;

    static StatCounters of(const ProcFs::Stat& stat);
    bool operator==(const StatCounters&) const = default;
};

/// Work items hold it as well as the table, so a read still running after its call returned (or after the
/// table is gone) has somewhere to report to. The locks are never nested and never held across a read of /proc
/// or of the store.
struct ProcessTableState {
    std::string root;
    std::string cgroupRoot;
    std::uint32_t callerUid = 0;
    Clock clock;
    std::filesystem::path store;
    /// The table lets go of it first when destroyed (see ~ProcessTable).
    std::shared_ptr<Executor::Queue> queue;
    /// Read once: start times derived from it never jitter, so process keys stay the same in every file.
    std::uint64_t bootTime = 0;
    std::uint64_t ticksPerSecond = 100;
    /// ROOT/proc is the kernel's: owners come from the process folders instead of "status".
    bool kernelProcFs = false;

    struct InFlight {
        std::string name;
        Date started;
    };
    std::mutex inFlightLock;  ///< guards `inFlight` and `hung`
    std::map<ProcessInstance, InFlight> inFlight;
    std::map<std::string, std::string> hung;
    /// When this program last wrote the marks file, in seconds since 1970.
    std::atomic<double> lastMarksWrite{Date::distantPast().secondsSince1970};

    /// The figures of a complete details read, with what its process's "stat" showed and who owned it then.
    struct Figures {
        StatCounters counters;
        std::uint32_t uid = 0;
        Date readAt;
        std::optional<std::uint64_t> footprint;
        std::optional<std::uint64_t> resident;
        std::optional<std::uint64_t> diskRead;
        std::optional<std::uint64_t> diskWrite;
        /// When "status" was last read for `footprint` and `resident`: before `readAt` where a complete read of an
        /// idle process kept them; absent where it could not be read.
        std::optional<Date> memoryReadAt;
    };
    /// What a "stat" line tells of the program a process runs: its name and where an exec laid it out. A process
    /// that renamed itself or exec'd keeps its pid and start time, so these, not the process key, say whether
    /// what was read of its program still holds.
    struct Program {
        std::string name;
        std::optional<ProcFs::Stat::Layout> layout;

        static Program of(const ProcFs::Stat& stat);
        /// Whether `stat` shows this program: the same name, and the same layout where both lines show one.
        bool shownBy(const ProcFs::Stat& stat) const {
            return name == stat.name && (!layout || !stat.layout || *layout == *stat.layout);
        }
    };
    struct KnownArguments {
        std::string path;
        std::string arguments;
        std::optional<std::int32_t> responsiblePid;
        /// The program the texts were read from.
        Program program;
        /// Its owner then: whether its command line may be read depends on it.
        std::uint32_t uid = 0;
    };
    struct CachedArguments {
        /// Never changed once made, so that a reader takes the pointer under the lock and copies the texts after.
        std::shared_ptr<const KnownArguments> known;
        /// Processor ticks at this instance's previous details read, to tell idle processes apart.
        std::optional<std::uint64_t> cpuTicks;
        /// Those of the latest complete read of this instance made with a start time.
        std::optional<Figures> figures;
    };
    std::mutex cacheLock;
    std::map<ProcessInstance, CachedArguments> argumentCache;

    std::atomic<bool> retryHung{false};

    /// Hashes texts and views alike, so that a path is looked up without being copied first.
    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
    };
    std::mutex bundleLock;
    std::unordered_map<std::string, std::optional<std::string>, PathHash, std::equal_to<>> bundles;

    std::mutex privateLock;
    /// Pids whose private-bytes read is still running, so a blocked one is not asked again.
    std::set<std::int32_t> privateReads;

    /// Whole seconds since 1970 at which the process of `stat` started.
    std::uint64_t startTimeOf(const ProcFs::Stat& stat) const;

    /// A process's folder and its "stat", "status" and "io" kept open from one table read to the next (on the
    /// kernel's file system only): a read then costs one read of "stat", where opening them costs a path lookup,
    /// an open and a close each. All stay tied to the process they were opened for, so a pid given to another
    /// process can never be read through them. "status" and "io" are invalid where they could not be opened (the
    /// io figures of another user's process): those are then opened at each read, as without a held folder.
    struct HeldFolder {
        ProcessFolder folder;
        UniqueFd stat;
        UniqueFd status;
        UniqueFd io;

        HeldFolder(std::int32_t pid, int procFolder)
            : folder(pid, procFolder), stat(folder.openStat()), status(folder.openFile("status")),
              io(folder.openFile("io")) {}
    };
    /// A held folder with what the previous table read saw through it. Its owner is looked at again only once the
    /// process may have changed it: a process changes its user by running, which nearly always moves its stat
    /// line's counters or state (see `StatCounters`); a change that moved none shows once the owner's look is
    /// as old as the bound within which an idle process's figures are reused (at most 30 seconds).
    struct HeldEntry {
        std::shared_ptr<const HeldFolder> held;
        std::uint32_t owner = 0;
        /// When the owner was last looked at.
        Date ownerSeen;
        StatCounters counters;
        Program program;
        char state = '?';
    };
    /// Held folders by pid. Each read takes the map, and puts back those of the processes it read.
    std::mutex heldLock;
    std::map<std::int32_t, HeldEntry> heldFolders;
    /// The kernel's newest pid (see `ProcFs::newestPid`) when the read that put back `heldFolders` listed /proc,
    /// if every process it listed was read through a held folder: while it stays, no process has started since,
    /// and the held folders list every process but those that ended, whose "stat" reads fail. Under `heldLock`.
    std::optional<int> heldNewest;
    /// "loadavg" held open on the kernel's file system.
    UniqueFd loadavg;

    /// What a basic reading saw of a process, so its details read need not read "stat" again.
    struct Sighting {
        ProcFs::Stat stat;
        /// Only on the kernel's file system, where it identifies the process instance.
        std::optional<ProcessFolder::Attributes> folder;
        /// The folder the stat line was read through, when held.
        std::shared_ptr<const HeldFolder> held;
    };

    /// The process's effective user id; `attributes` receives the folder's attributes where they were read.
    std::optional<std::uint32_t> ownerOf(const ProcessFolder& folder,
                                         std::optional<ProcessFolder::Attributes>* attributes = nullptr) const;
    std::optional<ProcessReading> basic(std::int32_t pid, Sighting* sighting = nullptr) const;
    /// The same of the process whose folder is open; `stats` (when given) also receives its "stat" line when
    /// its owner cannot be read.
    std::optional<ProcessReading> basic(const ProcessFolder& folder, std::int32_t pid, Sighting* sighting,
                                        std::vector<ProcFs::Stat>* stats) const;
    /// The same through a held folder at the table read of `now`; the sighting keeps the folder, the entry what
    /// was seen.
    std::optional<ProcessReading> basic(HeldEntry& entry, std::int32_t pid, Sighting& sighting,
                                        std::vector<ProcFs::Stat>* stats, Date now) const;
    /// The reading of a process whose stat line and owner are at hand.
    ProcessReading reading(std::int32_t pid, const ProcFs::Stat& stat, std::uint32_t uid) const;
    /// With a start time, the details are those of that process instance or empty; with a sighting of the
    /// same instance its "stat" is taken from there. `procFolder`, when not below 0, is a handle on ROOT/proc.
    ProcessTable::Details details(std::int32_t pid, std::uint32_t uid, std::optional<std::uint64_t> startTime,
                                  const Sighting* sighting = nullptr, int procFolder = -1);
    /// The details of an idle process from its previous complete read (`cached`, its entry, taken under
    /// `cacheLock`) at the table read of `now`; absent when it must be read.
    std::optional<ProcessTable::Details> reuse(const CachedArguments& cached, const ProcessReading& reading,
                                               const ProcFs::Stat& stat, Date now) const;
    /// The leader of the process's desktop-app unit; absent when it runs in none.
    std::optional<std::int32_t> responsiblePid(const ProcessFolder& folder) const;
};

/// When a wait of `seconds` from now ends: at once for a negative or undefined number, and never so far off
/// that the clock would overflow.
std::chrono::steady_clock::time_point waitUntil(double seconds);

}  // namespace detail
}  // namespace vorna
