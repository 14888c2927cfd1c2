// NetGuardService: one network service as the network guard sees it, the unit it fails over between.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace vorna {

struct NetGuardService {
    std::string id;        ///< the service's identifier, which the configuration's links name
    std::string name;      ///< the name people see; the interface's name when the service has none
    std::string bsd;       ///< the name of the service's interface
    bool present = false;  ///< the link is up and has a gateway
    bool wifi = false;     ///< the interface is Wi-Fi

    /// The five keys, always written.
    nlohmann::json toJson() const;
    /// All five keys are required; a missing key or a wrong type fails.
    static std::optional<NetGuardService> fromJson(const nlohmann::json& json);

    bool operator==(const NetGuardService&) const = default;
};

}  // namespace vorna
