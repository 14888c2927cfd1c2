// Health: a score out of 100 for how well the machine is doing, with the deductions that explain it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace vorna {

struct LongCPUProcess;
struct SensorReport;
struct SystemMetrics;
struct ZombieReport;

/// Carried in a snapshot by value; its JSON keys are the field names.
struct Health {
    /// Points taken off the score for one reason, said in English, Russian and Hebrew.
    struct Deduction {
        int points = 0;  ///< at least 1
        std::string reason;
        std::string reasonRu;
        std::optional<std::string> reasonHe;  ///< always present in a computed score

        /// `reasonHe` is left out when absent.
        nlohmann::json toJson() const;
        /// Absent when a required key is missing or any value has the wrong type; a missing or null
        /// "reasonHe" reads as absent.
        static std::optional<Deduction> fromJson(const nlohmann::json& json);

        bool operator==(const Deduction&) const = default;
    };

    int score = 100;                    ///< 100 minus every deduction's points, never below 0
    std::vector<Deduction> deductions;  ///< largest points first; equal points in the order of the checks

    /// The score of one snapshot: processor use and run queue, memory, swapping, free space on the boot volume,
    /// heat, hung processes (`hung`, a count), long-running busy processes, zombies, battery wear and uptime.
    /// Battery and uptime are judged only when there is a sensor report. Pure; never fails.
    static Health assess(const SystemMetrics& metrics, int hung, const std::optional<SensorReport>& sensors,
                         const std::optional<ZombieReport>& zombies, const std::vector<LongCPUProcess>& longCPU);

    nlohmann::json toJson() const;
    /// Absent when a key is missing, a value has the wrong type or any deduction fails to read.
    static std::optional<Health> fromJson(const nlohmann::json& json);

    bool operator==(const Health&) const = default;
};

}  // namespace vorna
