// GuestJobs: the guest-jobs file read and written under its lock, the live root pids and the trees below them.
#include "VornaCore/store/GuestJobs.h"

#include "VornaCore/base/FileLock.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/QueueCoder.h"

#include <algorithm>
#include <map>
#include <system_error>

#include <cerrno>
#include <signal.h>

namespace vorna {
namespace {

// Keeps the recorded guest jobs as one JSON list and answers questions about them. Each writer
// goes through `changeJobs`, which takes the lock, reads the list, lets a callback edit it in
// memory and saves it whole; a new writer must take the same path or it can overwrite another's
// change. Readers take no lock and come through `all`, or through `load` when jobs with an ended
// root are to be left out. Pausing records a start stamp beside each held pid, which `stillHeld`
// later compares to tell the held process from one that reused its pid.
constexpr auto dateForm = QueueCoder::dateForm;

bool exists(std::int32_t pid) {
    // To kill(2), 0 and negative ids mean process groups or every process, so they must not reach
    // the probe.
    if (pid <= 0) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

std::optional<GuestJob> GuestJob::fromJson(const nlohmann::json& value) {
    const auto pid = Json::get<std::int32_t>(value, "pid");
    auto host = Json::get<std::string>(value, "host");
    auto label = Json::get<std::string>(value, "label");
    const auto started = Json::getDate(value, "started", dateForm);
    // Tested before the optional keys, because the job below is built by dereferencing all four.
    if (!pid || !host || !label || !started) return std::nullopt;
    GuestJob job{*pid, std::move(*host), std::move(*label), *started};
    const bool optionalsRead = Json::readOptional(value, "repoKey", job.repoKey) &&
                               Json::readOptional(value, "paused", job.paused) &&
                               Json::readOptionalDate(value, "pausedSince", dateForm, job.pausedSince) &&
                               Json::readOptional(value, "pausedReason", job.pausedReason) &&
                               Json::readOptional(value, "pausedStarts", job.pausedStarts);
    if (!optionalsRead) return std::nullopt;
    return job;
}

nlohmann::json GuestJob::toJson() const {
    nlohmann::json json{{"pid", pid}, {"host", host}, {"label", label}, {"started", Json::encodeDate(started, dateForm)}};
    Json::put(json, "repoKey", repoKey);
    Json::put(json, "paused", paused);
    Json::put(json, "pausedSince", pausedSince, dateForm);
    Json::put(json, "pausedReason", pausedReason);
    Json::put(json, "pausedStarts", pausedStarts);
    return json;
}

namespace GuestJobs {
namespace {

/// Replaces the file with `jobs`, or deletes it when there are none.
Status save(const std::vector<GuestJob>& jobs, const std::filesystem::path& store) {
    const auto file = path(store);
    if (jobs.empty()) {
        std::error_code error;
        // Removing a file that is already gone is no error here, so saving an empty list twice
        // succeeds.
        std::filesystem::remove(file, error);
        if (error) return Error{"cannot remove " + file.string() + ": " + error.message()};
        return {};
    }
    // Encoded in full before the file is touched, so a failed encoding leaves the old list in
    // place.
    const auto text = QueueCoder::encodeList(jobs);
    if (!text) return text.error();
    return VornaStore::writeFile(file, *text);
}

/// Reads, changes and saves the jobs under the lock of every writer; `live` drops ended jobs first.
template <class Change>
Status changeJobs(const std::filesystem::path& store, bool live, Change change) {
    // Comes before the lock, whose target lies inside the store folder.
    if (auto made = VornaStore::ensureDirectory(store); !made) return made;
    const auto lock = FileLock::acquire(store / lockTarget);
    if (!lock) return lock.error();
    // Read only once the lock is held, and `lock` lives until the function returns, so no other
    // writer can save between this read and the save below.
    auto jobs = live ? load(store) : all(store);
    change(jobs);
    return save(jobs, store);
}

// Must read the old pairs before it overwrites `paused` and `pausedStarts`. With 10 and 11 held
// under stamps 500 and 600, a new list of 11 and 12 gives 600 and `startTime(12)`: 11 keeps its
// first stamp, and 10 is forgotten.
void holdProcesses(GuestJob& job, const std::vector<std::int32_t>& held, const std::optional<std::string>& reason,
                   Date now, const StartTime& startTime) {
    std::map<std::int32_t, std::uint64_t> known;
    for (const auto& [pid, stamp] : heldStamps(job)) known.emplace(pid, stamp);
    std::vector<std::uint64_t> stamps;
    stamps.reserve(held.size());
    for (const std::int32_t pid : held) {
        const auto found = known.find(pid);
        // A recorded 0 counts as found and is kept, not asked for again. One stamp is pushed per
        // pid, which keeps both lists index for index.
        stamps.push_back(found != known.end() ? found->second : startTime(pid));
    }
    job.paused = held;
    job.pausedStarts = std::move(stamps);
    if (!job.pausedSince) job.pausedSince = now;
    // Unlike `pausedSince`, the reason is replaced on each call, and a call without one clears it.
    job.pausedReason = reason;
}

}  // namespace

std::filesystem::path path(const std::filesystem::path& store) { return store / fileName; }

std::vector<GuestJob> all(const std::filesystem::path& store) {
    const auto value = VornaStore::readJSON(path(store));
    if (!value) return {};
    return Json::as<std::vector<GuestJob>>(*value).value_or(std::vector<GuestJob>());
}

std::vector<GuestJob> load(const std::filesystem::path& store) {
    auto jobs = all(store);
    // Filters only the copy in memory; ended jobs leave the file when a writer that passes `live`
    // saves.
    std::erase_if(jobs, [](const GuestJob& job) { return !exists(job.pid); });
    return jobs;
}

std::unordered_set<std::int32_t> pids(const std::filesystem::path& store) {
    std::unordered_set<std::int32_t> result;
    for (const auto& job : load(store)) result.insert(job.pid);
    return result;
}

std::unordered_set<std::int32_t> heldPids(const std::filesystem::path& store) {
    std::unordered_set<std::int32_t> result;
    for (const auto& job : load(store)) {
        if (job.paused) result.insert(job.paused->begin(), job.paused->end());
    }
    return result;
}

// A job recorded again moves to the end of the list, and its old record goes as a whole, pause
// fields included. The new job is not probed itself, since ended jobs are dropped before it is
// appended.
Status add(const GuestJob& job, const std::filesystem::path& store) {
    return changeJobs(store, true, [&](std::vector<GuestJob>& jobs) {
        std::erase_if(jobs, [&](const GuestJob& each) { return each.pid == job.pid; });
        jobs.push_back(job);
    });
}

Status remove(std::int32_t pid, const std::filesystem::path& store) {
    return changeJobs(store, true, [&](std::vector<GuestJob>& jobs) {
        std::erase_if(jobs, [&](const GuestJob& each) { return each.pid == pid; });
    });
}

Status remove(const std::unordered_set<std::int32_t>& pids, const std::filesystem::path& store) {
    // Without `live` no process is probed, so just the named pids decide what goes.
    return changeJobs(store, false, [&](std::vector<GuestJob>& jobs) {
        std::erase_if(jobs, [&](const GuestJob& each) { return pids.contains(each.pid); });
    });
}

Status setPaused(std::int32_t pid, const std::optional<std::vector<std::int32_t>>& held,
                 const std::optional<std::string>& reason, Date now, const StartTime& startTime,
                 const std::filesystem::path& store) {
    return changeJobs(store, true, [&](std::vector<GuestJob>& jobs) {
        for (auto& job : jobs) {
            // When no job has the pid, nothing is paused, yet the list is still saved without its
            // ended jobs.
            if (job.pid != pid) continue;
            if (held && !held->empty()) {
                holdProcesses(job, *held, reason, now, startTime);
            } else {
                // The four fields are cleared together; a `pausedSince` left behind would be taken
                // as the start of the next pause.
                job.paused.reset();
                job.pausedStarts.reset();
                job.pausedSince.reset();
                job.pausedReason.reset();
            }
        }
    });
}

std::vector<std::pair<std::int32_t, std::uint64_t>> heldStamps(const GuestJob& job) {
    std::vector<std::pair<std::int32_t, std::uint64_t>> pairs;
    if (!job.paused || !job.pausedStarts) return pairs;
    const std::size_t count = std::min(job.paused->size(), job.pausedStarts->size());
    for (std::size_t index = 0; index < count; ++index) pairs.emplace_back((*job.paused)[index], (*job.pausedStarts)[index]);
    return pairs;
}

std::vector<std::int32_t> stillHeld(const std::vector<GuestJob>& jobs, const StartTime& startTime) {
    std::vector<std::int32_t> result;
    for (const auto& job : jobs) {
        for (const auto& [pid, stamp] : heldStamps(job)) {
            // The order matters: `startTime` is asked last, and as a stamp of 0 is already ruled
            // out, its 0 for an unreadable process can never match.
            if (pid >= 2 && stamp != 0 && startTime(pid) == stamp) result.push_back(pid);
        }
    }
    return result;
}

// Turns the child-to-parent map round, then walks down from the roots with a stack of its own
// instead of recursion. With parents 11→10, 12→11 and 20→1, the root 10 gives 10, 11 and 12.
std::unordered_set<std::int32_t> trees(const std::unordered_set<std::int32_t>& roots,
                                       const std::unordered_map<std::int32_t, std::int32_t>& parents) {
    if (roots.empty()) return {};
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> children;
    for (const auto& [child, parent] : parents) children[parent].push_back(child);

    std::unordered_set<std::int32_t> result;
    std::vector<std::int32_t> stack(roots.begin(), roots.end());
    while (!stack.empty()) {
        const std::int32_t pid = stack.back();
        stack.pop_back();
        // An id already in the result is not expanded again; this is what ends a cycle and keeps
        // overlapping roots from being walked twice.
        if (!result.insert(pid).second) continue;
        if (const auto found = children.find(pid); found != children.end()) {
            stack.insert(stack.end(), found->second.begin(), found->second.end());
        }
    }
    return result;
}

}  // namespace GuestJobs
}  // namespace vorna
