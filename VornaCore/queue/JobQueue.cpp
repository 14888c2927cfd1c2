// JobQueue: reading "queue.json", the live test and the queue order.
#include "VornaCore/queue/JobQueue.h"

#include "VornaCore/base/Json.h"

#include <algorithm>
#include <cerrno>
#include <signal.h>

namespace vorna::JobQueue {

namespace {

bool isLive(const QueueTicket& ticket, Date now, const Alive& alive) {
    if (!alive(ticket.holder)) return false;
    if (ticket.state == QueueTicket::State::waiting) return now - ticket.seen <= abandoned;
    return !ticket.leaseUntil || *ticket.leaseUntil >= now;
}

}  // namespace

bool holderAlive(std::int32_t pid) {
    if (pid <= 0) return false;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

std::filesystem::path queuePath(const std::filesystem::path& store) { return store / queueFile; }

std::vector<QueueTicket> load(const std::filesystem::path& store) {
    const auto value = VornaStore::readJSON(queuePath(store));
    if (!value) return {};
    return Json::as<std::vector<QueueTicket>>(*value).value_or(std::vector<QueueTicket>());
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

}  // namespace vorna::JobQueue
