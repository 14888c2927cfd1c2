// FileLock: an exclusive flock(2) on the sibling "<name>.lock" file, for read-change-write across processes.
#pragma once

#include "VornaCore/base/Result.h"

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace vorna {

/// Holds an exclusive flock(2) on "<target>.lock" until destroyed. The lock file is opened anew for every
/// acquisition, so two acquisitions exclude each other whether they come from two processes or two threads
/// of one. flock locks belong to the open file, unlike fcntl/lockf locks, which any close of the same file
/// by the process would drop. The folder of the lock file must exist; the lock file is never removed.
class FileLock {
public:
    enum class Create { yes, no };

    /// Waits as long as it takes for the lock on "<target>.lock". With Create::yes a missing lock file is
    /// created with `mode` (less the umask); with Create::no a missing lock file is an error.
    static Result<FileLock> acquire(const std::filesystem::path& target, Create create = Create::yes,
                                    mode_t mode = 0644);

    /// Takes the lock only when it is free right now; absent when another holder has it.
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
    explicit FileLock(int fd) : fd_(fd) {}
    void release();

    int fd_ = -1;
};

}  // namespace vorna
