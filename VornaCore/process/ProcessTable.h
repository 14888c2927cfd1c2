// ProcessTable: the live process table over /proc: full readings within a deadline, hung marks, one-fact queries.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/process/ProcessReading.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

namespace Executor {
class Queue;
}
namespace detail {
struct ProcessTableState;
}
namespace ProcFs {
struct Stat;
}

/// Reads every process of the machine. `read(deadline)` takes the cheap basic reading of each process on the
/// caller's thread and the details (executable, command line, processor time, memory, disk, threads) on the
/// concurrent queue "vorna.process-details", waiting for them only until the deadline. A process whose details
/// read stays stuck (a /proc read blocked in the kernel) is skipped by later reads and marked hung in the store's
/// "hung-v2.json", which every program of the family using the same store honours.
///
/// Between reads the table keeps each process's folder open (within a share of the open-file limit; see
/// `raiseOpenFileLimit`), so that a process already seen costs one read of its "stat": its owner, which only a
/// process that runs can change, is looked at again once that line shows it ran, and at the latest every 15 to 30
/// seconds.
/// While no process has started since the previous read (the kernel's newest pid is the same), /proc is not even
/// listed: the held folders are the list.
/// Its command line, executable and app scope are read once per process instance, and again once its "stat" shows
/// it renamed itself or exec'd another program, or its owner changed.
///
/// The table holds state across calls (reads in flight, the argument cache, the published hung marks), so
/// production code uses `shared()`; tests make their own table over a fixture root. Every operation may be
/// called from any thread; none fails: what cannot be read is absent or empty.
class ProcessTable {
public:
    struct Options {
        /// The folder holding "proc/": "/" on a live system, a fixture tree in tests.
        std::string root = "/";
        /// Where the cgroup v2 hierarchy is mounted; "/proc/PID/cgroup" paths are taken below it.
        std::string cgroupRoot = "/sys/fs/cgroup";
        /// Whose command lines may be read; absent means this program's real user id.
        std::optional<std::uint32_t> callerUid;
        /// The wall clock that dates hung marks and times stuck reads; empty means `Date::now`.
        Clock clock;
        /// The store folder holding "hung-v2.json"; absent means `VornaStore::directory()`.
        std::optional<std::filesystem::path> store;
        /// Where details reads run; empty means a new concurrent queue "vorna.process-details". A read blocked
        /// for good keeps its worker, and destroying a queue waits for its tasks: a table whose queue may hold
        /// such a read must outlive it, as `shared()` does.
        std::shared_ptr<Executor::Queue> detailsQueue;
    };

    /// The details of one process. In memory only.
    struct Details {
        std::string path;       ///< executable path; empty when not read
        std::string arguments;  ///< command line as in `ProcessReading::arguments`; empty when not read
        std::optional<std::uint64_t> cpuNanos;  ///< user plus system time since the start
        std::optional<std::uint64_t> footprint;  ///< anonymous plus shared-memory resident plus swapped bytes
        std::optional<std::uint64_t> resident;   ///< resident bytes
        std::optional<std::uint64_t> diskRead;   ///< bytes read from storage since the start
        std::optional<std::uint64_t> diskWrite;  ///< bytes written to storage since the start
        /// The leader of the process's desktop-app scope; absent when it runs in none.
        std::optional<std::int32_t> responsiblePid;
        std::optional<std::int64_t> readyThreads;  ///< threads in the running state

        bool operator==(const Details&) const = default;
    };

    /// What `readArguments` gives: the executable path and the command line.
    struct Arguments {
        std::string path;
        /// The arguments joined with single spaces, cut after 400 characters with "…" appended.
        std::string arguments;

        bool operator==(const Arguments&) const = default;
    };

    /// The live table: root "/", this program's user, the system clock, the store folder of this program.
    ProcessTable();
    explicit ProcessTable(Options options);
    ~ProcessTable();
    ProcessTable(const ProcessTable&) = delete;
    ProcessTable& operator=(const ProcessTable&) = delete;

