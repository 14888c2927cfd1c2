// PowerHistory: reading and moving aside the folder's files, saving, compaction and the range readers.
#include "VornaCore/power/PowerHistory.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/store/VornaStore.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace vorna {

namespace fs = std::filesystem;

namespace {

// Keeps power buckets in one JSON file per UTC day and the outages in a single file. Days are
// loaded into memory when first needed, and `save` writes the changed ones, drops those no longer
// needed and from time to time runs `compact`, which coarsens or deletes old files. The writing
// side moves an undecodable file aside before starting afresh, while the static readers only read
// and take such a file as empty. Dirty marks are cleared only after a successful write, so failed
// writes are tried again.
constexpr double daySeconds = 86400;
constexpr std::string_view outagesName = "outages.json";

fs::path dayFile(const fs::path& directory, std::string_view key) {
    return directory / "days" / (std::string(key) + ".json");
}

/// The records of a file: a missing file is empty; a file that cannot be read gives nothing; an undecodable one
/// is moved aside as "<name>.damaged-<now>" (never over an earlier damaged copy) and counts as empty unless
/// that move fails.
template <class Record>
std::optional<std::vector<Record>> load(const fs::path& file, Date now) {
    const auto bytes = Files::read(file);
    if (!bytes) {
        std::error_code error;
        // The read alone does not tell a missing file from an unreadable one. Only a missing one
        // may count as empty, because the caller will later write over that path. symlink_status
        // does not follow links, so a dangling link is not taken for missing.
        if (fs::symlink_status(file, error).type() == fs::file_type::not_found) return std::vector<Record>{};
        return std::nullopt;
    }
    if (const auto json = Json::parse(*bytes)) {
        if (auto records = Json::as<std::vector<Record>>(*json)) return records;
    }
    const auto seconds = static_cast<long long>(std::floor(now.secondsSince1970));
    const fs::path aside = file.string() + ".damaged-" + std::to_string(seconds);
    // If the damaged file stays in place, the result is absent rather than empty, so the caller
    // does not overwrite it. A copy already moved aside in the same second has the same name and
    // makes this fail too.
    if (Files::renameNoReplace(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str()) != 0) return std::nullopt;
    return std::vector<Record>{};
}

/// The records of a file for a reader, which never moves anything: whatever cannot be read is empty.
template <class Record>
std::vector<Record> read(const fs::path& file) {
    const auto json = VornaStore::readJSON(file);
    if (!json) return {};
    return Json::as<std::vector<Record>>(*json).value_or(std::vector<Record>{});
}

template <class Record>
bool write(const std::vector<Record>& records, const fs::path& file) {
    // Starting from an array makes an empty list come out as "[]" and not as null.
    auto json = nlohmann::json::array();
    for (const auto& record : records) json.push_back(record.toJson());
    return VornaStore::writeJSON(json, file).ok();
}

}  // namespace

Date PowerHistory::effectiveEnd(const PowerOutage& outage, Date now) {
    if (outage.end) return *outage.end;
    // An open outage last seen exactly 600 s ago is still going; at 601 s it is taken to have
    // ended when last seen.
    if (now - outage.lastSeen > staleAfter) return outage.lastSeen;
    return Date::distantFuture();
}

fs::path PowerHistory::defaultDirectory() { return VornaStore::directory() / "power"; }

std::string PowerHistory::dayKey(Date date) {
    using namespace std::chrono;
    // Rounding down rather than toward zero keeps times before 1970 on their own day: -1 s gives
    // day -1, "1969-12-31", not day 0.
    const sys_days days{std::chrono::days(static_cast<long long>(std::floor(date.secondsSince1970 / daySeconds)))};
    const year_month_day ymd{days};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()));
    return text;
}

