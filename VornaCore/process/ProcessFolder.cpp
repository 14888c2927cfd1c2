// ProcessFolder: reads of one process's /proc files relative to a held folder handle, parsed without tables.
#include "VornaCore/process/ProcessFolder.h"

#include "VornaCore/base/PseudoFile.h"
#include "VornaCore/base/Text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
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

/// The lines "key: value" of `text` one at a time, the value trimmed; lines without a colon are passed over.
/// Each line is split once: comparing its key with several names then costs a length check each.
template <class Visit>
void eachEntry(std::string_view text, Visit visit) {
    eachLine(text, [&](std::string_view line) {
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) visit(line.substr(0, colon), PseudoFile::trim(line.substr(colon + 1)));
    });
}

/// "1234 kB" in bytes.
std::optional<std::uint64_t> kilobytes(std::string_view value) {
    if (value.size() < 3 || value.substr(value.size() - 3) != " kB") return std::nullopt;
    const auto number = PseudoFile::parseUnsigned(PseudoFile::trim(value.substr(0, value.size() - 3)));
    if (!number || *number > UINT64_MAX / 1024) return std::nullopt;
    return *number * 1024;
}

/// Whether `text` is ASCII without carriage returns: valid UTF-8 as it stands, and one character per byte, since
/// only a carriage return joins the next ASCII character ("\r\n") into one. Nearly every path and command line is:
/// they then need none of the round trips through UTF-16 that validating, counting and cutting other text take.
bool isPlainAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; });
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

