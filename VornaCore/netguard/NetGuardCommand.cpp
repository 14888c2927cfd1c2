// NetGuardCommand: refusing and applying the guard's one-shot commands, and their file form.
#include "VornaCore/netguard/NetGuardCommand.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/netguard/NetGuardRecords.h"

#include <algorithm>

namespace vorna {
namespace {

// One table for the JSON form, `caseName` and `netGuardAction`, so a command is spelled the same
// in a file and as text.
constexpr Json::CaseNames<NetGuardCommand::Action, 4> actionNames{{
    {NetGuardCommand::Action::pause, "pause"},
    {NetGuardCommand::Action::resume, "resume"},
    {NetGuardCommand::Action::pin, "pin"},
    {NetGuardCommand::Action::unpin, "unpin"},
}};

constexpr Json::CaseNames<NetGuardCommand::Refusal, 4> refusalNames{{
    {NetGuardCommand::Refusal::off, "off"},
    {NetGuardCommand::Refusal::time, "time"},
    {NetGuardCommand::Refusal::unknown, "unknown"},
    {NetGuardCommand::Refusal::notWorking, "notWorking"},
}};

}  // namespace

std::string_view caseName(NetGuardCommand::Action action) { return Json::caseName(action, actionNames); }
std::string_view caseName(NetGuardCommand::Refusal refusal) { return Json::caseName(refusal, refusalNames); }
std::optional<NetGuardCommand::Action> netGuardAction(std::string_view text) {
    return Json::caseNamed(text, actionNames);
}

// Returns the first reason that applies, or none when the command may go ahead. A guard that is
// off refuses every action, including resume and unpin.
std::optional<NetGuardCommand::Refusal> NetGuardCommand::refusal(const NetGuardStatus& status) const {
    if (!status.enabled) return Refusal::off;
    // Ending a pause or a pin needs neither a duration nor a link, so the checks below do not
    // concern it.
    if (action == Action::resume || action == Action::unpin) return std::nullopt;
    // A command without minutes is looked up as 0, so `choices` also decides whether an open-ended
    // pause or pin is allowed.
    const std::int64_t length = minutes.value_or(0);
    if (std::find(choices.begin(), choices.end(), length) == choices.end()) return Refusal::time;
    if (action == Action::pause) return std::nullopt;
    const auto link = std::find_if(status.links.begin(), status.links.end(),
                                   [&](const NetGuardLinkStatus& entry) { return entry.service.id == service; });
    // The end test must precede the dereference of `link`. A disabled link gets the same refusal
    // as one that is not listed.
    if (!service || link == status.links.end() || !link->enabled) return Refusal::unknown;
    // Stricter than `usable`: a suspect or not yet probed link cannot be pinned.
    if (link->health != NetGuardHealth::ok) return Refusal::notWorking;
    return std::nullopt;
}

// Does not consult `refusal`; that is left to the caller. The end counts from the command's own
// `date`, not from the moment of applying: 30 minutes end at `date` plus 1800 seconds, and without
// minutes there is no end.
NetGuardConfig NetGuardCommand::applied(const NetGuardConfig& config) const {
    NetGuardConfig copy = config;
    // In floating point: a duration of any size gives a date far away, never an overflow.
    const std::optional<Date> end =
        minutes ? std::optional<Date>(date + static_cast<double>(*minutes) * 60.0) : std::nullopt;
    switch (action) {
    case Action::pause:
        copy.paused = true;
        copy.pausedUntil = end;
        // A pause drops the pin for good, so a later resume does not bring it back.
        copy.pinned.reset();
        copy.pinnedUntil.reset();
        break;
    case Action::resume:
        copy.paused = false;
        copy.pausedUntil.reset();
        break;
    case Action::pin:
        // Pinning also lifts a pause, so the result is never both paused and pinned.
        copy.paused = false;
        copy.pausedUntil.reset();
        copy.pinned = service;
        copy.pinnedUntil = end;
        break;
    case Action::unpin:
        copy.pinned.reset();
        copy.pinnedUntil.reset();
        break;
    }
    return copy;
}

nlohmann::json NetGuardCommand::toJson() const {
    nlohmann::json json{{"action", Json::encodeEnum(action, actionNames)},
                        {"date", Json::encodeDate(date, Json::DateForm::since2001)}};
    Json::put(json, "service", service);
    Json::put(json, "minutes", minutes);
    return json;
}

std::optional<NetGuardCommand> NetGuardCommand::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    NetGuardCommand command;
    const auto action = json.contains("action") ? Json::decodeEnum(json["action"], actionNames) : std::nullopt;
    const auto date = Json::getDate(json, "date", Json::DateForm::since2001);
    // Whether the minutes are one of the offered choices is not judged here but in `refusal`.
    if (!action || !date || !Json::readOptional(json, "service", command.service) ||
        !Json::readOptional(json, "minutes", command.minutes)) {
        return std::nullopt;
    }
    command.action = *action;
    command.date = *date;
    return command;
}

}  // namespace vorna
