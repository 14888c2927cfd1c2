/*
 * Asks the kernel to back large memory ranges with huge pages, skipping small ones.
 */
#include "VornaCore/base/HugePages.h"

#include <cstdint>
#include <sys/mman.h>

namespace vorna::HugePages {

void advise(const void* start, std::size_t bytes) {
    if (bytes < worthFrom) return;
    constexpr auto page = std::uintptr_t{4096};
    // madvise needs an aligned start; rounding inwards keeps neighbouring memory out.
    const auto first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(page - 1);
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace vorna::HugePages
