// Relocation users: which of the user's processes have a folder open, read from /proc.
#include "VornaCore/relocation/Relocation.h"

#include "VornaCore/base/Executor.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace vorna::Relocation {

namespace {

constexpr std::string_view deletedSuffix = " (deleted)";

/// The target of the link `name` below the folder `dir`, without " (deleted)".
std::optional<std::string> linkTextAt(int dir, const char* name) {
    std::array<char, PATH_MAX> buffer{};
    const ssize_t length = ::readlinkat(dir, name, buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    std::string text(buffer.data(), static_cast<std::size_t>(length));
    if (text.ends_with(deletedSuffix)) text.resize(text.size() - deletedSuffix.size());
    return text;
}

/// The whole file `name` below the folder `dir`.
std::optional<std::string> fileTextAt(int dir, const char* name) {
    const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const UniqueFd file(fd);
    std::string text;
    std::array<char, 16384> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) return std::nullopt;
        if (got == 0) return text;
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

bool within(std::string_view open, const std::vector<std::string>& forms) {
    for (const std::string& form : forms) {
        if (open == form || (open.starts_with(form) && open.size() > form.size() && open[form.size()] == '/')) {
            return true;
        }
    }
    return false;
}

/// Whether a maps file names a file within `forms`: the sixth field on, where one is given.
bool mapsWithin(std::string_view text, const std::vector<std::string>& forms) {
    // Most processes map nothing of the folder: a text that never holds a form needs no parsing.
    if (std::ranges::none_of(forms, [text](const std::string& form) { return text.find(form) != text.npos; })) {
        return false;
    }
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        for (int field = 0; field < 5 && !line.empty(); ++field) {
            const std::size_t space = line.find(' ');
            line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
            while (line.starts_with(' ')) line.remove_prefix(1);
        }
        if (!line.starts_with('/')) continue;
        if (line.ends_with(deletedSuffix)) line.remove_suffix(deletedSuffix.size());
        if (within(line, forms)) return true;
    }
    return false;
}

/// Whether the process of the folder `dir` (its /proc entry) works in, runs from, or has open or mapped
/// anything within `forms`.
bool processUses(int dir, const std::vector<std::string>& forms) {
    for (const char* entry : {"cwd", "root", "exe"}) {
        if (const auto open = linkTextAt(dir, entry); open && within(*open, forms)) return true;
    }
    const int fdsFd = ::openat(dir, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdsFd >= 0) {
        DIR* fds = ::fdopendir(fdsFd);
        if (!fds) {
            ::close(fdsFd);
        } else {
            bool found = false;
            while (const dirent* entry = ::readdir(fds)) {
                if (entry->d_name[0] == '.') continue;
                const auto open = linkTextAt(::dirfd(fds), entry->d_name);
                if (open && within(*open, forms)) {
                    found = true;
                    break;
                }
            }
            ::closedir(fds);
            if (found) return true;
        }
    }
    const auto maps = fileTextAt(dir, "maps");
    return maps && mapsWithin(*maps, forms);
}

}  // namespace

std::vector<std::string> users(const std::string& path, const Context& context) {
    // /proc shows resolved paths, so a folder reached through a link matches by its real path too.
    std::vector<std::string> forms{path};
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        if (real != path) forms.emplace_back(real);
        std::free(real);
    }
    static const std::set<std::string, std::less<>> ours = {
        "Velmo Brisko", "Velmo Vorna", "rureredo", "mds_stores", "mdworker_shared", "mds", "lsof"};
    const int procFd = ::open((context.root + "/proc").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) return {};
    const UniqueFd proc(procFd);
    const auto pids = ProcFs::listPids(context.root).value_or(std::vector<int>{});
    const int self = static_cast<int>(::getpid());

    // Each process is read through its own /proc folder, so the kernel resolves its path once; the name is
    // read only for a process that uses the folder. The bulk of the cost is the kernel writing the maps texts,
    // which it does for separate processes in parallel, so a few workers share the list.
    struct Shared {
        std::atomic<std::size_t> next{0};
        std::mutex lock;
        std::set<std::string> names;
    };
    auto shared = std::make_shared<Shared>();
    const auto scan = [shared, &pids, &forms, &context, procFd, self] {
        std::set<std::string> found;
        for (std::size_t index = shared->next++; index < pids.size(); index = shared->next++) {
            const int pid = pids[index];
            if (pid == self) continue;
            const int dirFd = ::openat(procFd, std::to_string(pid).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (dirFd < 0) continue;  // gone since the listing
            const UniqueFd dir(dirFd);
            struct stat owner {};
            if (::fstat(dirFd, &owner) != 0 || owner.st_uid != context.uid || !processUses(dirFd, forms)) continue;
            const auto line = fileTextAt(dirFd, "stat");
            const auto stat = line ? ProcFs::parseStat(*line) : std::nullopt;
            if (stat && !ours.contains(stat->name)) found.insert(stat->name);
        }
        const std::lock_guard guard(shared->lock);
        shared->names.merge(found);
    };
    // Four workers measured about three times faster than one for the same processor time; a short list is
    // read inline.
    const std::size_t processors = std::max(1U, std::thread::hardware_concurrency());
    const std::size_t workers = std::min({std::size_t{4}, processors, (pids.size() + 99) / 100});
    if (workers <= 1) {
        scan();
    } else {
        Executor::ConcurrentQueue queue("vorna.relocation-users", {.workers = workers, .maxWorkers = workers});
        Executor::Group group;
        for (std::size_t worker = 0; worker < workers; ++worker) group.submit(queue, scan);
        (void)group.wait(std::chrono::steady_clock::time_point::max());
    }
    return {shared->names.begin(), shared->names.end()};
}

}  // namespace vorna::Relocation
