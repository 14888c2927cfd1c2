// AIQuotaHistory: the points file, recording with the eight-day window, series and the straight-line forecast.
#include "VornaCore/quota/AIQuotaHistory.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/store/VornaStore.h"

#include <algorithm>
#include <cmath>

namespace vorna::AIQuotaHistory {
namespace {

constexpr auto iso = Json::DateForm::iso8601;

// One missing or ill-typed member voids the point, and `load` then voids the whole list. `point`
// is declared before the test because `readOptionalDate` fills `point.resets` as part of it.
std::optional<Point> pointFromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto key = Json::get<std::string>(value, "key");
    const auto at = Json::getDate(value, "at", iso);
    const auto remaining = Json::get<std::int64_t>(value, "remaining");
    Point point;
    if (!key || !at || !remaining || !Json::readOptionalDate(value, "resets", iso, point.resets)) return std::nullopt;
    point.key = *key;
    point.at = *at;
    point.remaining = *remaining;
    return point;
}

nlohmann::json toJson(const std::vector<Point>& points) {
    auto array = nlohmann::json::array();
    for (const auto& point : points) {
        nlohmann::json object = {{"key", point.key}, {"at", Json::encodeDate(point.at, iso)},
                                 {"remaining", point.remaining}};
        Json::put(object, "resets", point.resets, iso);
        array.push_back(std::move(object));
    }
    return array;
}

/// The second the file keeps of a date: the store coder cuts toward the earlier second.
double storedSecond(Date date) { return std::floor(date.secondsSince1970); }

}  // namespace

std::filesystem::path url(const std::filesystem::path& store) { return store / fileName; }
std::filesystem::path url() { return url(VornaStore::directory()); }

std::string key(std::string_view provider, const AIQuota::Window& window) {
    return std::string(provider) + "|" + window.id();
}

// All or nothing: one element that does not decode empties the result, so `series` is not handed a
// list with silent gaps.
std::vector<Point> load(const std::filesystem::path& file) {
    const auto value = VornaStore::readJSON(file);
    if (!value || !value->is_array()) return {};
    std::vector<Point> points;
    for (const auto& element : *value) {
        auto point = pointFromJson(element);
        if (!point) return {};
        points.push_back(std::move(*point));
    }
    return points;
}

void record(const AIQuota::Provider& provider, Date now, const std::filesystem::path& file) {
    if (provider.error || !provider.readAt) return;
    auto points = load(file);
    const std::size_t before = points.size();
    for (const auto& window : provider.windows) {
        const std::string k = key(provider.id, window);
        // The search runs from the back and so meets the latest added point of this key, including
        // one pushed earlier in this loop. Two windows of one reading that share a key therefore
        // add a single point.
        const auto last = std::find_if(points.rbegin(), points.rend(), [&](const Point& p) { return p.key == k; });
        // Whole seconds on both sides: the file keeps no fraction, a Codex reading keeps its log's, and the
        // same reading must not come back as new at every refresh.
        if (last != points.rend() && storedSecond(last->at) >= storedSecond(*provider.readAt)) continue;
        points.push_back(Point{k, *provider.readAt, window.remaining, window.resets});
    }
    // Taken between adding and dropping: with 10 points, one added and one dropped, the final size
    // is 10 again, and only `added` (11) shows that the file must be written.
    const std::size_t added = points.size();
    // Eight days in seconds; a point exactly that old goes. The negated comparison also drops a
    // point whose age is not a number, while one dated after `now` stays.
    std::erase_if(points, [now](const Point& p) { return !(now - p.at < keptFor); });
    if (added != before || points.size() != before) {
        (void)VornaStore::writeJSON(toJson(points), file);
    }
}

std::vector<Point> series(std::string_view key, const std::vector<Point>& points) {
    std::vector<Point> matching;
    std::copy_if(points.begin(), points.end(), std::back_inserter(matching), [key](const Point& p) { return p.key == key; });
    std::stable_sort(matching.begin(), matching.end(), [](const Point& a, const Point& b) { return a.at < b.at; });
    return matching;
}

std::optional<Forecast> forecast(const AIQuota::Window& window, std::string_view provider,
                                 const std::vector<Point>& points, Date now) {
    if (!window.resets || !(*window.resets > now)) return std::nullopt;
    std::vector<Point> cycle;
    for (auto& point : series(key(provider, window), points)) {
        // Readings of one cycle may state slightly different reset times, so less than ten minutes
        // apart counts as the same cycle. A point without a reset cannot be placed and is left
        // out.
        if (point.resets && std::fabs(*point.resets - *window.resets) < 600) cycle.push_back(std::move(point));
    }
    if (cycle.empty()) return std::nullopt;
    const Point& first = cycle.front();
    const Point& last = cycle.back();
    if (!(now - last.at < 3600)) return std::nullopt;
    const double span = last.at - first.at;
    std::int64_t used = 0;
    // Both values come from a file that may hold any 64-bit number, so the difference is checked
    // for overflow instead of being trusted to fit.
    const bool overflowed = __builtin_sub_overflow(first.remaining, last.remaining, &used);
    const double shortest = window.kind == AIQuota::Window::Kind::week ? 7200 : 1200;
    // Two hours of readings are needed for a week window and twenty minutes for the other kind. A
    // drop of one point could be mere rounding; requiring more also keeps `rate` above zero for
    // the division below.
    if (overflowed || !(span >= shortest) || used <= 1) return std::nullopt;
    const double rate = static_cast<double>(used) / span;
    // From 80 to 60 in 3600 s is 20 points an hour, so the remaining 60 last 10800 s after the
    // last reading. A reset four hours after that reading gives `runsOut`, one two hours after it
    // gives `lastsUntilReset`.
    const Date end = last.at + static_cast<double>(last.remaining) / rate;
    // The last reading may be almost an hour old, so the line can end before `now`; the forecast
    // is then `now` and not a past time.
    if (end < *window.resets) return Forecast::runsOut(std::max(end, now));
    return Forecast::lastsUntilReset();
}

}  // namespace vorna::AIQuotaHistory
