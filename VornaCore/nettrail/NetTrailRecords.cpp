// NetTrailRecords: the day records' derived values, orderings and JSON forms.
#include "VornaCore/nettrail/NetTrailRecords.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/base/Saturating.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace vorna {
namespace {

// Computes the derived values of the trail's day records and carries the records to JSON and back.
// They nest: a NetTrailDay holds session days by key, and each of those holds its session and its
// entries, so the outer toJson calls the inner ones. Decoding is strict, and fromJson returns
// nothing, not a partly filled record, when a required field cannot be had. Sums saturate instead
// of overflowing, and both sorted lists put the largest traffic first.
constexpr auto recordDates = Json::DateForm::iso8601;

// Needed for ids such as "agy" or "kiro-cli", whose display names capitalizing alone would not
// give. The count must match the rows: a spare slot would hold an empty id, which an empty agent
// would match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> agentDisplayNames{{
    {"claude", "Claude"},
    {"codex", "Codex"},
    {"agy", "Antigravity"},
    {"copilot", "Copilot"},
    {"kiro-cli", "Kiro"},
    {"gemini", "Gemini"},
    {"cursor-agent", "Cursor"},
}};

}  // namespace

// ---- NetTrailSession ----

std::string NetTrailSession::key() const {
    // `started` keeps two processes apart when the system gives the same pid out again. Agent
    // "codex", pid 41 and start 900 give "codex-41-900".
    return agent + "-" + std::to_string(pid) + "-" + std::to_string(started);
}

std::optional<std::string> NetTrailSession::project() const {
    if (!folder) return std::nullopt;
    // A view into `folder`, which outlives it here; the text is copied only on return.
    std::string_view path = *folder;
    // One closing slash is dropped, so "/home/work/" gives "work" and not an empty last part.
    if (path.ends_with('/')) path.remove_suffix(1);
    const auto slash = path.rfind('/');
    // A path with no slash is its own last part.
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // "/" is empty once its slash is dropped, and "work//" still ends in one, so neither names a
    // project.
    if (last.empty()) return std::nullopt;
    return std::string(last);
}

std::string NetTrailSession::agentName(std::string_view agent) {
    for (const auto& [known, display] : agentDisplayNames) {
        if (known == agent) return std::string(display);
    }
    // An agent missing from the table still gets a readable name, made from its id.
    return Text::capitalized(agent);
}

nlohmann::json NetTrailSession::toJson() const {
    nlohmann::json json = {{"agent", agent}, {"pid", pid}, {"started", started}};
    Json::put(json, "folder", folder);
    Json::put(json, "title", title);
    Json::put(json, "transcript", transcript);
    return json;
}

std::optional<NetTrailSession> NetTrailSession::fromJson(const nlohmann::json& json) {
    const auto agent = Json::get<std::string>(json, "agent");
    const auto pid = Json::get<std::int32_t>(json, "pid");
    const auto started = Json::get<std::uint64_t>(json, "started");
    // These three make up the session's key, so a session lacking one is refused.
    if (!agent || !pid || !started) return std::nullopt;
    // The values follow the members' declaration order; the last three start empty and are filled
    // below.
    NetTrailSession session{*agent, *pid, *started, {}, {}, {}};
    if (!Json::readOptional(json, "folder", session.folder) || !Json::readOptional(json, "title", session.title) ||
        !Json::readOptional(json, "transcript", session.transcript)) {
        return std::nullopt;
    }
    return session;
}

// ---- NetTrailEntry ----

NetTrailEntry::NetTrailEntry(std::optional<std::string> named, std::optional<std::string> ownedBy,
                             std::optional<std::uint32_t> ownerAsn, Date at)
    : name(std::move(named)), owner(std::move(ownedBy)), asn(ownerAsn), first(at), last(at) {}

std::string NetTrailEntry::label() const {
    // Presence decides, not content: a name that is there but empty is returned as it is, and the
    // owner is not tried.
    if (name) return *name;
    if (owner) return *owner;
    return "?";
}

nlohmann::json NetTrailEntry::toJson() const {
    // The required fields are written here, the same seven that fromJson insists on; the optional
    // ones follow through Json::put.
    nlohmann::json json = {{"connections", connections},
                           {"rx", rx},
                           {"tx", tx},
                           {"first", Json::encodeDate(first, recordDates)},
                           {"last", Json::encodeDate(last, recordDates)},
                           {"addressCount", addressCount},
                           {"addresses", addresses}};
    Json::put(json, "name", name);
    Json::put(json, "owner", owner);
    Json::put(json, "asn", asn);
    Json::put(json, "newOwner", newOwner);
    return json;
}

