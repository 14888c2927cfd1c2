// QueueHistory: the jobs that left the queue in the last two and seven days, the sweep of abandoned tickets, the hard limit.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/queue/JobQueue.h"
#include "VornaCore/queue/QueueRecord.h"

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

namespace vorna {

struct Assessment;

namespace JobQueue {

/// The records of the last two days, at most `recentCap`, newest first.
inline constexpr std::string_view recentHistoryFile = "queue-history.json";
/// The records of the last seven days, at most `weekCap`, newest first.
inline constexpr std::string_view weekHistoryFile = "queue-history-week.json";
inline constexpr double weekWindow = 604800;
inline constexpr double recentWindow = 172800;
inline constexpr std::size_t weekCap = 1000;
inline constexpr std::size_t recentCap = 100;

/// The records that ended less than `weekWindow` seconds before `now` (or after it), newest first: the week
/// file, then those of the recent file whose id the week file lacks. A missing or damaged file counts as
/// empty. Takes no lock.
std::vector<QueueRecord> history(Date now, const std::filesystem::path& store = VornaStore::directory());

/// Puts `records` (newest first) before the history as read at the store's clock, leaving out every record
/// whose id the history or an earlier record of the list already holds, and writes the first
/// `weekCap` to the week file, and of those the ones younger than `recentWindow` (the clock read again for
/// each), at most `recentCap`, to the recent file. Nothing is written when no record is new. Runs inside a
/// transaction, which has made the folder; write failures leave the old files.
void appendHistory(std::vector<QueueRecord> records, const Store& store = {});

/// Removes from `tickets` (in place, order kept) those whose holder is gone, whose lease lapsed before `now`,
/// or that waited unseen for longer than `abandoned`, and records them with `now` as their end: `done` for a
/// running job, `gaveUp` for a waiting one.
void sweep(std::vector<QueueTicket>& tickets, Date now, const Store& store = {});

/// What the owner's removal of a ticket leaves in the store's action log, named by the ticket's id: the one
/// end of a ticket that is not in the history the moment it happens (its holder records it at its next step).
inline constexpr std::string_view removedAction = "queue_removed";

/// Puts the holder's copy `held` of a ticket that is gone from `tickets` back at their end, unless it left the
/// queue: a record of it in the history says it ended (finished, stopped, swept). A removal by the owner that
/// the action log tells is kept: the copy comes back cancelled, for the step to end as the owner asked. A ticket
/// gone otherwise went with the file (deleted, emptied, damaged) and no end of its own. The ticket put back, or
/// null when it truly left.
QueueTicket* restore(std::vector<QueueTicket>& tickets, const QueueTicket& held, Date now, const Store& store = {});

/// The assessment names a condition under which no job starts out of patience: critical memory pressure, an
/// almost full disk, a saturated CPU, or a critical or serious thermal state.
bool hardLimit(const Assessment& assessment);

}  // namespace JobQueue

}  // namespace vorna
