// NetTrailHealth: staleness, the overall verdict, the kernel release, and the record's JSON form.
#include "VornaCore/nettrail/NetTrailHealth.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/nettrail/NetTrailFiles.h"

#include <nlohmann/json.hpp>

#include <sys/utsname.h>

#include <cstring>

namespace vorna {
namespace {

// One constant for both directions, so that toJson and fromJson cannot come to differ in their
// date form.
constexpr auto healthDates = Json::DateForm::iso8601;

// These texts are what the file stores, and the same table turns them back into states. Changing
// one means that records already stored with the old text no longer match. The 6 must follow the
// number of rows.
constexpr Json::CaseNames<NetTrailHealth::State, 6> healthStateNames{{
    {NetTrailHealth::State::starting, "starting"},
    {NetTrailHealth::State::ok, "ok"},
    {NetTrailHealth::State::learning, "learning"},
    {NetTrailHealth::State::degraded, "degraded"},
    {NetTrailHealth::State::unavailable, "unavailable"},
    {NetTrailHealth::State::off, "off"},
}};

}  // namespace

// An unavailable collector is not called stale however old the record is. The comparison is
// strict, so a record exactly staleAfter old still counts as fresh, as does one dated after `now`.
bool NetTrailHealth::stale(Date now) const {
    if (collector == State::unavailable) return false;
    return now - updated > staleAfter;
}

// The order of the checks is the ranking. An unavailable or switched-off collector wins over age,
// age wins over the single states, and one part still starting wins over another that is degraded.
// With names unavailable and the other two ok, the last line gives degraded.
NetTrailHealth::State NetTrailHealth::overall(Date now) const {
    if (collector == State::unavailable || collector == State::off) return collector;
    if (now - updated > staleAfter) return State::degraded;
    if (collector == State::starting || names == State::starting || attribution == State::starting) {
        return State::starting;
    }
    if (collector == State::ok && names == State::ok && attribution == State::ok) return State::ok;
    return State::degraded;
}

// A missing file and a damaged one both come back as absent; NetTrailFiles::examine tells them
// apart.
std::optional<NetTrailHealth> NetTrailHealth::load(const std::filesystem::path& store) {
    return NetTrailFiles::read<NetTrailHealth>(NetTrailFiles::health(store));
}

// Gives an empty text when uname fails. The length is bounded by the field's size, and the bytes
// are made valid UTF-8 because the text is meant for a JSON string.
std::string NetTrailHealth::currentMacBuild() {
    struct utsname names {};
    if (::uname(&names) != 0) return {};
    return Text::validUtf8(std::string_view(names.release, ::strnlen(names.release, sizeof names.release)));
}

std::string_view NetTrailHealth::stateName(State state) { return Json::caseName(state, healthStateNames); }

nlohmann::json NetTrailHealth::toJson() const {
    // These seven members are the ones fromJson insists on; those added below through Json::put
    // are optional there.
    nlohmann::json json = {{"collector", Json::encodeEnum(collector, healthStateNames)},
                           {"names", Json::encodeEnum(names, healthStateNames)},
                           {"attribution", Json::encodeEnum(attribution, healthStateNames)},
                           {"detail", detail},
                           {"macBuild", macBuild},
                           {"privcheck", privcheck},
                           {"updated", Json::encodeDate(updated, healthDates)}};
    Json::put(json, "lastSelfTest", lastSelfTest, healthDates);
    Json::put(json, "selfTestOK", selfTestOK);
    Json::put(json, "namedShare", namedShare);
    Json::put(json, "hashedShare", hashedShare);
    Json::put(json, "coverage", coverage);
    Json::put(json, "stoppedFromOutside", stoppedFromOutside, healthDates);
    return json;
}

// All or nothing: a single required member that is missing or does not decode gives no record, so
// callers never see one that is partly filled with defaults.
std::optional<NetTrailHealth> NetTrailHealth::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    // A missing key and a value that does not decode look the same to the caller, as both give no
    // state.
    const auto stateOf = [&json](const char* key) -> std::optional<State> {
        const auto found = json.find(key);
        if (found == json.end()) return std::nullopt;
        return Json::decodeEnum(*found, healthStateNames);
    };
    const auto collector = stateOf("collector");
    const auto names = stateOf("names");
    const auto attribution = stateOf("attribution");
    auto detail = Json::get<std::vector<std::string>>(json, "detail");
    auto macBuild = Json::get<std::string>(json, "macBuild");
    const auto privcheck = Json::get<std::int64_t>(json, "privcheck");
    const auto updated = Json::getDate(json, "updated", healthDates);
    if (!collector || !names || !attribution || !detail || !macBuild || !privcheck || !updated) return std::nullopt;
    NetTrailHealth health(*updated);
    health.collector = *collector;
    health.names = *names;
    health.attribution = *attribution;
    health.detail = std::move(*detail);
    health.macBuild = std::move(*macBuild);
    health.privcheck = *privcheck;
    // The first read to return false stops the chain and rejects the whole record, even though the
    // required members were fine.
    if (!Json::readOptionalDate(json, "lastSelfTest", healthDates, health.lastSelfTest) ||
        !Json::readOptional(json, "selfTestOK", health.selfTestOK) ||
        !Json::readOptional(json, "namedShare", health.namedShare) ||
        !Json::readOptional(json, "hashedShare", health.hashedShare) ||
        !Json::readOptional(json, "coverage", health.coverage) ||
        !Json::readOptionalDate(json, "stoppedFromOutside", healthDates, health.stoppedFromOutside)) {
        return std::nullopt;
    }
    return health;
}

}  // namespace vorna
