// PrivateMemory: choosing the candidates, measuring targets and stale entries within the budget, the cache.
#include "VornaCore/sampler/PrivateMemory.h"

#include "VornaCore/process/ProcessTable.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace vorna {
namespace {

// Measures the private memory of chosen processes for one sample and carries the results over to
// the next in a cache. `measure` picks candidates, moves their old entries into a new cache,
// measures every target, and then spends the budget on the others whose entry is missing or too
// old. Its result can then go to `fill` and `measuredPids`. Two clocks are in play: the caller's
// `now` dates the entries, and `clock_` only times the budget.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Candidate {
    std::int32_t pid = 0;
    std::string key;
    std::uint64_t realBytes = 0;
    bool target = false;
};

}  // namespace

PrivateMemory::PrivateMemory(const ProcessTable& table)
    : PrivateMemory([&table](std::int32_t pid) { return table.privateBytes(pid); }, {}) {}

PrivateMemory::PrivateMemory(Measure measure, Clock clock)
    : measure_(std::move(measure)), clock_(clock ? std::move(clock) : Clock(steadySeconds)) {}

PrivateMemory::Result PrivateMemory::measure(const std::vector<ProcessSample>& samples,
                                             const std::map<std::int32_t, ProcessReading>& readings,
                                             const std::vector<std::int32_t>& targets,
                                             const std::unordered_set<std::int32_t>& hung, double now,
                                             double budget) {
    const std::unordered_set<std::int32_t> targetSet(targets.begin(), targets.end());
    const bool budgeted = budget > 0;
    std::vector<Candidate> candidates;
    for (const ProcessSample& sample : samples) {
        // A hung process is no candidate, so its old entry is dropped as well and it counts as
        // never measured once it responds again.
        if (!sample.realBytes || hung.contains(sample.pid)) continue;
        const bool target = targetSet.contains(sample.pid);
        const bool appOrAgent =
            sample.category == ProcessCategory::aiAgent || sample.category == ProcessCategory::userApp;
        // Without a budget only targets pass, so the result then holds nothing about other apps,
        // not even cached values.
        if (!target && !(budgeted && appOrAgent)) continue;
        const auto reading = readings.find(sample.pid);
        const std::uint64_t startTime = reading == readings.end() ? 0 : reading->second.startTime;
        candidates.push_back({sample.pid, ProcessTable::key(sample.pid, startTime), *sample.realBytes, target});
    }

    Cache cache;
    for (const Candidate& candidate : candidates) {
        // Moves the entry across without copying. What stays behind in `cache_` belongs to
        // processes that are no longer candidates and vanishes when the cache is replaced below.
        if (auto kept = cache_.extract(candidate.key)) cache.insert(std::move(kept));
    }
    const auto take = [&](const Candidate& candidate) { cache[candidate.key] = {measure_(candidate.pid), now}; };

    // The pointers stay valid because `candidates` no longer grows from here on.
    std::vector<const Candidate*> stale;
    for (const Candidate& candidate : candidates) {
        if (candidate.target) {
            take(candidate);
            continue;
        }
        const auto entry = cache.find(candidate.key);
        // An entry taken at 100 is still reused at 130 and becomes stale only after that. Failed
        // measurements have entries too, so they are not retried at once.
        if (entry == cache.end() || now - entry->second.at > reuseFor) stale.push_back(&candidate);
    }
    // Never-measured processes first, then the larger ones: they matter most to the app totals.
    std::stable_sort(stale.begin(), stale.end(), [&](const Candidate* a, const Candidate* b) {
        // For example, new processes of 200 and 50 MB come before an already measured one of 900
        // MB, in that order.
        const bool aNew = !cache.contains(a->key);
        const bool bNew = !cache.contains(b->key);
        if (aNew != bNew) return aNew;
        return a->realBytes > b->realBytes;
    });
    // Started after the targets were measured, so their time does not count against the budget.
    const double start = clock_();
    for (const Candidate* candidate : stale) {
        if (!(budget > clock_() - start)) break;
        take(*candidate);
    }

    cache_ = std::move(cache);
    Result result;
    for (const Candidate& candidate : candidates) {
        // A candidate the budget did not reach shows its older value if it has one, and is
        // otherwise left out of the result. A failed measurement does appear, with an absent
        // value.
        if (const auto entry = cache_.find(candidate.key); entry != cache_.end()) {
            result[candidate.pid] = entry->second.bytes;
        }
    }
    return result;
}

void PrivateMemory::fill(std::vector<ProcessSample>& samples, const Result& result) {
    for (ProcessSample& sample : samples) {
        if (const auto found = result.find(sample.pid); found != result.end()) sample.privateBytes = found->second;
    }
}

std::unordered_set<std::int32_t> PrivateMemory::measuredPids(const Result& result) {
    std::unordered_set<std::int32_t> pids;
    // Pids whose measurement failed are included, since the entry counts and not its value.
    for (const auto& entry : result) pids.insert(entry.first);
    return pids;
}

}  // namespace vorna
