// Files: the atomic replacement through a hidden temporary, whole-file reads and folder creation.
#include "VornaCore/base/Files.h"

#include "VornaCore/base/Random.h"
#include "VornaCore/base/UniqueFd.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>
#include <vector>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

namespace vorna::Files {
namespace {

namespace fs = std::filesystem;

std::string reason(int error) { return std::strerror(error); }

/// mkdir of `folder` after its missing parents; on failure `failed` is the folder that could not be made.
int makeFolders(const fs::path& folder, mode_t mode, fs::path& failed) {
    if (::mkdir(folder.c_str(), mode) == 0) return 0;
    int error = errno;
    if (error == ENOENT && folder.has_relative_path() && folder.parent_path() != folder) {
        if (const int parentError = makeFolders(folder.parent_path(), mode, failed)) return parentError;
        if (::mkdir(folder.c_str(), mode) == 0) return 0;
        error = errno;
    }
    if (error == EEXIST) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
        error = ENOTDIR;
    }
    failed = folder;
    return error;
}

/// The hidden temporary's name: ".<name>.<random>.tmp". The visible name is cut (at a UTF-8 character
/// boundary) so the whole stays within the 255 bytes a file name may have.
std::string temporaryName(const std::string& name) {
    constexpr size_t keep = 200;
    size_t length = std::min(name.size(), keep);
    while (length > 0 && length < name.size() && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
        --length;
    }
    return "." + name.substr(0, length) + "." + Random::hex(6) + ".tmp";
}

/// A hidden temporary beside the target, written, flushed and given its mode, waiting to be renamed; removed
/// again unless `keep` is called.
class Temporary {
public:
    Temporary(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    ~Temporary() {
        if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
    }
    const char* name() const { return name_.c_str(); }
    void keep() { name_.clear(); }

private:
    int folder_;
    std::string name_;
};

/// Creates and fills the temporary for `name` in `folder`; 0 or the errno of the step that failed.
int writeTemporary(int folder, const std::string& name, std::string_view bytes, mode_t mode,
                   std::optional<Temporary>& temporary, const std::optional<Owner>& owner = std::nullopt) {
    UniqueFd file;
    std::string candidate;
    for (int attempt = 0; attempt < 8 && !file; ++attempt) {
        candidate = temporaryName(name);
        file = UniqueFd(::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!file && errno != EEXIST) break;
    }
    if (!file) return errno;
    temporary.emplace(folder, candidate);
    // The owner first: a change of owner may clear the set-id bits of the mode.
    if (owner && ::fchown(file.get(), owner->user, owner->group) != 0) return errno;
    if (::fchmod(file.get(), mode) != 0) return errno;
    if (const int error = writeAll(file.get(), bytes)) return error;
    // The data reaches the disk before the rename does, so after a crash the target holds the old bytes
    // or the new ones, never an empty or torn file.
    if (::fsync(file.get()) != 0) return errno;
    if (file.reset() != 0) return errno;
    return 0;
}

/// The parts of a target path; false when it names no file.
bool split(const fs::path& path, fs::path& parent, std::string& name) {
    name = path.filename().string();
    parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    return !(name.empty() || name == "." || name == "..");
}

}  // namespace

Status createDirectories(const fs::path& folder, mode_t mode) {
    fs::path failed;
    if (const int error = makeFolders(folder, mode, failed)) {
        return Error{"cannot create folder " + failed.string() + ": " + reason(error)};
    }
    return {};
}

namespace {

/// The folder of a file to be written, made with its missing parents and opened; the file's name in it.
Result<UniqueFd> openFolderOf(const fs::path& path, std::string& name) {
    const auto failure = [&](const std::string& why) { return Error{"cannot write " + path.string() + ": " + why}; };
    fs::path parent;
    if (!split(path, parent, name)) return failure("the path does not name a file");
    fs::path failedFolder;
    if (const int error = makeFolders(parent, 0777, failedFolder)) {
        return failure("cannot create folder " + failedFolder.string() + ": " + reason(error));
    }
    UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return failure(reason(errno));
    return folder;
}

/// Whether the entry `name` in `folder` is a regular file holding exactly `expected`.
bool holds(int folder, const char* name, const std::string& expected) {
    const UniqueFd file(::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!file) return false;
    const auto content = readOpened(file.get(), expected.size());
    return content && *content == expected;
}

/// The versions a name has held, each kept open so that its inode number stays its own (a number freed may be
/// given to the next file made) while later ones are told from it.
class VersionsMet {
public:
    /// Whether the entry `name` in `folder` is a version not met before.
    bool meet(int folder, const char* name) {
        UniqueFd version(::openat(folder, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status {};
        if (!version || ::fstat(version.get(), &status) != 0) return false;
        for (const auto& [device, inode] : identities_) {
            if (device == status.st_dev && inode == status.st_ino) return false;
        }
        identities_.emplace_back(status.st_dev, status.st_ino);
        held_.push_back(std::move(version));
        return true;
    }

private:
    std::vector<std::pair<dev_t, ino_t>> identities_;
    std::vector<UniqueFd> held_;
};

int exchange(int folder, const char* first, const char* second) {
    return ::renameat2(folder, first, folder, second, RENAME_EXCHANGE) == 0 ? 0 : errno;
}

}  // namespace

Status atomicWrite(const fs::path& path, std::string_view bytes, mode_t mode,
                   const std::function<Status()>& beforeReplace, const std::optional<Owner>& owner) {
    const auto failure = [&](const std::string& why) { return Error{"cannot write " + path.string() + ": " + why}; };
    std::string name;
    auto folder = openFolderOf(path, name);
    if (!folder) return folder.error();

    std::optional<Temporary> temporary;
    if (const int error = writeTemporary(folder->get(), name, bytes, mode, temporary, owner)) {
        return failure(reason(error));
    }
    if (beforeReplace) {
        if (auto allowed = beforeReplace(); !allowed) return allowed;
    }
    if (::renameat(folder->get(), temporary->name(), folder->get(), name.c_str()) != 0) return failure(reason(errno));
    temporary->keep();
    // The new name is in the folder's own data: written out, it survives a crash as the file's content does.
    ::fsync(folder->get());
    return {};
}

Result<bool> replaceIfStill(const fs::path& path, std::string_view bytes, mode_t mode,
                            const std::optional<std::string>& read, const std::optional<Owner>& owner) {
    const auto failure = [&](int error) { return Error{"cannot write " + path.string() + ": " + reason(error)}; };
    std::string name;
    auto opened = openFolderOf(path, name);
    if (!opened) return opened.error();
    const int folder = opened->get();
    std::optional<Temporary> temporary;
    if (const int error = writeTemporary(folder, name, bytes, mode, temporary, owner)) return failure(error);
    const auto finish = [&]() -> Result<bool> {
        ::fsync(folder);
        return true;
    };

    if (!read) {
        const int error = renameNoReplace(folder, temporary->name(), folder, name.c_str());
        if (error == EEXIST) return false;
        if (error != 0) return failure(error);
        temporary->keep();
        return finish();
    }
    VersionsMet met;
    met.meet(folder, temporary->name());
    const int swapped = exchange(folder, temporary->name(), name.c_str());
    if (swapped == ENOENT) return false;  // removed meanwhile
    if (swapped == 0) {
        // The temporary's name now holds what was displaced; it goes with the temporary.
        met.meet(folder, temporary->name());
        if (holds(folder, temporary->name(), *read)) return finish();
        // Another writer's version: back it goes. A version first met at the temporary's name after a swap was
        // written over the name since the swap before, so it is the newest and goes back too; a version met
        // before means the name holds the newest again.
        constexpr int mostSwaps = 1000;
        for (int swap = 0; swap < mostSwaps; ++swap) {
            if (const int error = exchange(folder, temporary->name(), name.c_str())) {
                // The temporary's name holds another writer's version, which is kept there.
                temporary->keep();
                return failure(error);
            }
            if (!met.meet(folder, temporary->name())) return false;
        }
        // Written over faster than it can be swapped, again and again: the version the temporary's name holds
        // stays there.
        temporary->keep();
        return false;
    }
    if (swapped != EINVAL) return failure(swapped);
    // No exchange on this file system: the check comes just before the rename.
    if (!holds(folder, name.c_str(), *read)) return false;
    if (::renameat(folder, temporary->name(), folder, name.c_str()) != 0) return failure(errno);
    temporary->keep();
    return finish();
}

Result<NewFile> createNew(const fs::path& path, std::string_view bytes, mode_t mode,
                          const std::optional<Owner>& owner) {
    const auto failure = [&](const std::string& why) { return Error{"cannot create " + path.string() + ": " + why}; };
    fs::path parent;
    std::string name;
    if (!split(path, parent, name)) return failure("the path does not name a file");
    const UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return failure(reason(errno));

    std::optional<Temporary> temporary;
    if (const int error = writeTemporary(folder.get(), name, bytes, mode, temporary, owner)) {
        return failure(reason(error));
    }
    const int error = renameNoReplace(folder.get(), temporary->name(), folder.get(), name.c_str());
    if (error == EEXIST) return NewFile::nameTaken;
    if (error != 0) return failure(reason(error));
    temporary->keep();
    ::fsync(folder.get());
    return NewFile::created;
}

std::optional<std::string> read(const fs::path& path, std::optional<std::size_t> limit) {
    // Non-blocking open: a FIFO put where a file should be must not hang the reader; only regular files read.
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file) return std::nullopt;
    return readOpened(file.get(), limit);
}

std::optional<std::string> readOpened(int fd, std::optional<std::size_t> limit) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (limit && static_cast<std::uint64_t>(st.st_size) > *limit) return std::nullopt;
    std::string content;
    if (st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) return content;
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        content.append(buffer, static_cast<size_t>(got));
        // A file that grows while it is read is held to the limit too.
        if (limit && content.size() > *limit) return std::nullopt;
    }
}