std::optional<NetTrailEntry> NetTrailEntry::fromJson(const nlohmann::json& json) {
    const auto connections = Json::get<std::int64_t>(json, "connections");
    const auto rx = Json::get<std::uint64_t>(json, "rx");
    const auto tx = Json::get<std::uint64_t>(json, "tx");
    const auto first = Json::getDate(json, "first", recordDates);
    const auto last = Json::getDate(json, "last", recordDates);
    const auto addressCount = Json::get<std::int64_t>(json, "addressCount");
    auto addresses = Json::get<std::vector<std::string>>(json, "addresses");
    // Tested before any value is taken out, since reading an empty optional is undefined.
    if (!connections || !rx || !tx || !first || !last || !addressCount || !addresses) return std::nullopt;
    NetTrailEntry entry;
    entry.connections = *connections;
    entry.rx = *rx;
    entry.tx = *tx;
    entry.first = *first;
    entry.last = *last;
    entry.addressCount = *addressCount;
    entry.addresses = std::move(*addresses);
    // Each call fills its field of `entry` directly. The first failure ends the chain, and the
    // half-filled entry is dropped.
    if (!Json::readOptional(json, "name", entry.name) || !Json::readOptional(json, "owner", entry.owner) ||
        !Json::readOptional(json, "asn", entry.asn) || !Json::readOptional(json, "newOwner", entry.newOwner)) {
        return std::nullopt;
    }
    return entry;
}

// ---- NetTrailSessionDay ----

std::int64_t NetTrailSessionDay::connections() const {
    std::int64_t sum = 0;
    // A plain signed sum past the largest value would be undefined behaviour; this one stays at
    // the limit.
    for (const auto& [key, entry] : entries) sum = Saturating::sum(sum, entry.connections);
    return sum;
}

std::uint64_t NetTrailSessionDay::bytes() const {
    std::uint64_t sum = 0;
    // The inner sum has to saturate too. With `rx` at the 64-bit maximum and `tx` at 2, plain
    // addition would wrap round to 1, and the busiest entry would look like the smallest.
    for (const auto& [key, entry] : entries) sum = Saturating::sum(sum, Saturating::sum(entry.rx, entry.tx));
    return sum;
}

std::vector<NetTrailEntry> NetTrailSessionDay::sorted() const {
    std::vector<NetTrailEntry> list;
    list.reserve(entries.size());
    // The list holds copies, so sorting leaves `entries` in its key order and the result does not
    // depend on the record afterwards.
    for (const auto& [key, entry] : entries) list.push_back(entry);
    // The sort is stable: entries that tie on all three tests below stay in the order of their
    // keys.
    std::stable_sort(list.begin(), list.end(), [](const NetTrailEntry& a, const NetTrailEntry& b) {
        const std::uint64_t bytesA = Saturating::sum(a.rx, a.tx);
        const std::uint64_t bytesB = Saturating::sum(b.rx, b.tx);
        // Bytes decide first and connections only on a tie: 900 bytes over 1 connection comes
        // before 500 bytes over 40.
        if (bytesA != bytesB) return bytesA > bytesB;
        if (a.connections != b.connections) return a.connections > b.connections;
        // On the last tie the label that compares greater comes first. The strict comparison
        // matters, because std::stable_sort needs equal elements to be ordered neither way.
        return Text::compare(a.label(), b.label()) > 0;
    });
    return list;
}

nlohmann::json NetTrailSessionDay::toJson() const {
    // Made an object at once, so that a day without entries writes {}; a default json value would
    // write null.
    nlohmann::json list = nlohmann::json::object();
    for (const auto& [key, entry] : entries) list[key] = entry.toJson();
    return {{"session", session.toJson()}, {"entries", std::move(list)}, {"udpNoAddress", udpNoAddress}};
}

std::optional<NetTrailSessionDay> NetTrailSessionDay::fromJson(const nlohmann::json& json) {
    auto session = Json::get<NetTrailSession>(json, "session");
    auto entries = Json::get<std::map<std::string, NetTrailEntry>>(json, "entries");
    const auto udpNoAddress = Json::get<std::int64_t>(json, "udpNoAddress");
    if (!session || !entries || !udpNoAddress) return std::nullopt;
    // The session goes in through the constructor, and the other two fields are set afterwards.
    NetTrailSessionDay day(std::move(*session));
    day.entries = std::move(*entries);
    day.udpNoAddress = *udpNoAddress;
    return day;
}

// ---- NetTrailAlert ----

nlohmann::json NetTrailAlert::toJson() const {
    // nlohmann reads a braced list of pairs that begin with a string as an object, so each row
    // here is a field. A row of another shape would turn the whole value into an array.
    nlohmann::json json = {{"date", Json::encodeDate(date, recordDates)},
                           {"session", session},
                           {"agent", agent},
                           {"owner", owner}};
    Json::put(json, "asn", asn);
    Json::put(json, "name", name);
    return json;
}

