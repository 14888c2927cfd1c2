// ThermalState: thermal-zone temperatures against their trip points, and the platform profile.
#include "VornaCore/sampling/ThermalState.h"

#include "VornaCore/base/PseudoFile.h"
#include "VornaCore/base/SysFs.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <system_error>

namespace vorna::ThermalState {

namespace {

enum Level { nominal, fair, serious, critical };

constexpr std::array<const char*, 4> levelNames = {"nominal", "fair", "serious", "critical"};

/// A zone has at most a few dozen trip points; the numbering has no gaps.
constexpr int maxTrips = 64;

std::optional<Level> zoneLevel(const std::string& zone, const std::string& root) {
    const std::string base = "class/thermal/" + zone + "/";
    if (SysFs::readValue(base + "mode", root) == "disabled") return std::nullopt;
    const auto temperature = SysFs::readInteger(base + "temp", root);
    if (!temperature) return std::nullopt;

    Level level = nominal;
    std::optional<std::int64_t> highestActive;
    for (int trip = 0; trip < maxTrips; ++trip) {
        const std::string prefix = base + "trip_point_" + std::to_string(trip) + "_";
        const auto type = SysFs::readValue(prefix + "type", root);
        if (!type) break;
        const auto tripTemperature = SysFs::readInteger(prefix + "temp", root);
        // Firmware marks an unused trip with 0 or a negative temperature.
        if (!tripTemperature || *tripTemperature <= 0) continue;
        if (*type == "active") {
            highestActive = std::max(highestActive.value_or(*tripTemperature), *tripTemperature);
            continue;
        }
        if (*temperature < *tripTemperature) continue;
        if (*type == "critical" || *type == "hot") level = std::max(level, critical);
        if (*type == "passive") level = std::max(level, serious);
    }
    // The first fan stages run in everyday use; only the last one says the cooling is near its limit.
    if (highestActive && *temperature >= *highestActive) level = std::max(level, fair);
    return level;
}

}  // namespace

std::string read(const std::string& root) {
    std::optional<Level> worst;
    std::error_code error;
    const std::filesystem::path folder = PseudoFile::below(root, "sys", "class/thermal");
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string zone = entry->path().filename().string();
        if (!zone.starts_with("thermal_zone")) continue;
        if (const auto level = zoneLevel(zone, root)) worst = std::max(worst.value_or(nominal), *level);
    }
    return worst ? levelNames[*worst] : "unknown";
}

bool lowPowerMode(const std::string& root) {
    return SysFs::readValue("firmware/acpi/platform_profile", root) == "low-power";
}

}  // namespace vorna::ThermalState
