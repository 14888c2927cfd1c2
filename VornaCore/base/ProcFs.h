// ProcFs: readers of /proc below an injectable root, absent on any read or parse failure.
#pragma once

#include "VornaCore/base/Date.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::ProcFs {

// `relative` names a file below ROOT/proc ("meminfo", "42/status"); `root` is "/" on a live system
// and a fixture folder in tests.

std::optional<std::string> readFile(std::string_view relative, const std::string& root = "/");
std::optional<std::string> readValue(std::string_view relative, const std::string& root = "/");
std::optional<std::int64_t> readInteger(std::string_view relative, const std::string& root = "/");
std::optional<std::uint64_t> readUnsigned(std::string_view relative, const std::string& root = "/");
/// A "key: value" file (meminfo, PID/status) as a map; values keep their units ("16318480 kB").
std::optional<std::map<std::string, std::string>> readTable(std::string_view relative,
                                                            const std::string& root = "/");

/// The numeric folders of ROOT/proc in ascending order.
std::optional<std::vector<int>> listPids(const std::string& root = "/");

/// The pid the kernel gave last: the last field of a "/proc/loadavg" text ("0.43 0.55 0.60 2/1202 28165").
/// Absent when the text does not end in a pid.
std::optional<int> newestPid(std::string_view loadavg);
/// The same through "loadavg" held open (`loadavgFile`), read afresh from its start; absent on any failure.
/// While it stays the same, no process or thread has started.
std::optional<int> newestPid(int loadavgFile);

/// The "btime" line of ROOT/proc/stat: when the machine booted, in seconds since 1970.
std::optional<std::uint64_t> bootTime(const std::string& root = "/");

/// The unit of the kernel's process times (USER_HZ).
std::uint64_t ticksPerSecond();

/// The fields of PID/stat that callers use; the times are in ticks of `ticksPerSecond()`.
struct Stat {
    int pid = 0;
    std::string name;  ///< the kernel's short command name, which may hold spaces and parentheses
    char state = '?';  ///< R, S, D, T, t, Z, X, I...
    int ppid = 0;
    int pgrp = 0;
    int session = 0;
    int ttyNr = 0;
    std::uint64_t minorFaults = 0;
    std::uint64_t majorFaults = 0;
    std::uint64_t userTicks = 0;
    std::uint64_t systemTicks = 0;
    std::uint64_t childUserTicks = 0;    ///< of the children it has waited for
    std::uint64_t childSystemTicks = 0;  ///< of the children it has waited for
    std::int64_t priority = 0;
    std::int64_t nice = 0;
    std::int64_t threads = 0;
    std::uint64_t startTicks = 0;  ///< since boot; with the pid it names one process across pid reuse
    std::uint64_t virtualBytes = 0;
    std::int64_t residentPages = 0;
    /// Where the running program's text, stack and arguments lie (fields 26 to 28, 48 and 49). An exec lays them
    /// out anew, so they tell a process that exec'd apart even when its name stayed. The kernel shows them only to
    /// those who may inspect the process (0 to others); a kernel older than 3.5 has no argument fields (0 then).
    struct Layout {
        std::uint64_t startCode = 0;
        std::uint64_t endCode = 0;
        std::uint64_t startStack = 0;
        std::uint64_t argumentsStart = 0;
        std::uint64_t argumentsEnd = 0;
        bool operator==(const Layout&) const = default;
    };
    /// Absent when the line ends before field 28.
    std::optional<Layout> layout;
};

/// One PID/stat line. The name ends at the LAST ")" since the name itself may contain ") (".
std::optional<Stat> parseStat(std::string_view line);
std::optional<Stat> readStat(int pid, const std::string& root = "/");

/// A process's start as a date: boot time plus its start ticks. The process table and the signal
/// helper both derive start times from `Stat::startTicks`, so they agree on which process is which.
Date startTime(std::uint64_t bootTime, std::uint64_t startTicks,
               std::uint64_t ticksPerSecond = ProcFs::ticksPerSecond());
std::optional<Date> startTime(int pid, const std::string& root = "/");

/// A process's start in whole microseconds since 1970, the same derivation as `startTime`; one tick apart
/// (10 ms) tells a reused pid apart. 0 when unreadable and for a zombie, which is no longer the process.
std::uint64_t startStamp(std::uint64_t bootTime, std::uint64_t startTicks,
                         std::uint64_t ticksPerSecond = ProcFs::ticksPerSecond());
/// The stamp of a stat already read from ROOT/proc; the boot time of `root` is read once per process and root.
std::uint64_t startStamp(const Stat& stat, const std::string& root = "/");
std::uint64_t startStamp(int pid, const std::string& root = "/");

}  // namespace vorna::ProcFs
