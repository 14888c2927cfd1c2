// NetGuardRecords: counting a link's bytes, and the JSON forms of the guard's status and history.
#include "VornaCore/netguard/NetGuardRecords.h"

#include "VornaCore/base/Json.h"

namespace vorna {
namespace {

// Turns readings of an interface's byte counter into monthly and per-episode totals, and carries
// the guard's records to JSON and back. `NetGuardUsage::add` needs its readings in order, since
// each is measured against the one before. The `fromJson` functions fill a local record and return
// it only when all required keys were read, so a caller gets a whole record or none. Dates share
// one form for writing and reading, and a status nests its links, which nest their usage.
constexpr auto recordDates = Json::DateForm::since2001;
/// A larger difference between two readings is a reset or a jump of the counter, never traffic.
constexpr std::uint64_t largestStep = 1'999'999'999;
// 4294967296, the span of a 32-bit counter, added when a reading is lower than the last.
constexpr std::uint64_t counterWrap = std::uint64_t{1} << 32;

// On failure `into` keeps its value, and the false result ends the caller's chain of reads.
template <class T>
bool readRequired(const nlohmann::json& json, const char* key, T& into) {
    auto value = Json::get<T>(json, key);
    if (!value) return false;
    into = std::move(*value);
    return true;
}

bool readRequiredDate(const nlohmann::json& json, const char* key, Date& into) {
    const auto value = Json::getDate(json, key, recordDates);
    if (!value) return false;
    into = *value;
    return true;
}

}  // namespace

// ---- NetGuardUsage ----

void NetGuardUsage::add(std::uint64_t counter, bool inUse, const std::string& currentMonth) {
    // A new month clears the month's total and its warning but neither `episodeBytes` nor `last`,
    // so the bytes since the previous reading count towards the new month.
    if (currentMonth != month) {
        month = currentMonth;
        monthBytes = 0;
        warned = false;
    }
    // The first reading only sets the starting point, as there is nothing to measure it against.
    if (last) {
        // Unsigned arithmetic wraps, as the counters themselves do.
        const std::uint64_t step = counter >= *last ? counter - *last : counter + counterWrap - *last;
        if (step <= largestStep) {
            monthBytes += step;
            if (inUse) episodeBytes += step;
        }
    }
    // Taken over even when the step was dropped, so that counting resumes from the new level after
    // a reset.
    last = counter;
}

// Leaves out `last`: a usage read back starts with a fresh first reading, and traffic between
// saving and that reading is not counted.
nlohmann::json NetGuardUsage::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    json["month"] = month;
    json["monthBytes"] = monthBytes;
    json["episodeBytes"] = episodeBytes;
    json["warned"] = warned;
    return json;
}

std::optional<NetGuardUsage> NetGuardUsage::fromJson(const nlohmann::json& json) {
    NetGuardUsage usage;
    if (!readRequired(json, "month", usage.month) || !readRequired(json, "monthBytes", usage.monthBytes) ||
        !readRequired(json, "episodeBytes", usage.episodeBytes) || !readRequired(json, "warned", usage.warned)) {
        return std::nullopt;
    }
    return usage;
}

// ---- NetGuardLinkStatus ----

nlohmann::json NetGuardLinkStatus::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    json["service"] = service.toJson();
    json["enabled"] = enabled;
    json["metered"] = metered;
    json["health"] = vorna::toJson(health);
    if (usage) json["usage"] = usage->toJson();
    return json;
}

std::optional<NetGuardLinkStatus> NetGuardLinkStatus::fromJson(const nlohmann::json& json) {
    NetGuardLinkStatus status;
    if (!readRequired(json, "service", status.service) || !readRequired(json, "enabled", status.enabled) ||
        !readRequired(json, "metered", status.metered) || !Json::readOptional(json, "usage", status.usage)) {
        return std::nullopt;
    }
    // The checks come first because looking up a key that is absent from a const object is
    // undefined in this JSON library.
    const auto health = json.is_object() && json.contains("health") ? netGuardHealth(json["health"]) : std::nullopt;
    if (!health) return std::nullopt;
    status.health = *health;
    return status;
}

// ---- NetGuardStatus ----

