// FileLock: opening the lock file and taking, waiting for and releasing the flock.
#include "VornaCore/base/FileLock.h"

#include "VornaCore/base/UniqueFd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vorna {
namespace {

Error lockError(const std::filesystem::path& lockFile, int error) {
    return Error{"cannot lock " + lockFile.string() + ": " + std::strerror(error)};
}

/// Opens the lock file and flocks it; `wouldBlock` is set (with no error) when `wait` is false and
/// another holder has it.
Result<UniqueFd> lock(const std::filesystem::path& lockFile, FileLock::Create create, mode_t mode, bool wait,
                      bool& wouldBlock) {
    wouldBlock = false;
    const int flags = O_RDWR | O_CLOEXEC | (create == FileLock::Create::yes ? O_CREAT : 0);
    UniqueFd fd;
    do {
        fd = UniqueFd(::open(lockFile.c_str(), flags, mode));
    } while (!fd && errno == EINTR);
    if (!fd) return lockError(lockFile, errno);
    const int operation = LOCK_EX | (wait ? 0 : LOCK_NB);
    while (::flock(fd.get(), operation) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK && !wait) {
            wouldBlock = true;
            return UniqueFd();
        }
        return lockError(lockFile, errno);
    }
    return fd;
}

}  // namespace

std::filesystem::path FileLock::lockPath(const std::filesystem::path& target) {
    std::filesystem::path result = target;
    result += ".lock";
    return result;
}

Result<FileLock> FileLock::acquire(const std::filesystem::path& target, Create create, mode_t mode) {
    bool wouldBlock = false;
    auto fd = lock(lockPath(target), create, mode, true, wouldBlock);
    if (!fd) return fd.error();
    return FileLock(fd->release());
}

Result<std::optional<FileLock>> FileLock::tryAcquire(const std::filesystem::path& target, Create create,
                                                     mode_t mode) {
    bool wouldBlock = false;
    auto fd = lock(lockPath(target), create, mode, false, wouldBlock);
    if (!fd) return fd.error();
    if (wouldBlock) return std::optional<FileLock>();
    return std::optional<FileLock>(FileLock(fd->release()));
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

}  // namespace vorna
