// SimHealth: "sim-health.json" read and written, the outcomes of probes applied, and the rules of a service down.
#include "VornaCore/queue/SimHealth.h"

#include "VornaCore/base/QueueCoder.h"

#include <limits>

namespace vorna {

namespace {

using QueueCoder::dateForm;

// Keeps what probes found out about the simulator service and its devices, and decides from it
// when either counts as down. A record is loaded from the store, an outcome is applied through
// `after`, which returns a changed copy, and the caller saves that copy. A single missed answer is
// not enough: the service or a device is marked as not answering at the second miss in a row. The
// queue asks `believedDown`, which also requires a recent check.
void putHealthDate(nlohmann::ordered_json& object, const char* key, const std::optional<Date>& date) {
    if (date) object[key] = Json::encodeDate(*date, dateForm);
}

template <class T>
void putHealthValue(nlohmann::ordered_json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

constexpr Json::CaseNames<SimHealth::State, 3> simHealthStateNames = {{
    {SimHealth::State::ok, "ok"},
    {SimHealth::State::notResponding, "notResponding"},
    {SimHealth::State::unavailable, "unavailable"},
}};

}  // namespace

std::string_view caseName(SimHealth::State state) { return Json::caseName(state, simHealthStateNames); }

nlohmann::ordered_json SimHealth::Device::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["name"] = name;
    json["misses"] = misses;
    json["down"] = down;
    putHealthDate(json, "since", since);
    json["checked"] = Json::encodeDate(checked, dateForm);
    putHealthValue(json, "probePID", probePID);
    putHealthValue(json, "probeStart", probeStart);
    return json;
}

std::optional<SimHealth::Device> SimHealth::Device::fromJson(const nlohmann::json& json) {
    auto name = Json::get<std::string>(json, "name");
    const auto misses = Json::get<std::int64_t>(json, "misses");
    const auto down = Json::get<bool>(json, "down");
    const auto checked = Json::getDate(json, "checked", dateForm);
    if (!name || !misses || !down || !checked) return std::nullopt;
    Device device{.name = std::move(*name), .misses = *misses, .down = *down, .checked = *checked};
    const bool optionalsRead = Json::readOptionalDate(json, "since", dateForm, device.since) &&
                               Json::readOptional(json, "probePID", device.probePID) &&
                               Json::readOptional(json, "probeStart", device.probeStart);
    // An optional value that cannot be read rejects the device, though a missing one does not.
    if (!optionalsRead) return std::nullopt;
    return device;
}

std::optional<SimHealth> SimHealth::fromJson(const nlohmann::json& json) {
    const auto stateValue = Json::get<nlohmann::json>(json, "state");
    // A state name that is not in the table leaves `state` empty, and the whole record is then
    // refused below.
    const auto state = stateValue ? Json::decodeEnum(*stateValue, simHealthStateNames) : std::nullopt;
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

nlohmann::ordered_json SimHealth::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["state"] = caseName(state);
    putHealthDate(json, "since", since);
    json["checked"] = Json::encodeDate(checked, dateForm);
    json["misses"] = misses;
    putHealthValue(json, "detail", detail);
    auto deviceObjects = nlohmann::ordered_json::object();
    for (const auto& [udid, device] : devices) deviceObjects[udid] = device.toJson();
    json["devices"] = std::move(deviceObjects);
    putHealthValue(json, "probePID", probePID);
    putHealthValue(json, "probeStart", probeStart);
    return json;
}

std::optional<SimHealth> SimHealth::load(const std::filesystem::path& store) {
    return QueueCoder::decodeOne<SimHealth>(store / file);
}

Status SimHealth::save(const std::filesystem::path& store) const {
    // The text is complete before the file is touched, so a record that cannot be turned into text
    // leaves the old file alone.
    const auto text = Json::write(toJson());
    if (!text) return text.error();
    return VornaStore::writeFile(store / file, *text);
}

namespace {

/// One more miss. A count from a hand-edited file may lie anywhere: below 0 it counts from 0, and at the largest
/// value it stays there, so another miss never turns into fewer.
std::int64_t countedMiss(std::int64_t misses) {
    // A count of -5 becomes 1, and 1 becomes 2. The largest value is returned unchanged because
    // adding to it would overflow, which is undefined for signed integers.
    if (misses < 0) return 1;
    return misses == std::numeric_limits<std::int64_t>::max() ? misses : misses + 1;
}

}  // namespace

SimHealth SimHealth::after(const Outcome& outcome, Date now) const {
    // Starting from a copy carries over what the outcome does not concern, such as the devices and
    // the probe's process.
    SimHealth next = *this;
    next.checked = now;
    switch (outcome.kind) {
    case Outcome::Kind::answered:
        next.state = State::ok;
        next.since.reset();
        next.misses = 0;
        next.detail.reset();
        break;
    case Outcome::Kind::noAnswer:
        next.misses = countedMiss(misses);
        // From `ok` with 0 misses, the first miss gives 1 and keeps the state; the second gives 2
        // and sets `notResponding` with `since` at that moment. Later misses leave `since` alone,
        // so it marks the start of the outage.
        if (next.misses > 1 && state != State::notResponding) {
            next.state = State::notResponding;
            next.since = now;
        }
        next.detail = std::string(noAnswerDetail);
        break;
    case Outcome::Kind::failed:
        // `state` is the value before this outcome, so repeated failures keep the time of the
        // first one.
        if (state != State::unavailable) next.since = now;
        next.state = State::unavailable;
        // A failure breaks the run of misses: it takes two more unanswered probes to reach
        // `notResponding`.
        next.misses = 0;
        next.detail = outcome.failure;
        break;
    }
    return next;
}

SimHealth SimHealth::after(const std::string& udid, const std::string& name, const Outcome& outcome, Date now) const {
    SimHealth next = *this;
    auto found = next.devices.find(udid);
    // A device seen for the first time starts from the defaults; a known one keeps its count and
    // its `since`.
    Device device = found != next.devices.end() ? found->second : Device{.name = name};
    device.checked = now;
    // Devices are keyed by `udid`, so a renamed one keeps its history under the new name.
    device.name = name;
    if (outcome.kind == Outcome::Kind::noAnswer) {
        device.misses = countedMiss(device.misses);
        if (device.misses > 1 && !device.down) {
            device.down = true;
            device.since = now;
        }
    } else {
        // Every outcome but a missing answer lands here, so a failed probe also clears the
        // device's misses and its down mark.
        device.misses = 0;
        device.down = false;
        device.since.reset();
    }
    next.devices.insert_or_assign(udid, std::move(device));
    return next;
}

std::optional<SimHealth::Device> SimHealth::deviceDown(const std::string& udid) const {
    const auto found = devices.find(udid);
    // A device without a record counts as not down.
    if (found == devices.end() || !found->second.down) return std::nullopt;
    return found->second;
}

// `unavailable` is not down in this sense, so a service that reports a failure does not hold back
// the queue through `believedDown`.
bool SimHealth::isDown() const { return state == State::notResponding; }

// A record checked exactly `stale` seconds ago no longer counts, so an old finding cannot block
// simulator jobs for good once probing stops. A check time later than `now` gives a negative age
// and still counts.
bool SimHealth::believedDown(Date now) const { return isDown() && now - checked < stale; }

}  // namespace vorna
