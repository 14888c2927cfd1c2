// NetGuard: the configuration's clean-up and merge, and the JSON forms of the guard's vocabulary.
#include "VornaCore/netguard/NetGuard.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/netguard/NetGuardService.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vorna {
namespace {

// Configuration and event dates are both written and read through this one constant. The encoding
// and decoding sides must use the same form, or every stored date would shift by the distance
// between two epochs.
constexpr auto netGuardDates = Json::DateForm::since2001;

// This table serves `caseName`, the JSON encoder and the JSON decoder alike, so changing a string
// here also changes which stored texts are still understood. A new enumerator needs its own row
// and a larger array size.
constexpr Json::CaseNames<NetGuardResult, 4> resultNames{{
    {NetGuardResult::ok, "ok"},
    {NetGuardResult::failed, "failed"},
    {NetGuardResult::portal, "portal"},
    {NetGuardResult::absent, "absent"},
}};

constexpr Json::CaseNames<NetGuardHealth, 6> healthNames{{
    {NetGuardHealth::unknown, "unknown"},
    {NetGuardHealth::ok, "ok"},
    {NetGuardHealth::suspect, "suspect"},
    {NetGuardHealth::down, "down"},
    {NetGuardHealth::portal, "portal"},
    {NetGuardHealth::absent, "absent"},
}};

// Events are written to JSON under these strings and read back through them;
// `NetGuardEvent::fromJson` gives up on an event whose kind is not in the table.
constexpr Json::CaseNames<NetGuardEvent::Kind, 5> kindNames{{
    {NetGuardEvent::Kind::failover, "failover"},
    {NetGuardEvent::Kind::back, "back"},
    {NetGuardEvent::Kind::manual, "manual"},
    {NetGuardEvent::Kind::allDown, "allDown"},
    {NetGuardEvent::Kind::restored, "restored"},
}};

/// Words in a service's name that mark a phone or modem link, tried in this order.
constexpr std::array<std::string_view, 9> meteredWords{"iphone", "ipad",  "modem",  "mobile", "lte",
                                                       "4g",     "5g",    "huawei", "hilink"};

// Lower-cases its own copy of the name and then looks for each word anywhere in it: "iPhone USB"
// becomes "iphone usb" and matches at "iphone". The answer is only a starting value that `merged`
// stores in a new link.
bool meteredGuess(std::string name) {
    // Only A to Z are folded, by hand, so the result does not depend on the locale. Taking the
    // byte as unsigned keeps those of multi-byte UTF-8 characters out of the range, and they pass
    // through unchanged.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return std::any_of(meteredWords.begin(), meteredWords.end(),
                       [&](std::string_view word) { return name.find(word) != std::string::npos; });
}

/// Takes the member `key` over into `into` when it is present and not null; false when it is a wrong type.
template <class T>
bool takeConfigKey(const nlohmann::json& object, const char* key, T& into) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    auto value = Json::as<T>(*found);
    if (!value) return false;
    // Reached only after a successful decode, so a value of the wrong type leaves `into` as it
    // was.
    into = std::move(*value);
    return true;
}

bool takeConfigDate(const nlohmann::json& object, const char* key, std::optional<Date>& into) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return true;
    // Unlike `takeConfigKey`, this overwrites `into` even when decoding fails. That does no harm
    // because `NetGuardConfig::fromJson` works on a copy and drops it on the first false.
    into = Json::decodeDate(*found, netGuardDates);
    return into.has_value();
}

}  // namespace

std::string_view caseName(NetGuardResult result) { return Json::caseName(result, resultNames); }
std::string_view caseName(NetGuardHealth health) { return Json::caseName(health, healthNames); }
std::string_view caseName(NetGuardEvent::Kind kind) { return Json::caseName(kind, kindNames); }

bool usable(NetGuardHealth health) {
    return health == NetGuardHealth::unknown || health == NetGuardHealth::ok || health == NetGuardHealth::suspect;
}

nlohmann::json toJson(NetGuardResult result) { return Json::encodeEnum(result, resultNames); }
nlohmann::json toJson(NetGuardHealth health) { return Json::encodeEnum(health, healthNames); }
std::optional<NetGuardResult> netGuardResult(const nlohmann::json& json) { return Json::decodeEnum(json, resultNames); }
std::optional<NetGuardHealth> netGuardHealth(const nlohmann::json& json) { return Json::decodeEnum(json, healthNames); }

// ---- NetGuardLink ----

nlohmann::json NetGuardLink::toJson() const { return {{"id", id}, {"enabled", enabled}, {"metered", metered}}; }

