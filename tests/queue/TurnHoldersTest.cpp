// Turn holders and blocking: the five read-only questions over a ticket list.
#include "VornaCore/queue/TurnHolders.h"

#include "VornaCore/queue/QueueTicket.h"
#include "VornaCore/queue/SimHealth.h"

#include <gtest/gtest.h>

namespace {

using namespace vorna;
using State = QueueTicket::State;

// These questions take the ticket list as an argument, so no queue file is involved, and this
// instant is passed in wherever an age matters.
constexpr Date holdNow{1700000000};

// Holders are small made-up numbers that tell the tickets apart. `adjust` runs last, so it can
// override the defaults.
QueueTicket holdTicket(std::string id, State state, std::int32_t holder,
                       const std::function<void(QueueTicket&)>& adjust = {}) {
    QueueTicket ticket{.id = std::move(id), .holder = holder, .label = "build", .state = state,
                       .created = holdNow - 100, .seen = holdNow};
    if (state == State::running) ticket.started = holdNow - 50;
    if (adjust) adjust(ticket);
    return ticket;
}

TEST(TurnHolders, OwnWorkAndHolders) {
    const auto guest = [](QueueTicket& t) { t.guest = "air"; };
    const std::vector<QueueTicket> tickets = {
        holdTicket("A", State::running, 10), holdTicket("B", State::running, 11, guest),
        holdTicket("C", State::running, 12), holdTicket("D", State::waiting, 13)};
    // Only holder 10 is left: 11 belongs to a guest ticket, 12 is in the excluded set, and 13
    // still waits.
    EXPECT_EQ(JobQueue::turnHolders(tickets, {12}), (std::set<std::int32_t>{10}));
    EXPECT_TRUE(JobQueue::turnHolders({holdTicket("D", State::waiting, 13)}, {}).empty());

    // A waiting ticket counts as own work, although the line before shows that it holds no turn.
    EXPECT_TRUE(JobQueue::ownWorkBusy({holdTicket("D", State::waiting, 13)}, {}));
    // Each ticket is ruled out for a different reason: cancelled, guest, and holder in the
    // excluded set.
    EXPECT_FALSE(JobQueue::ownWorkBusy({holdTicket("D", State::waiting, 13, [](QueueTicket& t) { t.cancelled = true; }),
                                        holdTicket("B", State::running, 11, guest), holdTicket("C", State::running, 12)},
                                       {12}));
    EXPECT_FALSE(JobQueue::ownWorkBusy({}, {}));
}

TEST(TurnHolders, Blocks) {
    const JobQueue::BlockingInputs oneSlot{.slots = 1, .now = holdNow};
    const auto running = holdTicket("R", State::running, 10);
    const auto waiting = holdTicket("W", State::waiting, 11);
    const auto forced = holdTicket("F", State::waiting, 12, [](QueueTicket& t) { t.forced = true; });
    // R fills the only slot while W waits for it. The calls below change one thing each: W takes
    // no slot itself, X is not in the list, a forced ticket is not held up by R, and with zero
    // slots the answer is false too.
    EXPECT_TRUE(JobQueue::blocks("R", {running, waiting}, oneSlot));
    EXPECT_FALSE(JobQueue::blocks("W", {running, waiting}, oneSlot));
    EXPECT_FALSE(JobQueue::blocks("X", {running, waiting}, oneSlot));
    EXPECT_FALSE(JobQueue::blocks("R", {running, forced}, oneSlot));
    EXPECT_FALSE(JobQueue::blocks("R", {running, waiting}, {.slots = 0, .now = holdNow}));
}

TEST(TurnHolders, WaitsForSimulatorsAndWaitingBehind) {
    const auto needs = [](QueueTicket& t) { t.needs = std::vector<std::string>{"simulator"}; };
    const auto waiting = holdTicket("W", State::waiting, 1, needs);
    // Checked 599 seconds ago, the last whole second at which the finding still counts. At holdNow
    // + 1 it is 600 seconds old and no longer holds anyone back.
    const SimHealth down{.state = SimHealth::State::notResponding, .checked = holdNow - 599};
    EXPECT_TRUE(JobQueue::waitsForSimulators(waiting, down, holdNow));
    // From here each call breaks one condition: the ticket runs, it needs no simulator, no health
    // is known, or the state is unavailable instead of notResponding.
    EXPECT_FALSE(JobQueue::waitsForSimulators(holdTicket("R", State::running, 1, needs), down, holdNow));
    EXPECT_FALSE(JobQueue::waitsForSimulators(holdTicket("P", State::waiting, 1), down, holdNow));
    EXPECT_FALSE(JobQueue::waitsForSimulators(waiting, std::nullopt, holdNow));
    EXPECT_FALSE(JobQueue::waitsForSimulators(waiting, SimHealth{.state = SimHealth::State::unavailable,
                                                                 .checked = holdNow}, holdNow));
    EXPECT_FALSE(JobQueue::waitsForSimulators(waiting, down, holdNow + 1));

    // W and the forced F count, which makes 2. The running and the cancelled ticket do not.
    EXPECT_EQ(JobQueue::waitingBehind({waiting, holdTicket("R", State::running, 1),
                                       holdTicket("C", State::waiting, 1, [](QueueTicket& t) { t.cancelled = true; }),
                                       holdTicket("F", State::waiting, 1, [](QueueTicket& t) { t.forced = true; })}),
              2);
}

}  // namespace