std::optional<Identity> identity(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    const auto nanos = [](const timespec& time) { return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec; };
    return Identity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                    static_cast<std::int64_t>(status.st_size), nanos(status.st_mtim), nanos(status.st_ctim)};
}

bool settled(const Identity& identity) {
    constexpr std::int64_t settleNanos = 2'000'000'000;
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t nowNanos = std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
    return nowNanos - std::max(identity.modifiedNanos, identity.changedNanos) > settleNanos;
}

int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return 0;
}

int renameNoReplace(int fromFolder, const char* from, int toFolder, const char* to) {
    if (::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL) return errno;
    struct stat status {};
    if (::fstatat(fromFolder, from, &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (!S_ISDIR(status.st_mode)) {
        // A hard link is created only where no entry exists, which is the guarantee we need.
        if (::linkat(fromFolder, from, toFolder, to, 0) != 0) return errno;
        return ::unlinkat(fromFolder, from, 0) == 0 ? 0 : errno;
    }
    if (::fstatat(toFolder, to, &status, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(fromFolder, from, toFolder, to) == 0 ? 0 : errno;
}

Result<fs::path> keepAside(const fs::path& file, Date now) {
    const auto seconds = static_cast<std::time_t>(std::floor(now.secondsSince1970));
    std::tm parts{};
    char stamp[32] = "";
    if (::gmtime_r(&seconds, &parts)) std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
    const std::string base = file.filename().string() + ".damaged-" + stamp;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const fs::path aside = file.parent_path() / (attempt == 1 ? base : base + "-" + std::to_string(attempt));
        // A hard link never replaces a file of that name, where a rename would; the damaged file then goes.
        if (::link(file.c_str(), aside.c_str()) == 0) {
            ::unlink(file.c_str());
            return aside;
        }
        if (errno != EEXIST) return Error{"cannot keep " + file.string() + " aside: " + reason(errno)};
    }
    return Error{"cannot keep " + file.string() + " aside: every name for it is taken"};
}

std::vector<fs::path> keptAside(const fs::path& file) {
    const std::string prefix = file.filename().string() + ".damaged-";
    std::vector<fs::path> copies;
    std::error_code error;
    for (fs::directory_iterator entry(file.parent_path(), error), end; !error && entry != end; entry.increment(error)) {
        if (entry->path().filename().string().starts_with(prefix)) copies.push_back(entry->path());
    }
    std::sort(copies.begin(), copies.end());
    return copies;
}

}  // namespace vorna::Files
