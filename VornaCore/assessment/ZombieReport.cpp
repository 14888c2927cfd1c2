// ZombieReport: one pass over /proc counting zombies per parent, and the JSON form.
#include "VornaCore/assessment/ZombieReport.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/ProcFs.h"

#include <algorithm>
#include <unordered_map>

namespace vorna {

namespace {

// Counts zombies per parent from process stat records and converts the report to and from JSON.
// Reading from disk only gathers the records of one listing; the counting is done in one place for
// both entry points. That step tallies zombies by parent pid, looks up the names of those parents,
// then sorts, cuts the list to this limit and fills in the names.
constexpr std::size_t listedParents = 3;

}  // namespace

ZombieReport ZombieReport::read(const std::string& root) {
    const auto pids = ProcFs::listPids(root);
    if (!pids) return ZombieReport{};
    std::vector<ProcFs::Stat> stats;
    stats.reserve(pids->size());
    for (const int pid : *pids) {
        if (auto stat = ProcFs::readStat(pid, root)) stats.push_back(std::move(*stat));
    }
    return of(stats);
}

ZombieReport ZombieReport::of(const std::vector<ProcFs::Stat>& stats) {
    ZombieReport report;
    std::unordered_map<std::int32_t, int> zombies;
    for (const ProcFs::Stat& stat : stats) {
        if (stat.state == 'Z') ++zombies[stat.ppid];
    }
    if (zombies.empty()) return report;
    // The names of the listed parents only: most listings hold no zombie at all, and few parents hold any.
    std::unordered_map<std::int32_t, const std::string*> names;
    // A second pass is needed because a parent may stand before or after its zombies in the
    // listing. The map points at the names inside the caller's records, which outlive it, so
    // nothing is copied.
    for (const ProcFs::Stat& stat : stats) {
        if (zombies.contains(stat.pid)) names.emplace(stat.pid, &stat.name);
    }

    std::vector<Parent> parents;
    parents.reserve(zombies.size());
    for (const auto& [pid, count] : zombies) {
        // The total is summed before the list is cut: parents with 4, 3, 2 and 1 zombies give a
        // count of 10, though the three listed add up to 9.
        report.count += count;
        parents.push_back(Parent{.pid = pid, .count = count});
    }
    // The pid breaks ties because the hash map yields parents in no fixed order; without it, equal
    // counts could change places or decide differently who is cut.
    std::sort(parents.begin(), parents.end(), [](const Parent& a, const Parent& b) {
        return a.count != b.count ? a.count > b.count : a.pid < b.pid;
    });
    // Resizing without the test would pad a shorter list with default parents of pid 0.
    if (parents.size() > listedParents) parents.resize(listedParents);
    for (Parent& parent : parents) {
        const auto name = names.find(parent.pid);
        parent.name = name != names.end() ? *name->second : "?";
    }
    report.parents = std::move(parents);
    return report;
}

nlohmann::json ZombieReport::Parent::toJson() const {
    return {{"pid", pid}, {"name", name}, {"count", count}};
}

std::optional<ZombieReport::Parent> ZombieReport::Parent::fromJson(const nlohmann::json& json) {
    const auto pid = Json::get<std::int32_t>(json, "pid");
    auto name = Json::get<std::string>(json, "name");
    const auto count = Json::get<int>(json, "count");
    if (!pid || !name || !count) return std::nullopt;
    return Parent{.pid = *pid, .name = std::move(*name), .count = *count};
}

nlohmann::json ZombieReport::toJson() const {
    nlohmann::json list = nlohmann::json::array();
    for (const Parent& parent : parents) list.push_back(parent.toJson());
    return {{"count", count}, {"parents", std::move(list)}};
}

std::optional<ZombieReport> ZombieReport::fromJson(const nlohmann::json& json) {
    const auto count = Json::get<int>(json, "count");
    auto parents = Json::get<std::vector<Parent>>(json, "parents");
    if (!count || !parents) return std::nullopt;
    return ZombieReport{.count = *count, .parents = std::move(*parents)};
}

}  // namespace vorna
