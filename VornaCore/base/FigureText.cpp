// FigureText: locale-free number texts through to_chars, which never looks at the C locale.
#include "VornaCore/base/FigureText.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace vorna::FigureText {

std::int64_t cut(double value) {
    if (std::isnan(value)) return 0;
    // 2^63 is exact as a double; every double below it and at or above -2^63 converts without overflow.
    constexpr double beyond = 9223372036854775808.0;
    if (value >= beyond) return std::numeric_limits<std::int64_t>::max();
    if (value < -beyond) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

std::int64_t nearest(double value) { return cut(std::round(value)); }

std::string percent(double fraction) { return std::to_string(nearest(fraction * 100)) + "%"; }

std::string oneDecimal(double value) {
    // Room for the largest double written in full ("%.1f" of 1.8e308 has 309 digits) plus sign and fraction.
    char text[330];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    return std::string(text, result.ptr);
}

}  // namespace vorna::FigureText
