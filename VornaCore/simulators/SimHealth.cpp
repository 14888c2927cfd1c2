// SimHealth: reading "sim-health.json" and the rules of a service believed down.
#include "VornaCore/simulators/SimHealth.h"

#include "VornaCore/queue/QueueCoder.h"

namespace vorna {

namespace {

using QueueCoder::dateForm;

// `caseName` writes with this table and `fromJson` reads with it, so a changed string makes
// records stored under the old one fail to decode.
constexpr Json::CaseNames<SimHealth::State, 3> stateNames = {{
    {SimHealth::State::ok, "ok"},
    {SimHealth::State::notResponding, "notResponding"},
    {SimHealth::State::unavailable, "unavailable"},
}};

}  // namespace

std::string_view caseName(SimHealth::State state) { return Json::caseName(state, stateNames); }

// Rejects the device as a whole when a required field is missing or unreadable, so a caller never
// gets one whose `down` or `misses` is merely a default.
std::optional<SimHealth::Device> SimHealth::Device::fromJson(const nlohmann::json& json) {
    auto name = Json::get<std::string>(json, "name");
    const auto misses = Json::get<std::int64_t>(json, "misses");
    const auto down = Json::get<bool>(json, "down");
    const auto checked = Json::getDate(json, "checked", dateForm);
    if (!name || !misses || !down || !checked) return std::nullopt;
    Device device{.name = std::move(*name), .misses = *misses, .down = *down, .checked = *checked};
    // The required fields are already in place; the chain stops at the first reader that returns
    // false, and the half-filled device is then dropped.
    const bool optionalsRead = Json::readOptionalDate(json, "since", dateForm, device.since) &&
                               Json::readOptional(json, "probePID", device.probePID) &&
                               Json::readOptional(json, "probeStart", device.probeStart);
    if (!optionalsRead) return std::nullopt;
    return device;
}

std::optional<SimHealth> SimHealth::fromJson(const nlohmann::json& json) {
    // Taken as raw JSON first, so that a missing state and a name outside `stateNames` both end as
    // an empty `state` and are refused by the one test below.
    const auto stateValue = Json::get<nlohmann::json>(json, "state");
    const auto state = stateValue ? Json::decodeEnum(*stateValue, stateNames) : std::nullopt;
    const auto checked = Json::getDate(json, "checked", dateForm);
    const auto misses = Json::get<std::int64_t>(json, "misses");
    auto devices = Json::get<std::map<std::string, Device>>(json, "devices");
    if (!state || !checked || !misses || !devices) return std::nullopt;
    SimHealth health{.state = *state, .checked = *checked, .misses = *misses, .devices = std::move(*devices)};
    const bool optionalsRead = Json::readOptionalDate(json, "since", dateForm, health.since) &&
                               Json::readOptional(json, "detail", health.detail) &&
                               Json::readOptional(json, "probePID", health.probePID) &&
                               Json::readOptional(json, "probeStart", health.probeStart);
    if (!optionalsRead) return std::nullopt;
    return health;
}

std::optional<SimHealth> SimHealth::load(const std::filesystem::path& store) {
    return QueueCoder::decodeOne<SimHealth>(store / file);
}

// Looks at the state alone, whatever its age; `unavailable` does not count as down.
bool SimHealth::isDown() const { return state == State::notResponding; }

// With `stale` at 600, a notResponding record checked at 1000 still counts at 1599 and no longer
// at 1600, so an old record cannot hold work back for good.
bool SimHealth::believedDown(Date now) const { return isDown() && now - checked < stale; }

}  // namespace vorna
