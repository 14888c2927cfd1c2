// ZombieReport: one pass over /proc counting zombies per parent, and the JSON form.
#include "VornaCore/assessment/ZombieReport.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/ProcFs.h"

#include <algorithm>
#include <unordered_map>

namespace vorna {

namespace {

constexpr std::size_t listedParents = 3;

}  // namespace

ZombieReport ZombieReport::read(const std::string& root) {
    ZombieReport report;
    const auto pids = ProcFs::listPids(root);
    if (!pids) return report;

    std::unordered_map<std::int32_t, std::string> names;
    std::unordered_map<std::int32_t, int> zombies;
    names.reserve(pids->size());
    for (const int pid : *pids) {
        auto stat = ProcFs::readStat(pid, root);
        if (!stat) continue;
        if (stat->state == 'Z') ++zombies[stat->ppid];
        names.emplace(stat->pid, std::move(stat->name));
    }

    std::vector<Parent> parents;
    parents.reserve(zombies.size());
    for (const auto& [pid, count] : zombies) {
        report.count += count;
        parents.push_back(Parent{.pid = pid, .count = count});
    }
    std::sort(parents.begin(), parents.end(), [](const Parent& a, const Parent& b) {
        return a.count != b.count ? a.count > b.count : a.pid < b.pid;
    });
    if (parents.size() > listedParents) parents.resize(listedParents);
    for (Parent& parent : parents) {
        const auto name = names.find(parent.pid);
        parent.name = name != names.end() ? name->second : "?";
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
