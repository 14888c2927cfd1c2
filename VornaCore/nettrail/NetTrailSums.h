// NetTrailSums: counts and byte sums of the trail that stop at their type's bounds instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace vorna::NetTrailSums {

// Day files are edited by hand now and then: a count near the bound must add up to the bound, never wrap into
// a negative count or a small byte total.

inline std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

inline std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

/// One more, or the count as it is at the bound.
inline void bump(std::int64_t& count) { count = add(count, std::int64_t{1}); }

}  // namespace vorna::NetTrailSums
