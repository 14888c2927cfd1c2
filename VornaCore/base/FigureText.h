// FigureText: numbers written into texts for people and agents, the same in every locale.
#pragma once

#include <cstdint>
#include <string>

namespace vorna::FigureText {

/// `value` cut toward zero. Total over all doubles: not-a-number gives 0 and values beyond the 64-bit range
/// give its nearest end, so a stray figure can never make the conversion undefined.
std::int64_t cut(double value);

/// `value` taken to the nearest whole number, halves away from zero; total as `cut`.
std::int64_t nearest(double value);

/// The fraction as a whole percentage: 0.973 gives "97%", 0.125 gives "13%".
std::string percent(double fraction);

/// One decimal as the C "%.1f" writes it, always with ".": 30 gives "30.0", 4.99 gives "5.0".
std::string oneDecimal(double value);

}  // namespace vorna::FigureText
