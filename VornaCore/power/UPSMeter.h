// UPSMeter: how much power a UPS delivers, from its power-device report fields as NUT serves them.
#pragma once

#include "VornaCore/power/PowerOptions.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorna::UPSMeter {

/// The power-device usage page and the usages and collections the meter reads within it.
inline constexpr std::uint32_t powerDevicePage = 0x84;
inline constexpr std::uint32_t apparentPower = 0x33;
inline constexpr std::uint32_t activePower = 0x34;
inline constexpr std::uint32_t percentLoad = 0x35;
inline constexpr std::uint32_t configActivePower = 0x44;
inline constexpr std::uint32_t outputCollection = 0x1C;
inline constexpr std::uint32_t flowCollection = 0x1E;
inline constexpr std::uint32_t powerSummaryCollection = 0x24;

/// One output-power reading.
struct Reading {
    double watts = 0;
    bool measured = false;                   ///< the UPS's reported active power, not an estimate from load and rating
    std::optional<std::int64_t> percentLoad;  ///< 0 to 150
    std::optional<std::int64_t> ratedWatts;   ///< 50 to 20000
    std::optional<double> age;                ///< seconds since upsd gave the values, when read from its answer

    /// "watts", "measured", and "percentLoad", "ratedWatts" and "age" when present.
    nlohmann::json toJson() const;

    bool operator==(const Reading&) const = default;
};

/// One report field of a device.
struct Field {
    std::uint32_t usage = 0;
    std::uint32_t collection = 0;  ///< the usage of its parent collection, 0 without one
    std::int64_t raw = 0;
    /// The unit exponent as a descriptor gives it: its low four bits are a signed power of ten, offset by 7.
    std::uint32_t exponent = 0;

    /// raw × 10^(n − 7), n the low four bits of `exponent` read as a signed number.
    double scaled() const;

    bool operator==(const Field&) const = default;
};

/// The reading the fields give: measured active power when it is plausible, else load × rating; absent when
/// neither holds.
std::optional<Reading> reading(const std::vector<Field>& fields);

/// The fields in NUT's variables: "ups.realpower" (active power), "ups.power" (apparent power), "ups.load"
/// (load, cut toward zero) and "ups.realpower.nominal" (rating). A value that is not a plain decimal number
/// with at most 15 digits after the point, or does not fit 64 bits, gives no field.
std::vector<Field> fields(const std::map<std::string, std::string, std::less<>>& variables);

/// The first UPS of upsd's last answer to the poller that yields a reading, with the answer's age; never
/// waits for upsd. Absent before the first answer or when no UPS of it reports its output power.
std::optional<Reading> read(const PowerOptions& options = {});

}  // namespace vorna::UPSMeter
