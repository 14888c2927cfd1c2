// ProcessFolder: reads of one process's /proc files relative to a held folder handle, parsed without tables.
#include "VornaCore/process/ProcessFolder.h"

#include "VornaCore/base/PseudoFile.h"
#include "VornaCore/base/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace vorna {

namespace {

constexpr std::size_t maxCharacters = 400;
constexpr std::string_view ellipsis = "\u2026";
// Far more than 400 characters of any real text; a command line longer than this is shown cut anyway.
constexpr std::size_t maxCommandLineBytes = 64 * 1024;
constexpr std::string_view deletedSuffix = " (deleted)";

int openBelow(int folder, const char* name, int flags) {
    int fd;
    do {
        fd = ::openat(folder, name, flags | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::optional<std::string> readAll(int fd, std::size_t limit, bool* truncated) {
    std::string text;
    std::size_t used = 0;
    text.resize(std::min<std::size_t>(4096, limit));
    for (;;) {
        if (used == text.size()) {
            if (used >= limit) {
                // One byte more tells a file of exactly `limit` bytes from a longer one.
                char probe;
                ssize_t more;
                do {
                    more = ::read(fd, &probe, 1);
                } while (more < 0 && errno == EINTR);
                if (truncated) *truncated = more > 0;
                break;
            }
            text.resize(std::min(limit, text.size() * 2));
        }
        const ssize_t count = ::read(fd, text.data() + used, text.size() - used);
        if (count > 0) {
            used += static_cast<std::size_t>(count);
        } else if (count == 0) {
            if (truncated) *truncated = false;
            break;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
    text.resize(used);
    return text;
}

/// The lines of `text` one at a time.
template <class Visit>
void eachLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        visit(text.substr(0, newline));
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    }
}

/// The value after "key:" when `line` starts with it.
std::optional<std::string_view> valueOf(std::string_view line, std::string_view key) {
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != ':') {
        return std::nullopt;
    }
    return PseudoFile::trim(line.substr(key.size() + 1));
}

/// "1234 kB" in bytes.
std::optional<std::uint64_t> kilobytes(std::string_view value) {
    if (value.size() < 3 || value.substr(value.size() - 3) != " kB") return std::nullopt;
    const auto number = PseudoFile::parseUnsigned(PseudoFile::trim(value.substr(0, value.size() - 3)));
    if (!number || *number > UINT64_MAX / 1024) return std::nullopt;
    return *number * 1024;
}

/// The state letter of a task's stat line: the first field after the name's last ")".
char stateOf(std::string_view line) {
    const std::size_t close = line.rfind(')');
    if (close == std::string_view::npos || close + 2 >= line.size()) return '?';
    return line[close + 2];
}

}  // namespace

ProcessFolder::ProcessFolder(std::int32_t pid, const std::string& root) {
    if (pid <= 0) return;
    const std::string path = PseudoFile::below(root, "proc", std::to_string(pid));
    do {
        fd_ = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
}

ProcessFolder::~ProcessFolder() {
    if (fd_ >= 0) ::close(fd_);
}

bool ProcessFolder::isKernelProcFs(const std::string& root) {
    struct statfs info {};
    return ::statfs(PseudoFile::below(root, "proc", "").c_str(), &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

std::optional<ProcessFolder::Attributes> ProcessFolder::attributes() const {
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) return std::nullopt;
    return Attributes{static_cast<std::uint32_t>(info.st_uid), static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::int64_t>(info.st_ctim.tv_sec), static_cast<std::int64_t>(info.st_ctim.tv_nsec)};
}

std::optional<std::string> ProcessFolder::read(const char* name, std::size_t limit, bool* truncated) const {
    if (fd_ < 0) return std::nullopt;
    const int fd = openBelow(fd_, name, O_RDONLY);
    if (fd < 0) return std::nullopt;
    auto text = readAll(fd, limit, truncated);
    ::close(fd);
    return text;
}

std::optional<ProcFs::Stat> ProcessFolder::stat() const {
    const auto line = read("stat");
    return line ? ProcFs::parseStat(*line) : std::nullopt;
}

std::optional<ProcessFolder::Status> ProcessFolder::status() const {
    const auto text = read("status");
    if (!text) return std::nullopt;
    Status status;
    std::optional<std::uint64_t> anonymous, shared, swapped;
    eachLine(*text, [&](std::string_view line) {
        if (const auto uid = valueOf(line, "Uid")) {
            // Real, effective, saved and file-system ids, separated by tabs.
            const std::size_t first = uid->find_first_of(" \t");
            if (first == std::string_view::npos) return;
            std::string_view rest = PseudoFile::trim(uid->substr(first));
            const auto effective = PseudoFile::parseUnsigned(rest.substr(0, rest.find_first_of(" \t")));
            if (effective && *effective <= UINT32_MAX) status.effectiveUid = static_cast<std::uint32_t>(*effective);
        } else if (const auto rss = valueOf(line, "VmRSS")) {
            status.residentBytes = kilobytes(*rss);
        } else if (const auto anon = valueOf(line, "RssAnon")) {
            anonymous = kilobytes(*anon);
        } else if (const auto shmem = valueOf(line, "RssShmem")) {
            shared = kilobytes(*shmem);
        } else if (const auto swap = valueOf(line, "VmSwap")) {
            swapped = kilobytes(*swap);
        }
    });
    // Kernel threads and zombies have no memory lines at all.
    if (anonymous && shared) status.footprintBytes = *anonymous + *shared + swapped.value_or(0);
    return status;
}

std::optional<ProcessFolder::DiskBytes> ProcessFolder::disk() const {
    const auto text = read("io");
    if (!text) return std::nullopt;
    std::optional<std::uint64_t> readBytes, writtenBytes;
    eachLine(*text, [&](std::string_view line) {
        if (const auto readValue = valueOf(line, "read_bytes")) {
            readBytes = PseudoFile::parseUnsigned(*readValue);
        } else if (const auto writeValue = valueOf(line, "write_bytes")) {
            writtenBytes = PseudoFile::parseUnsigned(*writeValue);
        }
    });
    if (!readBytes || !writtenBytes) return std::nullopt;
    return DiskBytes{*readBytes, *writtenBytes};
}

std::optional<std::int64_t> ProcessFolder::runningThreads(const ProcFs::Stat& stat) const {
    if (stat.threads <= 1) return stat.state == 'R' ? 1 : 0;
    if (fd_ < 0) return std::nullopt;
    const int taskFd = openBelow(fd_, "task", O_RDONLY | O_DIRECTORY);
    if (taskFd < 0) return std::nullopt;
    DIR* tasks = ::fdopendir(taskFd);
    if (tasks == nullptr) {
        ::close(taskFd);
        return std::nullopt;
    }
    std::int64_t running = 0;
    char path[32];
    char line[512];  // the state comes right after the name, which is at most 64 bytes
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        const int length = std::snprintf(path, sizeof path, "%s/stat", entry->d_name);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) continue;
        const int fd = openBelow(::dirfd(tasks), path, O_RDONLY);
        if (fd < 0) continue;  // the thread has ended since the listing
        ssize_t count;
        do {
            count = ::read(fd, line, sizeof line);
        } while (count < 0 && errno == EINTR);
        ::close(fd);
        if (count > 0 && stateOf(std::string_view(line, static_cast<std::size_t>(count))) == 'R') ++running;
    }
    ::closedir(tasks);
    return running;
}

std::string ProcessFolder::executable() const {
    if (fd_ < 0) return {};
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(fd_, "exe", target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return {};
    std::string_view path(target, static_cast<std::size_t>(length));
    if (path.ends_with(deletedSuffix)) path.remove_suffix(deletedSuffix.size());
    return Text::validUtf8(path);
}

ProcessFolder::Arguments ProcessFolder::arguments() const {
    Arguments result{executable(), {}};
    bool truncated = false;
    const auto raw = read("cmdline", maxCommandLineBytes, &truncated);
    if (!raw) return result;
    std::string_view text = *raw;
    if (result.path.empty()) {
        const std::string_view first = text.substr(0, text.find('\0'));
        if (first.starts_with('/')) result.path = Text::validUtf8(first);
    }
    // A process that rewrote its title often pads the old argument area with NULs: they end the line.
    while (!truncated && text.ends_with('\0')) text.remove_suffix(1);
    std::string joined(text);
    for (char& c : joined) {
        if (c == '\0') c = ' ';
    }
    joined = Text::validUtf8(joined);
    // Fewer bytes than the limit cannot hold more characters than it.
    if (truncated || (joined.size() > maxCharacters && Text::graphemeCount(joined) > maxCharacters)) {
        joined = Text::prefix(joined, maxCharacters);
        joined += ellipsis;
    }
    result.commandLine = std::move(joined);
    return result;
}

std::optional<std::string> ProcessFolder::cgroupPath() const {
    const auto text = read("cgroup");
    if (!text) return std::nullopt;
    std::optional<std::string> path;
    eachLine(*text, [&](std::string_view line) {
        if (line.starts_with("0::")) path = std::string(line.substr(3));
    });
    return path;
}

std::optional<std::uint64_t> ProcessFolder::privateBytes() const {
    const auto text = read("smaps_rollup");
    if (!text) return std::nullopt;
    std::optional<std::uint64_t> clean, dirty;
    eachLine(*text, [&](std::string_view line) {
        if (const auto cleanValue = valueOf(line, "Private_Clean")) {
            clean = kilobytes(*cleanValue);
        } else if (const auto dirtyValue = valueOf(line, "Private_Dirty")) {
            dirty = kilobytes(*dirtyValue);
        }
    });
    if (!clean && !dirty) return std::nullopt;
    return clean.value_or(0) + dirty.value_or(0);
}

}  // namespace vorna
