// JobQueue: the shared file of queue tickets: reading it, the live tickets and the queue order.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/queue/QueueTicket.h"
#include "VornaCore/store/VornaStore.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace vorna::JobQueue {

/// The ticket list in the store: a JSON array of tickets in the order they were added, written whole by the
/// queue's transactions, so a reader without the lock sees either the old or the new list.
inline constexpr std::string_view queueFile = "queue.json";

/// A waiting ticket whose holder has not shown itself for longer than this many seconds no longer counts.
inline constexpr double abandoned = 600;

/// Whether a process id stands for a live process.
using Alive = std::function<bool(std::int32_t pid)>;

/// Above 0 and answering a probe that sends no signal; a process of another user, which refuses the probe
/// with EPERM, exists too.
bool holderAlive(std::int32_t pid);

/// "queue.json" in the store.
std::filesystem::path queuePath(const std::filesystem::path& store = VornaStore::directory());

/// The tickets as stored; empty when the file is missing, unreadable or does not decode whole (one bad
/// ticket spoils the list, as it does for the queue's own transactions).
std::vector<QueueTicket> load(const std::filesystem::path& store = VornaStore::directory());

/// The live tickets in their given order: the holder is alive (as `alive` says, for any id) and the ticket is
/// either waiting and was seen at most `abandoned` seconds before `now`, or running with no lease or a lease
/// not earlier than `now`. Reads and writes nothing.
std::vector<QueueTicket> prune(const std::vector<QueueTicket>& tickets, Date now, const Alive& alive);

/// The live tickets of the store by `holderAlive`, in queue order. Writes nothing: dead and stale tickets stay
/// in the file until a transaction sweeps them.
std::vector<QueueTicket> current(Date now, const std::filesystem::path& store = VornaStore::directory());

/// Whether `a` stands before `b`: running tickets first by creation, then waiting ones by `order()`, ties by
/// `id` in plain byte order. False for equal ids.
bool inQueueOrder(const QueueTicket& a, const QueueTicket& b);

}  // namespace vorna::JobQueue
