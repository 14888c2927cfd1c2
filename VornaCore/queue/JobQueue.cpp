// JobQueue: the transaction on "queue.json", reading it, the live test, the queue order and the runner offers.
#include "VornaCore/queue/JobQueue.h"

#include "VornaCore/base/FileLock.h"
#include "VornaCore/base/QueueCoder.h"
#include "VornaCore/store/ActionLog.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vorna::JobQueue {

// Keeps the ticket list in one JSON file, with separate ways in for changing and for reading it.
// Changes go through `transact`, which reads the list, lets the body edit it in memory and writes
// it back whole; `read` takes no lock and sorts what it meets into tickets, unreadable or damaged,
// which decides how `transact` goes on. `current` chains `load`, `prune` and a sort by
// `inQueueOrder`, the comparison `shown` uses too. The constructor replaces an empty writer or
// clock, so the functions below call both unchecked.
Store::Store(std::filesystem::path storeFolder, Writer writer, Clock now)
    : folder(std::move(storeFolder)), write(std::move(writer)), clock(std::move(now)) {
    if (!write) write = VornaStore::writeFile;
    if (!clock) clock = Date::now;
}

namespace {

/// Moves a damaged "queue.json" aside under a name no other file has; the new name, or why it stayed.
Result<std::filesystem::path> keepAside(const std::filesystem::path& file, Date now) {
    // The time is cut to whole seconds, so two damaged files within one second share this base;
    // the loop then tries it bare and with "-1" to "-99".
    const std::string base = file.string() + ".broken-" + std::to_string(static_cast<std::int64_t>(now.secondsSince1970));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path aside = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        // The rename itself refuses a taken name, which leaves no gap between testing and using
        // it, and an earlier kept file is not overwritten. EEXIST leads to the next name; another
        // error would not be cured by a new name and ends the search.
        const int error = Files::renameNoReplace(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str());
        if (error == 0) return aside;
        if (error != EEXIST) return Error{"cannot keep the damaged " + file.string() + " aside: " + std::strerror(error)};
    }
    return Error{"cannot keep the damaged " + file.string() + " aside: every name is taken"};
}

}  // namespace

FileChange transact(const std::function<void(std::vector<QueueTicket>&)>& body, const Store& store) {
    static_cast<void>(VornaStore::ensureDirectory(store.folder));
    // Without any descriptor of the lock file the change still happens, unserialised, rather than not at all.
    const auto lock = FileLock::acquire(store.folder / "queue", FileLock::Create::yes, 0644);
    // Must come after the lock: a list read earlier could lack another transaction's change, and
    // the write below would then erase it.
    auto reading = read(store.folder);
    FileChange outcome;
    if (reading.unreadable) {
        outcome.problem = *reading.unreadable;
        return outcome;
    }
    if (reading.damaged) {
        // Waiting tickets must not vanish without a trace: the file stays for whoever mends it.
        const Date now = store.clock();
        // Comes before the body and the write, because the write would otherwise replace the only
        // copy of the damaged file.
        auto aside = keepAside(queuePath(store.folder), now);
        if (!aside) {
            outcome.problem = aside.error().message;
            return outcome;
        }
        VornaStore::log({.date = now, .actor = "vorna", .kind = "queue_file_damaged", .pid = ::getpid(),
                         .name = std::string(queueFile),
                         .detail = *reading.damaged + "; kept as " + aside->filename().string()},
                        store.folder);
        // Can be set while `written` stays false: if a later step fails, the old file has already
        // moved and no new list has taken its place.
        outcome.keptDamaged = std::move(*aside);
    }
    body(reading.tickets);
    // The body has already run here, so after a failure in this or the next step its value may be
    // present although the file did not change.
    const auto text = QueueCoder::encodeList(reading.tickets);
    if (!text) {
        outcome.problem = "the queue could not be written: " + text.error().message;
        return outcome;
    }
    if (const auto written = store.write(queuePath(store.folder), *text); !written) {
        outcome.problem = "the queue file could not be written: " + written.error().message;
        return outcome;
    }
    outcome.written = true;
    return outcome;
}

