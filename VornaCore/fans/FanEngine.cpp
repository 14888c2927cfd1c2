// FanEngine: the manual, automatic, reset and relock sequences with their bounded retries.
#include "VornaCore/fans/FanEngine.h"

#include "VornaCore/fans/FanPreset.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

namespace vorna {

namespace {

// Moves fans between system control and a fixed speed by writing controller keys, retrying with
// pauses because a write may be refused for a while. Manual mode is tried directly first; only if
// that fails and the switch key exists is the switch set and the mode tried again. `unlockedByUs_`
// remembers who set it, so that giving back the last manual fan also clears it. The sequences rely
// on reading state back from the controller, so calls must not overlap.
constexpr const char* switchKey = "Ftst";

/// Speeds in messages are whole rpm, cut toward zero.
/// Any finite value: an asked speed comes from the caller and may lie far beyond every integer type.
std::string whole(double value) {
    // The largest double has 309 digits before the point, so a sign still fits.
    char text[320];  // the digits of the largest finite double
    const double cut = std::trunc(value) + 0.0;  // no "-0"
    return std::string(text, std::to_chars(text, text + sizeof text, cut, std::chars_format::fixed, 0).ptr);
}

std::string fanKey(int fan, const char* suffix) { return "F" + std::to_string(fan) + suffix; }

}  // namespace

FanEngine::FanEngine(SMC smc, Sleep sleep) : smc_(std::move(smc)), sleep_(std::move(sleep)) {
    if (!sleep_) {
        sleep_ = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    }
}

std::vector<FanInfo> FanEngine::fans() { return FanInfo::read(smc_); }

// Prefers the lower-case spelling if it can be read. The other is returned unchecked, so a fan
// with neither key shows up as failed writes.
std::string FanEngine::modeKey(int fan) {
    const std::string lower = fanKey(fan, "md");
    return smc_.read(lower) ? lower : fanKey(fan, "Md");
}

// Needs the exact value to read back, because an accepted write may not have taken effect. It
// pauses after the last failure too, so 3 attempts at 0.05 s cost 0.15 s.
bool FanEngine::writeChecked(const std::string& key, double value, int attempts, double pause) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (smc_.write(key, value) && smc_.number(key) == value) return true;
        sleep_(pause);
    }
    return false;
}

bool FanEngine::writeTaken(const std::string& key, double value, int attempts, double pause) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (smc_.write(key, value)) return true;
        sleep_(pause);
    }
    return false;
}

FanEngine::Outcome FanEngine::setManual(int fan, double rpm) {
    const std::string name = std::to_string(fan);
    const auto all = fans();
    const FanInfo* info = nullptr;
    for (const auto& each : all) {
        if (each.id == fan) {
            info = &each;
            break;
        }
    }
    if (!info) return {false, "no fan " + name};
    // Written as a negation so that a NaN maximum is refused as well.
    if (!(info->maxRPM > 0)) return {false, "fan " + name + " reports no speed range"};
    const double target = FanTarget::clamp(rpm, info->minRPM, info->maxRPM);

    const std::string mode = modeKey(fan);
    if (smc_.number(mode) != 1.0 && !writeChecked(mode, 1, 3, 0.05)) {
        if (!smc_.read(switchKey)) {
            relock(false);
            return {false, "manual mode refused for fan " + name};
        }
        // If the switch is already set, the flag stays as it was, and relock(false) leaves alone a
        // switch that this engine did not set.
        if (smc_.number(switchKey) != 1.0) {
            if (!writeTaken(switchKey, 1, 100, 0.05)) return {false, "Ftst unlock failed"};
            unlockedByUs_ = true;
            log("Ftst=1, waiting for thermalmonitord to yield");
            sleep_(3);
        }
        // The pauses on the longest path add up to 0.15 + 5 + 3 + 10 + 0.5 s, or 18.65 s, with
        // this loop the largest share.
        if (!writeChecked(mode, 1, 100, 0.1)) {
            relock(false);
            return {false, "manual mode refused for fan " + name};
        }
    }

    const std::string targetKey = fanKey(fan, "Tg");
    const bool written = writeTaken(targetKey, target, 10, 0.05);
    const double readBack = smc_.number(targetKey).value_or(0);
    // A refused write still counts if the controller already holds nearly the target: for 1200
    // rpm, a reading of 1160 passes and 1150 does not.
    if (!written && !(std::fabs(readBack - target) < 50)) {
        // The fan is in manual mode by now, so it is handed back and not left there without its
        // speed.
        setAuto(fan);
        return {false, "target write failed for fan " + name};
    }
    log("fan " + name + " manual " + whole(target) + " rpm (asked " + whole(rpm) + ")");
    return {true, "fan " + name + ": " + whole(target) + " rpm"};
}

FanEngine::Outcome FanEngine::setAuto(int fan) {
    const std::string name = std::to_string(fan);
    const bool given = writeChecked(modeKey(fan), 0, 10, 0.05);
    bool anyManual = false;
    for (const auto& each : fans()) anyManual = anyManual || each.manual;
    // The switch serves all fans, so it is cleared only once none is manual any more.
    if (!anyManual) relock(false);
    log("fan " + name + " auto: " + (given ? "true" : "false"));
    if (given) return {true, "fan " + name + ": auto"};
    return {false, "auto mode refused for fan " + name};
}

bool FanEngine::resetAll() {
    bool all = true;
    for (const auto& each : fans()) {
        // setAuto stands left of && so that it still runs after an earlier fan has failed.
        if (each.manual) all = setAuto(each.id).first && all;
    }
    // Forced, because the switch may have been set by an earlier engine whose flag is gone.
    relock(true);
    return all;
}

void FanEngine::relock(bool force) {
    if (!force && !unlockedByUs_) return;
    const auto current = smc_.number(switchKey);
    if (!current || *current == 0) return;
    writeTaken(switchKey, 0, 10, 0.05);
    unlockedByUs_ = false;
    log("Ftst=0");
}

}  // namespace vorna
