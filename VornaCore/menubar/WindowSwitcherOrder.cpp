// WindowSwitcherOrder: first pick, steps and columns, computed in 128 bits where 64 could overflow.
#include "VornaCore/menubar/WindowSwitcherOrder.h"

#include <algorithm>
#include <cmath>

namespace vorna::WindowSwitcherOrder {

namespace {

// __extension__: the 128-bit integer is a GNU extension, which the pedantic warnings would name.
__extension__ typedef __int128 Wide;

/// The smallest i ≥ 1 with i·i ≥ n, for 1 ≤ n < 2^64: a square-root estimate mended by a step or two.
std::int64_t switcherCeilSqrt(Wide n) {
    auto i = static_cast<Wide>(std::sqrt(static_cast<long double>(n)));
    while (i > 1 && (i - 1) * (i - 1) >= n) --i;
    while (i * i < n) ++i;
    return static_cast<std::int64_t>(i);
}

}  // namespace

std::int64_t first(std::int64_t count, bool backward) {
    if (count < 2) return 0;
    return backward ? count - 1 : 1;
}

std::int64_t step(std::int64_t index, std::int64_t by, std::int64_t count) {
    if (count < 1) return 0;
    Wide result = (static_cast<Wide>(index) + by) % count;
    if (result < 0) result += count;
    return static_cast<std::int64_t>(result);
}

std::int64_t columns(std::int64_t count, std::int64_t maximum) {
    if (count < 2) return 1;
    // The candidate grows from 1 until its square reaches 2·count or it reaches the maximum, whichever is first.
    const std::int64_t enough = switcherCeilSqrt(2 * static_cast<Wide>(count));
    const std::int64_t candidate = std::min(enough, std::max<std::int64_t>(maximum, 1));
    return std::min(candidate, count);
}

}  // namespace vorna::WindowSwitcherOrder