std::optional<NetTrailAlert> NetTrailAlert::fromJson(const nlohmann::json& json) {
    const auto date = Json::getDate(json, "date", recordDates);
    auto session = Json::get<std::string>(json, "session");
    auto agent = Json::get<std::string>(json, "agent");
    auto owner = Json::get<std::string>(json, "owner");
    if (!date || !session || !agent || !owner) return std::nullopt;
    // Follows the members' declaration order. `session` and `agent` are both strings, so swapping
    // them would still compile.
    NetTrailAlert alert{*date, std::move(*session), std::move(*agent), std::move(*owner), {}, {}};
    if (!Json::readOptional(json, "asn", alert.asn) || !Json::readOptional(json, "name", alert.name)) {
        return std::nullopt;
    }
    return alert;
}

// ---- NetTrailTotals ----

nlohmann::json NetTrailTotals::toJson() const { return {{"connections", connections}, {"rx", rx}, {"tx", tx}}; }

std::optional<NetTrailTotals> NetTrailTotals::fromJson(const nlohmann::json& json) {
    const auto connections = Json::get<std::int64_t>(json, "connections");
    const auto rx = Json::get<std::uint64_t>(json, "rx");
    const auto tx = Json::get<std::uint64_t>(json, "tx");
    // Zero is a valid total and passes, because the test is for a missing value and not for its
    // size.
    if (!connections || !rx || !tx) return std::nullopt;
    return NetTrailTotals{*connections, *rx, *tx};
}

// ---- NetTrailDay ----

std::vector<NetTrailSessionDay> NetTrailDay::sortedSessions() const {
    std::vector<NetTrailSessionDay> list;
    list.reserve(sessions.size());
    for (const auto& [key, day] : sessions) list.push_back(day);
    std::stable_sort(list.begin(), list.end(), [](const NetTrailSessionDay& a, const NetTrailSessionDay& b) {
        // Both totals are added up again from the entries at each comparison, so the cost grows
        // with entries as well as sessions. Connections are summed only when the bytes are equal.
        const std::uint64_t bytesA = a.bytes();
        const std::uint64_t bytesB = b.bytes();
        if (bytesA != bytesB) return bytesA > bytesB;
        // There is no label to compare here; sessions equal in both totals keep the order of their
        // keys, as the sort is stable.
        return a.connections() > b.connections();
    });
    return list;
}

nlohmann::json NetTrailDay::toJson() const {
    nlohmann::json sessionList = nlohmann::json::object();
    for (const auto& [key, day] : sessions) sessionList[key] = day.toJson();
    // Shared by both alert lists. Starting from an explicit array makes an empty list write [],
    // and fromJson needs both fields to be there.
    const auto alertList = [](const std::vector<NetTrailAlert>& list) {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& alert : list) array.push_back(alert.toJson());
        return array;
    };
    return {{"date", date},
            {"sessions", std::move(sessionList)},
            {"other", other.toJson()},
            {"alerts", alertList(alerts)},
            {"alertsOverCap", alertList(alertsOverCap)},
            {"learned", learned},
            {"updated", Json::encodeDate(updated, recordDates)}};
}

std::optional<NetTrailDay> NetTrailDay::fromJson(const nlohmann::json& json) {
    auto date = Json::get<std::string>(json, "date");
    auto sessions = Json::get<std::map<std::string, NetTrailSessionDay>>(json, "sessions");
    const auto other = Json::get<NetTrailTotals>(json, "other");
    auto alerts = Json::get<std::vector<NetTrailAlert>>(json, "alerts");
    auto alertsOverCap = Json::get<std::vector<NetTrailAlert>>(json, "alertsOverCap");
    auto learned = Json::get<std::vector<std::string>>(json, "learned");
    const auto updated = Json::getDate(json, "updated", recordDates);
    // All seven fields are required, empty lists included: a day stored without "alertsOverCap"
    // does not decode, even if the rest is whole.
    if (!date || !sessions || !other || !alerts || !alertsOverCap || !learned || !updated) return std::nullopt;
    // `date` and `updated` go in through the constructor. The moves come after the test above,
    // when nothing can fail any more and leave a record half emptied.
    NetTrailDay day(std::move(*date), *updated);
    day.sessions = std::move(*sessions);
    day.other = *other;
    day.alerts = std::move(*alerts);
    day.alertsOverCap = std::move(*alertsOverCap);
    day.learned = std::move(*learned);
    return day;
}

}  // namespace vorna
