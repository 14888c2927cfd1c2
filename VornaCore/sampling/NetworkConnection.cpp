// NetworkConnection: the JSON form of a link and its Wi-Fi details, and the kind names.
#include "VornaCore/sampling/NetworkConnection.h"

#include "VornaCore/base/Json.h"

#include <utility>

namespace vorna {

namespace {

using Kind = NetworkConnection::Kind;

// Both toJson and fromJson use this table, so the two directions cannot drift apart. Renaming an
// entry makes JSON written with the old name unreadable, and a new kind needs an entry here and a
// larger count.
constexpr Json::CaseNames<Kind, 6> kindNames{{
    {Kind::wifi, "wifi"},
    {Kind::ethernet, "ethernet"},
    {Kind::iphone, "iphone"},
    {Kind::thunderbolt, "thunderbolt"},
    {Kind::vpn, "vpn"},
    {Kind::other, "other"},
}};

}  // namespace

nlohmann::json NetworkConnection::WiFi::toJson() const {
    // A default-constructed json value is null, which fromJson rejects; starting from an object
    // keeps details with no values readable.
    nlohmann::json json = nlohmann::json::object();
    Json::put(json, "standard", standard);
    Json::put(json, "bandGHz", bandGHz);
    Json::put(json, "channel", channel);
    Json::put(json, "widthMHz", widthMHz);
    Json::put(json, "rssi", rssi);
    Json::put(json, "noise", noise);
    return json;
}

std::optional<NetworkConnection::WiFi> NetworkConnection::WiFi::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    WiFi wifi;
    // The chain stops at the first field that readOptional refuses, and the partly filled details
    // are then discarded as a whole.
    const bool read = Json::readOptional(json, "standard", wifi.standard) &&
                      Json::readOptional(json, "bandGHz", wifi.bandGHz) &&
                      Json::readOptional(json, "channel", wifi.channel) &&
                      Json::readOptional(json, "widthMHz", wifi.widthMHz) &&
                      Json::readOptional(json, "rssi", wifi.rssi) && Json::readOptional(json, "noise", wifi.noise);
    if (!read) return std::nullopt;
    return wifi;
}

nlohmann::json NetworkConnection::toJson() const {
    nlohmann::json json{
        {"bsdName", bsdName},
        {"name", name},
        {"kind", Json::encodeEnum(kind, kindNames)},
        {"primary", primary},
        {"inBytesPerSec", inBytesPerSec},
        {"outBytesPerSec", outBytesPerSec},
    };
    Json::put(json, "linkBitsPerSec", linkBitsPerSec);
    // The key is written only when there are details, so a wired link has no "wifi" member.
    if (wifi) json["wifi"] = wifi->toJson();
    Json::put(json, "address", address);
    return json;
}

// The six fields that toJson sets unconditionally are required here; the link speed, Wi-Fi details
// and address are read as optional.
std::optional<NetworkConnection> NetworkConnection::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto bsdName = Json::get<std::string>(json, "bsdName");
    auto name = Json::get<std::string>(json, "name");
    const auto kindValue = json.find("kind");
    // The end iterator must not be dereferenced, so a missing "kind" becomes absent before
    // decoding and is refused together with the other required fields.
    const auto kind = kindValue == json.end() ? std::nullopt : Json::decodeEnum(*kindValue, kindNames);
    const auto primary = Json::get<bool>(json, "primary");
    const auto inRate = Json::get<double>(json, "inBytesPerSec");
    const auto outRate = Json::get<double>(json, "outBytesPerSec");
    // Everything below dereferences these optionals without another test, so this check has to
    // come first.
    if (!bsdName || !name || !kind || !primary || !inRate || !outRate) return std::nullopt;

    NetworkConnection connection;
    connection.bsdName = std::move(*bsdName);
    connection.name = std::move(*name);
    connection.kind = *kind;
    connection.primary = *primary;
    connection.inBytesPerSec = *inRate;
    connection.outBytesPerSec = *outRate;
    const bool read = Json::readOptional(json, "linkBitsPerSec", connection.linkBitsPerSec) &&
                      Json::readOptional(json, "wifi", connection.wifi) &&
                      Json::readOptional(json, "address", connection.address);
    // A refused optional field rejects the whole record, including the required fields already
    // taken over.
    if (!read) return std::nullopt;
    return connection;
}

}  // namespace vorna