std::optional<NetGuardLink> NetGuardLink::fromJson(const nlohmann::json& json) {
    auto id = Json::get<std::string>(json, "id");
    const auto enabled = Json::get<bool>(json, "enabled");
    const auto metered = Json::get<bool>(json, "metered");
    // No key falls back to the struct's default: a link without "metered" is refused rather than
    // taken as unmetered.
    if (!id || !enabled || !metered) return std::nullopt;
    return NetGuardLink{std::move(*id), *enabled, *metered};
}

// ---- NetGuardConfig ----

namespace {

// The kinds of limit a number key can have. `fits` and `range` both choose by this, so the check
// and the text shown to people cover the same keys.
enum class ConfigRange { period, standbyPeriod, count, megabytes, none };

// Names are compared exactly, including case. A key not listed here, such as "enabled", gets
// `none`, which makes `fits` accept any value and `range` return an empty text; a new number key
// with limits must therefore be added here.
ConfigRange rangeOfKey(std::string_view key) {
    constexpr std::array<std::string_view, 6> periods{"interval", "suspectInterval", "meteredInterval",
                                                      "returnHold", "penalty",         "grace"};
    if (std::find(periods.begin(), periods.end(), key) != periods.end()) return ConfigRange::period;
    if (key == "meteredStandbyInterval") return ConfigRange::standbyPeriod;
    if (key == "failuresToLeave" || key == "successesToReturn") return ConfigRange::count;
    if (key == "monthlyWarningMB") return ConfigRange::megabytes;
    return ConfigRange::none;
}

}  // namespace

bool NetGuardConfig::fits(std::string_view key, double value) {
    // Infinity and NaN are settled before the comparisons because two ranges are open at one end:
    // minus infinity would pass as a standby period and plus infinity as a number of megabytes.
    if (!std::isfinite(value)) return rangeOfKey(key) == ConfigRange::none;
    switch (rangeOfKey(key)) {
    case ConfigRange::period: return value > 0 && value <= longestPeriod;
    // There is no lower bound, since 0 and negative values mean that the link is not probed again:
    // -1 and 86400 fit, 86401 does not.
    case ConfigRange::standbyPeriod: return value <= longestPeriod;
    case ConfigRange::count: return value >= 1 && value <= static_cast<double>(largestCount);
    case ConfigRange::megabytes: return value >= 0;
    case ConfigRange::none: return true;
    }
    // Every enumerator returns inside the switch; this only gives the function a value on the path
    // after it.
    return true;
}

std::string NetGuardConfig::range(std::string_view key) {
    // The cast to an integer keeps the decimals out of the text: `std::to_string` on the double
    // would give "86400.000000".
    const std::string longest = std::to_string(static_cast<std::int64_t>(longestPeriod));
    switch (rangeOfKey(key)) {
    case ConfigRange::period: return "above 0 and at most " + longest + " seconds";
    case ConfigRange::standbyPeriod: return "at most " + longest + " seconds (0 or less: not probed again)";
    case ConfigRange::count: return "a whole number from 1 to " + std::to_string(largestCount);
    case ConfigRange::megabytes: return "a whole number from 0";
    case ConfigRange::none: return {};
    }
    return {};
}

// Pause and pin run out independently of each other, and the stored configuration stays unchanged.
// An end equal to `date` already counts as over: with `pausedUntil` at 1000, the pause still holds
// at 999 and is gone at 1000.
NetGuardConfig NetGuardConfig::current(Date date) const {
    NetGuardConfig copy = *this;
    if (copy.paused && copy.pausedUntil && *copy.pausedUntil <= date) {
        copy.paused = false;
        copy.pausedUntil.reset();
    }
    if (copy.pinned && copy.pinnedUntil && *copy.pinnedUntil <= date) {
        copy.pinned.reset();
        copy.pinnedUntil.reset();
    }
    return copy;
}

NetGuardConfig NetGuardConfig::merged(const std::vector<NetGuardService>& services) const {
    NetGuardConfig copy = *this;
    for (const auto& service : services) {
        // The search runs over the growing copy, not over `links`, so a service that appears twice
        // in `services` is still added once.
        const bool listed = std::any_of(copy.links.begin(), copy.links.end(),
                                        [&](const NetGuardLink& link) { return link.id == service.id; });
        // Appending puts a new link last in the order of preference, behind the ones already
        // arranged. The guess is made only at this moment, so a later change to `metered` is not
        // overwritten by the next merge.
        if (!listed) copy.links.push_back({service.id, true, meteredGuess(service.name)});
    }
    return copy;
}

