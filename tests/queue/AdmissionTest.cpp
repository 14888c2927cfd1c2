// Admission: one table row per case of the admission pass, runner freshness and the capacity figures.
#include "VornaCore/queue/Admission.h"

#include "VornaCore/assessment/Assessment.h"
#include "VornaCore/queue/QueueTicket.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace vorna;
using State = QueueTicket::State;
using Blocked = Admission::Blocked;
using Remote = Admission::Remote;

// A fixed clock that the ages below are subtracted from, so limits such as 600 s are hit exactly
// and no result depends on when the test runs.
constexpr Date admNow{1700000000};

// Builds a waiting ticket from its age in seconds, so a larger createdAgo means an older ticket:
// F1 at 10 s comes out ahead of F2 at 5 s although F2 is listed first.
QueueTicket admWaiting(std::string id, double createdAgo, const std::function<void(QueueTicket&)>& adjust = {}) {
    QueueTicket ticket{.id = std::move(id), .holder = 1, .label = "build", .state = State::waiting,
                       .created = admNow - createdAgo, .seen = admNow};
    // Runs last so that it can override any default above. The check matters because calling an
    // empty std::function throws.
    if (adjust) adjust(ticket);
    return ticket;
}

// Builds a running ticket. Its creation lies 2000 s back, before the earliest start used here
// (1000 s ago), so no job starts before it was created.
QueueTicket admRunning(std::string id, std::optional<double> startedAgo, bool loadSeen = false,
                       const std::function<void(QueueTicket&)>& adjust = {}) {
    QueueTicket ticket{.id = std::move(id), .holder = 1, .label = "build", .state = State::running,
                       .created = admNow - 2000, .seen = admNow};
    // With nullopt the start stays unset, which one row uses to show that such a job counts as
    // settled and needs no reserve.
    if (startedAgo) ticket.started = admNow - *startedAgo;
    // False leaves the field at its default instead of writing to it.
    if (loadSeen) ticket.loadSeen = true;
    if (adjust) adjust(ticket);
    return ticket;
}

// A negative seenAgo puts the last sighting in the future, which the freshness test relies on.
RunnerOffer admRunner(std::string id, double seenAgo, std::vector<std::string> capabilities = {}) {
    // The id is copied, not moved, because the name is built from it afterwards.
    return RunnerOffer{.id = id, .name = "name of " + id, .free = true, .capabilities = std::move(capabilities),
                       .seen = admNow - seenAgo};
}

// Replaces the whole list of needs. Like the two helpers below, it has the signature of adjust, so
// it can be passed directly or called inside a lambda that changes more.
void needsSimulator(QueueTicket& ticket) { ticket.needs = std::vector<std::string>{"simulator"}; }
void remoteOK(QueueTicket& ticket) { ticket.remoteOK = true; }
void prefersRemote(QueueTicket& ticket) {
    ticket.remoteOK = true;
    ticket.preferRemote = true;
}

// Far above the 4 cores and 5 GiB that one recent plain job and a plain candidate need together,
// so only the slots can hold the ticket back.
const Capacity admPlenty{.cores = 16, .memoryBytes = 64e9};

// The whole Admission is compared, so a member left out of expected must come out empty: a plain
// {} demands no local start, no remote start and no blocked ticket.
struct AdmissionCase {
    const char* name;
    std::vector<QueueTicket> tickets;
    JobQueue::AdmissionInputs inputs;
    Admission expected;
};

// The load reason is fixed to "cpu", which is why rows held by the load expect that word in
// Blocked. Fields not set here keep their defaults unless adjust changes them.
JobQueue::AdmissionInputs admInputs(std::int64_t slots, const std::function<void(JobQueue::AdmissionInputs&)>& adjust = {}) {
    JobQueue::AdmissionInputs inputs{.slots = slots, .now = admNow, .loadReason = "cpu"};
    if (adjust) adjust(inputs);
    return inputs;
}

