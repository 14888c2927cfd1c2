// WindowSwitcherOrder: the index arithmetic of a window switcher: the first pick, stepping with wrap-around and
// the columns of its grid. Any 64-bit input is answered without overflow.
#pragma once

#include <cstdint>

namespace vorna::WindowSwitcherOrder {

/// 0 for fewer than 2 windows; else the last one backwards and the one after the current (index 1) forwards.
std::int64_t first(std::int64_t count, bool backward);

/// (index + step) modulo count, always within 0 to count − 1; 0 for a count below 1.
std::int64_t step(std::int64_t index, std::int64_t by, std::int64_t count);

/// About twice as many columns as rows: the smallest i with i·i ≥ 2·count, at most `maximum` (and at least 1),
/// never more than `count`; 1 for a count below 2.
std::int64_t columns(std::int64_t count, std::int64_t maximum);

}  // namespace vorna::WindowSwitcherOrder
