// Saturating: sums and differences of counts and byte totals that stop at their type's bounds instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace vorna::Saturating {

// Counts and sizes come from files a person may edit by hand: one near a bound must add up to the bound, never
// wrap into a negative count or a small total.

/// `a + b`, or the nearer bound when that does not fit.
inline std::int64_t sum(std::int64_t a, std::int64_t b) {
    std::int64_t total = 0;
    if (!__builtin_add_overflow(a, b, &total)) return total;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

/// `a + b`, or the largest value when that does not fit.
inline std::uint64_t sum(std::uint64_t a, std::uint64_t b) {
    std::uint64_t total = 0;
    return __builtin_add_overflow(a, b, &total) ? std::numeric_limits<std::uint64_t>::max() : total;
}

/// `a - b`, or the nearer bound when that does not fit.
inline std::int64_t difference(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (!__builtin_sub_overflow(a, b, &result)) return result;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

/// One more, or the count as it is at the bound.
inline void bump(std::int64_t& count) { count = sum(count, std::int64_t{1}); }

}  // namespace vorna::Saturating