// Timing rows step over each limit. Patience starts a ticket at 600 s but not at 599.5 s. A job 20
// s old still blocks as "settling" unless its load was seen and the reserve fits; at 90 s it is
// settled. The reserve covers recent jobs plus the candidate: 2 cores each, with 2.5 GiB for a
// plain job and 4 GiB for one needing a simulator. So a simulator job and a plain candidate need 4
// cores and 4294967296 + 2684354560 = 6979321856 bytes, and one byte less blocks.
std::vector<AdmissionCase> admissionCases() {
    // Blocked describes the local hold, so a ticket can be in both remote and blocked: with two
    // runners, A goes to M1 and is still reported as held by 1 running job. Outside simulators are
    // capped one below the slots: 5 of them against 3 slots count as 2, which with 1 running job
    // fills all three. A forced start counts as running within the same pass, so F going first
    // holds W at 700 s, while W alone starts by patience. Tickets passed over for want of a
    // simulator leave no blocked entry.
    return {
        {"forced tickets start whatever the slots and simulators say",
         {admWaiting("F2", 5, [](QueueTicket& t) { t.forced = true; }),
          admWaiting("F1", 10, [](QueueTicket& t) { t.forced = true; needsSimulator(t); }),
          admWaiting("C", 20, [](QueueTicket& t) { t.cancelled = true; t.forced = true; })},
         admInputs(0, [](auto& in) { in.simulatorsDown = true; }),
         {.local = {"F1", "F2"}}},
        {"patience starts the oldest ticket with no slot",
         {admWaiting("W", 600)}, admInputs(0), {.local = {"W"}}},
        {"a hard limit switches patience off",
         {admWaiting("W", 600)}, admInputs(0, [](auto& in) { in.hardLimit = true; }),
         {.blocked = Blocked{"W", "cpu", std::nullopt}}},
        {"patience needs 600 s",
         {admWaiting("W", 599.5)}, admInputs(0), {.blocked = Blocked{"W", "cpu", std::nullopt}}},
        {"a job started 19 s ago is not spaced",
         {admRunning("R", 19), admWaiting("W", 30)}, admInputs(2), {.blocked = Blocked{"W", "settling", std::nullopt}}},
        {"spaced but unsettled at 20 s",
         {admRunning("R", 20), admWaiting("W", 30)}, admInputs(2), {.blocked = Blocked{"W", "settling", std::nullopt}}},
        {"settled at 90 s",
         {admRunning("R", 90), admWaiting("W", 30)}, admInputs(2), {.local = {"W"}}},
        {"load seen and spaced, the reserve fits",
         {admRunning("R", 20, true), admWaiting("W", 30)},
         admInputs(2, [](auto& in) { in.capacity = Capacity{4, 5368709120}; }), {.local = {"W"}}},
        {"a simulator job's reserve fits exactly",
         {admRunning("R", 30, true, needsSimulator), admWaiting("W", 40)},
         admInputs(2, [](auto& in) { in.capacity = Capacity{4, 6979321856}; }), {.local = {"W"}}},
        {"one byte short of the reserve",
         {admRunning("R", 30, true, needsSimulator), admWaiting("W", 40)},
         admInputs(2, [](auto& in) { in.capacity = Capacity{4, 6979321855}; }),
         {.blocked = Blocked{"W", "settling", std::nullopt}}},
        {"one core short of the reserve",
         {admRunning("R", 30, true, needsSimulator), admWaiting("W", 40)},
         admInputs(2, [](auto& in) { in.capacity = Capacity{3, 64e9}; }),
         {.blocked = Blocked{"W", "settling", std::nullopt}}},
        {"cores short with a job running: held by the load",
         {admRunning("R", 30, true), admWaiting("W", 700)},
         admInputs(0, [](auto& in) { in.capacity = Capacity{1, 0}; }), {.blocked = Blocked{"W", "cpu", std::nullopt}}},
        {"all slots taken by recent jobs with room: held by the running jobs",
         {admRunning("R", 100, true), admWaiting("W", 40)},
         admInputs(1, [](auto& in) { in.capacity = admPlenty; }), {.blocked = Blocked{"W", "running", 1}}},
        {"outside simulators never take the last slot",
         {admRunning("R", 1000), admWaiting("W", 40)},
         admInputs(3, [](auto& in) { in.outsideSimulators = 5; }), {.blocked = Blocked{"W", "outsideSimulators", 2}}},
        {"two running jobs fill two slots",
         {admRunning("R1", 1000), admRunning("R2", 900), admWaiting("W", 40)}, admInputs(2),
         {.blocked = Blocked{"W", "running", 2}}},
        {"simulators down: the only candidate needing one is passed over",
         {admWaiting("S", 40, needsSimulator)}, admInputs(2, [](auto& in) { in.simulatorsDown = true; }), {}},
        {"simulators down: the next candidate is weighed",
         {admWaiting("S", 40, needsSimulator), admWaiting("W", 30)},
         admInputs(2, [](auto& in) { in.simulatorsDown = true; }), {.local = {"W"}}},
        {"the simulator cap is reached",
         {admRunning("R", 1000, false, needsSimulator), admWaiting("S", 40, needsSimulator)},
         admInputs(3, [](auto& in) { in.simulatorCap = 1; }), {}},
        {"a runner seen 45 s ago takes a ticket with no slot here",
         {admRunning("R", 1000), admWaiting("W", 40, remoteOK)},
         admInputs(1, [](auto& in) { in.runners = {admRunner("M", 45)}; }),
         {.remote = {Remote{"W", "M"}}, .blocked = Blocked{"W", "running", 1}}},
        {"a runner seen 46 s ago is stale",
         {admRunning("R", 1000), admWaiting("W", 40, remoteOK)},
         admInputs(1, [](auto& in) { in.runners = {admRunner("M", 46)}; }), {.blocked = Blocked{"W", "running", 1}}},
        {"a runner holding a running job is not free",
         {admRunning("R", 1000, false, [](QueueTicket& t) { t.runner = "M"; }), admWaiting("W", 40, remoteOK)},
         admInputs(0, [](auto& in) { in.runners = {admRunner("M", 0)}; }), {.blocked = Blocked{"W", "cpu", std::nullopt}}},
        {"with a slot free only a ticket preferring a runner goes there",
         {admWaiting("P", 50, prefersRemote), admWaiting("W", 40, remoteOK)},
         admInputs(2, [](auto& in) { in.runners = {admRunner("M", 0)}; }),
         {.local = {"W"}, .remote = {Remote{"P", "M"}}}},
        {"a ticket sent once is never sent again",
         {admRunning("R", 1000), admWaiting("W", 40, [](QueueTicket& t) { t.remoteOK = true; t.attempts = 1; })},
         admInputs(1, [](auto& in) { in.runners = {admRunner("M", 0)}; }), {.blocked = Blocked{"W", "running", 1}}},
        {"a runner must offer everything a ticket needs",
         {admRunning("R", 1000), admWaiting("S", 50, [](QueueTicket& t) { remoteOK(t); needsSimulator(t); }),
          admWaiting("W", 40, remoteOK)},
         admInputs(1, [](auto& in) { in.runners = {admRunner("M", 0, {"gpu"})}; }),
         {.remote = {Remote{"W", "M"}}, .blocked = Blocked{"S", "running", 1}}},
        {"two runners take the first two of three tickets",
         {admRunning("R", 1000), admWaiting("A", 50, remoteOK), admWaiting("B", 40, remoteOK),
          admWaiting("C", 30, remoteOK)},
         admInputs(1, [](auto& in) { in.runners = {admRunner("M1", 0), admRunner("M2", 0)}; }),
         {.remote = {Remote{"A", "M1"}, Remote{"B", "M2"}}, .blocked = Blocked{"A", "running", 1}}},
        {"a negative slot count starts only forced tickets",
         {admWaiting("F", 5, [](QueueTicket& t) { t.forced = true; }), admWaiting("W", 700)}, admInputs(-1),
         {.local = {"F"}, .blocked = Blocked{"W", "running", 1}}},
        {"a negative slot count still lets patience start",
         {admWaiting("W", 700)}, admInputs(-1), {.local = {"W"}}},
        {"a running ticket without a start is settled and never recent",
         {admRunning("R", std::nullopt), admWaiting("W", 40)},
         admInputs(2, [](auto& in) { in.capacity = Capacity{0, 0}; }), {.local = {"W"}}},
        {"ignoring spacing starts next to a fresh job",
         {admRunning("R", 1), admWaiting("W", 40)}, admInputs(2, [](auto& in) { in.ignoreSpacing = true; }),
         {.local = {"W"}}},
        {"ignoring spacing still respects the slots",
         {admRunning("R", 1), admWaiting("W", 40)}, admInputs(1, [](auto& in) { in.ignoreSpacing = true; }),
         {.blocked = Blocked{"W", "running", 1}}},
        {"waiting tickets are weighed in queue order, ranks first",
         {admWaiting("late", 10, [](QueueTicket& t) { t.rank = 5; }), admWaiting("early", 500)}, admInputs(1),
         {.local = {"late"}}},
    };
}

