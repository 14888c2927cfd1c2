// MonitorExtras: the slow extra readings a snapshot carries (drives, device batteries, latency, address, disks).
#pragma once

#include "VornaCore/drives/DeviceBattery.h"
#include "VornaCore/drives/DriveHealth.h"
#include "VornaCore/drives/HDDHealth.h"
#include "VornaCore/drives/Latency.h"
#include "VornaCore/drives/PublicAddress.h"

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vorna {

/// Every field absent means "not read"; an absent field is left out of the JSON and a present one of the wrong
/// shape fails the whole record.
struct MonitorExtras {
    std::optional<std::vector<DriveHealth>> drives;
    std::optional<std::vector<DeviceBattery>> devices;
    std::optional<Latency> latency;
    std::optional<PublicAddress> publicAddress;
    std::optional<std::vector<HDDHealth>> hdds;
    std::optional<std::vector<std::string>> hddsWaiting;
    std::optional<std::vector<std::string>> noSMART;

    MonitorExtras() = default;
    /// `hddsWaiting` is no parameter: it starts absent.
    MonitorExtras(std::optional<std::vector<DriveHealth>> drives, std::optional<std::vector<DeviceBattery>> devices,
                  std::optional<Latency> latency, std::optional<PublicAddress> publicAddress,
                  std::optional<std::vector<HDDHealth>> hdds, std::optional<std::vector<std::string>> noSMART);

    nlohmann::json toJson() const;
    static std::optional<MonitorExtras> fromJson(const nlohmann::json& json);
};

}  // namespace vorna
