// QueueTicket: derived values, case names and the queue coder's JSON form.
#include "VornaCore/queue/QueueTicket.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/QueueCoder.h"

#include <algorithm>

namespace vorna {

namespace {

using QueueCoder::dateForm;

// Unlike a record's result, a state has no fallback: a stored name that is not in this table makes
// `fromJson` refuse the ticket.
constexpr Json::CaseNames<QueueTicket::State, 2> stateNames = {{
    {QueueTicket::State::waiting, "waiting"},
    {QueueTicket::State::running, "running"},
}};

constexpr Json::CaseNames<RemoteState, 4> remoteStateNames = {{
    {RemoteState::sending, "sending"},
    {RemoteState::running, "running"},
    {RemoteState::lost, "lost"},
    {RemoteState::returning, "returning"},
}};

/// Null reads as absent, any other value must name a stage.
bool readRemoteState(const nlohmann::json& json, std::optional<RemoteState>& into) {
    // Cleared first, so a missing or null key leaves no earlier stage behind. The return value
    // tells whether the key was acceptable, not whether a stage was found: a missing key gives
    // true with `into` empty, "lost" gives true with the stage set, and an unknown name gives
    // false.
    into.reset();
    const auto found = json.find("remoteState");
    if (found == json.end() || found->is_null()) return true;
    into = Json::decodeEnum(*found, remoteStateNames);
    return into.has_value();
}

}  // namespace

std::string_view caseName(QueueTicket::State state) { return Json::caseName(state, stateNames); }

std::optional<QueueTicket::State> queueTicketStateNamed(std::string_view text) { return Json::caseNamed(text, stateNames); }

std::string_view caseName(RemoteState state) { return Json::caseName(state, remoteStateNames); }

std::optional<RemoteState> remoteStateNamed(std::string_view text) { return Json::caseNamed(text, remoteStateNames); }

bool QueueTicket::needsSimulator() const {
    // An absent list and an empty one both give false; the presence test has to come first, since
    // `needs` is dereferenced after it.
    return needs && std::find(needs->begin(), needs->end(), "simulator") != needs->end();
}

// Both values share one scale, so a rank can place a ticket between two others: 1005 falls between
// tickets created at 1000 and 1010. Presence decides, not the value, so a rank of 0 still counts.
double QueueTicket::order() const { return rank.value_or(created.secondsSince1970); }

// Only `runner` tells where a job runs; `remoteState` is not consulted. A job run here for another
// machine, with `guest` set and no runner, is counted too.
std::int64_t jobsRunningHere(const std::vector<QueueTicket>& tickets) {
    return std::count_if(tickets.begin(), tickets.end(), [](const QueueTicket& ticket) {
        return ticket.state == QueueTicket::State::running && !ticket.runner;
    });
}

std::string queueProject(std::string_view folder) {
    if (folder.empty()) return {};
    // Trailing slashes are skipped by finding the last other character: in "/tmp/work/" that is
    // the "k" at index 8.
    const auto end = folder.find_last_not_of('/');
    // A folder of slashes only is the root, whose last component is "/" itself.
    if (end == std::string::npos) return "/";
    // The search goes backwards from `end`, so it cannot meet a trailing slash. For "/tmp/work/"
    // it finds index 4, `start` becomes 5 and the length 8 + 1 - 5 = 4, which gives "work". A
    // folder without a slash before its name, such as "work", is taken from index 0.
    const auto slash = folder.rfind('/', end);
    const auto start = slash == std::string::npos ? 0 : slash + 1;
    return std::string(folder.substr(start, end + 1 - start));
}

// Shares `queueProject` with `QueueRecord::project`, so a job keeps the same project name once it
// moves into the history.
std::string QueueTicket::project() const { return queueProject(folder); }

std::optional<std::int64_t> QueueTicket::silentMinutes() const {
    if (!silentSeconds) return std::nullopt;
    // Integer division: 119 seconds give 1 and 59 give 0, which differs from absent, where no
    // silence was reported.
    return *silentSeconds / 60;
}

nlohmann::json QueueTicket::toJson() const {
    // These nine keys are the ones `fromJson` insists on. Making another key required there would
    // refuse tickets already stored without it.
    nlohmann::json json = {
        {"id", id},
        {"holder", holder},
        {"label", label},
        {"folder", folder},
        {"state", Json::encodeEnum(state, stateNames)},
        {"created", Json::encodeDate(created, dateForm)},
        {"forced", forced},
        {"cancelled", cancelled},
        {"seen", Json::encodeDate(seen, dateForm)},
    };
    Json::put(json, "agent", agent);
    Json::put(json, "started", started, dateForm);
    Json::put(json, "leaseUntil", leaseUntil, dateForm);
    Json::put(json, "runsCommand", runsCommand);
    Json::put(json, "silentSeconds", silentSeconds);
    Json::put(json, "limitSeconds", limitSeconds);
    Json::put(json, "rank", rank);
    Json::put(json, "remoteOK", remoteOK);
    Json::put(json, "needs", needs);
    Json::put(json, "runner", runner);
    Json::put(json, "runnerName", runnerName);
    // The enum goes through its name table and the loads below through their own `toJson`, so each
    // is tested for presence here.
    if (remoteState) json["remoteState"] = Json::encodeEnum(*remoteState, remoteStateNames);
    Json::put(json, "attempts", attempts);
    Json::put(json, "guest", guest);
    Json::put(json, "preferRemote", preferRemote);
    Json::put(json, "remotePaused", remotePaused);
    Json::put(json, "waitReason", waitReason);
    Json::put(json, "waitCount", waitCount);
    Json::put(json, "waitReasons", waitReasons);
    Json::put(json, "loadSeen", loadSeen);
    if (startLoad) json["startLoad"] = startLoad->toJson();
    if (peakLoad) json["peakLoad"] = peakLoad->toJson();
    return json;
}

std::optional<QueueTicket> QueueTicket::fromJson(const nlohmann::json& json) {
    auto id = Json::get<std::string>(json, "id");
    const auto holder = Json::get<std::int32_t>(json, "holder");
    auto label = Json::get<std::string>(json, "label");
    auto folder = Json::get<std::string>(json, "folder");
    // Taken as raw JSON so that `decodeEnum` can match it against the table; a missing key and an
    // unknown name both leave `state` empty and are refused by the check below.
    const auto stateValue = Json::get<nlohmann::json>(json, "state");
    const auto state = stateValue ? Json::decodeEnum(*stateValue, stateNames) : std::nullopt;
    const auto created = Json::getDate(json, "created", dateForm);
    const auto forced = Json::get<bool>(json, "forced");
    const auto cancelled = Json::get<bool>(json, "cancelled");
    const auto seen = Json::getDate(json, "seen", dateForm);
    // `forced` and `cancelled` are optionals here, so `!forced` asks whether the key was read, not
    // whether it is false: a stored false passes.
    if (!id || !holder || !label || !folder || !state || !created || !forced || !cancelled || !seen) {
        return std::nullopt;
    }
    QueueTicket ticket{
        .id = std::move(*id),
        .holder = *holder,
        .label = std::move(*label),
        .folder = std::move(*folder),
        .state = *state,
        .created = *created,
        .forced = *forced,
        .cancelled = *cancelled,
        .seen = *seen,
    };
    // Each optional key that `toJson` writes has its counterpart here; a field added on one side
    // only would not survive being written and read again. Reading stops at the first value that
    // fails.
    const bool optionalsRead =
        Json::readOptional(json, "agent", ticket.agent) &&
        Json::readOptionalDate(json, "started", dateForm, ticket.started) &&
        Json::readOptionalDate(json, "leaseUntil", dateForm, ticket.leaseUntil) &&
        Json::readOptional(json, "runsCommand", ticket.runsCommand) &&
        Json::readOptional(json, "silentSeconds", ticket.silentSeconds) &&
        Json::readOptional(json, "limitSeconds", ticket.limitSeconds) &&
        Json::readOptional(json, "rank", ticket.rank) &&
        Json::readOptional(json, "remoteOK", ticket.remoteOK) &&
        Json::readOptional(json, "needs", ticket.needs) &&
        Json::readOptional(json, "runner", ticket.runner) &&
        Json::readOptional(json, "runnerName", ticket.runnerName) &&
        readRemoteState(json, ticket.remoteState) &&
        Json::readOptional(json, "attempts", ticket.attempts) &&
        Json::readOptional(json, "guest", ticket.guest) &&
        Json::readOptional(json, "preferRemote", ticket.preferRemote) &&
        Json::readOptional(json, "remotePaused", ticket.remotePaused) &&
        Json::readOptional(json, "waitReason", ticket.waitReason) &&
        Json::readOptional(json, "waitCount", ticket.waitCount) &&
        Json::readOptional(json, "waitReasons", ticket.waitReasons) &&
        Json::readOptional(json, "loadSeen", ticket.loadSeen) &&
        Json::readOptional(json, "startLoad", ticket.startLoad) &&
        Json::readOptional(json, "peakLoad", ticket.peakLoad);
    // One unreadable optional value costs the whole ticket, not just that field: "attempts" stored
    // as text instead of a number gives no ticket at all.
    if (!optionalsRead) return std::nullopt;
    return ticket;
}

}  // namespace vorna