nlohmann::json NetGuardConfig::toJson() const {
    auto linkList = nlohmann::json::array();
    for (const auto& link : links) linkList.push_back(link.toJson());
    nlohmann::json json{
        {"enabled", enabled},
        {"paused", paused},
        {"links", std::move(linkList)},
        {"autoReturn", autoReturn},
        {"interval", interval},
        {"suspectInterval", suspectInterval},
        {"meteredInterval", meteredInterval},
        {"meteredStandbyInterval", meteredStandbyInterval},
        {"failuresToLeave", failuresToLeave},
        {"successesToReturn", successesToReturn},
        {"returnHold", returnHold},
        {"penalty", penalty},
        {"grace", grace},
        {"notifySwitch", notifySwitch},
        {"notifyBack", notifyBack},
        {"notifyDown", notifyDown},
        {"monthlyWarningMB", monthlyWarningMB},
    };
    Json::put(json, "pinned", pinned);
    Json::put(json, "pinnedUntil", pinnedUntil, netGuardDates);
    Json::put(json, "pausedUntil", pausedUntil, netGuardDates);
    return json;
}

// Works on a copy of `start`, so a failure leaves nothing half changed. With the defaults as
// `start`, {"interval": 10, "grace": null} gives an interval of 10 and keeps the grace of 20. As
// null means "keep", this cannot clear a pin; `NetGuardCommand::applied` does that.
std::optional<NetGuardConfig> NetGuardConfig::fromJson(const nlohmann::json& json, const NetGuardConfig& start) {
    if (!json.is_object()) return std::nullopt;
    NetGuardConfig config = start;
    std::string pinned;
    // The `contains` test has to come first: `operator[]` on a const JSON object must not be used
    // with a missing key. The flag also tells a "pinned" that was not given from one given as an
    // empty string.
    const bool pinnedGiven = json.contains("pinned") && !json["pinned"].is_null();
    // The chain stops at the first value of a wrong type. Only types are judged here; the limits
    // in `fits` are not applied, and keys not named in the chain are ignored.
    const bool fine = takeConfigKey(json, "enabled", config.enabled) && takeConfigKey(json, "paused", config.paused) &&
                      takeConfigKey(json, "links", config.links) && takeConfigKey(json, "pinned", pinned) &&
                      takeConfigDate(json, "pinnedUntil", config.pinnedUntil) &&
                      takeConfigDate(json, "pausedUntil", config.pausedUntil) &&
                      takeConfigKey(json, "autoReturn", config.autoReturn) &&
                      takeConfigKey(json, "interval", config.interval) &&
                      takeConfigKey(json, "suspectInterval", config.suspectInterval) &&
                      takeConfigKey(json, "meteredInterval", config.meteredInterval) &&
                      takeConfigKey(json, "meteredStandbyInterval", config.meteredStandbyInterval) &&
                      takeConfigKey(json, "failuresToLeave", config.failuresToLeave) &&
                      takeConfigKey(json, "successesToReturn", config.successesToReturn) &&
                      takeConfigKey(json, "returnHold", config.returnHold) &&
                      takeConfigKey(json, "penalty", config.penalty) && takeConfigKey(json, "grace", config.grace) &&
                      takeConfigKey(json, "notifySwitch", config.notifySwitch) &&
                      takeConfigKey(json, "notifyBack", config.notifyBack) &&
                      takeConfigKey(json, "notifyDown", config.notifyDown) &&
                      takeConfigKey(json, "monthlyWarningMB", config.monthlyWarningMB);
    if (!fine) return std::nullopt;
    // `pinned` was read into a plain string, so it becomes the optional's value only when the key
    // was really given; otherwise the pin from `start` stays.
    if (pinnedGiven) config.pinned = std::move(pinned);
    return config;
}

// Missing keys take the struct's defaults, so an empty object is a valid configuration.
std::optional<NetGuardConfig> NetGuardConfig::fromJson(const nlohmann::json& json) {
    return fromJson(json, NetGuardConfig());
}

// ---- NetGuardEvent ----

nlohmann::json NetGuardEvent::toJson() const {
    nlohmann::json json{{"kind", Json::encodeEnum(kind, kindNames)}, {"date", Json::encodeDate(date, netGuardDates)}};
    Json::put(json, "from", from);
    Json::put(json, "to", to);
    // The qualification is needed: inside this member function a bare `toJson` would find the
    // member, which hides the free functions.
    if (why) json["why"] = vorna::toJson(*why);
    return json;
}

std::optional<NetGuardEvent> NetGuardEvent::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    NetGuardEvent event;
    const auto kind = json.contains("kind") ? Json::decodeEnum(json["kind"], kindNames) : std::nullopt;
    const auto date = Json::getDate(json, "date", netGuardDates);
    if (!kind || !date) return std::nullopt;
    event.kind = *kind;
    event.date = *date;
    if (!Json::readOptional(json, "from", event.from) || !Json::readOptional(json, "to", event.to)) return std::nullopt;
    // A missing or null "why" means no cause. A text that names no result fails the whole event
    // instead of quietly losing the cause.
    if (const auto why = json.find("why"); why != json.end() && !why->is_null()) {
        event.why = netGuardResult(*why);
        if (!event.why) return std::nullopt;
    }
    return event;
}

}  // namespace vorna
