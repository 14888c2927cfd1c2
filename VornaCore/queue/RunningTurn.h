// RunningTurn: the holder's side of a job it runs: the ticket renewed, written back when the list lost it, ended.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/queue/JobQueue.h"
#include "VornaCore/queue/QueueTicket.h"

#include <cstdint>
#include <optional>

namespace vorna {

/// The turn of a job whose holder runs it, from its start to its end. Between the job's beats the lease is
/// renewed every third of it (at most a minute apart), and the list is looked at without its lock at the
/// waiters' pace: a ticket gone from it while no record says it ended ("queue.json" deleted, emptied or
/// damaged) is written back at once, so that no waiter that came back with the line is started in the job's
/// place and the end finds the ticket to record. Used from one thread.
class RunningTurn {
public:
    /// `started`: the ticket as the step that started it left it. `lease`: seconds a renewal lasts.
    RunningTurn(QueueTicket started, double lease, JobQueue::Store store = {});

    /// Seconds between two beats.
    double period() const;
    /// One beat at the store's clock.
    void beat();
    /// The owner stopped the job: the history's record of the ticket says it was removed.
    bool stopped() const;
    /// Ends the turn with the job's exit status; what the finish wrote.
    JobQueue::FileChange finish(std::optional<std::int32_t> status);

    const QueueTicket& ticket() const { return ticket_; }

private:
    double renewEvery() const;

    QueueTicket ticket_;
    double lease_;
    JobQueue::Store store_;
    Date renewed_;
};

}  // namespace vorna
