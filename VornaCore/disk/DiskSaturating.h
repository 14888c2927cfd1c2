// DiskSaturating: sums and differences of byte counts that stop at the 64-bit limits instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace vorna::DiskUsage::Saturating {

/// `a + b`, or the nearer limit when that does not fit: sizes read from a hand-edited file may lie anywhere.
inline std::int64_t sum(std::int64_t a, std::int64_t b) {
    std::int64_t total = 0;
    if (!__builtin_add_overflow(a, b, &total)) return total;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

/// `a - b`, or the nearer limit when that does not fit.
inline std::int64_t difference(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (!__builtin_sub_overflow(a, b, &result)) return result;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace vorna::DiskUsage::Saturating
