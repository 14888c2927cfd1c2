// NetworkManagerClient: NetworkManager's D-Bus objects read into plain values.
#include "VornaCore/netguard/NetworkManagerClient.h"

#include <nlohmann/json.hpp>

#include <map>

namespace vorna {

namespace {

// Turns NetworkManager's D-Bus replies into plain values over one optional bus connection. A
// failed connection leaves that empty, and each query tests it before use. Property maps go
// through `take`, which accepts a value only in the expected JSON type, so one unreadable object
// is dropped while the rest of its list survives. `activeConnections` relies on `devices` to turn
// device paths into interface names. `appliedConnection` and `reapply` work as a pair: the
// settings and version id read by the first are handed to the second.
constexpr const char* managerName = "org.freedesktop.NetworkManager";
constexpr const char* managerPath = "/org/freedesktop/NetworkManager";

// Copies one property into `out` and reports whether it could; on failure `out` keeps its value. A
// `properties` that is no object finds no key and so fails too.
template <class T>
bool take(const nlohmann::json& properties, const char* key, T& out) {
    const auto found = properties.find(key);
    if (found == properties.end()) return false;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!found->is_string()) return false;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!found->is_boolean()) return false;
    } else {
        // The number must be stored as unsigned: a negative or signed one fails rather than
        // wrapping into a large `std::uint32_t`.
        if (!found->is_number_unsigned()) return false;
    }
    out = found->template get<T>();
    return true;
}

std::vector<std::string> paths(const nlohmann::json& value) {
    std::vector<std::string> result;
    if (!value.is_array()) return result;
    for (const auto& path : value) {
        if (path.is_string()) result.push_back(path.get<std::string>());
    }
    return result;
}

}  // namespace

std::optional<NetworkDevice> NetworkDevice::fromProperties(const std::string& path, const nlohmann::json& properties) {
    NetworkDevice device{path};
    // The chain stops at the first property that fails, and the half-filled device is discarded
    // with it.
    if (!properties.is_object() || !take(properties, "Interface", device.interface) ||
        !take(properties, "IpInterface", device.ipInterface) || !take(properties, "DeviceType", device.type) ||
        !take(properties, "Managed", device.managed) || !take(properties, "State", device.state) ||
        !take(properties, "ActiveConnection", device.activeConnection)) {
        return std::nullopt;
    }
    return device;
}

NetworkManagerClient::NetworkManagerClient(const std::optional<std::string>& address) {
    // A bus that can't be opened is not reported here; `bus_` stays empty, and `available` then
    // answers false.
    auto bus = address ? Bus::at(*address) : Bus::system();
    if (bus) bus_.emplace(std::move(bus.value()));
}

bool NetworkManagerClient::available() const {
    return bus_ && bus_->nameHasOwner(managerName, deadline).valueOr(false);
}

std::vector<NetworkDevice> NetworkManagerClient::devices() const {
    std::vector<NetworkDevice> devices;
    if (!bus_) return devices;
    const auto listed = bus_->call({managerName, managerPath, managerName, "GetDevices", {}}, deadline);
    // The single-value check must come before the index into the reply below.
    if (!listed || listed->size() != 1) return devices;
    for (const auto& path : paths((*listed)[0])) {
        // One call for each device, each with its own deadline: three devices mean four calls in
        // all, so up to about eight seconds if they all answer just in time.
        const auto properties = bus_->properties(managerName, path, "org.freedesktop.NetworkManager.Device", deadline);
        if (!properties) continue;
        if (auto device = NetworkDevice::fromProperties(path, *properties)) devices.push_back(std::move(*device));
    }
    return devices;
}

std::vector<VPNDetect::ActiveConnection> NetworkManagerClient::activeConnections() const {
    std::vector<VPNDetect::ActiveConnection> connections;
    if (!bus_) return connections;
    const auto active = bus_->property(managerName, managerPath, managerName, "ActiveConnections", deadline);
    if (!active) return connections;
    // Connections name their devices by object path, so the paths are mapped to interfaces once
    // instead of being queried again for each connection.
    std::map<std::string, std::string> carriers;  // device object → its interface
    for (const auto& device : devices()) carriers.emplace(device.path, device.carrier());
    for (const auto& path : paths(*active)) {
        const auto properties =
            bus_->properties(managerName, path, "org.freedesktop.NetworkManager.Connection.Active", deadline);
        if (!properties) continue;
        VPNDetect::ActiveConnection connection;
        std::string ip4Config;
        if (!take(*properties, "Id", connection.id) || !take(*properties, "Type", connection.type) ||
            !take(*properties, "Vpn", connection.vpn) || !take(*properties, "Ip4Config", ip4Config)) {
            continue;
        }
        // `value` throws on anything but an object; the successful `take` calls above have already
        // proved it is one. A missing "Devices" becomes null, which `paths` reads as an empty
        // list.
        for (const auto& device : paths(properties->value("Devices", nlohmann::json()))) {
            if (const auto carrier = carriers.find(device); carrier != carriers.end()) {
                connection.interfaces.push_back(carrier->second);
            }
        }
        // "/" stands for no object, so there is nothing to ask for; the connection is still
        // listed, without addresses.
        if (ip4Config != "/") {
            const auto config =
                bus_->properties(managerName, ip4Config, "org.freedesktop.NetworkManager.IP4Config", deadline);
            // Without a config the iterator is an empty placeholder; the `config &&` that comes
            // first in the next test keeps it from being compared or read.
            const auto data = config ? config->find("AddressData") : nlohmann::json::const_iterator();
            if (config && data != config->end() && data->is_array()) {
                for (const auto& entry : *data) {
                    // `contains` has to precede the index, since indexing a const object with a
                    // missing key is undefined.
                    if (entry.is_object() && entry.contains("address") && entry["address"].is_string()) {
                        connection.addresses.push_back(entry["address"].get<std::string>());
                    }
                }
            }
        }
        connections.push_back(std::move(connection));
    }
    return connections;
}

Result<nlohmann::json> NetworkManagerClient::appliedConnection(const std::string& path) const {
    if (!bus_) return Error{"no system bus"};
    auto reply = bus_->typedCall({managerName, path, "org.freedesktop.NetworkManager.Device", "GetAppliedConnection",
                                  {std::uint32_t{0}}},
                                 {}, nlohmann::json::array(), deadline);
    if (!reply) return reply.error();
    // This check lets `NetworkManagerRanker` index both elements and read the version id as
    // unsigned without testing again.
    if (reply->size() != 2 || !(*reply)[0].is_object() || !(*reply)[1].is_number_unsigned()) {
        return Error{"GetAppliedConnection gave an unreadable reply"};
    }
    return reply;
}

Result<bool> NetworkManagerClient::reapply(const std::string& path, const nlohmann::json& settings,
                                           std::uint64_t versionId) const {
    if (!bus_) return Error{"no system bus"};
    // The array follows the signature's order: settings, version id, flags. NetworkManager refuses
    // the call when the version id no longer matches the applied connection, so a change made
    // since it was read is not overwritten.
    const auto reply = bus_->call({managerName, path, "org.freedesktop.NetworkManager.Device", "Reapply", {}},
                                  "a{sa{sv}}tu", nlohmann::json::array({settings, versionId, 0}), deadline);
    if (!reply) return reply.error();
    return true;
}

}  // namespace vorna
