// JobQueue: the shared file of queue tickets: its transaction, reading it, the live tickets, the queue order, the runners.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Result.h"
#include "VornaCore/queue/QueueTicket.h"
#include "VornaCore/queue/RunnerOffer.h"
#include "VornaCore/store/VornaStore.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vorna::JobQueue {

/// The ticket list in the store: a JSON array of tickets in the order they were added, written whole by the
/// queue's transactions, so a reader without the lock sees either the old or the new list.
inline constexpr std::string_view queueFile = "queue.json";

/// The runner offers of other machines: a JSON array written whole, without a lock (the last writer wins).
inline constexpr std::string_view runnersFile = "runners.json";

// Times in seconds.
/// A waiting ticket whose holder has not shown itself for longer than this no longer counts.
inline constexpr double abandoned = 600;
/// The least time between the latest local start and the next one.
inline constexpr double spacing = 20;
/// A running job whose load has not been seen counts as unsettled until it has run this long.
inline constexpr double settling = 90;
/// A job started less than this long ago still reserves cores and memory at admission.
inline constexpr double reservation = 180;
/// A ticket that has waited this long may start while nothing else runs, whatever the load says.
inline constexpr double patience = 600;

/// The label of a ticket that only holds a turn at the simulators; never handed to another job.
inline constexpr std::string_view simulatorTurnLabel = "Simulator (Claude)";

// ---- The transaction ----

/// Replaces a file whole in one step.
using Writer = std::function<Status(const std::filesystem::path& file, std::string_view bytes)>;

/// Where the queue's files are, how they are written and where "the current time" comes from. Callers name
/// the folder alone (a path converts); tests also pass a writer that fails or a clock of their own.
struct Store {
    /// An absent writer writes atomically (missing folders made private); an absent clock is the wall clock.
    Store(std::filesystem::path storeFolder = VornaStore::directory(), Writer writer = {}, Clock now = {});

    std::filesystem::path folder;
    Writer write;
    Clock clock;
};

/// What a transaction's body gave, and whether the list it left was written.
template <class T>
struct Transaction {
    T value;
    bool written = false;
};
template <>
struct Transaction<void> {
    bool written = false;
};

/// The transaction under the body: creates the store folder (failure ignored), takes the lock on
/// "queue.lock" (created 0644) waiting as long as it takes, reads the list as `load` does, runs the body,
/// and writes the list the body left. The list is not written when it holds a number that is not finite or
/// the writer fails; the answer says whether it was. A body that throws leaves the file as it was and the
/// lock released. When no descriptor of the lock file can be had the change goes on unlocked. A body that
/// starts another transaction on the same thread gets std::logic_error instead of waiting for itself.
bool transact(const std::function<void(std::vector<QueueTicket>&)>& body, const Store& store = {});

/// `transact` with a body that gives a value, handed back with whether the list was written.
template <class Body>
auto update(Body&& body, const Store& store = {}) {
    using T = std::invoke_result_t<Body&, std::vector<QueueTicket>&>;
    if constexpr (std::is_void_v<T>) {
        return Transaction<void>{transact(body, store)};
    } else {
        std::optional<T> value;
        const bool written = transact([&](std::vector<QueueTicket>& tickets) { value.emplace(body(tickets)); },
                                      store);
        return Transaction<T>{std::move(*value), written};
    }
}

// ---- Reading ----

/// Whether a process id stands for a live process.
using Alive = std::function<bool(std::int32_t pid)>;

/// Above 0 and answering a probe that sends no signal; a process of another user, which refuses the probe
/// with EPERM, exists too.
bool holderAlive(std::int32_t pid);

/// The holder is alive (as `alive` says, for any id) and the ticket is either waiting and was seen at most
/// `abandoned` seconds before `now`, or running with no lease or a lease not earlier than `now`.
bool isLive(const QueueTicket& ticket, Date now, const Alive& alive = holderAlive);

/// "queue.json" in the store.
std::filesystem::path queuePath(const std::filesystem::path& store = VornaStore::directory());

/// The tickets as stored; empty when the file is missing, unreadable or does not decode whole (one bad
/// ticket spoils the list, as it does for the queue's own transactions).
std::vector<QueueTicket> load(const std::filesystem::path& store = VornaStore::directory());

/// The tickets that are live (`isLive`) in their given order. Reads and writes nothing.
std::vector<QueueTicket> prune(const std::vector<QueueTicket>& tickets, Date now, const Alive& alive = holderAlive);

/// The live tickets of the store by `holderAlive`, in queue order. Writes nothing: dead and stale tickets stay
/// in the file until a transaction sweeps them.
std::vector<QueueTicket> current(Date now, const std::filesystem::path& store = VornaStore::directory());

/// Whether `a` stands before `b`: running tickets first by creation, then waiting ones by `order()`, ties by
/// `id` in plain byte order. False for equal ids.
bool inQueueOrder(const QueueTicket& a, const QueueTicket& b);

/// The tickets as people see them, in queue order: cancelled ones left out, a forced waiting ticket shown as
/// running since `now` (it starts at its holder's next step).
std::vector<QueueTicket> shown(std::vector<QueueTicket> tickets, Date now);

// ---- Runner offers ----

/// "runners.json" in the store.
std::filesystem::path runnersPath(const std::filesystem::path& store = VornaStore::directory());

/// The offers as stored, stale ones included (admission passes them over); empty when the file is missing or
/// does not decode whole.
std::vector<RunnerOffer> loadRunners(const std::filesystem::path& store = VornaStore::directory());

/// Replaces the offers whole, without a lock; a failure is reported but changes nothing.
Status saveRunners(const std::vector<RunnerOffer>& offers, const Store& store = {});

}  // namespace vorna::JobQueue
