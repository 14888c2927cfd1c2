// KeepAwake: starting a plan and judging it.
#include "VornaCore/notch/KeepAwake.h"

#include "VornaCore/base/Json.h"

#include <algorithm>
#include <cmath>

namespace vorna::KeepAwake {

namespace {

// modeName and modeNamed share this table, so a new mode needs an entry here and a larger array
// size.
constexpr Json::CaseNames<Mode, 5> keepAwakeModeNames{{
    {Mode::off, "off"},
    {Mode::minutes30, "minutes30"},
    {Mode::hour, "hour"},
    {Mode::queue, "queue"},
    {Mode::vpn, "vpn"},
}};

constexpr Json::CaseNames<Verdict, 3> keepAwakeVerdictNames{{
    {Verdict::hold, "hold"},
    {Verdict::idle, "idle"},
    {Verdict::over, "over"},
}};

}  // namespace

std::string_view modeName(Mode mode) { return Json::caseName(mode, keepAwakeModeNames); }
std::optional<Mode> modeNamed(std::string_view text) { return Json::caseNamed(text, keepAwakeModeNames); }
std::string_view verdictName(Verdict verdict) { return Json::caseName(verdict, keepAwakeVerdictNames); }

Plan Plan::start(Mode mode, Date now) {
    switch (mode) {
        case Mode::minutes30: return {mode, now + minutes30Seconds};
        case Mode::hour: return {mode, now + hourSeconds};
        default: return {mode, std::nullopt};
    }
}

double lookEvery(const Plan& plan, double every, Date now) {
    const double step = std::min(every, longestLook);
    // A zero, negative or NaN step goes back unchanged, which also keeps it out of the division
    // below.
    if (!plan.until || !(step > 0)) return step;
    const double left = *plan.until - now;
    if (!(left > 0)) return step;
    // With 1800 s left and a step of 700, 1800 / 700 rounds up to 3 looks, each 600 s apart.
    return left / std::ceil(left / step);
}

Verdict verdict(const Plan& plan, bool queueBusy, bool vpnUp, bool onBattery, Date now) {
    switch (plan.mode) {
        case Mode::off: return Verdict::over;
        case Mode::minutes30:
        case Mode::hour:
            // The end is tested before the battery, so a timed plan also runs out while on
            // battery. At exactly `until` it is already over.
            if (!plan.until || !(*plan.until > now)) return Verdict::over;
            return onBattery ? Verdict::idle : Verdict::hold;
        case Mode::queue: return queueBusy && !onBattery ? Verdict::hold : Verdict::idle;
        case Mode::vpn: return vpnUp && !onBattery ? Verdict::hold : Verdict::idle;
    }
    // Reached only by a value outside the enumerators, since the switch returns for every mode.
    return Verdict::over;
}

}  // namespace vorna::KeepAwake
