// OverloadGuard: the "guard.json" coder, loading, and the advice paragraph for agents.
#include "VornaCore/guard/OverloadGuard.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/store/VornaStore.h"

#include <cctype>

namespace vorna {
namespace {

// Turns the guard's record into JSON and back, loads it from the store folder, and words its state
// for AI agents. The two directions differ in strictness: `toJson` writes the record field by
// field, while `OverloadGuard::fromJson` starts from a fresh record and lets each readable member
// replace its default. The nested `Paused` and `Limited` decoders reject an entry as a whole
// instead. Both directions share the key strings and this date form, so a change to one needs the
// same change to the other. `load` ends in `fromJson`, and `damagedOnDisk` tells a missing file
// from an unreadable one, which `load` reports alike.
constexpr auto form = Json::DateForm::since2001;

nlohmann::json encodeTime(const Date& date) { return Json::encodeDate(date, form); }

std::optional<Date> decodeTime(const nlohmann::json& value) { return Json::decodeDate(value, form); }

// A std::set iterates in ascending order, so equal sets give identical arrays.
template <class T>
nlohmann::json encodeSet(const std::set<T>& set) {
    return nlohmann::json(std::vector<T>(set.begin(), set.end()));
}

/// Reads the required member `key` through `decode` into `into`; false when missing or not decodable.
template <class T, class Decode>
bool readRequired(const nlohmann::json& json, const char* key, T& into, Decode decode) {
    // `into` is assigned only after the decode succeeded, so on false it still holds what the
    // caller put there; `readField` relies on this to keep defaults.
    const auto found = json.find(key);
    if (found == json.end()) return false;
    auto value = decode(*found);
    if (!value) return false;
    into = std::move(*value);
    return true;
}

/// Reads the member `key` of a record through `decode` into `into`, which keeps its value when the member is
/// missing or does not decode: one damaged field costs that field alone.
template <class T, class Decode>
void readField(const nlohmann::json& json, const char* key, T& into, Decode decode) {
    (void)readRequired(json, key, into, decode);
}

/// Reads the optional member `key` through `decode`: missing, null or not decodable leaves it absent.
template <class T, class Decode>
void readOptional(const nlohmann::json& json, const char* key, std::optional<T>& into, Decode decode) {
    // Unlike `readField`, the old value is dropped first, so a failed read ends as absent and
    // never as a leftover.
    into.reset();
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) return;
    into = decode(*found);
}

/// The elements of an array that decode as `T`, each on its own; absent when `value` is not an array.
template <class T>
std::optional<std::vector<T>> eachInList(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<T> items;
    for (const auto& element : value) {
        // An element that does not decode is skipped without ending the loop, so one damaged
        // stopped tree does not lose the others.
        if (auto item = Json::as<T>(element)) items.push_back(std::move(*item));
    }
    return items;
}

/// `eachInList` as the collection the field holds (a list or a set).
template <class T>
auto eachOf(const nlohmann::json& value) {
    // `Paused` has equality but no ordering, so it cannot go into a std::set; its list keeps file
    // order.
    if constexpr (std::is_same_v<T, OverloadGuard::Paused>) {
        return eachInList<T>(value);
    } else {
        auto list = eachInList<T>(value);
        // Duplicates collapse and order is restored here: [9, 7, 7] becomes {7, 9}. A value that
        // is not an array stays absent, which the caller can tell from an empty set.
        return list ? std::optional(std::set<T>(list->begin(), list->end())) : std::nullopt;
    }
}

// Wraps `Json::as<T>` in a function object, so that the readers take it in the same place as
// `decodeTime` or a map decoder.
template <class T>
auto plain() {
    return [](const nlohmann::json& value) { return Json::as<T>(value); };
}

std::string decimal(std::int64_t value) { return std::to_string(value); }

}  // namespace

nlohmann::json OverloadGuard::Paused::toJson() const {
    return {{"root", root}, {"name", name}, {"pids", pids}, {"bytes", bytes}, {"since", encodeTime(since)}};
}

std::optional<OverloadGuard::Paused> OverloadGuard::Paused::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    Paused paused;
    // All or nothing: the || chain stops at the first bad member, and the partly filled local is
    // discarded.
    if (!readRequired(json, "root", paused.root, plain<std::int32_t>()) ||
        !readRequired(json, "name", paused.name, plain<std::string>()) ||
        !readRequired(json, "pids", paused.pids, plain<std::vector<std::int32_t>>()) ||
        !readRequired(json, "bytes", paused.bytes, plain<std::uint64_t>()) ||
        !readRequired(json, "since", paused.since, decodeTime)) {
        return std::nullopt;
    }
    return paused;
}