std::optional<Date> PowerHistory::parseDayKey(std::string_view key) {
    if (key.size() != 10 || key[4] != '-' || key[7] != '-') return std::nullopt;
    int fields[3] = {0, 0, 0};
    const std::size_t starts[3] = {0, 5, 8};
    const std::size_t lengths[3] = {4, 2, 2};
    for (int index = 0; index < 3; ++index) {
        for (std::size_t at = starts[index]; at < starts[index] + lengths[index]; ++at) {
            if (key[at] < '0' || key[at] > '9') return std::nullopt;
            fields[index] = fields[index] * 10 + (key[at] - '0');
        }
    }
    using namespace std::chrono;
    const year_month_day ymd{year(fields[0]), month(static_cast<unsigned>(fields[1])),
                             std::chrono::day(static_cast<unsigned>(fields[2]))};
    // Digits in the right places are not enough: "2024-02-30" gets this far and is refused here.
    if (!ymd.ok()) return std::nullopt;
    return Date::fromSince1970(static_cast<double>(sys_days(ymd).time_since_epoch().count()) * daySeconds);
}

PowerHistory::PowerHistory(fs::path directory, Clock clock) : directory_(std::move(directory)), clock_(std::move(clock)) {
    if (auto stored = load<PowerOutage>(directory_ / outagesName, clock_())) {
        outages_ = std::move(*stored);
    } else {
        // The list is empty now though the file may hold outages, so writing it would lose them.
        outagesBlocked_ = true;
    }
}

// Gives the day's buckets, loading the file on first use. The pointer stays good while other days
// are added, until `save` drops the day. Null means the file could neither be read nor moved
// aside; that is not remembered, so the next call tries again.
std::vector<PowerBucket>* PowerHistory::day(const std::string& key) {
    if (const auto found = days_.find(key); found != days_.end()) return &found->second;
    auto stored = load<PowerBucket>(dayFile(directory_, key), clock_());
    if (!stored) return nullptr;
    return &days_.emplace(key, std::move(*stored)).first->second;
}

void PowerHistory::saveOutages(Date now) {
    if (outagesBlocked_) {
        if (auto stored = load<PowerOutage>(directory_ / outagesName, now)) {
            for (auto& outage : *stored) {
                // Outages were recorded while the file was blocked. Those from the file join them
                // by start time, and where both have one the copy in memory stays.
                const bool known = std::any_of(outages_.begin(), outages_.end(),
                                               [&](const PowerOutage& mine) { return mine.start == outage.start; });
                if (!known) outages_.push_back(std::move(outage));
            }
            std::stable_sort(outages_.begin(), outages_.end(),
                             [](const PowerOutage& a, const PowerOutage& b) { return a.start < b.start; });
            outagesBlocked_ = false;
        }
    }
    const Date cutOff = now - longest;
    // An open outage has no end, so its age counts from when it was last seen.
    std::erase_if(outages_, [&](const PowerOutage& outage) { return outage.end.value_or(outage.lastSeen) < cutOff; });
    // The dirty marks stay set here, so a later save tries to unblock the file again.
    if (outagesBlocked_) return;
    if (write(outages_, directory_ / outagesName)) {
        outagesDirty_ = false;
        seenDirty_ = false;
        seenSaved_ = now;
    }
}

void PowerHistory::save(Date now, double every, bool force) {
    // Outages do not wait for `every`. A mere advance of `lastSeen` is written only when forced or
    // once `trackOutage` has marked it as due.
    if (outagesDirty_ || (force && seenDirty_)) saveOutages(now);
    if (!force && now >= lastSave_ && now - lastSave_ < every) return;
    // Set before the writes, so a failing disk is tried again after `every` seconds and not on
    // each call.
    lastSave_ = now;
    // A copy, because the loop erases from `dirty_`.
    const auto keys = dirty_;
    for (const auto& key : keys) {
        const auto found = days_.find(key);
        const bool written = write(found == days_.end() ? std::vector<PowerBucket>{} : found->second,
                                   dayFile(directory_, key));
        if (written) dirty_.erase(key);
    }
    const std::string today = dayKey(now);
    const std::string yesterday = dayKey(now - daySeconds);
    // Yesterday stays because a step just after midnight can still belong to it. Dirty days stay
    // because their write failed and memory holds the only full copy.
    std::erase_if(days_, [&](const auto& entry) {
        return entry.first != today && entry.first != yesterday && !dirty_.contains(entry.first);
    });
    if (now < lastCompaction_ || now - lastCompaction_ > 21600) {
        lastCompaction_ = now;
        // This runs after the clean old days have left memory, so a later write cannot put their
        // fine buckets back over the hourly ones.
        compact(now);
    }
}

