// RunningTurn: the beat that renews a running ticket or writes it back, the owner's stop, and the end.
#include "VornaCore/queue/RunningTurn.h"

#include "VornaCore/queue/QueueHistory.h"
#include "VornaCore/queue/QueueTurn.h"
#include "VornaCore/queue/QueueTurns.h"
#include "VornaCore/queue/TicketUpdates.h"

#include <algorithm>

namespace vorna {

RunningTurn::RunningTurn(QueueTicket started, double lease, JobQueue::Store store)
    : ticket_(std::move(started)), lease_(lease), store_(std::move(store)), renewed_(store_.clock()) {}

double RunningTurn::renewEvery() const { return std::clamp(lease_ / 3, 0.5, 60.0); }

double RunningTurn::period() const { return std::min(QueueTurn::pollInterval, renewEvery()); }

void RunningTurn::beat() {
    const Date now = store_.clock();
    const auto reading = JobQueue::read(store_.folder);
    // A file that cannot be read cannot be changed either; the next beat looks again.
    if (reading.unreadable) return;
    const bool listed = std::any_of(reading.tickets.begin(), reading.tickets.end(),
                                    [&](const QueueTicket& ticket) { return ticket.id == ticket_.id; });
    if (listed && now - renewed_ < renewEvery()) return;
    if (JobQueue::extend(ticket_.id, lease_, now, store_, &ticket_)) renewed_ = now;
}

bool RunningTurn::stopped() const {
    const auto records = JobQueue::history(store_.clock(), store_.folder);
    return std::any_of(records.begin(), records.end(), [&](const QueueRecord& record) {
        return record.id == ticket_.id && record.result == QueueRecord::Result::removed;
    });
}

JobQueue::FileChange RunningTurn::finish(std::optional<std::int32_t> status) {
    return JobQueue::finish(ticket_.id, status, false, std::nullopt, store_.clock(), std::nullopt, store_, &ticket_);
}

}  // namespace vorna
