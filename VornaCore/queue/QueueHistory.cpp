// QueueHistory: reading and appending the two history files, the sweep and the hard-limit test.
#include "VornaCore/queue/QueueHistory.h"

#include "VornaCore/base/QueueCoder.h"
#include "VornaCore/queue/WaitReason.h"
#include "VornaCore/store/ActionLog.h"

#include <algorithm>
#include <set>

namespace vorna::JobQueue {

namespace {

/// How much of the action log's end is searched for the owner's removal of a ticket: a removal that matters
/// came after the holder's last step, which is at most `longestPoll` ago while it waits.
constexpr std::uint64_t removalsRead = 256 * 1024;

void newestFirst(std::vector<QueueRecord>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const QueueRecord& a, const QueueRecord& b) { return a.ended > b.ended; });
}

void writeRecords(const std::vector<QueueRecord>& records, std::string_view file, const Store& store) {
    if (const auto text = QueueCoder::encodeList(records)) static_cast<void>(store.write(store.folder / file, *text));
}

}  // namespace

std::vector<QueueRecord> history(Date now, const std::filesystem::path& store) {
    auto records = QueueCoder::decodeList<QueueRecord>(store / weekHistoryFile);
    std::set<std::string> ids;
    for (const auto& record : records) ids.insert(record.id);
    for (auto& record : QueueCoder::decodeList<QueueRecord>(store / recentHistoryFile)) {
        if (!ids.contains(record.id)) records.push_back(std::move(record));
    }
    std::erase_if(records, [&](const QueueRecord& record) { return now - record.ended >= weekWindow; });
    newestFirst(records);
    return records;
}

void appendHistory(std::vector<QueueRecord> records, const Store& store) {
    if (records.empty()) return;
    auto earlier = history(store.clock(), store.folder);
    // A record already kept stays the only one of its id: a holder killed after the history was written but
    // before its transaction wrote the list leaves the ticket behind, and its next sweep must not record it twice.
    std::set<std::string> kept;
    for (const auto& record : earlier) kept.insert(record.id);
    std::erase_if(records, [&](const QueueRecord& record) { return !kept.insert(record.id).second; });
    if (records.empty()) return;
    newestFirst(records);
    records.insert(records.end(), std::make_move_iterator(earlier.begin()), std::make_move_iterator(earlier.end()));
    if (records.size() > weekCap) records.resize(weekCap);
    writeRecords(records, weekHistoryFile, store);

    std::vector<QueueRecord> recent;
    for (const auto& record : records) {
        if (recent.size() == recentCap) break;
        if (store.clock() - record.ended < recentWindow) recent.push_back(record);
    }
    writeRecords(recent, recentHistoryFile, store);
}

void sweep(std::vector<QueueTicket>& tickets, Date now, const Store& store) {
    std::vector<QueueRecord> gone;
    std::erase_if(tickets, [&](const QueueTicket& ticket) {
        if (isLive(ticket, now)) return false;
        const bool running = ticket.state == QueueTicket::State::running;
        gone.push_back(QueueRecord::of(ticket, now, running ? QueueRecord::Result::done : QueueRecord::Result::gaveUp));
        return true;
    });
    appendHistory(std::move(gone), store);
}

QueueTicket* restore(std::vector<QueueTicket>& tickets, const QueueTicket& held, Date now, const Store& store) {
    const auto records = history(now, store.folder);
    if (std::any_of(records.begin(), records.end(), [&](const QueueRecord& record) { return record.id == held.id; })) {
        return nullptr;
    }
    QueueTicket& back = tickets.emplace_back(held);
    for (const auto& action : VornaStore::tailActions(removalsRead, store.folder)) {
        if (action.kind == removedAction && action.name == held.id) back.cancelled = true;
    }
    return &back;
}

bool hardLimit(const Assessment& assessment) {
    return WaitReason::mentions(assessment, {"memory pressure critical", "disk almost full", "CPU saturated",
                                             "thermal state critical", "thermal state serious"});
}

}  // namespace vorna::JobQueue