void PowerHistory::compact(Date now) {
    std::error_code error;
    fs::directory_iterator entries(directory_ / "days", error);
    if (error) return;
    // The names are gathered first, since the loop below removes and replaces files in the folder
    // being listed.
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.path().filename().string());
    for (const auto& name : names) {
        if (!name.ends_with(".json")) continue;
        const std::string key = name.substr(0, name.size() - 5);
        const auto parsed = parseDayKey(key);
        if (!parsed) continue;
        // Age counts from the day's midnight, while its last bucket is almost a day younger. Hence
        // the extra day below: past 32 days, even the newest bucket is over 31 days old.
        const double age = (now - *parsed) / daySeconds;
        const fs::path file = directory_ / "days" / name;
        if (age > keepDays) {
            fs::remove(file, error);
            continue;
        }
        if (age <= fineDays + 1 || compacted_.contains(key)) continue;
        const auto buckets = load<PowerBucket>(file, now);
        // A dirty day will be written from memory again, so it is left for a later run and not
        // marked as compacted.
        if (!buckets || dirty_.contains(key)) continue;
        const bool fine = std::any_of(buckets->begin(), buckets->end(),
                                      [](const PowerBucket& each) { return each.length < 3600; });
        // A day already in hourly buckets is only remembered. When the rewrite fails the key is
        // not, so the next compaction tries again.
        if (fine && !write(coarse(*buckets, 3600), file)) continue;
        compacted_.insert(key);
    }
}

std::vector<PowerBucket> PowerHistory::coarse(const std::vector<PowerBucket>& buckets, std::int64_t length) {
    if (length <= 0) return buckets;
    std::map<double, PowerBucket> groups;
    const auto seconds = static_cast<double>(length);
    for (const auto& each : buckets) {
        // With a length of 3600, a bucket starting at 9000 goes to floor(2.5) * 3600 = 7200. The
        // map keeps the groups in order of start, whatever the order of the input.
        const double start = std::floor(each.start.secondsSince1970 / seconds) * seconds;
        auto [group, added] = groups.try_emplace(start, PowerBucket{.start = Date{start}, .length = length});
        group->second.merge(each);
    }
    std::vector<PowerBucket> result;
    result.reserve(groups.size());
    for (auto& [start, group] : groups) result.push_back(std::move(group));
    return result;
}

std::vector<PowerBucket> PowerHistory::buckets(Date from, Date to, const fs::path& directory, const Days& unsaved) {
    const Date start = std::max(from, to - longest);
    std::vector<PowerBucket> result;
    for (Date at{std::floor(start.secondsSince1970 / daySeconds) * daySeconds}; at < to; at += daySeconds) {
        const std::string key = dayKey(at);
        const auto found = unsaved.find(key);
        // An unsaved day was loaded from its file and then added to, so it replaces the file;
        // using both would count buckets twice.
        const auto stored = found == unsaved.end() ? read<PowerBucket>(dayFile(directory, key)) : found->second;
        for (const auto& each : stored) {
            // The start alone decides: a bucket that begins before the range and reaches into it
            // is left out.
            if (start <= each.start && each.start < to) result.push_back(each);
        }
    }
    return result;
}

std::vector<PowerBucket> PowerHistory::buckets(Date from, Date to) const { return buckets(from, to, directory_, days_); }

std::vector<PowerOutage> PowerHistory::outages(Date from, Date to, Date now, const fs::path& directory) {
    auto stored = read<PowerOutage>(directory / outagesName);
    std::erase_if(stored, [&](const PowerOutage& outage) {
        // Both comparisons are strict, so an outage that ends exactly at `from` or starts exactly
        // at `to` does not count.
        return !(outage.start < to && effectiveEnd(outage, now) > from);
    });
    return stored;
}

}  // namespace vorna
