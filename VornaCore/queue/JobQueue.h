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
#include <string>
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

/// How a transaction ended: whether the list was written, why not, and where a damaged file was kept.
struct FileChange {
    bool written = false;
    /// Why nothing was written, a sentence for people; empty when written.
    std::string problem;
    /// A "queue.json" that did not decode, moved aside before this transaction replaced it.
    std::optional<std::filesystem::path> keptDamaged;

    explicit operator bool() const { return written; }
};

/// What a transaction's body gave (absent when the body did not run), and how the transaction ended.
template <class T>
struct Transaction : FileChange {
    std::optional<T> value;
};
template <>
struct Transaction<void> : FileChange {};

/// The transaction under the body: creates the store folder (failure ignored), takes the lock on
/// "queue.lock" (created 0644) waiting as long as it takes, reads the list, runs the body, and writes the list
/// the body left. A file that is there but cannot be read (no permission, no regular file, a store folder
/// that is none) is never replaced: the body does not run. A file that does not decode is moved aside as
/// "queue.json.broken-<seconds since 1970>", with a line in the action log, and the body gets an empty list;
/// when it cannot be moved aside the body does not run either. The list is not written when it holds a number
/// that is not finite or the writer fails. A body that throws leaves the file as it was and the lock released.
/// When no descriptor of the lock file can be had the change goes on unlocked. A body that starts another
/// transaction on the same thread gets std::logic_error instead of waiting for itself.
FileChange transact(const std::function<void(std::vector<QueueTicket>&)>& body, const Store& store = {});

/// `transact` with a body that gives a value, handed back with how the transaction ended.
template <class Body>
auto update(Body&& body, const Store& store = {}) {
    using T = std::invoke_result_t<Body&, std::vector<QueueTicket>&>;
    if constexpr (std::is_void_v<T>) {
        return Transaction<void>{transact(body, store)};
    } else {
        Transaction<T> result;
        static_cast<FileChange&>(result) =
            transact([&](std::vector<QueueTicket>& tickets) { result.value.emplace(body(tickets)); }, store);
        return result;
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

/// "queue.json" as read, and what kept it from being read whole.
struct Reading {
    std::vector<QueueTicket> tickets;
    /// The file is there but cannot be read (no permission, not a regular file, the store is not a folder):
    /// a sentence naming the file and the reason. A missing file is an empty queue, not a problem.
    std::optional<std::string> unreadable;
    /// The file was read but is not a list of tickets that decodes whole: a sentence saying so.
    std::optional<std::string> damaged;

    bool usable() const { return !unreadable && !damaged; }
};

/// Reads "queue.json" without the lock.
Reading read(const std::filesystem::path& store = VornaStore::directory());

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
