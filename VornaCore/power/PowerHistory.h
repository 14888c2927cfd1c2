// PowerHistory: the power folder's day files of buckets and its outage file, recorded, saved, compacted and read.
#pragma once

#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/power/PowerRecords.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

struct PowerReading;

/// Layout of the power folder: "days/<yyyy-MM-dd>.json" (the buckets of one UTC day, by start), "outages.json"
/// (oldest start first), "writer.lock" (the recorder's), and undecodable files moved aside as
/// "<name>.damaged-<unix seconds>".
///
/// One instance writes a folder (the recorder holds "writer.lock" first); it is used from one thread at a time
/// and holds no file open. The static readers run in any process without locks: every file is replaced whole.
class PowerHistory {
public:
    static constexpr std::int64_t bucket = 300;
    static constexpr double maxStep = 30;
    static constexpr double offAfter = 120;
    static constexpr double staleAfter = 600;
    static constexpr int fineDays = 31;
    static constexpr int keepDays = 730;
    static constexpr int keepOutageDays = 1825;
    static constexpr double longest = 157680000;

    using Days = std::map<std::string, std::vector<PowerBucket>, std::less<>>;

    /// The previous reading of `record`.
    struct Last {
        Date wall;
        double uptime = 0;
        bool operator==(const Last&) const = default;
    };

    /// "power" in the store folder.
    static std::filesystem::path defaultDirectory();
    /// The UTC day of `date` as "yyyy-MM-dd".
    static std::string dayKey(Date date);
    /// Midnight UTC of a day key; absent for any text that is not one.
    static std::optional<Date> parseDayKey(std::string_view key);

    /// Reads the outage file at the clock's time; an unreadable one that cannot be moved aside blocks outage
    /// writes until a later save can read it.
    explicit PowerHistory(std::filesystem::path directory = defaultDirectory(), Clock clock = Date::now);

    /// Adds one reading: outages first, then the step since the previous reading into the bucket of its
    /// midpoint, when the step is short and the wall and uptime clocks agree on it.
    void record(const PowerSample& sample, const std::optional<PowerReading>& ups, Date wall, double uptime);

    /// Writes the outage file when due, then the dirty days at most once per `every` seconds (at once when
    /// `force`, or when the clock went back), and compacts at most once per 6 hours.
    void save(Date now, double every, bool force);

    /// Rewrites days older than 32 days with 3600-s buckets and deletes days older than 730 days.
    void compact(Date now);

    /// The buckets grouped into buckets of `length` seconds, by start; unchanged when `length` is not positive.
    static std::vector<PowerBucket> coarse(const std::vector<PowerBucket>& buckets, std::int64_t length);

    /// The buckets of [from, to) from the day files (at most `longest` back), the days of `unsaved` taking the
    /// place of their files. Unreadable files count as empty.
    static std::vector<PowerBucket> buckets(Date from, Date to, const std::filesystem::path& directory,
                                            const Days& unsaved = {});
    std::vector<PowerBucket> buckets(Date from, Date to) const;

    /// The stored outages that overlap [from, to); an open one not seen for over `staleAfter` ends at its
    /// `lastSeen`. Unreadable: none.
    static std::vector<PowerOutage> outages(Date from, Date to, Date now, const std::filesystem::path& directory);
    /// Where a reader takes an outage to end: its `end`; while open, its `lastSeen` once that is more than
    /// `staleAfter` before `now`, else the distant future (still going).
    static Date effectiveEnd(const PowerOutage& outage, Date now);

    /// Fills `to` with 35 days of made-up readings ending at `now`: a desktop machine on a UPS with two outages
    /// (`ups`), or a laptop with a charger. Hours and days of the month come from `calendar`. True when every
    /// file was written.
    static bool writeDemo(const std::filesystem::path& to, Date now, bool ups,
                          const Calendar& calendar = Calendar::current());

    const std::filesystem::path& directory() const { return directory_; }
    const std::optional<Last>& last() const { return last_; }
    const Days& days() const { return days_; }
    const std::set<std::string, std::less<>>& dirty() const { return dirty_; }
    const std::vector<PowerOutage>& outages() const { return outages_; }
    bool outagesDirty() const { return outagesDirty_; }
    bool seenDirty() const { return seenDirty_; }
    bool outagesBlocked() const { return outagesBlocked_; }
    const std::set<std::string, std::less<>>& compacted() const { return compacted_; }

private:
    void trackOutage(const std::optional<PowerReading>& ups, Date wall);
    std::vector<PowerBucket>* day(const std::string& key);
    void saveOutages(Date now);

    std::filesystem::path directory_;
    Clock clock_;
    std::optional<Last> last_;
    Days days_;
    std::set<std::string, std::less<>> dirty_;
    std::vector<PowerOutage> outages_;
    bool outagesDirty_ = false;
    bool seenDirty_ = false;
    Date seenSaved_ = Date::distantPast();
    bool outagesBlocked_ = false;
    std::set<std::string, std::less<>> compacted_;
    Date lastSave_ = Date::distantPast();
    Date lastCompaction_ = Date::distantPast();
    // The day key of the last bucket recorded: recording stays on one day for hours.
    double keyedDay_ = -1;
    std::string keyedKey_;
};

}  // namespace vorna
