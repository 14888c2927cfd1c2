// Relocation candidates: the targets found in the home folder, measured in parallel, worth moving.
#include "VornaCore/relocation/Relocation.h"

#include "VornaCore/base/Executor.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <set>

namespace vorna::Relocation {

namespace {

/// Whether the folder can be read and listed by this process.
bool listable(const std::string& path) {
    if (::access(path.c_str(), R_OK) != 0) return false;
    // Opening the folder tests more than the permission check above: it also fails when the path
    // is not a directory.
    DIR* folder = ::opendir(path.c_str());
    if (!folder) return false;
    ::closedir(folder);
    return true;
}

// Absent means not measured, which differs from a measured 0: `candidates` keeps an unmeasured
// folder but drops an empty one.
std::optional<std::int64_t> bytesOf(const Context& context, const std::string& path, double timeout) {
    if (!context.du) return std::nullopt;
    const auto kilobytes = context.du(path, timeout);
    // The upper bound keeps the multiplication by 1024 below from overflowing.
    if (!kilobytes || *kilobytes < 0 || *kilobytes > INT64_MAX / 1024) return std::nullopt;
    return *kilobytes * 1024;
}

}  // namespace

std::int64_t size(const std::string& path, double timeout, const Context& context) {
    // Callers cannot tell a failed measurement from an empty folder here.
    return bytesOf(context, path, timeout).value_or(0);
}

std::vector<Candidate> candidates(const std::string& home, double timeout, const Context& context) {
    std::set<std::string> moved;
    for (const Record& record : records(context)) moved.insert(record.source);
    std::vector<Candidate> found;
    for (const Target& target : placedTargets(home)) {
        const std::string path = home + "/" + target.path;
        // A link at the path is not a real folder, so it is skipped; the record check also skips
        // the temporary local folder that stands at a moved source while its disk is away.
        if (moved.contains(path) || !isRealFolder(path)) continue;
        std::optional<std::string> blocked;
        if (target.protected_ && !listable(path)) blocked = "needs read access for Velmo Brisko";
        found.push_back({target.id, target.title, path, std::nullopt, target.regrows, std::move(blocked)});
    }

    struct Slots {
        std::mutex lock;
        std::vector<std::optional<std::int64_t>> bytes;
    };
    // Each task shares ownership of the slots, but holds `context` only by reference, so `context`
    // must outlive the tasks.
    auto slots = std::make_shared<Slots>();
    slots->bytes.resize(found.size());
    {
        // One worker per folder: each waits on its own du, and they must all run at once to end in one time-out.
        const std::size_t workers = std::max<std::size_t>(found.size(), 1);
        Executor::ConcurrentQueue queue("vorna.relocation-sizes", {.workers = workers, .maxWorkers = workers});
        Executor::Group group;
        for (std::size_t index = 0; index < found.size(); ++index) {
            // Its slot stays empty, so a blocked candidate is listed without a size.
            if (found[index].blocked) continue;
            group.submit(queue, [slots, index, timeout, &context, path = found[index].path] {
                // Measured before taking the lock, so the du runs can overlap.
                const auto bytes = bytesOf(context, path, timeout);
                const std::lock_guard guard(slots->lock);
                slots->bytes[index] = bytes;
            });
        }
        (void)group.wait(std::chrono::steady_clock::time_point::max());
    }
    for (std::size_t index = 0; index < found.size(); ++index) found[index].bytes = slots->bytes[index];

    // With du giving 195312, the size is 199999488 bytes and the folder is dropped; 195313 gives
    // 200000512 and it stays.
    std::erase_if(found, [](const Candidate& candidate) {
        return candidate.bytes && *candidate.bytes < worthBytes && !candidate.blocked;
    });
    std::ranges::stable_sort(found, std::greater{},
                             [](const Candidate& candidate) { return candidate.bytes.value_or(0); });
    return found;
}

}  // namespace vorna::Relocation