ProcessFolder::ProcessFolder(std::int32_t pid, int procFolder) {
    if (pid <= 0 || procFolder < 0) return;
    char name[16];
    const auto [end, error] = std::to_chars(name, name + sizeof name - 1, pid);
    if (error != std::errc()) return;
    *end = '\0';
    fd_ = openBelow(procFolder, name, O_PATH | O_DIRECTORY);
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

std::optional<std::string_view> ProcessFolder::readWhole(int fd, std::span<char> buffer, std::string& spill) {
    // A read from offset 0 makes the kernel write the file afresh, so a handle held open reads the current text.
    const auto readAt = [fd](char* into, std::size_t size, std::size_t offset) {
        ssize_t count;
        do {
            count = ::pread(fd, into, size, static_cast<off_t>(offset));
        } while (count < 0 && errno == EINTR);
        return count;
    };
    const ssize_t count = readAt(buffer.data(), buffer.size(), 0);
    if (count < 0) return std::nullopt;
    if (static_cast<std::size_t>(count) < buffer.size()) {
        // The kernel writes such a file whole into any buffer it fits in, as a regular file is read to its end:
        // a read that leaves room has reached the end, and asking again would only cost another call.
        return std::string_view(buffer.data(), static_cast<std::size_t>(count));
    }
    // Reads that go on where the previous one ended continue the same text.
    spill.assign(buffer.data(), buffer.size());
    constexpr std::size_t limit = 1 << 20;
    char more[4096];
    while (spill.size() < limit) {
        const ssize_t next = readAt(more, sizeof more, spill.size());
        if (next < 0) return std::nullopt;
        if (next == 0) break;
        spill.append(more, static_cast<std::size_t>(next));
    }
    return std::string_view(spill);
}

std::optional<ProcFs::Stat> ProcessFolder::stat() const { return stat(openStat().get()); }

UniqueFd ProcessFolder::openStat() const { return openFile("stat"); }

UniqueFd ProcessFolder::openFile(const char* name) const {
    return UniqueFd(fd_ >= 0 ? openBelow(fd_, name, O_RDONLY) : -1);
}

ProcessFolder::Status ProcessFolder::parseStatus(std::string_view text) {
    Status status;
    std::optional<std::uint64_t> anonymous, shared, swapped;
    eachEntry(text, [&](std::string_view key, std::string_view value) {
        if (key == "Uid") {
            // Real, effective, saved and file-system ids, separated by tabs.
            const std::size_t first = value.find_first_of(" \t");
            if (first == std::string_view::npos) return;
            std::string_view rest = PseudoFile::trim(value.substr(first));
            const auto effective = PseudoFile::parseUnsigned(rest.substr(0, rest.find_first_of(" \t")));
            if (effective && *effective <= UINT32_MAX) status.effectiveUid = static_cast<std::uint32_t>(*effective);
        } else if (key == "VmRSS") {
            status.residentBytes = kilobytes(value);
        } else if (key == "RssAnon") {
            anonymous = kilobytes(value);
        } else if (key == "RssShmem") {
            shared = kilobytes(value);
        } else if (key == "VmSwap") {
            swapped = kilobytes(value);
        }
    });
    // Kernel threads and zombies have no memory lines at all.
    if (anonymous && shared) status.footprintBytes = *anonymous + *shared + swapped.value_or(0);
    return status;
}

std::optional<ProcessFolder::DiskBytes> ProcessFolder::parseDisk(std::string_view text) {
    std::optional<std::uint64_t> readBytes, writtenBytes;
    eachEntry(text, [&](std::string_view key, std::string_view value) {
        if (key == "read_bytes") {
            readBytes = PseudoFile::parseUnsigned(value);
        } else if (key == "write_bytes") {
            writtenBytes = PseudoFile::parseUnsigned(value);
        }
    });
    if (!readBytes || !writtenBytes) return std::nullopt;
    return DiskBytes{*readBytes, *writtenBytes};
}

std::optional<ProcFs::Stat> ProcessFolder::stat(int statFile) {
    char buffer[1024];
    std::string spill;
    const auto line = readWhole(statFile, buffer, spill);
    return line ? ProcFs::parseStat(*line) : std::nullopt;
}

std::optional<ProcessFolder::Status> ProcessFolder::status() const { return status(openFile("status").get()); }

std::optional<ProcessFolder::Status> ProcessFolder::status(int statusFile) {
    char buffer[4096];
    std::string spill;
    const auto text = readWhole(statusFile, buffer, spill);
    return text ? std::optional(parseStatus(*text)) : std::nullopt;
}

std::optional<ProcessFolder::DiskBytes> ProcessFolder::disk() const { return disk(openFile("io").get()); }

std::optional<ProcessFolder::DiskBytes> ProcessFolder::disk(int ioFile) {
    char buffer[512];
    std::string spill;
    const auto text = readWhole(ioFile, buffer, spill);
    return text ? parseDisk(*text) : std::nullopt;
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
        constexpr std::string_view file = "/stat";
        const std::size_t length = std::strlen(entry->d_name);
        if (length + file.size() >= sizeof path) continue;
        std::memcpy(path, entry->d_name, length);
        std::memcpy(path + length, file.data(), file.size());
        path[length + file.size()] = '\0';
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
    return isPlainAscii(path) ? std::string(path) : Text::validUtf8(path);
}

ProcessFolder::Arguments ProcessFolder::arguments() const {
    Arguments result{executable(), {}};
    bool truncated = false;
    const auto raw = read("cmdline", maxCommandLineBytes, &truncated);
    if (!raw) return result;
    std::string_view text = *raw;
    if (result.path.empty()) {
        const std::string_view first = text.substr(0, text.find('\0'));
        if (first.starts_with('/')) result.path = isPlainAscii(first) ? std::string(first) : Text::validUtf8(first);
    }
    // A process that rewrote its title often pads the old argument area with NULs: they end the line.
    while (!truncated && text.ends_with('\0')) text.remove_suffix(1);
    std::string joined(text);
    for (char& c : joined) {
        if (c == '\0') c = ' ';
    }
    const bool plain = isPlainAscii(joined);
    if (!plain) joined = Text::validUtf8(joined);
    // Fewer bytes than the limit cannot hold more characters than it.
    if (truncated || (joined.size() > maxCharacters && (plain || Text::graphemeCount(joined) > maxCharacters))) {
        if (plain) {
            joined.resize(std::min(joined.size(), maxCharacters));
        } else {
            joined = Text::prefix(joined, maxCharacters);
        }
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
    eachEntry(*text, [&](std::string_view key, std::string_view value) {
        if (key == "Private_Clean") {
            clean = kilobytes(value);
        } else if (key == "Private_Dirty") {
            dirty = kilobytes(value);
        }
    });
    if (!clean && !dirty) return std::nullopt;
    return clean.value_or(0) + dirty.value_or(0);
}

}  // namespace vorna
