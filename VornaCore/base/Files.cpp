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
                   std::optional<Temporary>& temporary) {
    UniqueFd file;
    std::string candidate;
    for (int attempt = 0; attempt < 8 && !file; ++attempt) {
        candidate = temporaryName(name);
        file = UniqueFd(::openat(folder, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!file && errno != EEXIST) break;
    }
    if (!file) return errno;
    temporary.emplace(folder, candidate);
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

Status atomicWrite(const fs::path& path, std::string_view bytes, mode_t mode,
                   const std::function<Status()>& beforeReplace) {
    const auto failure = [&](const std::string& why) { return Error{"cannot write " + path.string() + ": " + why}; };
    fs::path parent;
    std::string name;
    if (!split(path, parent, name)) return failure("the path does not name a file");

    fs::path failedFolder;
    if (const int error = makeFolders(parent, 0777, failedFolder)) {
        return failure("cannot create folder " + failedFolder.string() + ": " + reason(error));
    }
    const UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return failure(reason(errno));

    std::optional<Temporary> temporary;
    if (const int error = writeTemporary(folder.get(), name, bytes, mode, temporary)) return failure(reason(error));
    if (beforeReplace) {
        if (auto allowed = beforeReplace(); !allowed) return allowed;
    }
    if (::renameat(folder.get(), temporary->name(), folder.get(), name.c_str()) != 0) return failure(reason(errno));
    temporary->keep();
    // The new name is in the folder's own data: written out, it survives a crash as the file's content does.
    ::fsync(folder.get());
    return {};
}

Result<NewFile> createNew(const fs::path& path, std::string_view bytes, mode_t mode) {
    const auto failure = [&](const std::string& why) { return Error{"cannot create " + path.string() + ": " + why}; };
    fs::path parent;
    std::string name;
    if (!split(path, parent, name)) return failure("the path does not name a file");
    const UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return failure(reason(errno));

    std::optional<Temporary> temporary;
    if (const int error = writeTemporary(folder.get(), name, bytes, mode, temporary)) return failure(reason(error));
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

}  // namespace vorna::Files
