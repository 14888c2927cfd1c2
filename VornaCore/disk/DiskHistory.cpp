// DiskHistory: reading, recording and comparing the free-space points.
#include "VornaCore/disk/DiskHistory.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/store/VornaStore.h"

#include <cmath>

namespace vorna::DiskHistory {
namespace {

constexpr double hour = 3600;
constexpr double keptSeconds = 30 * 86400.0;
constexpr auto form = Json::DateForm::iso8601;

}  // namespace

nlohmann::json FreePoint::toJson() const {
    return {{"date", Json::encodeDate(date, form)}, {"path", path}, {"free", free}};
}

std::optional<FreePoint> FreePoint::fromJson(const nlohmann::json& json) {
    auto date = Json::getDate(json, "date", form);
    auto path = Json::get<std::string>(json, "path");
    auto free = Json::get<std::int64_t>(json, "free");
    if (!date || !path || !free) return std::nullopt;
    return FreePoint{*date, std::move(*path), *free};
}

std::filesystem::path freeFile(const std::filesystem::path& store) { return store / "disk-history" / "free.json"; }

std::vector<FreePoint> freePoints(const std::filesystem::path& store) {
    const auto json = VornaStore::readJSON(freeFile(store));
    if (!json) return {};
    return Json::as<std::vector<FreePoint>>(*json).value_or(std::vector<FreePoint>());
}

void recordFree(const std::vector<std::pair<std::string, std::int64_t>>& volumes, Date now,
                const std::filesystem::path& store) {
    auto points = freePoints(store);
    for (const auto& [path, free] : volumes) {
        bool recent = false;
        for (auto point = points.rbegin(); point != points.rend(); ++point) {
            if (point->path != path) continue;
            recent = now - point->date < hour;
            break;
        }
        if (!recent) points.push_back({now, path, free});
    }
    std::erase_if(points, [now](const FreePoint& point) { return now - point.date >= keptSeconds; });
    auto json = nlohmann::json::array();
    for (const auto& point : points) json.push_back(point.toJson());
    (void)VornaStore::writeJSON(json, freeFile(store));
}

std::optional<FreeChange> freeChange(const std::string& path, double days, std::int64_t current, Date now,
                                     const std::filesystem::path& store) {
    const Date target = now - days * 86400;
    std::optional<FreePoint> best;
    for (const auto& point : freePoints(store)) {
        if (point.path != path || !(now - point.date > hour)) continue;
        if (!best || std::fabs(point.date - target) < std::fabs(best->date - target)) best = point;
    }
    if (!best) return std::nullopt;
    return FreeChange{current - best->free, best->date};
}

}  // namespace vorna::DiskHistory
