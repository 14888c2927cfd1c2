// LendSensor: the facts that decide whether this machine may be lent (idle time, screen lock and for how long,
// mains power, lid, a display kept awake, heat), each read at once with a default when its source is silent.
#pragma once

#include "VornaCore/base/Date.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace vorna {

class LendSensor {
public:
    struct Readings {
        double idleSeconds = 0;  ///< since the last keyboard or pointer input
        bool screenLocked = false;
        /// Only while locked: seconds since this sensor first saw the lock (0 at the first reading that does).
        std::optional<double> secondsSinceLock;
        bool onAC = true;  ///< true without a battery
        bool lidOpen = true;
        bool displayAssertion = false;  ///< something keeps the display awake (a call, a video)
        std::string thermal = "nominal";

        /// The field names as keys; "secondsSinceLock" left out when absent.
        nlohmann::json toJson() const;
        bool operator==(const Readings&) const = default;
    };

    /// Where the readings come from; every operation answers within its bound and never fails.
    class Sources {
    public:
        virtual ~Sources() = default;
        virtual bool screenLocked() = 0;
        virtual double idleSeconds() = 0;
        virtual bool onAC() = 0;
        virtual bool lidOpen() = 0;
        /// Whether an assertion of a process outside `excluding` keeps the display awake.
        virtual bool displayAssertion(const std::unordered_set<std::int32_t>& excluding) = 0;
        /// From nominal 0 to critical 3; absent when nothing reports.
        virtual std::optional<std::uint64_t> thermalPressure() = 0;
    };

    explicit LendSensor(std::unique_ptr<Sources> sources);

    /// The sensor of this process over the machine's own sources, holding its lock memory; created on first use.
    static LendSensor& shared();

    /// One reading of every fact, `now` dating the lock memory. Any thread may call it.
    Readings read(Date now);

    bool screenLocked();
    double idleSeconds();
    bool lidOpen();
    bool displayAssertion();
    bool displayAssertion(const std::unordered_set<std::int32_t>& excluding);
    std::optional<std::uint64_t> thermalPressure();
    /// `thermalWord` of the pressure; "nominal" when nothing reports (a machine without thermal zones has
    /// nothing hot to report).
    std::string thermal();

    /// 0 "nominal", 1 "fair", 2 "serious", anything else "critical".
    static std::string thermalWord(std::uint64_t pressure);

private:
    std::unique_ptr<Sources> sources_;
    std::mutex mutex_;
    /// Whether the screen was locked when last read, and since when that has held.
    std::optional<std::pair<bool, Date>> lockMemory_;
};

}  // namespace vorna
