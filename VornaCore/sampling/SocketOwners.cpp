// SocketOwners: a walk of /proc/PID/fd of the user's processes, reading each descriptor's link once.
#include "VornaCore/sampling/SocketOwners.h"

#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/PseudoFile.h"
#include "VornaCore/base/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <thread>

namespace vorna::SocketOwners {

namespace {

void socketOwnersOfProcess(int procFd, std::int32_t pid, uid_t uid, Map& map) {
    const std::string folder = std::to_string(pid);
    // The owner of /proc/PID is the process's effective user (root for one that made itself undumpable, whose
    // descriptors the user could not read anyway).
    struct stat status {};
    if (::fstatat(procFd, folder.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || status.st_uid != uid) return;
    const int fdFolder = ::openat(procFd, (folder + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdFolder < 0) return;
    DIR* entries = ::fdopendir(fdFolder);
    if (!entries) {
        ::close(fdFolder);
        return;
    }
    char link[64];
    while (const dirent* entry = ::readdir(entries)) {
        if (entry->d_name[0] == '.') continue;
        const ssize_t length = ::readlinkat(fdFolder, entry->d_name, link, sizeof link);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link) continue;
        const auto inode = socketInode({link, static_cast<std::size_t>(length)});
        if (!inode) continue;
        auto& pids = map[*inode];
        if (pids.empty() || pids.back() != pid) pids.push_back(pid);
    }
    ::closedir(entries);
}

}  // namespace

std::optional<std::uint64_t> socketInode(std::string_view link) {
    constexpr std::string_view prefix = "socket:[";
    if (!link.starts_with(prefix) || !link.ends_with(']')) return std::nullopt;
    return PseudoFile::parseUnsigned(link.substr(prefix.size(), link.size() - prefix.size() - 1));
}

Map read(const std::string& root, uid_t uid, const std::optional<std::vector<std::int32_t>>& candidates) {
    Map map;
    const UniqueFd procFd(::open((std::string(root) + "/proc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!procFd) return map;
    std::vector<std::int32_t> pids;
    if (candidates) {
        pids = *candidates;
        std::sort(pids.begin(), pids.end());
        pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    } else if (const auto listed = ProcFs::listPids(root)) {
        pids.assign(listed->begin(), listed->end());
    }
    // Reading descriptor links is nearly all kernel time, one system call per descriptor: a machine with many
    // processes has them read by a few threads, each over a run of ascending pids, merged in pid order.
    const std::size_t threads =
        pids.size() < 256 ? 1 : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::vector<Map> parts(threads);
    const auto walk = [&](std::size_t part) {
        const std::size_t begin = pids.size() * part / threads;
        const std::size_t end = pids.size() * (part + 1) / threads;
        for (std::size_t index = begin; index < end; ++index) {
            if (pids[index] > 0) socketOwnersOfProcess(procFd.get(), pids[index], uid, parts[part]);
        }
    };
    std::vector<std::thread> workers;
    for (std::size_t part = 1; part < threads; ++part) workers.emplace_back(walk, part);
    walk(0);
    for (auto& worker : workers) worker.join();
    map = std::move(parts[0]);
    for (std::size_t part = 1; part < threads; ++part) {
        for (auto& [inode, holders] : parts[part]) {
            auto& merged = map[inode];
            merged.insert(merged.end(), holders.begin(), holders.end());
        }
    }
    return map;
}

}  // namespace vorna::SocketOwners
