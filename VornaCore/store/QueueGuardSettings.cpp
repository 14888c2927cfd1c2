// QueueGuardSettings: reading and clamping the suite's keys.
#include "VornaCore/store/QueueGuardSettings.h"

#include "VornaCore/base/Defaults.h"

#include "VornaCore/base/Text.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

namespace vorna {

namespace {

/// The whole text as a floating-point number in the "C" locale (sign, digits, fraction, exponent, and the
/// words for infinity and not-a-number); nothing for the empty text, leading white space or anything left over.
std::optional<double> wholeNumber(const std::string& text) {
    // strtod skips leading white space by itself, so it has to be refused here. The cast keeps
    // bytes above 127 from reaching isspace as negative values, which is undefined.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    // Made once and kept for the life of the process. With it, "1.5" reads the same when the
    // user's locale writes a decimal comma.
    static const locale_t plain = ::newlocale(LC_ALL_MASK, "C", nullptr);
    char* end = nullptr;
    const double value = ::strtod_l(text.c_str(), &end, plain);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

// 0 stands for an unknown unit, which `parseDuration` turns into a refusal.
double unitSeconds(char32_t unit) {
    switch (unit) {
    case U's': return 1;
    case U'm': return 60;
    case U'h': return 3600;
    case U'd': return 86400;
    default: return 0;
    }
}

}  // namespace

QueueGuardSettings QueueGuardSettings::load(const Defaults* defaults) {
    QueueGuardSettings settings;
    if (!defaults) return settings;
    // Defaults gives an integer only for a whole number, never for text, a Boolean or a fraction.
    const auto atLeast = [defaults](std::string_view key, std::int64_t fallback, std::int64_t lowest) {
        // The bound applies after the fallback and there is no upper one: a stored slot count of 0
        // becomes 1, a missing one 2, and 50 stays 50.
        return std::max(defaults->integer(key).value_or(fallback), lowest);
    };
    settings.silentMinutes = atLeast(silentKey, defaultSilent, 0);
    settings.limitMinutes = atLeast(limitKey, defaultLimit, 0);
    settings.stopSilentMinutes = atLeast(stopSilentKey, defaultStopSilent, 0);
    settings.simulatorCheck = defaults->boolean(simulatorCheckKey).value_or(true);
    settings.simulatorJobs = atLeast(simulatorJobsKey, 0, 0);
    settings.slotCeiling = atLeast(slotsKey, defaultSlots, 1);
    settings.shutDownAfterJob = defaults->boolean(afterJobKey).value_or(true);
    settings.shutDownIdleSimulators = defaults->boolean(idleKey).value_or(true);
    return settings;
}

QueueGuardSettings QueueGuardSettings::current(const std::filesystem::path& folder) {
    const Defaults defaults(std::string(suite), folder);
    return load(&defaults);
}

// Tries the words first, then one plain number of seconds, then number-and-unit pairs. "1h30m" is
// no whole number because "h30m" is left over, so the loop adds 1 × 3600 and 30 × 60 to get 5400.
std::optional<double> QueueGuardSettings::parseDuration(std::string_view text) {
    std::string lowered = Text::lowercased(text);
    const std::size_t first = lowered.find_first_not_of(" \t");
    lowered = first == std::string::npos ? std::string() : lowered.substr(first, lowered.find_last_not_of(" \t") - first + 1);
    if (lowered == "none" || lowered == "off" || lowered == "no" || lowered == "0") return 0.0;
    // A text holding a NUL would be cut short by the conversion.
    if (lowered.find('\0') != std::string::npos) return std::nullopt;
    if (const auto seconds = wholeNumber(lowered)) {
        // A text that is a number as a whole is settled here and never reaches the pairs, so "-5"
        // and "infinity" give nothing.
        if (std::isfinite(*seconds) && *seconds >= 0 && *seconds <= maxLimit) return *seconds;
        return std::nullopt;
    }
    double total = 0;
    std::string number;
    const auto* bytes = reinterpret_cast<const uint8_t*>(lowered.data());
    const auto length = static_cast<int32_t>(lowered.size());
    for (int32_t at = 0; at < length;) {
        const int32_t start = at;
        UChar32 scalar = 0;
        // Moves `at` past one whole character and gives a negative scalar for malformed UTF-8,
        // which ends as unit 0 below.
        U8_NEXT(bytes, at, length, scalar);
        if (scalar == '.' || (scalar >= 0 && Text::isNumeric(static_cast<char32_t>(scalar)))) {
            number.append(lowered, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
            continue;
        }
        // Empty when a unit has no number before it, so "h" and "1hh" are refused; "1.2.3s" fails
        // in the conversion.
        const auto value = wholeNumber(number);
        const double unit = scalar < 0 ? 0 : unitSeconds(static_cast<char32_t>(scalar));
        if (!value || unit == 0) return std::nullopt;
        total += *value * unit;
        number.clear();
    }
    // Digits left without a unit, as in "1h30", are refused. `!(total > 0)` also catches the empty
    // text and "0m".
    if (!number.empty() || !(total > 0) || !std::isfinite(total) || total > maxLimit) return std::nullopt;
    return total;
}

std::string QueueGuardSettings::spoken(double seconds) {
    if (!std::isfinite(seconds)) return {};
    const double rounded = std::round(seconds);
    // 2^63 is exact as a double; anything from it up does not fit.
    constexpr double limit = 9223372036854775808.0;
    // Casting a double outside the 64-bit range is undefined, so both ends are cut off first.
    // -2^63 itself fits, hence `<` below and `>=` above.
    const std::int64_t whole = rounded >= limit    ? std::numeric_limits<std::int64_t>::max()
                               : rounded < -limit ? std::numeric_limits<std::int64_t>::min()
                                                  : static_cast<std::int64_t>(rounded);
    // Hours are tried first: 7200 gives "2 h", while 5400 leaves 1800 and falls through to "90
    // min". Zero and negative values below an hour's test end in seconds, as in "0 s".
    if (whole >= 3600 && whole % 3600 == 0) return std::to_string(whole / 3600) + " h";
    if (whole < 60 || whole % 60 != 0) return std::to_string(whole) + " s";
    return std::to_string(whole / 60) + " min";
}

QueueGuardSettings QueueGuardSettings::current() { return current(Defaults::defaultFolder()); }

}  // namespace vorna
