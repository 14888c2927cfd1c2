// DriveHealth: the SMART health of one NVMe drive, from its 512-byte health log page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vorna {

class SmartAccess;

struct DriveHealth {
    std::string name;
    std::optional<std::string> serial;
    std::optional<int> celsius;
    int percentUsed = 0;
    int availableSpare = 0;
    int spareThreshold = 0;
    std::uint64_t powerCycles = 0;
    std::uint64_t powerOnHours = 0;
    std::uint64_t unsafeShutdowns = 0;
    std::uint64_t mediaErrors = 0;
    double bytesRead = 0;
    double bytesWritten = 0;
    int criticalWarning = 0;
    std::optional<bool> isInternal;

    /// The NVMe data unit: one thousand 512-byte sectors.
    static constexpr double dataUnit = 512000.0;

    /// The record of a SMART / Health Information page (log 02h, little-endian); absent below 192 bytes.
    static std::optional<DriveHealth> fromLog(std::string name, const std::vector<std::uint8_t>& log);

    /// Every NVMe controller below ROOT/sys/class/nvme in numeric order whose health log `smart` can read.
    static std::vector<DriveHealth> read(const SmartAccess& smart, const std::string& root = "/");

    /// The 512-byte page rebuilt from smartctl's "nvme_smart_health_information_log"; absent without it.
    static std::optional<std::vector<std::uint8_t>> logFromSmartctl(const nlohmann::json& report);

    bool failing() const;

    nlohmann::json toJson() const;
    static std::optional<DriveHealth> fromJson(const nlohmann::json& json);

    bool operator==(const DriveHealth&) const = default;
};

}  // namespace vorna
