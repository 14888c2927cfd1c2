// LongCPUWatch: runs of high processor use across snapshots, and the JSON form of the reported processes.
#include "VornaCore/assessment/LongCPUWatch.h"

#include "VornaCore/base/Json.h"

#include <algorithm>
#include <cmath>

namespace vorna {

namespace {

// Runs of high use are carried from one update to the next, keyed by process. A sample of exactly
// 80 counts as high and opens or extends a run, while lower samples only age it. Since the timing
// comes from the dates passed in, updates must arrive in time order.
constexpr double highPercent = 80;
/// A run ends once its last high sample is older than this.
constexpr double runGapSeconds = 15;
/// A run is reported from this length on.
constexpr double reportedSeconds = 300;

}  // namespace

std::vector<LongCPUProcess> LongCPUWatch::update(
    const std::vector<std::pair<std::string, ProcessSample>>& processes, Date now) {
    // Rebuilt from nothing on each update: a key that is not copied over, because its process left
    // the list or its run ended, is thereby forgotten.
    std::unordered_map<std::string, Track> next;
    next.reserve(tracks_.size());
    std::vector<LongCPUProcess> reported;
    for (const auto& [key, sample] : processes) {
        std::optional<Track> track;
        if (const auto found = tracks_.find(key); found != tracks_.end()) track = found->second;
        if (sample.cpuPercent >= highPercent) {
            if (!track) track = Track{.since = now, .lastAbove = now};
            track->lastAbove = now;
            track->cpuSum += sample.cpuPercent;
            track->samples += 1;
        }
        // Checked after a high sample has refreshed the track, so only low samples can end a run
        // here. With the last high sample at 100 s, a low one at 115 s keeps the run and one at
        // 116 s drops it.
        if (!track || now - track->lastAbove > runGapSeconds) continue;

        const double running = now - track->since;
        if (running >= reportedSeconds) {
            // Low samples add to neither sum nor count: highs of 90 and 85 with a 20 between them
            // average 87.5. The result is rounded to one decimal, and 359 seconds of running
            // become 5 minutes.
            const double average = track->cpuSum / std::max(track->samples, 1);
            reported.push_back(LongCPUProcess{
                .pid = sample.pid,
                .name = sample.name,
                .category = sample.category,
                .appName = sample.appName,
                .agentPid = sample.agentPid,
                .orphaned = sample.orphaned,
                .averageCPU = std::round(average * 10) / 10,
                .minutes = static_cast<int>(running / 60),
            });
        }
        next.insert_or_assign(key, *track);
    }
    tracks_ = std::move(next);
    // Sorting uses whole minutes, so runs of 310 and 350 seconds tie at 5 and keep the order of
    // the input list.
    std::stable_sort(reported.begin(), reported.end(),
                     [](const LongCPUProcess& a, const LongCPUProcess& b) { return a.minutes > b.minutes; });
    return reported;
}

nlohmann::json LongCPUProcess::toJson() const {
    // The category's function needs its namespace here, because a plain toJson would find this
    // member instead.
    nlohmann::json json = {
        {"pid", pid},
        {"name", name},
        {"category", vorna::toJson(category)},
        {"orphaned", orphaned},
        {"averageCPU", averageCPU},
        {"minutes", minutes},
    };
    Json::put(json, "appName", appName);
    Json::put(json, "agentPid", agentPid);
    return json;
}

std::optional<LongCPUProcess> LongCPUProcess::fromJson(const nlohmann::json& json) {
    const auto pid = Json::get<std::int32_t>(json, "pid");
    auto name = Json::get<std::string>(json, "name");
    const auto categoryValue = Json::get<nlohmann::json>(json, "category");
    const auto category = categoryValue ? processCategoryFromJson(*categoryValue) : std::nullopt;
    const auto orphaned = Json::get<bool>(json, "orphaned");
    const auto averageCPU = Json::get<double>(json, "averageCPU");
    const auto minutes = Json::get<int>(json, "minutes");
    if (!pid || !name || !category || !orphaned || !averageCPU || !minutes) return std::nullopt;
    LongCPUProcess process{
        .pid = *pid,
        .name = std::move(*name),
        .category = *category,
        .orphaned = *orphaned,
        .averageCPU = *averageCPU,
        .minutes = *minutes,
    };
    // A missing key passes and leaves its field absent; only a value of the wrong type rejects the
    // whole process.
    if (!Json::readOptional(json, "appName", process.appName) ||
        !Json::readOptional(json, "agentPid", process.agentPid)) {
        return std::nullopt;
    }
    return process;
}

}  // namespace vorna
