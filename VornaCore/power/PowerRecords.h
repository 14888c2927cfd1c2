// PowerRecords: the records of the power history (measures, buckets, samples, outages) and their stored JSON.
#pragma once

#include "VornaCore/base/Date.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna {

/// What was measured. The case names are stored and read by other programs: they never change.
enum class PowerMeasure { ups, mac, charger };

inline constexpr std::array<PowerMeasure, 3> allPowerMeasures{PowerMeasure::ups, PowerMeasure::mac,
                                                              PowerMeasure::charger};

/// "ups", "mac" or "charger".
std::string_view powerMeasureName(PowerMeasure measure);
/// The measure named exactly `name`; absent for any other text.
std::optional<PowerMeasure> powerMeasureNamed(std::string_view name);

/// One time bucket of the history: energy per measure, recorded seconds, seconds on UPS battery. Stored in the
/// store form: ISO 8601 dates, sorted keys, absent optionals left out, unknown keys ignored.
struct PowerBucket {
    /// Energy of one measure within the bucket; all three fields are required when read.
    struct Meter {
        double wh = 0;
        double seconds = 0;  ///< seconds of the bucket during which the measure had a value
        double maxW = 0;

        /// wh × 3600 / seconds; absent when `seconds` is not above 0.
        std::optional<double> averageW() const;

        nlohmann::json toJson() const;
        static std::optional<Meter> fromJson(const nlohmann::json& json);
        bool operator==(const Meter&) const = default;
    };

    Date start;               ///< a whole multiple of `length` seconds since 1970
    std::int64_t length = 0;  ///< 300 while recording, 3600 after compaction
    double covered = 0;       ///< recorded seconds
    std::optional<Meter> ups;
    std::optional<Meter> mac;
    std::optional<Meter> charger;
    std::optional<double> onBattery;  ///< seconds the UPS ran on its battery
    std::optional<bool> upsEstimated;  ///< true when a UPS value was an estimate; never stored as false

    std::optional<Meter>& meter(PowerMeasure measure);
    const std::optional<Meter>& meter(PowerMeasure measure) const;

    /// Adds `other` into this bucket; `start` and `length` stay.
    void merge(const PowerBucket& other);

    /// Needs "start", "length" and "covered".
    nlohmann::json toJson() const;
    static std::optional<PowerBucket> fromJson(const nlohmann::json& json);
    bool operator==(const PowerBucket&) const = default;
};

/// One reading of the three measures, handed to the recording; never stored.
struct PowerSample {
    std::optional<double> ups;
    bool upsEstimated = false;
    std::optional<double> mac;
    std::optional<double> charger;
    bool onUPSBattery = false;

    /// No watts of any measure (the flags play no part).
    bool isEmpty() const { return !ups && !mac && !charger; }
    bool operator==(const PowerSample&) const = default;
};

/// One loss of mains power seen at the UPS.
struct PowerOutage {
    Date start;
    std::optional<Date> end;  ///< absent while the outage is open
    std::string ups;          ///< the UPS's name
    std::int64_t startPercent = 0;
    std::int64_t lowest = 0;
    std::optional<std::int64_t> endPercent;
    Date lastSeen;                ///< the last reading that showed the UPS on battery
    std::optional<Date> offFrom;  ///< the machine recorded nothing from then until mains came back

    /// end − start; absent while open.
    std::optional<double> duration() const;

    /// Needs "start", "ups", "startPercent", "lowest" and "lastSeen".
    nlohmann::json toJson() const;
    static std::optional<PowerOutage> fromJson(const nlohmann::json& json);
    bool operator==(const PowerOutage&) const = default;
};

}  // namespace vorna