TEST(Admission, Table) {
    // The returned vector lives until the loop ends, so the references into it stay valid.
    for (const auto& row : admissionCases()) {
        // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the name
        // tells which rule broke.
        EXPECT_EQ(JobQueue::admit(row.tickets, row.inputs), row.expected) << row.name;
    }
}

// This overload returns just the ids of local starts. R, long settled, takes one slot; with two
// slots the other goes to W, which is 10 s older than X, and with one slot nothing starts.
TEST(Admission, ShortFormGivesTheLocalStarts) {
    const std::vector<QueueTicket> tickets = {admRunning("R", 1000), admWaiting("W", 40), admWaiting("X", 30)};
    EXPECT_EQ(JobQueue::admit(tickets, 2, false, admNow), std::vector<std::string>{"W"});
    EXPECT_TRUE(JobQueue::admit(tickets, 1, false, admNow).empty());
}

// Checks the building blocks of the table directly, so a wrong limit or reserve shows up here
// apart from the admission logic.
TEST(Admission, RunnerFreshnessAndCapacityFigures) {
    auto offer = admRunner("M", 45);
    // The 45 s limit is inclusive.
    EXPECT_TRUE(offer.isFree(admNow));
    EXPECT_FALSE(admRunner("M", 45.5).isFree(admNow));
    // A sighting 100 s in the future, as from a clock running ahead, still counts as fresh.
    EXPECT_TRUE(admRunner("M", -100).isFree(admNow));
    // The age stays at 45 s, so the flag alone must turn the answer to false.
    offer.free = false;
    EXPECT_FALSE(offer.isFree(admNow));

    // Both figures are needed: with the free memory unknown there is no capacity at all, rather
    // than one with zero bytes.
    EXPECT_FALSE(Capacity::of(Assessment{.freeCores = 4.0}));
    EXPECT_EQ(Capacity::of(Assessment{.freeCores = 4.0, .freeMemoryBytes = 8e9}), (Capacity{4, 8e9}));

    // Two recent jobs, one needing a simulator, and a candidate without needs.
    const auto simulator = admRunning("R1", 10, false, needsSimulator);
    const auto plain = admRunning("R2", 10);
    // The argument counts recent jobs only and the candidate comes on top: (2 + 1) * 2 cores = 6.
    EXPECT_EQ(Capacity::coresNeeded(2), 6);
    // 4 GiB for the simulator job and 2.5 GiB for each of the two plain tickets make 9663676416
    // bytes. Whole numbers of this size are exact in a double, so comparing for equality is sound.
    EXPECT_EQ(Capacity::reservation(simulator) + Capacity::reservation(plain) + Capacity::reservation(admWaiting("W", 0)),
              4294967296.0 + 2 * 2684354560.0);
}

}  // namespace
