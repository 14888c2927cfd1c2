// SimLedger: "simulators.json" read, and changed under its lock; the simulators outside the queue and their slots.
#include "VornaCore/queue/SimLedger.h"

#include "VornaCore/base/FileLock.h"
#include "VornaCore/base/QueueCoder.h"

#include <algorithm>

namespace vorna {

namespace {

using QueueCoder::dateForm;

/// Dates keyed by text, as "owners" holds them.
std::optional<std::map<std::string, Date>> datesByKey(const nlohmann::json& value) {
    // A value that is not an object, or one member that is not a date, yields nothing at all
    // instead of a partial map. `SimLedger::fromJson` then rejects the whole ledger, so no owner
    // mark is dropped silently.
    if (!value.is_object()) return std::nullopt;
    std::map<std::string, Date> dates;
    for (const auto& [key, member] : value.items()) {
        const auto date = Json::decodeDate(member, dateForm);
        if (!date) return std::nullopt;
        dates.emplace(key, *date);
    }
    return dates;
}

}  // namespace

nlohmann::json SimLedger::Device::toJson() const {
    nlohmann::json json{{"udid", udid},
                        {"name", name},
                        {"ai", ai},
                        {"firstSeen", Json::encodeDate(firstSeen, dateForm)},
                        {"lastNamed", Json::encodeDate(lastNamed, dateForm)},
                        {"inJob", inJob},
                        {"bytes", bytes}};
    Json::put(json, "agent", agent);
    Json::put(json, "root", root);
    return json;
}

nlohmann::json SimLedger::Claim::toJson() const {
    nlohmann::json json{{"key", key}, {"at", Json::encodeDate(at, dateForm)}};
    Json::put(json, "agent", agent);
    Json::put(json, "boots", boots);
    return json;
}

nlohmann::json SimLedger::toJson() const {
    nlohmann::json deviceObjects = nlohmann::json::object();
    // The map key is written beside the device's own `udid` member; `fromJson` takes both as they
    // come and does not compare them, so code that adds a device has to keep the two equal.
    for (const auto& [key, device] : devices) deviceObjects[key] = device.toJson();
    nlohmann::json claimList = nlohmann::json::array();
    for (const auto& claim : claims) claimList.push_back(claim.toJson());
    nlohmann::json json{{"devices", std::move(deviceObjects)},
                        {"claims", std::move(claimList)},
                        {"updated", Json::encodeDate(updated, dateForm)}};
    // An absent `owners` leaves the key out, while an empty map is written as an empty object.
    // Reading keeps that difference, so "not marked" and "marked with nobody" stay distinct.
    if (owners) {
        nlohmann::json marks = nlohmann::json::object();
        for (const auto& [key, date] : *owners) marks[key] = Json::encodeDate(date, dateForm);
        json["owners"] = std::move(marks);
    }
    return json;
}

std::optional<SimLedger::Device> SimLedger::Device::fromJson(const nlohmann::json& json) {
    auto udid = Json::get<std::string>(json, "udid");
    auto name = Json::get<std::string>(json, "name");
    const auto ai = Json::get<bool>(json, "ai");
    const auto firstSeen = Json::getDate(json, "firstSeen", dateForm);
    const auto lastNamed = Json::getDate(json, "lastNamed", dateForm);
    const auto inJob = Json::get<bool>(json, "inJob");
    const auto bytes = Json::get<std::uint64_t>(json, "bytes");
    // The check has to precede the moves and dereferences below, since reading an empty optional
    // is undefined. One missing required member rejects the device.
    if (!udid || !name || !ai || !firstSeen || !lastNamed || !inJob || !bytes) return std::nullopt;
    // Designated initialisers have to follow the order of the fields in the struct. `agent` and
    // `root` are skipped here and filled in below, where a failed read still rejects the device.
    Device device{.udid = std::move(*udid), .name = std::move(*name), .ai = *ai, .firstSeen = *firstSeen,
                  .lastNamed = *lastNamed, .inJob = *inJob, .bytes = *bytes};
    if (!Json::readOptional(json, "agent", device.agent) || !Json::readOptional(json, "root", device.root)) {
        return std::nullopt;
    }
    return device;
}

std::optional<SimLedger::Claim> SimLedger::Claim::fromJson(const nlohmann::json& json) {
    auto key = Json::get<std::string>(json, "key");
    const auto at = Json::getDate(json, "at", dateForm);
    if (!key || !at) return std::nullopt;
    Claim claim{.key = std::move(*key), .at = *at};
    if (!Json::readOptional(json, "agent", claim.agent) || !Json::readOptional(json, "boots", claim.boots)) {
        return std::nullopt;
    }
    return claim;
}

std::optional<SimLedger> SimLedger::fromJson(const nlohmann::json& json) {
    auto devices = Json::get<std::map<std::string, Device>>(json, "devices");
    auto claims = Json::get<std::vector<Claim>>(json, "claims");
    const auto updated = Json::getDate(json, "updated", dateForm);
    if (!devices || !claims || !updated) return std::nullopt;
    SimLedger ledger{.devices = std::move(*devices), .claims = std::move(*claims), .updated = *updated};
    // A null "owners" counts the same as a missing one. Anything else has to decode in full, or
    // the ledger is refused.
    if (const auto owners = json.find("owners"); owners != json.end() && !owners->is_null()) {
        ledger.owners = datesByKey(*owners);
        if (!ledger.owners) return std::nullopt;
    }
    return ledger;
}

std::optional<SimLedger> SimLedger::load(const std::filesystem::path& store) {
    return QueueCoder::decodeOne<SimLedger>(store / file);
}

std::optional<SimLedger> SimLedger::current(Date now, const std::filesystem::path& store) {
    auto ledger = load(store);
    // The bound is inclusive: with `now` at 1000, a ledger updated at 940 is returned and one
    // updated at 939 is not. An update time after `now` gives a negative age and passes. A ledger
    // that was never updated carries the distant past and is therefore absent here.
    if (!ledger || now - ledger->updated > fresh) return std::nullopt;
    return ledger;
}

namespace {

/// The changed ledger, and whether it was written.
std::pair<SimLedger, Status> ledgerChanged(const std::function<void(SimLedger&)>& body,
                                           const std::filesystem::path& store) {
    (void)VornaStore::ensureDirectory(store);
    // Without any descriptor of the lock file (a store that cannot be written) the change still happens, unserialised.
    auto lock = FileLock::acquire(store / SimLedger::lockTarget);
    // Loading has to follow the lock: a ledger read earlier could miss another process's change,
    // and the write below would then undo it. When nothing decodes, `body` starts from an empty
    // ledger, and the write replaces whatever the file held.
    SimLedger ledger = SimLedger::load(store).value_or(SimLedger());
    body(ledger);
    const auto text = Json::write(ledger.toJson());
    // Both returns hand back the ledger as `body` left it, even when serialising or writing
    // failed, so after an error it can differ from the file.
    if (!text) return {std::move(ledger), text.error()};
    Status written = VornaStore::writeFile(store / SimLedger::file, *text);
    return {std::move(ledger), std::move(written)};
}

}  // namespace

SimLedger SimLedger::change(const std::function<void(SimLedger&)>& body, const std::filesystem::path& store) {
    // Only the ledger is kept and the status is dropped; `claim` does the reverse. A caller that
    // has to know whether the change reached the file cannot learn it from this result.
    return ledgerChanged(body, store).first;
}

// Goes through the same locked read and write as `change`. It leaves `updated` alone, so a claim
// does not make an old ledger fresh: in a file that a claim has just created, `current` still
// finds nothing and `takenSlots` still gives 0.
Status SimLedger::claim(const std::vector<std::string>& keys, std::optional<std::int32_t> agent, bool boots, Date now,
                        const std::filesystem::path& store) {
    return ledgerChanged(
        [&](SimLedger& ledger) {
            // A claim exactly 900 s old stays and one of 901 s goes. This runs even when no claim
            // is added below, so such a call still prunes and rewrites the file.
            std::erase_if(ledger.claims, [now](const Claim& claim) { return now - claim.at > idleAfter; });
            std::vector<std::string> chosen = keys;
            // The empty key stands for a boot whose simulator was not named. Without `boots` the
            // list stays empty and nothing is appended.
            if (chosen.empty() && boots) chosen.emplace_back();
            for (auto& key : chosen) {
                // Appending keeps the list oldest first as long as `now` does not run backwards.
                // Repeated keys each get their own claim. A booting claim stores `boots` as
                // absent, not as true; only a claim of mere use carries the value false.
                ledger.claims.push_back(Claim{.key = std::move(key),
                                              .agent = agent,
                                              .at = now,
                                              .boots = boots ? std::nullopt : std::optional<bool>(false)});
            }
        },
        store)
        .second;
}

std::vector<SimLedger::Device> SimLedger::outside() const {
    std::vector<Device> result;
    for (const auto& [udid, device] : devices) {
        if (device.outside()) result.push_back(device);
    }
    // The devices arrive in key order, and the stable sort keeps that order among equal names, so
    // two simulators called "iPhone 15" are listed the same way every time.
    std::stable_sort(result.begin(), result.end(),
                     [](const Device& a, const Device& b) { return a.name < b.name; });
    return result;
}

std::int64_t SimLedger::takenSlots(std::optional<std::int32_t> agent, Date now) const {
    // An age of exactly 30 s still counts; at 31 s no simulator takes a slot, whatever the ledger
    // lists.
    if (now - updated > stale) return 0;
    const auto all = outside();
    // A device is left out only when both agents are known and equal. With devices of agents 41,
    // 52 and none, agent 41 gets 2, and a caller without an agent gets 3.
    return std::count_if(all.begin(), all.end(),
                         [&](const Device& device) { return !(agent && device.agent && *device.agent == *agent); });
}

}  // namespace vorna
