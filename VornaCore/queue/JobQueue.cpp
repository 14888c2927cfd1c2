// JobQueue: the transaction on "queue.json", reading it, the live test, the queue order and the runner offers.
#include "VornaCore/queue/JobQueue.h"

#include "VornaCore/base/FileLock.h"
#include "VornaCore/queue/QueueCoder.h"

#include <algorithm>
#include <cerrno>
#include <signal.h>

namespace vorna::JobQueue {

Store::Store(std::filesystem::path storeFolder, Writer writer, Clock now)
    : folder(std::move(storeFolder)), write(std::move(writer)), clock(std::move(now)) {
    if (!write) write = VornaStore::writeFile;
    if (!clock) clock = Date::now;
}

bool transact(const std::function<void(std::vector<QueueTicket>&)>& body, const Store& store) {
    static_cast<void>(VornaStore::ensureDirectory(store.folder));
    // Without any descriptor of the lock file the change still happens, unserialised, rather than not at all.
    const auto lock = FileLock::acquire(store.folder / "queue", FileLock::Create::yes, 0644);
    auto tickets = load(store.folder);
    body(tickets);
    const auto text = QueueCoder::encodeList(tickets);
    return text && store.write(queuePath(store.folder), *text).ok();
}

bool holderAlive(std::int32_t pid) {
    if (pid <= 0) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool isLive(const QueueTicket& ticket, Date now, const Alive& alive) {
    if (!alive(ticket.holder)) return false;
    if (ticket.state == QueueTicket::State::waiting) return now - ticket.seen <= abandoned;
    return !ticket.leaseUntil || *ticket.leaseUntil >= now;
}

std::filesystem::path queuePath(const std::filesystem::path& store) { return store / queueFile; }

std::vector<QueueTicket> load(const std::filesystem::path& store) {
    return QueueCoder::decodeList<QueueTicket>(queuePath(store));
}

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
        return std::pair(running ? 0 : 1, running ? ticket.created.secondsSince1970 : ticket.order());
    };
    const auto keyA = key(a);
    const auto keyB = key(b);
    if (keyA != keyB) return keyA < keyB;
    return a.id < b.id;
}

std::vector<QueueTicket> shown(std::vector<QueueTicket> tickets, Date now) {
    std::erase_if(tickets, [](const QueueTicket& ticket) { return ticket.cancelled; });
    for (auto& ticket : tickets) {
        if (ticket.state == QueueTicket::State::waiting && ticket.forced) {
            ticket.state = QueueTicket::State::running;
            ticket.started = now;
        }
    }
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
