// OwnerCommands: the line of movable tickets, its order keys, and the owner's transactions on "queue.json".
#include "VornaCore/queue/OwnerCommands.h"

#include "VornaCore/base/Executor.h"
#include "VornaCore/queue/JobProbe.h"
#include "VornaCore/queue/QueueHistory.h"
#include "VornaCore/queue/QueueRecord.h"
#include "VornaCore/store/ActionLog.h"

#include <algorithm>

namespace vorna::JobQueue {

namespace {

// Carries out the owner's commands: reordering waiting tickets, forcing or cancelling one, and
// stopping a running job. Each command edits the list inside one `update` transaction and answers
// both whether it found something to change and whether the list was written. `runNow` and
// `remove` only mark a ticket, while `stop` takes it out itself and, once that is on file, signals
// the holder's process tree and leaves the final kill to the executor. `move` relies on `reorder`,
// which `canMove` tries on a copy.
bool movable(const QueueTicket& ticket) {
    return ticket.state == QueueTicket::State::waiting && !ticket.cancelled && !ticket.forced;
}

// The pointer leads into the vector, so it holds only until tickets are added or erased; null when
// no ticket has the id.
QueueTicket* firstWithId(std::vector<QueueTicket>& tickets, const std::string& id) {
    const auto found = std::find_if(tickets.begin(), tickets.end(), [&](const QueueTicket& t) { return t.id == id; });
    return found == tickets.end() ? nullptr : &*found;
}

}  // namespace

std::string_view rawValue(Move move) {
    switch (move) {
    case Move::first: return "first";
    case Move::up: return "up";
    case Move::down: return "down";
    case Move::last: return "last";
    }
    // Reached only by a value outside the four enumerators, which a cast can produce.
    return "first";
}

std::optional<Move> moveNamed(std::string_view text) {
    // Comparing with `rawValue` keeps the spellings in one place; a new move must also join
    // `allMoves` to be recognised here.
    for (const Move move : allMoves) {
        if (rawValue(move) == text) return move;
    }
    return std::nullopt;
}

bool reorder(std::vector<QueueTicket>& tickets, const std::string& id, Move move) {
    // Pointers into `tickets` stay valid because nothing below adds or removes a ticket; the
    // vector keeps its order and only ranks change.
    std::vector<QueueTicket*> line;
    for (auto& ticket : tickets) {
        if (movable(ticket)) line.push_back(&ticket);
    }
    std::stable_sort(line.begin(), line.end(), [](const QueueTicket* a, const QueueTicket* b) { return inQueueOrder(*a, *b); });
    const auto at = std::find_if(line.begin(), line.end(), [&](const QueueTicket* t) { return t->id == id; });
    if (at == line.end()) return false;
    const std::size_t from = static_cast<std::size_t>(at - line.begin());
    // Cannot wrap below zero, since the ticket was found and the line therefore has at least one
    // entry.
    const std::size_t last = line.size() - 1;
    std::size_t to = from;
    switch (move) {
    case Move::first: to = 0; break;
    case Move::up: to = from == 0 ? 0 : from - 1; break;
    case Move::down: to = std::min(from + 1, last); break;
    case Move::last: to = last; break;
    }
    if (to == from) return false;

    std::vector<double> keys;
    for (const QueueTicket* ticket : line) keys.push_back(ticket->order());
    for (std::size_t k = 0; k + 1 < keys.size(); ++k) {
        // Equal keys would leave the order to the ids and a move could have no effect. Keys 5, 5,
        // 5.0005 become 5, 5.001, 5.002: the second is raised, which makes the third too small in
        // turn.
        if (!(keys[k] < keys[k + 1])) keys[k + 1] = keys[k] + 0.001;
    }
    std::vector<std::string> order;
    for (const QueueTicket* ticket : line) order.push_back(ticket->id);
    const std::string moving = order[from];
    // `to` counts in the line without the moving ticket, hence erase before insert. Moving A from
    // 0 to 2 in A, B, C, D gives B, C, D and then B, C, A, D; the keys stay with the places, so A
    // receives the third key.
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(from));
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(to), moving);
    for (std::size_t k = 0; k < order.size(); ++k) firstWithId(tickets, order[k])->rank = keys[k];
    return true;
}

