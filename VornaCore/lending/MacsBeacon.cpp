// MacsBeacon: the peers' file form and its freshness.
#include "VornaCore/lending/MacsBeacon.h"

#include "VornaCore/base/Json.h"

namespace vorna::MacsBeacon {
namespace {

constexpr auto beaconDateForm = Json::DateForm::iso8601;

}  // namespace

bool Mac::overloaded() const { return level && (*level == "overloaded" || *level == "critical"); }

const std::vector<std::string>& reasons(const Mac& mac, std::string_view language) {
    if (language == "ru" && mac.reasonsRu) return *mac.reasonsRu;
    if (language == "he" && mac.reasonsHe) return *mac.reasonsHe;
    return mac.reasons;
}

nlohmann::json Mac::toJson() const {
    nlohmann::json json{{"id", id}, {"name", name}, {"reachable", reachable}, {"reasons", reasons},
                        {"aiTasks", aiTasks}};
    Json::put(json, "level", level);
    Json::put(json, "reasonsRu", reasonsRu);
    Json::put(json, "reasonsHe", reasonsHe);
    Json::put(json, "queueRunning", queueRunning);
    Json::put(json, "queueWaiting", queueWaiting);
    return json;
}

std::optional<Mac> Mac::fromJson(const nlohmann::json& json) {
    auto id = Json::get<std::string>(json, "id");
    auto name = Json::get<std::string>(json, "name");
    const auto reachable = Json::get<bool>(json, "reachable");
    auto reasons = Json::get<std::vector<std::string>>(json, "reasons");
    const auto aiTasks = Json::get<std::int64_t>(json, "aiTasks");
    if (!id || !name || !reachable || !reasons || !aiTasks) return std::nullopt;
    Mac mac{std::move(*id), std::move(*name), *reachable, {}, std::move(*reasons), {}, {}, *aiTasks, {}, {}};
    const bool optionalsRead = Json::readOptional(json, "level", mac.level) &&
                               Json::readOptional(json, "reasonsRu", mac.reasonsRu) &&
                               Json::readOptional(json, "reasonsHe", mac.reasonsHe) &&
                               Json::readOptional(json, "queueRunning", mac.queueRunning) &&
                               Json::readOptional(json, "queueWaiting", mac.queueWaiting);
    if (!optionalsRead) return std::nullopt;
    return mac;
}

nlohmann::json State::toJson() const {
    auto list = nlohmann::json::array();
    for (const auto& mac : macs) list.push_back(mac.toJson());
    return {{"at", Json::encodeDate(at, beaconDateForm)}, {"macs", std::move(list)}};
}

std::optional<State> State::fromJson(const nlohmann::json& json) {
    const auto at = Json::getDate(json, "at", beaconDateForm);
    auto macs = Json::get<std::vector<Mac>>(json, "macs");
    if (!at || !macs) return std::nullopt;
    return State{*at, std::move(*macs)};
}

std::filesystem::path url(const std::filesystem::path& store) { return store / fileName; }

std::optional<State> load(Date now, const std::filesystem::path& from) {
    const auto value = VornaStore::readJSON(from);
    if (!value) return std::nullopt;
    auto state = State::fromJson(*value);
    if (!state) return std::nullopt;
    if (!(now - state->at < freshFor) || !(state->at <= now + aheadAtMost)) return std::nullopt;
    return state;
}

void write(const State& state, const std::filesystem::path& to) {
    static_cast<void>(VornaStore::writeJSON(state.toJson(), to));
}

}  // namespace vorna::MacsBeacon
