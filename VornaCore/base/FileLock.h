// FileLock: an exclusive flock(2) on the sibling "<name>.lock" file, for read-change-write across processes.
#pragma once

#include "VornaCore/base/Result.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vorna {

/// Holds an exclusive flock(2) on "<target>.lock" until destroyed. The lock file is opened anew for every
/// acquisition; flock locks belong to the open file, unlike fcntl/lockf locks, which any close of the same
/// file by the process would drop. The folder of the lock file must exist; the lock file is never removed.
///
/// Threads of one process are also excluded by a lock in memory per lock path, taken before the flock: on NFS
/// the kernel serves flock through POSIX locks, which do not keep two descriptors of one process apart.
///
/// A thread that already holds a path and asks to wait for it again would wait for itself forever; `acquire`
/// throws std::logic_error instead. A lock must be released on the thread that took it.
class FileLock {
public:
    enum class Create { yes, no };

    /// Waits as long as it takes for the lock on "<target>.lock". With Create::yes a missing lock file is
    /// created with `mode` (less the umask); with Create::no a missing lock file is an error. A lock file the
    /// process may not write (another user's, or on a read-only file system) is locked through a read-only
    /// descriptor, which flock accepts. Throws std::logic_error when this thread holds the path already.
    static Result<FileLock> acquire(const std::filesystem::path& target, Create create = Create::yes,
                                    mode_t mode = 0644);

    /// Takes the lock only when it is free right now; absent when another holder, this thread included,
    /// has it.
    static Result<std::optional<FileLock>> tryAcquire(const std::filesystem::path& target,
                                                      Create create = Create::yes, mode_t mode = 0644);

    /// "<target>.lock".
    static std::filesystem::path lockPath(const std::filesystem::path& target);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    FileLock(int fd, std::string key, pid_t owner) : fd_(fd), key_(std::move(key)), owner_(owner) {}
    void release();

    int fd_ = -1;
    std::string key_;  ///< the lock path as the in-memory lock knows it; empty when moved from
    pid_t owner_ = 0;  ///< the process that took the in-memory lock (a forked child starts afresh)
};

}  // namespace vorna