bool canMove(const std::vector<QueueTicket>& tickets, const std::string& id, Move move) {
    auto copy = tickets;
    return reorder(copy, id, move);
}

OwnerAnswer move(const std::string& id, Move where, const Store& store) {
    auto moved = update([&](std::vector<QueueTicket>& tickets) { return reorder(tickets, id, where); }, store);
    // The value is absent when the transaction ended before its body ran, which counts as
    // unchanged. The cast passes on just the `FileChange` part.
    return {moved.value.value_or(false), static_cast<FileChange&&>(moved)};
}

namespace {

/// Changes the first ticket with this id in one transaction.
OwnerAnswer changeTicket(const std::string& id, void (*change)(QueueTicket&), const Store& store) {
    auto changed = update(
        [&](std::vector<QueueTicket>& tickets) {
            auto* ticket = firstWithId(tickets, id);
            if (ticket) change(*ticket);
            // Tells that the ticket was found, even if the mark was already set.
            return ticket != nullptr;
        },
        store);
    return {changed.value.value_or(false), static_cast<FileChange&&>(changed)};
}

}  // namespace

OwnerAnswer runNow(const std::string& id, const Store& store) {
    return changeTicket(id, [](QueueTicket& ticket) { ticket.forced = true; }, store);
}

OwnerAnswer remove(const std::string& id, const Store& store) {
    // Copied out because the list is gone once the transaction ends, and the log line is written
    // after that.
    std::string label;
    auto removed = update(
        [&](std::vector<QueueTicket>& tickets) {
            auto* ticket = firstWithId(tickets, id);
            if (!ticket) return false;
            ticket->cancelled = true;
            label = ticket->label;
            return true;
        },
        store);
    OwnerAnswer answer{removed.value.value_or(false), static_cast<FileChange&&>(removed)};
    // The mark lives in "queue.json" until the holder's next step records it; should the file be lost before
    // that, the log still tells the holder that the owner ended its ticket.
    if (answer) {
        VornaStore::log({.date = store.clock(), .actor = "owner", .kind = std::string(removedAction), .pid = 0,
                         .name = id, .detail = label},
                        store.folder);
    }
    return answer;
}

StopAnswer stop(const std::string& id, double grace, Date now, const Store& store, Executor::Group* group,
                const ProcessAccess& access) {
    auto removed = update([&](std::vector<QueueTicket>& tickets) -> std::optional<QueueTicket> {
        const auto found = std::find_if(tickets.begin(), tickets.end(), [&](const QueueTicket& t) {
            return t.id == id && t.state == QueueTicket::State::running;
        });
        if (found == tickets.end()) return std::nullopt;
        // A copy, because `erase` invalidates `found` and the holder is still needed after the
        // transaction.
        QueueTicket ticket = *found;
        // Recorded before the list is written. If that write fails the ticket stays in the file,
        // and `appendHistory` passes over an id it already keeps, so a repeated stop adds no
        // second record.
        appendHistory({QueueRecord::of(ticket, now, QueueRecord::Result::removed)}, store);
        tickets.erase(found);
        return ticket;
    }, store);
    // Two layers: the outer is absent when the body did not run, the inner when no running ticket
    // had the id.
    const std::optional<QueueTicket> ticket = removed.value ? *removed.value : std::nullopt;
    StopAnswer answer;
    answer.changed = ticket.has_value();
    answer.file = static_cast<FileChange&&>(removed);
    // A removal that is not in the file has not happened: its job must not be ended while the queue still
    // counts it.
    if (!answer || ticket->runsCommand != true || ticket->holder < 2) return answer;
    // Tree and stamps are taken before the first signal: once a parent ends, its children get
    // another parent and could no longer be found from the holder.
    const auto tree = processTree(ticket->holder, parentTable(access));
    auto starts = JobProbe::startTimes(tree, access);
    terminate(tree, starts, access);
    // Owns its data, as it may run after `stop` has returned; `starts` may be moved only now that
    // `terminate` has read it.
    auto kill = [starts = std::move(starts), grace, access] {
        JobProbe::sleepFor(grace);
        JobProbe::killIfStill(starts, access);
    };
    if (group) {
        group->submit(Executor::shared(), std::move(kill));
    } else {
        Executor::shared().submit(std::move(kill));
    }
    answer.signalled = true;
    return answer;
}

}  // namespace vorna::JobQueue