nlohmann::json OverloadGuard::Limited::toJson() const {
    nlohmann::json json = {{"name", name}, {"bytes", bytes}};
    // These four are optionals because absent has its own meaning: `confirmed` absent means no
    // answer yet, while false is an answer.
    Json::put(json, "confirmed", confirmed);
    Json::put(json, "ceilingKill", ceilingKill);
    Json::put(json, "megabytes", megabytes);
    Json::put(json, "guest", guest);
    return json;
}

std::optional<OverloadGuard::Limited> OverloadGuard::Limited::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    Limited limited;
    if (!readRequired(json, "name", limited.name, plain<std::string>()) ||
        !readRequired(json, "bytes", limited.bytes, plain<std::uint64_t>()) ||
        !Json::readOptional(json, "confirmed", limited.confirmed) ||
        !Json::readOptional(json, "ceilingKill", limited.ceilingKill) ||
        !Json::readOptional(json, "megabytes", limited.megabytes) ||
        !Json::readOptional(json, "guest", limited.guest)) {
        return std::nullopt;
    }
    return limited;
}

bool OverloadGuard::isActing() const { return slowing || !paused.empty(); }

std::optional<std::string> OverloadGuard::agentAdvice() const {
    const bool guestCeiling = guestCeilingMB && *guestCeilingMB > 0;
    if (!slowing && paused.empty() && ceilingMB <= 0 && !guestCeiling && limited.empty() && !turnDevices) {
        return std::nullopt;
    }
    std::vector<std::string> sentences;
    if (ceilingMB > 0) {
        // Integer division drops any part of a gigabyte: 12288 gives 12, and 1500 would give 1.
        sentences.push_back("every process started by AI has a memory ceiling of " + decimal(ceilingMB / 1024) +
                            " GB set by the owner in Velmo Brisko: Linux ends a process over it (killed, SIGKILL); "
                            "keep jobs smaller or ask the owner to raise it");
    }
    if (slowing) {
        sentences.push_back("Velmo Brisko runs AI processes at background priority while the machine is overloaded (" +
                            decimal(static_cast<std::int64_t>(demoted.size())) + " now)");
    }
    for (const auto& tree : paused) {
        // Bytes are cut down to whole MiB: 1610612736 gives 1536. The 10 min is fixed text that
        // mirrors `longestPause` (600 s), so the two have to be changed together.
        sentences.push_back("paused " + tree.name + " (pid " + decimal(tree.root) + " and its children, " +
                            std::to_string(tree.bytes / 1048576) + " MB) until memory recovers, at most 10 min");
    }
    // Reached with no sentence when only a guest ceiling, limited processes or `turnDevices` got
    // past the first test. Without this return the text would be a lone full stop.
    if (sentences.empty()) return std::nullopt;
    std::string text;
    for (const auto& sentence : sentences) {
        if (!text.empty()) text += "; ";
        text += sentence;
    }
    // Every sentence starts with an ASCII letter, so upper-casing one byte is the whole capitalisation.
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    text += ".";
    // A stopped tree also counts as acting, so it brings both closing sentences; slowing alone
    // brings just this one, and a ceiling alone neither.
    if (isActing()) text += " Start nothing heavy.";
    if (!paused.empty()) text += " A paused command is not hung: it continues by itself.";
    return text;
}

nlohmann::json OverloadGuard::toJson() const {
    nlohmann::json json = nlohmann::json::object();
    const auto putTime = [&json](const char* key, const std::optional<Date>& date) {
        if (date) json[key] = encodeTime(*date);
    };
    json["slowing"] = slowing;
    putTime("slowingSince", slowingSince);
    putTime("releasingSince", releasingSince);
    putTime("lastRelease", lastRelease);
    Json::put(json, "releasedCount", releasedCount);
    if (demotedAt) json["demotedAt"] = Json::encodePidMap(*demotedAt, encodeTime);
    putTime("holdOffUntil", holdOffUntil);
    json["demoted"] = encodeSet(demoted);
    // Starts as an array so that no stopped trees are written as [] rather than null.
    auto trees = nlohmann::json::array();
    for (const auto& tree : paused) trees.push_back(tree.toJson());
    json["paused"] = std::move(trees);
    putTime("hotSince", hotSince);
    putTime("calmSince", calmSince);
    putTime("deadlySince", deadlySince);
    putTime("safeSince", safeSince);
    putTime("lastPause", lastPause);
    json["cooldowns"] = Json::encodePidMap(cooldowns, encodeTime);
    if (boosted) json["boosted"] = encodeSet(*boosted);
    json["ceilingMB"] = ceilingMB;
    Json::put(json, "guestCeilingMB", guestCeilingMB);
    json["limited"] = Json::encodePidMap(limited, [](const Limited& entry) { return entry.toJson(); });
    json["aiDevices"] = encodeSet(aiDevices);
    const auto identity = [](const auto& value) { return nlohmann::json(value); };
    if (turnUDIDs) json["turnUDIDs"] = Json::encodePidMap(*turnUDIDs, identity);
    // An empty map is still written when the optional is present, because presence itself counts:
    // `agentAdvice` tests it, and so does the rule for keeping the file.
    if (turnDevices) json["turnDevices"] = Json::encodePidMap(*turnDevices, identity);
    if (startTicks) json["startTicks"] = Json::encodePidMap(*startTicks, identity);
    return json;
}