std::string NetGuardStatus::linkName(const std::string& id) const {
    for (const auto& link : links) {
        if (link.id() == id) return link.service.name;
    }
    // An id that matches no link is returned itself, so the text still names something.
    return id;
}

// Looks up by the interface's system name, where `linkName` goes by the link's id; the first match
// wins and an unmatched name comes back unchanged.
std::string NetGuardStatus::interfaceName(const std::string& bsd) const {
    for (const auto& link : links) {
        if (link.service.bsd == bsd) return link.service.name;
    }
    return bsd;
}

nlohmann::json NetGuardStatus::toJson() const {
    auto linkList = nlohmann::json::array();
    for (const auto& link : links) linkList.push_back(link.toJson());
    nlohmann::json json = nlohmann::json::object();
    json["enabled"] = enabled;
    json["paused"] = paused;
    json["onBackup"] = onBackup;
    json["everythingDown"] = everythingDown;
    json["refused"] = refused;
    json["cannotSwitch"] = cannotSwitch;
    json["ranking"] = ranking;
    json["links"] = std::move(linkList);
    json["date"] = Json::encodeDate(date, recordDates);
    Json::put(json, "pinned", pinned);
    Json::put(json, "pausedUntil", pausedUntil, recordDates);
    Json::put(json, "pinnedUntil", pinnedUntil, recordDates);
    Json::put(json, "active", active);
    Json::put(json, "since", since, recordDates);
    Json::put(json, "rankFailure", rankFailure);
    Json::put(json, "systemRoute", systemRoute);
    return json;
}

// Reads stop at the first failure. The keys read with `readRequired` must be there, so a new one
// added that way makes statuses saved without it unreadable.
std::optional<NetGuardStatus> NetGuardStatus::fromJson(const nlohmann::json& json) {
    NetGuardStatus status;
    const bool fine =
        readRequired(json, "enabled", status.enabled) && readRequired(json, "paused", status.paused) &&
        readRequired(json, "onBackup", status.onBackup) && readRequired(json, "everythingDown", status.everythingDown) &&
        readRequired(json, "refused", status.refused) && readRequired(json, "cannotSwitch", status.cannotSwitch) &&
        readRequired(json, "ranking", status.ranking) && readRequired(json, "links", status.links) &&
        readRequiredDate(json, "date", status.date) && Json::readOptional(json, "pinned", status.pinned) &&
        Json::readOptionalDate(json, "pausedUntil", recordDates, status.pausedUntil) &&
        Json::readOptionalDate(json, "pinnedUntil", recordDates, status.pinnedUntil) &&
        Json::readOptional(json, "active", status.active) &&
        Json::readOptionalDate(json, "since", recordDates, status.since) &&
        Json::readOptional(json, "rankFailure", status.rankFailure) &&
        Json::readOptional(json, "systemRoute", status.systemRoute);
    if (!fine) return std::nullopt;
    return status;
}

// ---- NetGuardHistoryEntry ----

nlohmann::json NetGuardHistoryEntry::toJson() const {
    // The inner braces make an object with the one key "event", to which the optional values are
    // added.
    nlohmann::json json{{"event", event.toJson()}};
    Json::put(json, "fromName", fromName);
    Json::put(json, "toName", toName);
    Json::put(json, "bytes", bytes);
    return json;
}

// Each side shows the recorded name, else the link's id, else "none". With no `from` and a `to`
// named "Wi-Fi", the kind is followed by "none → Wi-Fi", and then by a comma and the reason if
// there is one. With neither side set, the arrow part is left out.
std::string NetGuardHistoryEntry::line() const {
    std::string text(caseName(event.kind));
    if (event.from || event.to) {
        text += " " + fromName.value_or(event.from.value_or("none")) + " → " + toName.value_or(event.to.value_or("none"));
    }
    if (event.why) text += ", " + std::string(caseName(*event.why));
    return text;
}

std::optional<NetGuardHistoryEntry> NetGuardHistoryEntry::fromJson(const nlohmann::json& json) {
    NetGuardHistoryEntry entry;
    if (!readRequired(json, "event", entry.event) || !Json::readOptional(json, "fromName", entry.fromName) ||
        !Json::readOptional(json, "toName", entry.toName) || !Json::readOptional(json, "bytes", entry.bytes)) {
        return std::nullopt;
    }
    return entry;
}

}  // namespace vorna
