// PowerEvent: the JSON form of a power event.
#include "VornaCore/power/PowerEvent.h"

#include <string>

namespace vorna {

namespace {

using Kind = PowerEvent::Kind;

// Turns a power event into a JSON object and back. Both directions share this table of kind names,
// so a changed name makes events stored under the old one fail to read. Writing puts the five
// required values in directly and adds the optional ones after them; reading goes through the same
// keys and stops at the first that is missing or not valid. Dates must be read in the form they
// were written in.
constexpr Json::CaseNames<Kind, 6> eventKindNames{{{Kind::lost, "lost"},
                                               {Kind::low, "low"},
                                               {Kind::shutdown, "shutdown"},
                                               {Kind::back, "back"},
                                               {Kind::wasOut, "wasOut"},
                                               {Kind::batteryLow, "batteryLow"}}};

// One message serves a missing key and a bad value alike, since the readers below report both as
// the same failure.
Error badKey(std::string_view key) {
    return Error{"power event: \"" + std::string(key) + "\" is missing or not valid"};
}

}  // namespace

nlohmann::json PowerEvent::toJson(Json::DateForm form) const {
    nlohmann::json json{{"kind", Json::encodeEnum(kind, eventKindNames)},
                        {"percent", percent},
                        {"charging", charging},
                        {"since", Json::encodeDate(since, form)},
                        {"lowest", lowest}};
    Json::put(json, "minutesLeft", minutesLeft);
    Json::put(json, "shutdownPercent", shutdownPercent);
    Json::put(json, "until", until, form);
    Json::put(json, "at", at, form);
    Json::put(json, "offSince", offSince, form);
    return json;
}

Result<PowerEvent> PowerEvent::fromJson(const nlohmann::json& json, Json::DateForm form) {
    if (!json.is_object()) return Error{"power event: not an object"};
    PowerEvent event;
    // `at` throws for a key that is not there, so `contains` has to come first; a missing kind and
    // an unknown one then both end as an absent value.
    const auto kind = json.contains("kind") ? Json::decodeEnum(json.at("kind"), eventKindNames) : std::nullopt;
    if (!kind) return badKey("kind");
    event.kind = *kind;
    const auto percent = Json::get<std::int64_t>(json, "percent");
    if (!percent) return badKey("percent");
    event.percent = *percent;
    const auto charging = Json::get<bool>(json, "charging");
    // This tests the optional, not the bool in it: a stored false passes, as a percent of 0 does
    // above.
    if (!charging) return badKey("charging");
    event.charging = *charging;
    const auto since = Json::getDate(json, "since", form);
    if (!since) return badKey("since");
    event.since = *since;
    const auto lowest = Json::get<std::int64_t>(json, "lowest");
    if (!lowest) return badKey("lowest");
    event.lowest = *lowest;
    // From here on a missing key is fine and leaves the field absent; only a value that is there
    // but does not decode fails the event.
    if (!Json::readOptional(json, "minutesLeft", event.minutesLeft)) return badKey("minutesLeft");
    if (!Json::readOptional(json, "shutdownPercent", event.shutdownPercent)) return badKey("shutdownPercent");
    if (!Json::readOptionalDate(json, "until", form, event.until)) return badKey("until");
    if (!Json::readOptionalDate(json, "at", form, event.at)) return badKey("at");
    if (!Json::readOptionalDate(json, "offSince", form, event.offSince)) return badKey("offSince");
    return event;
}

}  // namespace vorna
