// FileLock: the in-memory lock per path, opening the lock file, and taking, waiting for and releasing the flock.
#include "VornaCore/base/FileLock.h"

#include "VornaCore/base/UniqueFd.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vorna {
namespace {

Error lockError(const std::filesystem::path& lockFile, int error) {
    return Error{"cannot lock " + lockFile.string() + ": " + std::strerror(error)};
}

// ---- The in-memory lock per lock path ----

struct Held {
    bool taken = false;
    std::thread::id owner;
    int users = 0;  ///< the holder and the waiters; the entry goes when none is left
    std::condition_variable freed;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Held>> paths;
};

Registry& registry() {
    // Never destroyed, so a lock released during static destruction still finds it.
    static Registry* const shared = [] {
        auto* made = new Registry;
        // A forked child has only the forking thread: the locks the parent's threads hold or wait for are not
        // its own. It starts with none (the entries are left, not destroyed: a condition variable with
        // waiters copied from the parent must not be torn down). Its inherited flocks stay with the open files.
        ::pthread_atfork([] { registry().mutex.lock(); }, [] { registry().mutex.unlock(); },
                         [] {
                             auto& child = registry();
                             for (auto& entry : child.paths) static_cast<void>(entry.second.release());
                             child.paths.clear();
                             child.mutex.unlock();
                         });
        return made;
    }();
    return *shared;
}

std::string keyOf(const std::filesystem::path& lockFile) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(lockFile, error);
    return (error ? lockFile : absolute).lexically_normal().string();
}

/// Takes the in-memory lock of `key` for this thread; false when `wait` is false and it is taken.
bool takeInMemory(const std::string& key, bool wait) {
    auto& shared = registry();
    std::unique_lock lock(shared.mutex);
    auto& slot = shared.paths[key];
    if (!slot) slot = std::make_unique<Held>();
    Held& held = *slot;
    if (held.taken && !wait) return false;
    if (held.taken && held.owner == std::this_thread::get_id()) {
        throw std::logic_error("the lock on " + key +
                               " is taken again by the thread that holds it; a locked change must not start "
                               "another change of the same file");
    }
    ++held.users;
    held.freed.wait(lock, [&] { return !held.taken; });
    held.taken = true;
    held.owner = std::this_thread::get_id();
    return true;
}

void releaseInMemory(const std::string& key) {
    auto& shared = registry();
    std::lock_guard lock(shared.mutex);
    const auto found = shared.paths.find(key);
    if (found == shared.paths.end()) return;
    Held& held = *found->second;
    held.taken = false;
    if (--held.users == 0) {
        shared.paths.erase(found);
    } else {
        held.freed.notify_one();
    }
}

// ---- The flock ----

/// Opens the lock file: read-write, else read-only when writing is refused (another user's file, a read-only
/// file system), since flock needs no write access.
Result<UniqueFd> open(const std::filesystem::path& lockFile, FileLock::Create create, mode_t mode) {
    const int flags = O_RDWR | O_CLOEXEC | (create == FileLock::Create::yes ? O_CREAT : 0);
    UniqueFd fd;
    do {
        fd = UniqueFd(::open(lockFile.c_str(), flags, mode));
    } while (!fd && errno == EINTR);
    if (fd) return fd;
    const int refused = errno;
    if (refused != EACCES && refused != EROFS) return lockError(lockFile, refused);
    do {
        fd = UniqueFd(::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC));
    } while (!fd && errno == EINTR);
    if (!fd) return lockError(lockFile, refused);
    return fd;
}

/// Opens the lock file and flocks it; `wouldBlock` is set (with no error) when `wait` is false and
/// another holder has it.
Result<UniqueFd> lock(const std::filesystem::path& lockFile, FileLock::Create create, mode_t mode, bool wait,
                      bool& wouldBlock) {
    wouldBlock = false;
    auto fd = open(lockFile, create, mode);
    if (!fd) return fd.error();
    const int operation = LOCK_EX | (wait ? 0 : LOCK_NB);
    while (::flock(fd->get(), operation) != 0) {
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
    const auto file = lockPath(target);
    auto key = keyOf(file);
    takeInMemory(key, true);
    bool wouldBlock = false;
    auto fd = lock(file, create, mode, true, wouldBlock);
    if (!fd) {
        releaseInMemory(key);
        return fd.error();
    }
    return FileLock(fd->release(), std::move(key), ::getpid());
}

Result<std::optional<FileLock>> FileLock::tryAcquire(const std::filesystem::path& target, Create create,
                                                     mode_t mode) {
    const auto file = lockPath(target);
    auto key = keyOf(file);
    if (!takeInMemory(key, false)) return std::optional<FileLock>();
    bool wouldBlock = false;
    auto fd = lock(file, create, mode, false, wouldBlock);
    if (!fd || wouldBlock) {
        releaseInMemory(key);
        if (!fd) return fd.error();
        return std::optional<FileLock>();
    }
    return std::optional<FileLock>(FileLock(fd->release(), std::move(key), ::getpid()));
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), key_(std::exchange(other.key_, {})), owner_(other.owner_) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        key_ = std::exchange(other.key_, {});
        owner_ = other.owner_;
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    if (!key_.empty()) {
        if (owner_ == ::getpid()) releaseInMemory(key_);
        key_.clear();
    }
}

}  // namespace vorna
