// HugePages: asks for transparent huge pages under memory that is about to be filled, so a large buffer costs a
// page fault per 2 MiB instead of one per 4 KiB. Worth it only for fresh memory that is not yet touched.
#pragma once

#include <cstddef>

namespace vorna::HugePages {

/// From this size on a buffer is worth advising.
inline constexpr std::size_t worthFrom = std::size_t{2} << 20;

/// Advises the whole pages inside [start, start + bytes) onto huge pages; smaller ranges and failures are left
/// as they are (the memory then simply stays on small pages).
void advise(const void* start, std::size_t bytes);

}  // namespace vorna::HugePages
