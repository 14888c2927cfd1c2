// LendRule: whether this machine may take guest work now, and whether a running guest job must give it back.
#pragma once

#include "VornaCore/base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorna {

/// The machine's thermal condition, declared in rising order so that <, <=, >= and > compare by heat.
enum class Thermal { nominal, fair, serious, critical };

enum class MemoryPressureLevel { normal, warning, critical };

/// Why the machine is not free, or `free`; stored as the case name.
enum class LendReason { off, onBattery, lidClosed, call, hot, memory, ownWork, busy, inUse, free };

/// Every reason, in declaration order.
inline constexpr std::array<LendReason, 10> allLendReasons{
    LendReason::off, LendReason::onBattery, LendReason::lidClosed, LendReason::call,  LendReason::hot,
    LendReason::memory, LendReason::ownWork, LendReason::busy,     LendReason::inUse, LendReason::free};

/// The case names; building a case takes exactly one of them ("Nominal", "" and "warning " give none).
std::string_view rawValue(Thermal thermal);
std::optional<Thermal> thermalFromRawValue(std::string_view text);
std::string_view rawValue(MemoryPressureLevel level);
std::optional<MemoryPressureLevel> memoryPressureFromRawValue(std::string_view text);
std::string_view rawValue(LendReason reason);
std::optional<LendReason> lendReasonFromRawValue(std::string_view text);

/// One look at the machine's condition, filled by the caller.
struct LendInputs {
    double idleSeconds = 0;       ///< since the owner last touched keyboard or pointer
    bool screenLocked = false;
    double secondsSinceLock = 0;  ///< read only while the screen is locked
    bool onAC = true;             ///< mains power (true for a machine without a battery)
    bool lidOpen = true;          ///< true when the lid cannot be read
    bool displayAssertion = false;  ///< something keeps the display awake: a call, a video
    Thermal thermal = Thermal::nominal;
    MemoryPressureLevel memoryPressure = MemoryPressureLevel::normal;
    double otherCPUPercent = 0;   ///< processor use of work other than the guest jobs
    bool ownQueueBusy = false;    ///< this machine's own AI job queue runs work
    std::int64_t idleThresholdMinutes = 0;
    bool allowed = false;         ///< the owner has switched lending on

    /// All twelve keys; the enumerations as their case names.
    nlohmann::json toJson() const;
    /// Every key is required; a missing key or a value of the wrong type (a case name that is not exact, a
    /// threshold outside 64 bits) fails with an error that names the key.
    static Result<LendInputs> fromJson(const nlohmann::json& json);

    bool operator==(const LendInputs&) const = default;
};

/// `free` is true exactly when `reason` is `free`.
struct LendState {
    bool free = false;
    LendReason reason = LendReason::off;

    /// {"free": flag, "reason": case name}.
    nlohmann::json toJson() const;
    static Result<LendState> fromJson(const nlohmann::json& json);

    bool operator==(const LendState&) const = default;
};

namespace LendRule {

/// How long the screen must have been locked for the owner to count as away.
inline constexpr double lockedAway = 60.0;

/// Free, or the first reason in the order of `LendReason` that holds. A locked screen frees the machine
/// whatever the idle threshold; a threshold of 0 or less never makes it `inUse`.
LendState state(const LendInputs& inputs);

/// Whether a guest job running now must stop at once. Looser than `state`: fair heat and warning memory
/// pressure stop new lending but not a running job; the owner is back when idle under 60 s and unlocked.
bool mustGiveBack(const LendInputs& inputs);

}  // namespace LendRule
}  // namespace vorna
