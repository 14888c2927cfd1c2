// KeepAwake: the rules of a keep-awake plan (thirty minutes, an hour, while the job queue is busy, while a VPN
// link is up) and its verdict for the present moment. Keeping the machine awake is the caller's (SleepInhibitor).
#pragma once

#include "VornaCore/base/Date.h"

#include <array>
#include <optional>
#include <string_view>

namespace vorna::KeepAwake {

enum class Mode { off, minutes30, hour, queue, vpn };
inline constexpr std::array<Mode, 5> allModes = {Mode::off, Mode::minutes30, Mode::hour, Mode::queue, Mode::vpn};

/// The stored name: "off", "minutes30", "hour", "queue", "vpn".
std::string_view modeName(Mode mode);
/// The mode stored as exactly `text` (case-sensitive); absent for any other text.
std::optional<Mode> modeNamed(std::string_view text);

inline constexpr double minutes30Seconds = 1800;
inline constexpr double hourSeconds = 3600;

struct Plan {
    Mode mode = Mode::off;
    std::optional<Date> until;  ///< the end of a timed plan

    /// The plan of `mode` started at `now`: the timed modes end 1800 s or 3600 s later, the others never.
    static Plan start(Mode mode, Date now);

    bool operator==(const Plan&) const = default;
};

enum class Verdict {
    hold,  ///< keep the machine awake now
    idle,  ///< the plan goes on but asks for nothing now
    over,  ///< the plan has ended, or asks for nothing at all
};

/// The longest time between two looks at a plan.
inline constexpr double longestLook = 3600;

/// Seconds between looks at `plan` from `now` when the caller asks for `every` (held to at most `longestLook`):
/// for a timed plan, the whole remaining time split in equal steps of at most that, so the last look falls on
/// the plan's end and never after it; `every` as it is for the others.
double lookEvery(const Plan& plan, double every, Date now);

/// "hold", "idle", "over".
std::string_view verdictName(Verdict verdict);

/// Never `hold` on battery; a timed plan is over at its `until` (or at once without one); the queue and VPN
/// plans hold while their condition is true and are idle otherwise, never over; `off` is always over.
Verdict verdict(const Plan& plan, bool queueBusy, bool vpnUp, bool onBattery, Date now);

}  // namespace vorna::KeepAwake
