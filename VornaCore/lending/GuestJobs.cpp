// GuestJobs: decoding of the guest-jobs file, the live root pids and the process trees below them.
#include "VornaCore/lending/GuestJobs.h"

#include "VornaCore/base/Json.h"

#include <cerrno>
#include <signal.h>

namespace vorna {
namespace {

// Turns the store's job file into sets of process ids. `all` decodes the file afresh on each call,
// `pids` and `heldPids` filter its jobs by probing their root process, and `trees` is a pure walk
// over a parent map that the caller supplies. Nothing is cached here, so two calls in a row can
// see different files and different processes.
constexpr auto dateForm = Json::DateForm::since1970;

bool exists(std::int32_t pid) {
    // To `kill`, 0 means the caller's own process group and a negative number a group or a
    // broadcast, so such a pid could seem alive without naming one process.
    if (pid <= 0) return false;
    // The probe asks only whether the number is in use, so a pid that the system has given to
    // another process counts as existing.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

std::optional<GuestJob> GuestJob::fromJson(const nlohmann::json& value) {
    const auto pid = Json::get<std::int32_t>(value, "pid");
    auto host = Json::get<std::string>(value, "host");
    auto label = Json::get<std::string>(value, "label");
    const auto started = Json::getDate(value, "started", dateForm);
    if (!pid || !host || !label || !started) return std::nullopt;
    GuestJob job{*pid, std::move(*host), std::move(*label), *started};
    // The chain stops at the first key that fails to read; the half-filled job is then dropped.
    const bool optionalsRead = Json::readOptional(value, "repoKey", job.repoKey) &&
                               Json::readOptional(value, "paused", job.paused) &&
                               Json::readOptionalDate(value, "pausedSince", dateForm, job.pausedSince) &&
                               Json::readOptional(value, "pausedReason", job.pausedReason) &&
                               Json::readOptional(value, "pausedStarts", job.pausedStarts);
    if (!optionalsRead) return std::nullopt;
    return job;
}

namespace GuestJobs {

std::filesystem::path path(const std::filesystem::path& store) { return store / fileName; }

std::vector<GuestJob> all(const std::filesystem::path& store) {
    const auto value = VornaStore::readJSON(path(store));
    if (!value) return {};
    // An empty list does not tell a broken file from one without jobs.
    return Json::as<std::vector<GuestJob>>(*value).value_or(std::vector<GuestJob>());
}

std::unordered_set<std::int32_t> pids(const std::filesystem::path& store) {
    std::unordered_set<std::int32_t> result;
    for (const auto& job : all(store)) {
        if (exists(job.pid)) result.insert(job.pid);
    }
    return result;
}

std::unordered_set<std::int32_t> heldPids(const std::filesystem::path& store) {
    std::unordered_set<std::int32_t> result;
    for (const auto& job : all(store)) {
        if (job.paused && exists(job.pid)) result.insert(job.paused->begin(), job.paused->end());
    }
    return result;
}

std::unordered_set<std::int32_t> trees(const std::unordered_set<std::int32_t>& roots,
                                       const std::unordered_map<std::int32_t, std::int32_t>& parents) {
    if (roots.empty()) return {};
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> children;
    // The map leads from child to parent, but the walk goes downwards, so it is inverted once
    // first.
    for (const auto& [child, parent] : parents) children[parent].push_back(child);

    std::unordered_set<std::int32_t> result;
    std::vector<std::int32_t> stack(roots.begin(), roots.end());
    while (!stack.empty()) {
        const std::int32_t pid = stack.back();
        stack.pop_back();
        // A pid already in the result is not expanded again, which ends cycles and overlapping
        // roots. With root 10 and parents 11→10, 12→11, 20→1, the walk takes 10, 11 and 12 and
        // never meets 20.
        if (!result.insert(pid).second) continue;
        if (const auto found = children.find(pid); found != children.end()) {
            stack.insert(stack.end(), found->second.begin(), found->second.end());
        }
    }
    return result;
}

}  // namespace GuestJobs
}  // namespace vorna
