// GuestJobs: the jobs this machine runs for the owner's other machines, kept in "guest-jobs.json".
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/store/VornaStore.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vorna {

/// One guest job. The file keeps its dates as seconds since 1970 (numbers, fractions allowed).
struct GuestJob {
    std::int32_t pid = 0;  ///< the job's root process on this machine
    std::string host;      ///< the machine the job runs for, as the caller names it
    std::string label;
    Date started;
    std::optional<std::string> repoKey;
    /// The processes held while the job is paused; absent while it runs.
    std::optional<std::vector<std::int32_t>> paused;
    std::optional<Date> pausedSince;
    std::optional<std::string> pausedReason;
    /// The start-time stamp of each held process, index for index with `paused`; 0 for no stamp.
    std::optional<std::vector<std::uint64_t>> pausedStarts;

    /// The job in `value`; absent when a required key is missing or any key holds a value of the wrong type.
    static std::optional<GuestJob> fromJson(const nlohmann::json& value);
    /// The file form: dates in the queue coder's form, absent optionals left out.
    nlohmann::json toJson() const;

    bool operator==(const GuestJob&) const = default;
};

namespace GuestJobs {

inline constexpr std::string_view fileName = "guest-jobs.json";
/// The target of the lock that writers in every process hold around their read, change and save
/// ("guest-jobs.lock" beside the file). Its lock in memory also keeps the threads of one process apart.
inline constexpr std::string_view lockTarget = "guest-jobs";

/// The start stamp of a process (0 when it cannot be read); two processes that held one pid in turn differ.
using StartTime = std::function<std::uint64_t(std::int32_t pid)>;

/// "guest-jobs.json" in the store.
std::filesystem::path path(const std::filesystem::path& store = VornaStore::directory());

/// Every recorded job in file order; empty when the file is missing, unreadable or does not decode whole.
std::vector<GuestJob> all(const std::filesystem::path& store = VornaStore::directory());

/// The recorded jobs whose root process still exists (see `pids`), in file order.
std::vector<GuestJob> load(const std::filesystem::path& store = VornaStore::directory());

// The writers: each holds the lock around reading, changing and saving. Saving an empty list deletes the file.
// They fail only when the store cannot be locked or written, and then leave the file as it was.

/// Drops ended jobs and every job with `job`'s pid, then appends `job`.
Status add(const GuestJob& job, const std::filesystem::path& store = VornaStore::directory());
/// Drops ended jobs and every job with `pid`.
Status remove(std::int32_t pid, const std::filesystem::path& store = VornaStore::directory());
/// Drops every job whose pid is in `pids`; ended jobs stay.
Status remove(const std::unordered_set<std::int32_t>& pids,
              const std::filesystem::path& store = VornaStore::directory());
/// Drops ended jobs, then records the held processes of the job `pid`. A non-empty `held` list becomes
/// `paused`, each pid with the stamp it was first held with, else `startTime(pid)` (called only for newly held
/// pids); a pause that grows keeps its first `pausedSince`. No list or an empty one clears all four pause fields.
Status setPaused(std::int32_t pid, const std::optional<std::vector<std::int32_t>>& held,
                 const std::optional<std::string>& reason, Date now, const StartTime& startTime,
                 const std::filesystem::path& store = VornaStore::directory());

/// Each held pid with its recorded stamp, pairing `paused` and `pausedStarts` as far as the shorter reaches.
std::vector<std::pair<std::int32_t, std::uint64_t>> heldStamps(const GuestJob& job);

/// The held pids that still are the processes held: above 1, with a recorded stamp other than 0 that
/// `startTime` still gives (asked only for pids that pass the first two tests). Pairs of `paused` and
/// `pausedStarts` as far as the shorter list reaches; job order, then index order, duplicates kept.
std::vector<std::int32_t> stillHeld(const std::vector<GuestJob>& jobs, const StartTime& startTime);

/// The root pids of the recorded jobs whose process still exists: above 0 and answering a probe that sends no
/// signal (a process of another user, which refuses it, exists too). Changes nothing.
std::unordered_set<std::int32_t> pids(const std::filesystem::path& store = VornaStore::directory());

/// The process ids the live jobs hold paused: the union of their `paused` lists. A job whose root has ended
/// adds nothing; the held ids themselves are not tested. Changes nothing.
std::unordered_set<std::int32_t> heldPids(const std::filesystem::path& store = VornaStore::directory());

/// The roots and every id whose chain of parents in `parents` (child to parent) reaches a root, each once.
/// A root need not be a key of `parents`; a cycle in the map cannot make it loop.
std::unordered_set<std::int32_t> trees(const std::unordered_set<std::int32_t>& roots,
                                       const std::unordered_map<std::int32_t, std::int32_t>& parents);

}  // namespace GuestJobs
}  // namespace vorna
