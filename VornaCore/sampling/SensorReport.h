// SensorReport: the sensor part of a machine snapshot (host facts, temperatures, fans, power, battery, UPS,
// graphics use, network links and byte rates), with its stored JSON form.
#pragma once

#include "VornaCore/power/PowerReading.h"
#include "VornaCore/sampling/FanInfo.h"
#include "VornaCore/sampling/NetworkConnection.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vorna {

/// Stored inside "status.json"; its JSON keys are the field names. Encoding leaves out absent optionals (never
/// null); decoding needs every non-optional key with the right type, reads a missing or null optional as
/// absent, fails on an optional of the wrong type and ignores unknown keys.
struct SensorReport {
    /// One temperature sensor by name; several sensors of one name are averaged.
    struct Temperature {
        std::string name;
        double celsius = 0;  ///< the mean of that name's readings, to the nearest tenth

        nlohmann::json toJson() const;
        static std::optional<Temperature> fromJson(const nlohmann::json& json);

        bool operator==(const Temperature&) const = default;
    };

    /// The machine's own battery.
    struct Battery {
        int percent = 0;  ///< charge in percent of the current full capacity
        bool charging = false;
        bool onAC = false;               ///< the machine runs on its power adapter
        std::optional<int> minutesLeft;  ///< minutes to empty; only a positive estimate
        std::optional<int> cycleCount;
        std::optional<int> healthPercent;  ///< full capacity in percent of the design capacity, at most 100
        std::optional<double> celsius;
        std::optional<int> adapterWatts;  ///< rated watts of the connected adapter

        nlohmann::json toJson() const;
        /// Needs "percent", "charging" and "onAC".
        static std::optional<Battery> fromJson(const nlohmann::json& json);

        bool operator==(const Battery&) const = default;
    };

    std::string model;                      ///< hardware model; "machine" when it cannot be read
    std::string chip;                       ///< processor brand; empty when it cannot be read
    std::string osVersion;                  ///< the distribution's name and version as it gives them
    double uptimeSeconds = 0;               ///< seconds since boot
    std::optional<double> cpuCelsius;       ///< processor temperature
    std::optional<double> cpuMaxCelsius;    ///< hottest processor reading
    std::optional<double> gpuCelsius;       ///< graphics temperature
    std::optional<double> socMaxCelsius;    ///< hottest sensor other than the battery's
    std::vector<Temperature> temperatures;  ///< one entry per sensor name, ascending by name
    std::vector<FanInfo> fans;              ///< in controller order
    bool hasFans = false;                   ///< `fans` is not empty
    std::optional<double> systemWatts;      ///< total system power (controller key "PSTR")
    std::optional<int> gpuPercent;          ///< graphics use in whole percent, as the driver reports it
    std::optional<Battery> battery;
    std::optional<PowerReading> ups;  ///< a UPS reading; its kind is always `ups`
    double networkInBytesPerSec = 0;  ///< over all counted interfaces
    double networkOutBytesPerSec = 0;
    std::optional<std::vector<NetworkConnection>> connections;  ///< always present in a reading's report
    double diskReadBytesPerSec = 0;                             ///< over all whole disks
    double diskWriteBytesPerSec = 0;

    nlohmann::json toJson() const;
    static std::optional<SensorReport> fromJson(const nlohmann::json& json);

    bool operator==(const SensorReport&) const = default;
};

}  // namespace vorna
