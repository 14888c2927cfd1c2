// Capacity: taken from an assessment, and the reservation figures.
#include "VornaCore/queue/Capacity.h"

#include "VornaCore/assessment/Assessment.h"
#include "VornaCore/queue/QueueTicket.h"

namespace vorna {

std::optional<Capacity> Capacity::of(const Assessment& assessment) {
    // Either figure alone is not enough, and an absent capacity makes admission skip its
    // reservation test.
    if (!assessment.freeCores || !assessment.freeMemoryBytes) return std::nullopt;
    return Capacity{.cores = *assessment.freeCores, .memoryBytes = *assessment.freeMemoryBytes};
}

// Three recent jobs give 2 * 3 + 2 = 8; `recent` must not include the candidate, whose share is
// the constant.
double Capacity::coresNeeded(std::int64_t recent) { return 2.0 * static_cast<double>(recent) + 2.0; }

double Capacity::reservation(const QueueTicket& ticket) {
    return ticket.needsSimulator() ? simulatorJobBytes : jobBytes;
}

}  // namespace vorna
