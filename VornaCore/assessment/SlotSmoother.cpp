// SlotSmoother: the sliding window and its lower median.
#include "VornaCore/assessment/SlotSmoother.h"

#include <algorithm>

namespace vorna {

std::int64_t SlotSmoother::add(std::int64_t slots, double at) {
    readings_.push_back({at, slots});
    std::erase_if(readings_, [at](const Reading& reading) { return at - reading.at > window; });
    // The new reading always stays (age 0), so the window is never empty here.
    if (at - readings_.front().at < window / 2) return slots;

    std::vector<std::int64_t> counts;
    counts.reserve(readings_.size());
    for (const auto& reading : readings_) counts.push_back(reading.slots);
    const auto median = counts.begin() + static_cast<std::ptrdiff_t>((counts.size() - 1) / 2);
    std::nth_element(counts.begin(), median, counts.end());
    return std::min(*median, slots);
}

}  // namespace vorna
