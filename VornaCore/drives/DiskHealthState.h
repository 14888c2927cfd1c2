// DiskHealthState: the remembered health of every drive and the change events a new reading raises.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/drives/DiskVerdict.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vorna {

struct DiskHealthEvent {
    struct Change {
        DiskVerdict::Counter counter;
        std::uint64_t from = 0;
        std::uint64_t to = 0;
        bool operator==(const Change&) const = default;
    };
    DiskVerdict disk;
    std::vector<Change> grown;
    std::optional<int> wearCrossed;
    bool operator==(const DiskHealthEvent&) const = default;
};

struct DiskHealthState {
    struct Disk {
        DiskLevel level = DiskLevel::ok;
        std::map<std::string, std::uint64_t> counts;
        int wearStep = 0;
        std::optional<Date> told;
        std::optional<Date> betterSince;
        bool operator==(const Disk&) const = default;
    };

    static constexpr double countersEvery = 21600;
    static constexpr double betterAfter = 604800;
    static constexpr const char* file = "disk-health.json";
    static constexpr const char* appFile = "disk-health-mac.json";

    std::map<std::string, Disk> disks;

    /// At most one event per verdict, in their order.
    std::vector<DiskHealthEvent> update(const std::vector<DiskVerdict>& verdicts, Date now);

    /// The memory in `name` inside `store`; empty when it is missing or does not decode.
    static DiskHealthState load(const std::string& name, const std::filesystem::path& store);
    static DiskHealthState load(const std::string& name);
    /// Replaces `name` inside `store` whole; a failure is dropped.
    void save(const std::string& name, const std::filesystem::path& store) const;
    void save(const std::string& name) const;

    nlohmann::json toJson() const;
    static std::optional<DiskHealthState> fromJson(const nlohmann::json& json);

    bool operator==(const DiskHealthState&) const = default;
};

}  // namespace vorna
