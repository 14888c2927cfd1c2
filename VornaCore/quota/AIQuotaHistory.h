// AIQuotaHistory: one point per window of each good quota reading in "quota-history.json", and the forecast.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/quota/AIQuota.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::AIQuotaHistory {

struct Point {
    std::string key;  ///< see `key`
    Date at;          ///< the provider's `readAt`
    std::int64_t remaining = 0;
    std::optional<Date> resets;
    bool operator==(const Point&) const = default;
};

/// Either the window runs out at `at`, before it resets, or it `lasts` until it resets.
struct Forecast {
    bool lasts = false;
    Date at;  ///< when it runs out; only when not `lasts`
    static Forecast runsOut(Date date) { return {false, date}; }
    static Forecast lastsUntilReset() { return {true, Date{}}; }
    bool operator==(const Forecast& other) const { return lasts == other.lasts && (lasts || at == other.at); }
};

/// Points older than this are dropped when a reading is recorded.
inline constexpr double keptFor = 691200;
inline constexpr std::string_view fileName = "quota-history.json";

/// "quota-history.json" in the store folder.
std::filesystem::path url(const std::filesystem::path& store);
std::filesystem::path url();

/// The provider id, "|", then the window's id: "claude|fiveHour|".
std::string key(std::string_view provider, const AIQuota::Window& window);

/// The stored points in the order they were added; empty when the file is missing or does not decode.
std::vector<Point> load(const std::filesystem::path& file);

/// Adds one point per window of a good reading (one with `readAt` and no `error`) unless the history holds
/// it already, drops points `keptFor` old, and writes the file only when something was added or dropped.
/// The caller holds "quota.lock", so two records never overlap.
void record(const AIQuota::Provider& provider, Date now, const std::filesystem::path& file);

/// The points with exactly that key, oldest first (stable).
std::vector<Point> series(std::string_view key, const std::vector<Point>& points);

/// A straight line through the first and last reading of the window's current cycle; absent when the cycle
/// is too short, too old, shows no use, or the window has no reset ahead.
std::optional<Forecast> forecast(const AIQuota::Window& window, std::string_view provider,
                                 const std::vector<Point>& points, Date now);

}  // namespace vorna::AIQuotaHistory
