// ProcessFolder: one process's folder below /proc, held open so that all its reads describe one process instance.
#pragma once

#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorna {

/// Opening ROOT/proc/PID once and reading its files relative to that handle ties every read to the process that
/// had the pid when it was opened: once that process has ended, reads fail instead of describing a newcomer that
/// was given the same pid. Every read gives absent or empty on any failure.
class ProcessFolder {
public:
    ProcessFolder(std::int32_t pid, const std::string& root);
    /// The folder of `pid` below `procFolder`, a handle on ROOT/proc that the caller holds: one name to look
    /// up instead of the whole path. A handle below 0 opens nothing.
    ProcessFolder(std::int32_t pid, int procFolder);
    ~ProcessFolder();
    ProcessFolder(const ProcessFolder&) = delete;
    ProcessFolder& operator=(const ProcessFolder&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    /// Whether ROOT/proc is the kernel's process file system rather than a copy of one (a fixture tree).
    static bool isKernelProcFs(const std::string& root);

    /// What the folder's own attributes tell on the kernel's file system.
    struct Attributes {
        /// The process's effective user id: the kernel makes it the folder's owner for every process, so that
        /// readers need not parse the slower "status". In a copy of the tree it is whoever made the copy.
        std::uint32_t owner = 0;
        /// Which folder object this is. The kernel makes a new one once the pid belongs to another process, so
        /// an unchanged identity means the same process; a changed one need not mean another, since the kernel
        /// may also have dropped the folder from its cache and made it anew.
        std::uint64_t inode = 0;
        std::int64_t changedSeconds = 0;
        std::int64_t changedNanoseconds = 0;

        bool sameFolder(const Attributes& other) const {
            return inode == other.inode && changedSeconds == other.changedSeconds &&
                   changedNanoseconds == other.changedNanoseconds;
        }
    };
    std::optional<Attributes> attributes() const;

    std::optional<ProcFs::Stat> stat() const;

    /// "stat" opened to be read again and again with `stat(int)`; invalid when it cannot be opened.
    UniqueFd openStat() const;
    /// One of the folder's files opened the same way, for `status(int)` ("status") or `disk(int)` ("io").
    UniqueFd openFile(const char* name) const;
    /// The current line of the process whose "stat" `statFile` is (from `openStat`): the kernel makes the line
    /// afresh at each read from the start. Absent once that process has ended, even when its pid was given to
    /// another since.
    static std::optional<ProcFs::Stat> stat(int statFile);

    /// The lines of "status" the table uses.
    struct Status {
        std::optional<std::uint32_t> effectiveUid;    ///< second column of "Uid:"
        std::optional<std::uint64_t> residentBytes;   ///< "VmRSS"
        std::optional<std::uint64_t> footprintBytes;  ///< "RssAnon" + "RssShmem" + "VmSwap"
    };
    std::optional<Status> status() const;
    /// The same through "status" opened with `openFile`, read afresh from its start each time.
    static std::optional<Status> status(int statusFile);

    /// Bytes the process made the storage layer read and write ("io"); only its owner (or root) may read it.
    struct DiskBytes {
        std::uint64_t read = 0;
        std::uint64_t written = 0;
    };
    std::optional<DiskBytes> disk() const;
    /// The same through "io" opened with `openFile`, read afresh from its start each time.
    static std::optional<DiskBytes> disk(int ioFile);

    /// Threads in state R. `stat` is this folder's own: a single-threaded process needs no further read.
    std::optional<std::int64_t> runningThreads(const ProcFs::Stat& stat) const;

    /// The "exe" link without the " (deleted)" the kernel appends once the file is replaced; empty when it
    /// cannot be read (kernel threads, other users' processes, processes that made themselves undumpable).
    std::string executable() const;

    /// The executable path (`executable()`, else an absolute first argument, else empty) and the command line:
    /// the arguments joined with single spaces, at most 400 characters and then "…". No owner check.
    struct Arguments {
        std::string path;
        std::string commandLine;
    };
    Arguments arguments() const;

    /// The process's cgroup v2 path (the "0::" line of "cgroup"); absent when unreadable.
    std::optional<std::string> cgroupPath() const;

    /// Private resident bytes ("Private_Clean" + "Private_Dirty" of "smaps_rollup").
    std::optional<std::uint64_t> privateBytes() const;

private:
    /// The file's bytes, at most `limit` of them; `truncated` (when given) says whether more were left.
    std::optional<std::string> read(const char* name, std::size_t limit = 1 << 20, bool* truncated = nullptr) const;
    /// A file the kernel makes in one piece ("stat", "status", "io") through an open handle, read from its start
    /// whatever was read before: into `buffer`, or into `spill` when it does not fit; the bytes, or absent when
    /// the file cannot be read.
    static std::optional<std::string_view> readWhole(int fd, std::span<char> buffer, std::string& spill);
    static Status parseStatus(std::string_view text);
    static std::optional<DiskBytes> parseDisk(std::string_view text);

    int fd_ = -1;
};

}  // namespace vorna
