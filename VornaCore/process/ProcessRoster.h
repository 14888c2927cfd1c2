// ProcessRoster: the processes of the machine kept from one call to the next, each read once.
#pragma once

#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/process/ProcessReading.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace vorna {

class ProcessTable;

/// For a caller that asks again and again which processes run (the network trail, twice a second) but needs of
/// each only what its first reading tells: pid, owner, start time, name. A process is read once, when first
/// listed; a pidfd held for it tells when it ends, so that a steady machine costs one listing of /proc per call,
/// and not even that while the kernel has given no new pid (the last field of "/proc/loadavg"; only a full turn
/// of the pid space between two calls could hide one).
/// A pid given to another process is read afresh: the first one's end is seen before the pid could be taken for
/// the same process. Where no pidfd can be had (a copy of /proc in tests, more processes than a quarter of
/// the open-file limit), the process is read again at every call, as the table reads it.
///
/// A reading stays what it was at first sight: a process that exec's another program, renames itself or changes
/// its user keeps its first reading until it ends. Not thread-safe: one owner calls it.
class ProcessRoster {
public:
    /// New processes are read through `table` (its `basic`), which must outlive the roster.
    explicit ProcessRoster(const ProcessTable& table);
    ~ProcessRoster();
    ProcessRoster(const ProcessRoster&) = delete;
    ProcessRoster& operator=(const ProcessRoster&) = delete;

    /// Every process listed now, in pid order; empty when /proc cannot be listed. The readings stay valid until
    /// the next call.
    const std::vector<const ProcessReading*>& update();

private:
    struct Held {
        ProcessReading reading;
        /// Invalid when none could be had: the process is then read at every call.
        UniqueFd pidfd;
        /// Its pidfd reported the end: a zombie until its parent reaps it, or a pid since given to another.
        bool ended = false;
    };

    using Entry = std::map<std::int32_t, Held>::iterator;

    /// Reads the process now holding `pid` into its entry, `at` or a new one before `at`, and gives that entry;
    /// when it cannot be read, the entry after. The pidfd is opened before the read, so that it can only be that
    /// of the process read or of one that has ended since (and is then seen ending at the next call).
    Entry take(std::int32_t pid, Entry at);
    /// Marks the processes whose pidfds report their end.
    void collectEnded();

    const ProcessTable& table_;
    UniqueFd epoll_;
    /// How many processes may have a pidfd: a quarter of the open-file limit at construction.
    std::size_t pidfdLimit_ = 0;
    /// The kernel's "loadavg", whose last field is the newest pid: while it stays, /proc is not listed again.
    UniqueFd loadavg_;
    /// That pid at the previous listing.
    std::optional<int> newest_;
    std::map<std::int32_t, Held> held_;
    std::vector<const ProcessReading*> listed_;
};

}  // namespace vorna
