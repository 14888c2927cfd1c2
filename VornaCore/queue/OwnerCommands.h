// OwnerCommands: the owner's commands on the queue: moving waiting tickets, running one now, removing, stopping.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/queue/JobProcesses.h"
#include "VornaCore/queue/JobQueue.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::Executor {
class Group;
}

namespace vorna::JobQueue {

/// Where a waiting ticket moves in the line; stored and sent as its raw string.
enum class Move { first, up, down, last };
inline constexpr std::array<Move, 4> allMoves = {Move::first, Move::up, Move::down, Move::last};

/// "first", "up", "down" or "last".
std::string_view rawValue(Move move);
/// The move named exactly `text`; absent for any other text ("First", "").
std::optional<Move> moveNamed(std::string_view text);

/// Moves the ticket within the line of movable tickets (waiting, not cancelled, not forced) in queue order by
/// handing out the line's order keys anew, made strictly ascending; other tickets keep their place and rank.
/// False, changing nothing, for an id not in the line or a move that changes nothing.
bool reorder(std::vector<QueueTicket>& tickets, const std::string& id, Move move);
/// Whether `reorder` would change the line; `tickets` stays as it is.
bool canMove(const std::vector<QueueTicket>& tickets, const std::string& id, Move move);

/// What an owner's command did: whether it changed what it was asked to change, and whether that reached
/// "queue.json". True only when both hold.
struct OwnerAnswer {
    bool changed = false;
    FileChange file;

    explicit operator bool() const { return changed && file.written; }
};

/// `reorder` on "queue.json" in one transaction; the list is written back even when nothing changed.
OwnerAnswer move(const std::string& id, Move move, const Store& store = {});
/// The first ticket with this id is forced: it starts at its holder's next step whatever the load.
OwnerAnswer runNow(const std::string& id, const Store& store = {});
/// The first ticket with this id is cancelled: its holder's next step removes and records it. The removal is
/// told in the action log (`removedAction`) as well.
OwnerAnswer remove(const std::string& id, const Store& store = {});

/// Removes the first running ticket with this id and records it `removed` ending at `now`; `changed` when there
/// was one. Only once that removal is written, and when its holder (2 or more) runs the job's command, the
/// holder's tree is recorded by start stamps and ended at once (SIGTERM, SIGCONT), and after `grace` seconds
/// (not finite or below 0: none), on the shared executor, every process of it still running with its recorded
/// stamp is killed; `signalled` says whether that happened. Returns without waiting: a caller about to exit
/// passes `group` and waits on it, or the delayed kill dies with it.
struct StopAnswer : OwnerAnswer {
    bool signalled = false;
};
StopAnswer stop(const std::string& id, double grace, Date now, const Store& store = {},
                Executor::Group* group = nullptr, const ProcessAccess& access = {});

}  // namespace vorna::JobQueue
