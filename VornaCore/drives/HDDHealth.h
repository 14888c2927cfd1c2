// HDDHealth: the ATA SMART health of one external USB disk, its diagnostic pages and the scan of sysfs.
#pragma once

#include "VornaCore/base/Date.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vorna {

class SmartAccess;

struct HDDHealth {
    struct ATAAttribute {
        std::uint8_t id = 0;
        std::uint16_t flags = 0;
        std::uint8_t value = 0;
        std::uint8_t worst = 0;
        std::uint64_t raw = 0;  ///< 48 bits
        bool operator==(const ATAAttribute&) const = default;
    };

    /// One external whole disk found by the scan.
    struct Unit {
        std::string id;
        std::string name;
        std::optional<std::uint64_t> activity;  ///< bytes read plus written, modulo 2^64
        bool operator==(const Unit&) const = default;
    };

    struct Scan {
        std::optional<std::vector<Unit>> units;  ///< absent when the bus could not be listed
        std::vector<HDDHealth> readings;
    };

    std::string id;
    std::string name;
    std::optional<bool> passed;
    std::optional<std::uint64_t> reallocated;
    std::optional<std::uint64_t> pending;
    std::optional<std::uint64_t> uncorrectable;
    std::optional<std::uint64_t> crcErrors;
    std::optional<int> celsius;
    std::optional<std::uint64_t> powerOnHours;
    std::optional<std::uint64_t> powerCycles;
    Date date;
    std::optional<std::uint64_t> reallocatedBefore;
    std::optional<std::uint64_t> crcErrorsBefore;

    /// The counters from the attribute table (the first attribute of an id counts); `id` defaults to the name.
    static HDDHealth make(const std::optional<std::string>& id, std::string name, std::optional<bool> passed,
                          const std::vector<ATAAttribute>& attributes, Date date);

    /// The reading from a SMART status and an attribute table; without a table only a failed status is one.
    static std::optional<HDDHealth> fromStatus(const Unit& unit, std::optional<bool> passed,
                                               const std::optional<std::vector<ATAAttribute>>& table, Date now);

    static std::optional<bool> status(const std::vector<std::uint8_t>& page84);
    static std::optional<std::vector<ATAAttribute>> attributes(const std::vector<std::uint8_t>& page85);

    /// The USB whole disks below ROOT/sys/bus/scsi/devices in SCSI address order; those `shouldRead` lets
    /// through are read with `smart`. A disk in standby gives no reading.
    static Scan scan(Date now, const std::function<bool(const Unit&)>& shouldRead, const SmartAccess& smart,
                     const std::string& root = "/");

    /// The SMART status and attribute table of smartctl's report; absent without "smart_status"."passed".
    static std::optional<HDDHealth> fromSmartctl(const Unit& unit, const nlohmann::json& report, Date now);

    bool reallocatedGrew() const;
    bool crcGrew() const;
    bool failing() const;
    bool warning() const;
    bool unknown() const;

    nlohmann::json toJson() const;
    static std::optional<HDDHealth> fromJson(const nlohmann::json& json);

    bool operator==(const HDDHealth&) const = default;
};

}  // namespace vorna