    /// The table of this program over the live system, created on first use and never destroyed, so that a
    /// details read stuck for good cannot hold up the program's exit.
    static ProcessTable& shared();

    /// Raises this program's soft limit of open files towards its hard limit (to at most 65,536), for a program
    /// that reads the table again and again: a table holds the folders of as many processes as a sixteenth of the
    /// soft limit allows (four files each), and the usual soft limit of 1,024 holds only 64. Nothing in this
    /// project uses select(), which cannot take descriptors above 1,023.
    static void raiseOpenFileLimit();

    /// "PID:START", START being whole seconds since 1970: names one process instance across pid reuse.
    static std::string key(std::int32_t pid, std::uint64_t startTime);
    static std::string key(const ProcessReading& reading);

    /// The folder holding the "proc/" this table reads (`Options::root`).
    const std::string& root() const;

    // ---- The table ----

    /// Every process, keyed by pid: basic readings, with details for those whose details arrived within
    /// `deadline` seconds of being handed to the details queue (every caller passes 2.0). Processes marked
    /// hung are skipped for details; marks are updated in "hung-v2.json" and published as `hung()`.
    std::map<std::int32_t, ProcessReading> read(double deadline);

    /// `read(deadline)` that also hands over, in pid order, the "stat" line of every process it listed (also of
    /// those left out for want of an owner), so that callers needing states and parents as well (the zombie
    /// report) make no second pass over /proc. `stats` is replaced.
    std::map<std::int32_t, ProcessReading> read(double deadline, std::vector<ProcFs::Stat>& stats);

    /// One process read completely on the caller's thread, without deadline, cache or hung marks; absent
    /// when its basic reading fails. Not const, like `read(deadline)`, so that a deadline can never be taken
    /// for a pid by overload resolution on a const table.
    std::optional<ProcessReading> read(std::int32_t pid);

    /// Process key to process name of the marks in force after the last `read(deadline)`; empty before it.
    std::map<std::string, std::string> hung() const;

    /// When true, processes marked hung for 120 seconds or more are read again. Initially false.
    bool retryHung() const;
    void setRetryHung(bool retry);

    /// The details of one process owned by `uid`. With the start time the process instance is checked (a
    /// pid reused since its basic reading gives empty details) and the argument cache is used and filled;
    /// without one everything is read afresh.
    Details readDetails(std::int32_t pid, std::uint32_t uid, std::optional<std::uint64_t> startTime);

    // ---- One fact each ----

    /// Every process id, ascending, all above 0; empty when /proc cannot be listed.
    std::vector<std::int32_t> allPids() const;

    /// Pid, parent, effective user id, the kernel's short command name and start time; path and arguments
    /// empty, no figures, `responsiblePid` the pid itself. Absent when the process is gone or unreadable.
    std::optional<ProcessReading> basic(std::int32_t pid) const;

    /// The executable path ("/proc/PID/exe" without " (deleted)", else an absolute first argument, else empty)
    /// and the command line; both empty for a process of another user, whose arguments may hold secrets.
    Arguments readArguments(std::int32_t pid) const;

    /// The process's private resident bytes (its "smaps_rollup"); absent when unreadable. Read on the
    /// details queue and given up after `deadline` seconds, since the read can block on a hung process.
    std::optional<std::uint64_t> privateBytes(std::int32_t pid, double deadline = 2.0) const;

    /// The outermost ".app" bundle holding `path`: the text up to the first ".app" that a "/" follows, else
    /// the whole path when it ends in ".app", else absent. Cached.
    std::optional<std::string> outermostBundle(std::string_view path) const;

private:
    /// `read(deadline)`, filling `stats` when given.
    std::map<std::int32_t, ProcessReading> readTable(double deadline, std::vector<ProcFs::Stat>* stats);

    std::shared_ptr<detail::ProcessTableState> state_;
};

}  // namespace vorna
