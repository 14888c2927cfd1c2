// NetworkManagerClient: the devices, active connections and applied connections NetworkManager keeps, over D-Bus.
#pragma once

#include "VornaCore/base/Bus.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/netguard/VPNDetect.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorna {

/// One device as NetworkManager lists it.
struct NetworkDevice {
    std::string path;              ///< its bus object
    std::string interface;         ///< "Interface": the kernel interface, or a modem's control port
    std::string ipInterface;       ///< "IpInterface": the interface that carries its traffic; empty when none
    std::uint32_t type = 0;        ///< "DeviceType": 1 ethernet, 2 wifi, 8 modem, ...
    bool managed = false;
    std::uint32_t state = 0;
    std::string activeConnection;  ///< "ActiveConnection"'s object; "/" when none

    /// "IpInterface" when it is not empty, else "Interface".
    const std::string& carrier() const { return ipInterface.empty() ? interface : ipInterface; }

    /// The device at `path` from its properties; none when one of the six is missing or of the wrong type.
    static std::optional<NetworkDevice> fromProperties(const std::string& path, const nlohmann::json& properties);

    bool operator==(const NetworkDevice&) const = default;
};

/// A client of "org.freedesktop.NetworkManager". Every call keeps within `deadline`; no bus, no owner or a late
/// answer reads as nothing (or an error for the calls that change something), never a crash.
class NetworkManagerClient {
public:
    static constexpr double deadline = 2;

    /// On the system bus, or on the bus at `address` (tests).
    explicit NetworkManagerClient(const std::optional<std::string>& address = std::nullopt);

    /// NetworkManager owns its name on the bus.
    bool available() const;
    /// The devices, each with the six properties read; a device that vanished or reads wrongly is left out.
    std::vector<NetworkDevice> devices() const;
    /// The active connections with the interfaces of their devices and their IPv4 addresses.
    std::vector<VPNDetect::ActiveConnection> activeConnections() const;
    /// `GetAppliedConnection` of the device at `path`: [settings, version id], every variant as its
    /// [signature, value] pair so the settings can go back through `reapply`.
    Result<nlohmann::json> appliedConnection(const std::string& path) const;
    /// `Reapply` of `settings` (as `appliedConnection` gave them) to the device at `path`.
    Result<bool> reapply(const std::string& path, const nlohmann::json& settings, std::uint64_t versionId) const;

private:
    std::optional<Bus> bus_;
};

}  // namespace vorna
