// FanEngine: takes single fans into manual mode at a speed and gives them back, through the controller's keys.
#pragma once

#include "VornaCore/sampling/FanInfo.h"
#include "VornaCore/sampling/SMC.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vorna {

/// One engine per open controller, held for its life. Not re-entrant and not locked: calls are made one at a
/// time (the privileged helper runs them on one serial queue). Every call blocks its thread between attempts,
/// up to about 19 seconds when the controller's fan-control switch "Ftst" must be unlocked; the sysfs
/// controllers have no such switch, so there a refused mode fails after three attempts.
///
/// Dropping an engine writes nothing: fans left manual stay so. Whoever holds one gives its fans back
/// (the helper does on a lapse of heartbeats, on a stop signal and at its next start after a crash).
class FanEngine {
public:
    /// A flag and one line of English: "fan 0: 1200 rpm", "no fan 3".
    using Outcome = std::pair<bool, std::string>;
    /// Waits the given seconds; tests record instead of sleeping.
    using Sleep = std::function<void(double seconds)>;

    explicit FanEngine(SMC smc, Sleep sleep = {});

    /// Manual mode at `rpm` held to the fan's range. `rpm` must be finite (the caller checks).
    Outcome setManual(int fan, double rpm);
    /// Gives the fan back to the system; the index is not checked against the fans read.
    Outcome setAuto(int fan);
    /// Gives every manual fan back and locks "Ftst" again when it is set; true when every fan went back.
    bool resetAll();

    /// The fans as read now.
    std::vector<FanInfo> fans();

    /// Receives progress lines ("fan 0 manual 1200 rpm (asked 100)"); does nothing until set.
    std::function<void(const std::string&)> log = [](const std::string&) {};

private:
    std::string modeKey(int fan);
    /// Writes `value` to `key` until it reads back the same, up to `attempts` times, pausing after failures.
    bool writeChecked(const std::string& key, double value, int attempts, double pause);
    /// Writes `value` to `key` until a write is taken, up to `attempts` times, pausing after failures.
    bool writeTaken(const std::string& key, double value, int attempts, double pause);
    void relock(bool force);

    SMC smc_;
    Sleep sleep_;
    bool unlockedByUs_ = false;
};

}  // namespace vorna