std::optional<OverloadGuard> OverloadGuard::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    OverloadGuard guard;
    // Serves both `demotedAt`, where a failed decode leaves the field absent, and `cooldowns`,
    // where it leaves the map empty.
    const auto dateMap = [](const nlohmann::json& value) { return Json::decodePidMap<Date>(value, decodeTime); };
    const auto limitedMap = [](const nlohmann::json& value) {
        return Json::decodePidMap<Limited>(value, plain<Limited>());
    };
    const auto ticksMap = [](const nlohmann::json& value) {
        return Json::decodePidMap<std::uint64_t>(value, plain<std::uint64_t>());
    };
    // `readField` goes with plain members and `readOptional` with optionals. A key that differs
    // from the one in `toJson` raises no error: the field just comes back with its default.
    readField(json, "slowing", guard.slowing, plain<bool>());
    readOptional(json, "slowingSince", guard.slowingSince, decodeTime);
    readOptional(json, "releasingSince", guard.releasingSince, decodeTime);
    readOptional(json, "lastRelease", guard.lastRelease, decodeTime);
    readOptional(json, "releasedCount", guard.releasedCount, plain<std::int64_t>());
    readOptional(json, "demotedAt", guard.demotedAt, dateMap);
    readOptional(json, "holdOffUntil", guard.holdOffUntil, decodeTime);
    readField(json, "demoted", guard.demoted, eachOf<std::int32_t>);
    readField(json, "paused", guard.paused, eachOf<Paused>);
    readOptional(json, "hotSince", guard.hotSince, decodeTime);
    readOptional(json, "calmSince", guard.calmSince, decodeTime);
    readOptional(json, "deadlySince", guard.deadlySince, decodeTime);
    readOptional(json, "safeSince", guard.safeSince, decodeTime);
    readOptional(json, "lastPause", guard.lastPause, decodeTime);
    readField(json, "cooldowns", guard.cooldowns, dateMap);
    readOptional(json, "boosted", guard.boosted, eachOf<std::int32_t>);
    readField(json, "ceilingMB", guard.ceilingMB, plain<std::int64_t>());
    readOptional(json, "guestCeilingMB", guard.guestCeilingMB, plain<std::int64_t>());
    readField(json, "limited", guard.limited, limitedMap);
    readField(json, "aiDevices", guard.aiDevices, eachOf<std::string>);
    readOptional(json, "turnUDIDs", guard.turnUDIDs, [](const nlohmann::json& value) {
        return Json::decodePidMap<std::vector<std::string>>(value, plain<std::vector<std::string>>());
    });
    readOptional(json, "turnDevices", guard.turnDevices, [](const nlohmann::json& value) {
        return Json::decodePidMap<std::vector<std::int32_t>>(value, plain<std::vector<std::int32_t>>());
    });
    // Stays absent when missing, not empty, since absence is what marks a record of the older form
    // for `identify`.
    readOptional(json, "startTicks", guard.startTicks, ticksMap);
    return guard;
}

std::optional<OverloadGuard> OverloadGuard::load(const std::filesystem::path& store) {
    const auto json = VornaStore::readJSON(store / fileName);
    if (!json) return std::nullopt;
    return fromJson(*json);
}

std::optional<OverloadGuard> OverloadGuard::load() { return load(VornaStore::directory()); }

bool OverloadGuard::damagedOnDisk(const std::filesystem::path& store) {
    const auto file = store / fileName;
    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts as present. The order
    // matters: `error` is filled by the call on the left before it is tested, and `load` runs
    // last, only for a file that is there. A failed status query yields false.
    return std::filesystem::symlink_status(file, error).type() != std::filesystem::file_type::not_found && !error &&
           !load(store);
}

std::set<std::int32_t> OverloadGuard::namedPids() const {
    std::set<std::int32_t> named(demoted.begin(), demoted.end());
    // Takes all stopped pids of a tree, not just its root. The set merges overlaps: demoted {5,
    // 9}, a tree with [9, 12] and limited 12 give {5, 9, 12}.
    for (const auto& tree : paused) named.insert(tree.pids.begin(), tree.pids.end());
    for (const auto& [pid, entry] : limited) named.insert(pid);
    return named;
}

}  // namespace vorna