bool holderAlive(std::int32_t pid) {
    // For `kill`, 0 and negative ids mean process groups, not one process; a probe of 0 would
    // reach the caller's own group and make a missing holder look alive.
    if (pid <= 0) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool isLive(const QueueTicket& ticket, Date now, const Alive& alive) {
    if (!alive(ticket.holder)) return false;
    // The limit is inclusive: a ticket seen at 1000 still counts at 1600 and no longer at 1601.
    // For a running ticket `seen` plays no part, only the lease does.
    if (ticket.state == QueueTicket::State::waiting) return now - ticket.seen <= abandoned;
    return !ticket.leaseUntil || *ticket.leaseUntil >= now;
}

std::filesystem::path queuePath(const std::filesystem::path& store) { return store / queueFile; }

Reading read(const std::filesystem::path& store) {
    const auto file = queuePath(store);
    Reading reading;
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the test for a
    // regular file could refuse it. The descriptor serves that test alone; the content is read by
    // path afterwards.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A store folder that does not exist gives ENOENT as well, so it too reads as an empty
        // queue.
        if (errno != ENOENT) reading.unreadable = "cannot read " + file.string() + ": " + std::strerror(errno);
        return reading;
    }
    struct stat status {};
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    if (!regular) {
        reading.unreadable = "cannot read " + file.string() + ": it is not a regular file";
        return reading;
    }
    const auto text = Files::read(file);
    if (!text) {
        reading.unreadable = "cannot read " + file.string();
        return reading;
    }
    const auto value = Json::parse(*text);
    auto tickets = value ? Json::as<std::vector<QueueTicket>>(*value) : std::nullopt;
    // Text that does not parse and JSON of another shape both end up here; `value` tells the two
    // apart for the message.
    if (!tickets) {
        reading.damaged = value ? file.string() + " holds an entry that is not a ticket"
                                : file.string() + " is not JSON";
        return reading;
    }
    reading.tickets = std::move(*tickets);
    return reading;
}

std::vector<QueueTicket> load(const std::filesystem::path& store) { return read(store).tickets; }

std::vector<QueueTicket> prune(const std::vector<QueueTicket>& tickets, Date now, const Alive& alive) {
    std::vector<QueueTicket> live;
    std::copy_if(tickets.begin(), tickets.end(), std::back_inserter(live),
                 [&](const QueueTicket& ticket) { return isLive(ticket, now, alive); });
    return live;
}

std::vector<QueueTicket> current(Date now, const std::filesystem::path& store) {
    auto live = prune(load(store), now, holderAlive);
    std::sort(live.begin(), live.end(), inQueueOrder);
    return live;
}

bool inQueueOrder(const QueueTicket& a, const QueueTicket& b) {
    const auto key = [](const QueueTicket& ticket) {
        const bool running = ticket.state == QueueTicket::State::running;
        // The first number puts running before waiting whatever the times: running since creation
        // at 500 gives (0, 500) and stands before a waiting (1, 100).
        return std::pair(running ? 0 : 1, running ? ticket.created.secondsSince1970 : ticket.order());
    };
    const auto keyA = key(a);
    const auto keyB = key(b);
    // `std::sort` is not stable, so without the id two tickets with equal keys could change places
    // depending on the input order.
    if (keyA != keyB) return keyA < keyB;
    return a.id < b.id;
}

std::vector<QueueTicket> shown(std::vector<QueueTicket> tickets, Date now) {
    // Goes first so that a ticket both forced and cancelled is left out instead of being shown as
    // running.
    std::erase_if(tickets, [](const QueueTicket& ticket) { return ticket.cancelled; });
    for (auto& ticket : tickets) {
        if (ticket.state == QueueTicket::State::waiting && ticket.forced) {
            ticket.state = QueueTicket::State::running;
            ticket.started = now;
        }
    }
    // Sorting has to follow the change of state: a forced ticket now takes a running key and is
    // placed by `created`, not by `order()`.
    std::sort(tickets.begin(), tickets.end(), inQueueOrder);
    return tickets;
}

std::filesystem::path runnersPath(const std::filesystem::path& store) { return store / runnersFile; }

std::vector<RunnerOffer> loadRunners(const std::filesystem::path& store) {
    return QueueCoder::decodeList<RunnerOffer>(runnersPath(store));
}

Status saveRunners(const std::vector<RunnerOffer>& offers, const Store& store) {
    static_cast<void>(VornaStore::ensureDirectory(store.folder));
    auto text = QueueCoder::encodeList(offers);
    if (!text) return text.error();
    return store.write(runnersPath(store.folder), *text);
}

}  // namespace vorna::JobQueue
