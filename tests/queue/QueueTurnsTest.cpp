// Waiting and finishing: join, step and finish on a store folder, with counting providers.
#include "VornaCore/queue/QueueTurns.h"

#include "VornaCore/assessment/Assessment.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/queue/OwnerCommands.h"
#include "VornaCore/queue/QueueHistory.h"
#include "VornaCore/queue/SimHealth.h"
#include "VornaCore/queue/SimLedger.h"
#include "VornaCore/queue/TicketUpdates.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <limits>

namespace {

using namespace vorna;
using State = QueueTicket::State;
using Step = JobQueue::Step;
using Ended = QueueRecord::Result;

// Calls join, step, extend and finish directly on a queue file in a temporary folder, with each
// moment passed in as an offset from this time instead of read from a clock. A job joins, steps
// until the answer is go, and finishes, and each test then reads the stored ticket or the history
// back from disk. The later tests take tickets away behind their holders' backs. A holder that
// passes in its own copy gets its ticket back, unless the ticket had really ended.
constexpr Date turnNow{1700000000};
// The usual capacity in these tests: one running job does not fill it, so a wait under it has some
// other cause than a lack of slots.
const Assessment turnTwoSlots{.recommendedParallelJobs = 2};

/// Providers that count their calls.
struct CountingSources {
    int runners = 0;
    int simulators = 0;
    int simulatorCap = 0;
    int ledger = 0;
    // What the providers answer. The lambdas read these fields when called, so a test may change
    // them between two steps.
    std::vector<RunnerOffer> offers;
    std::optional<SimHealth> health;
    std::int64_t cap = 0;

    // The lambdas point back to this object, which must therefore outlive the sources it returns.
    // The load provider is not counted; its first value, 30, is the CPU load later found on the
    // started ticket.
    JobQueue::StepSources sources() {
        return JobQueue::StepSources{
            .runners = [this] { ++runners; return offers; },
            .simulators = [this] { ++simulators; return health; },
            .simulatorCap = [this] { ++simulatorCap; return cap; },
            .ledger = [this] { ++ledger; return std::optional<SimLedger>(); },
            .load = [] { return std::optional(JobLoad{30, std::nullopt, std::nullopt, "ok", "normal", 0, 0, 0}); },
        };
    }
};

class QueueTurns : public testing::Test {
protected:
    // Joins always at turnNow, so tickets made here tie on join time. A test that needs a certain
    // order sets ranks or calls JobQueue::join with its own times. The adjust function runs last
    // and can override the holder as well.
    std::string join(const std::string& label, std::function<void(JobQueue::JoinRequest&)> adjust = {}) {
        JobQueue::JoinRequest request{.holder = ::getpid(), .label = label};
        if (adjust) adjust(request);
        return *JobQueue::join(request, turnNow, store.path());
    }
    QueueTicket ticket(const std::string& id) {
        for (const auto& ticket : JobQueue::load(store.path())) {
            if (ticket.id == id) return ticket;
        }
        // A missing ticket fails the test but does not stop it: the caller goes on with a default
        // ticket, so further mismatches after this message are only its consequence.
        ADD_FAILURE() << "no ticket " << id;
        return {};
    }
    // Passes no holder's copy, so a ticket lost from the file cannot come back through this
    // helper. Tests of recovery call JobQueue::step themselves.
    Step step(const std::string& id, const Assessment& assessment = turnTwoSlots, double after = 1,
              std::optional<double> lease = std::nullopt, const JobQueue::StepSources& sources = {}) {
        return JobQueue::step(id, assessment, lease, turnNow + after, sources, store.path());
    }
    // Asks from a moment later than any end in these tests. The newest record comes first, which
    // is why callers look at front().
    std::vector<QueueRecord> history() { return JobQueue::history(turnNow + 10000, store.path()); }
    /// The store as it was before the test: an empty folder, for the next case of a table.
    void emptyStore() {
        // The history lives in the same folder and goes too, so each case of a table can count its
        // records from zero.
        std::filesystem::remove_all(store.path());
        std::filesystem::create_directories(store.path());
    }

    test::TempFolder store;
};

TEST_F(QueueTurns, JoinStoresWhatItWasGiven) {
    const auto id = join("build", [](JobQueue::JoinRequest& r) {
        r.agent = 77;
        r.folder = "/src/app";
        r.runsCommand = true;
        // An empty list of needs is stored as no needs at all, and preferRemote is dropped because
        // remoteOK is not set. Neither appears in the expected ticket below.
        r.needs = std::vector<std::string>{};
        r.preferRemote = true;
    });
    EXPECT_EQ(id.size(), 36u);
    // Upper-casing the id must change nothing, which shows that its letters are upper case
    // already.
    EXPECT_EQ(id, [&] { auto upper = id; for (auto& c : upper) c = static_cast<char>(std::toupper(c)); return upper; }());
    // Comparing the whole ticket also checks the fields not named here: they must still have their
    // defaults.
    const QueueTicket expected{.id = id, .holder = ::getpid(), .agent = 77, .label = "build", .folder = "/src/app",
                               .state = State::waiting, .created = turnNow, .seen = turnNow, .runsCommand = true};
    EXPECT_EQ(ticket(id), expected);

    const auto remote = join("remote", [](JobQueue::JoinRequest& r) { r.remoteOK = true; r.preferRemote = true; });
    EXPECT_EQ(ticket(remote).preferRemote, true);
}

TEST_F(QueueTurns, AnAgentsWaitingPlaceIsReusedOnlyWhereAllowed) {
    // Process 1 is a holder other than this test, so the move to a new holder can be seen on the
    // ticket.
    const auto agent = [](JobQueue::JoinRequest& r) { r.agent = 77; r.reuseAgentPlace = true; r.holder = 1; };
    const auto first = join("first", agent);
    const auto again = join("", [&](JobQueue::JoinRequest& r) { agent(r); r.holder = ::getpid(); });
    EXPECT_EQ(again, first);
    EXPECT_EQ(ticket(first).holder, ::getpid());
    EXPECT_EQ(ticket(first).label, "first");
    // The place stays the same while the label follows the new request, so an agent can change
    // what it waits for without going to the back of the line.
    EXPECT_EQ(join("renamed", agent), first);
    EXPECT_EQ(ticket(first).label, "renamed");

    // A ticket that runs its own command is tied to that command, and one with the simulator turn
    // label to that turn. Neither is handed over, even to the same agent asking for reuse.
    const auto command = join("command", [](JobQueue::JoinRequest& r) { r.agent = 88; r.runsCommand = true; });
    EXPECT_NE(join("next", [](JobQueue::JoinRequest& r) { r.agent = 88; r.reuseAgentPlace = true; }), command);
    const auto turn = join(std::string(JobQueue::simulatorTurnLabel), [](JobQueue::JoinRequest& r) { r.agent = 99; });
    EXPECT_NE(join("next", [](JobQueue::JoinRequest& r) { r.agent = 99; r.reuseAgentPlace = true; }), turn);
}

TEST_F(QueueTurns, UnknownAndCancelledTickets) {
    EXPECT_EQ(step("NO-SUCH-ID"), Step::cancelled());
    EXPECT_TRUE(history().empty());

    const auto id = join("build");
    // Only the flag is set here, and the ticket stays in the file. The holder's next step removes
    // it and writes the record.
    JobQueue::update([&](std::vector<QueueTicket>& tickets) { tickets[0].cancelled = true; }, store.path());
    EXPECT_EQ(step(id), Step::cancelled());
    EXPECT_TRUE(JobQueue::load(store.path()).empty());
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history()[0].result, Ended::removed);
}

TEST_F(QueueTurns, StartsWithALeaseAndThenOnlyShowsItselfSeen) {
    const auto leased = join("leased");
    EXPECT_EQ(step(leased, turnTwoSlots, 1, 300), Step::go());
    auto started = ticket(leased);
    EXPECT_EQ(started.state, State::running);
    EXPECT_EQ(started.started, turnNow + 1);
    EXPECT_EQ(started.leaseUntil, turnNow + 301);

    // A step on a running ticket is no renewal: the lease stays at 301 s and does not become 305.
    // Only the seen time moves, so the old copy with that one field changed must equal the stored
    // ticket.
    EXPECT_EQ(step(leased, turnTwoSlots, 5, 300), Step::go());
    started.seen = turnNow + 5;
    EXPECT_EQ(ticket(leased), started);

    const auto open = join("open");
    // At 200 s the first job has settled and its lease has not yet run out, so the second of two
    // slots can be taken. An infinite lease is stored as no end time.
    EXPECT_EQ(step(open, turnTwoSlots, 200, std::numeric_limits<double>::infinity()), Step::go());
    EXPECT_FALSE(ticket(open).leaseUntil);
}

TEST_F(QueueTurns, WaitingAnswersAndReasons) {
    const auto running = join("running");
    ASSERT_EQ(step(running, turnTwoSlots, 1), Step::go());
    const auto a = join("a");
    const auto b = join("b");
    const auto c = join("c");
    // Joined at one moment: ranks put them in line as a, b, c.
    JobQueue::update(
        [&](std::vector<QueueTicket>& tickets) {
            for (auto& ticket : tickets) {
                // The character code serves as the offset, 97 for a, 98 for b and 99 for c, so the
                // ranks follow the alphabet. The running ticket is left alone.
                if (ticket.state == State::waiting) ticket.rank = turnNow.secondsSince1970 + ticket.label[0];
            }
        },
        store.path());
    const Assessment oneSlot{.recommendedParallelJobs = 1};
    // The three numbers are the place in line, the waiting tickets and the running ones.
    EXPECT_EQ(step(c, oneSlot, 2), Step::wait(3, 3, 1));
    EXPECT_FALSE(ticket(c).waitReason) << "held only because another ticket is first";

    // The first in line: held while the running job settles, then by the running job, then settling again.
    EXPECT_EQ(step(a, turnTwoSlots, 10), Step::wait(1, 3, 1));
    EXPECT_EQ(ticket(a).waitReason, "settling");
    EXPECT_EQ(step(a, oneSlot, 200), Step::wait(1, 3, 1));
    EXPECT_EQ(ticket(a).waitReason, "running");
    // The count goes with the reason "running" and says how many jobs hold the place. It is
    // cleared again when the reason turns to settling.
    EXPECT_EQ(ticket(a).waitCount, 1);
    // A clock that reads earlier again finds the running job unsettled: "settling" is not listed twice.
    EXPECT_EQ(step(a, turnTwoSlots, 30), Step::wait(1, 3, 1));
    EXPECT_EQ(ticket(a).waitReasons, (std::vector<std::string>{"settling", "running"}));
    EXPECT_FALSE(ticket(a).waitCount);
    // Ticket b never steps. It is there to take the second place.
    static_cast<void>(b);
}

TEST_F(QueueTurns, ProvidersAreAskedOnlyWhenNeeded) {
    CountingSources counting;
    const auto local = join("local");
    EXPECT_EQ(step(local, turnTwoSlots, 1, std::nullopt, counting.sources()), Step::go());
    EXPECT_EQ(counting.runners, 0) << "no runners without remoteOK";
    EXPECT_EQ(counting.simulators + counting.simulatorCap, 0) << "no simulator question when none is needed";
    // Unlike the runners and simulators, the ledger is asked even for a local job that needs
    // nothing special.
    EXPECT_EQ(counting.ledger, 1);
    EXPECT_EQ(ticket(local).startLoad->cpu, 30);

    // With remoteOK false, preferRemote is never stored and no runner is asked.
    const auto stays = join("stays", [](JobQueue::JoinRequest& r) { r.preferRemote = true; });
    EXPECT_FALSE(ticket(stays).preferRemote);
    EXPECT_FALSE(ticket(stays).remoteOK);
}

TEST_F(QueueTurns, SimulatorServiceDownAndCap) {
    CountingSources counting;
    counting.health = SimHealth{.state = SimHealth::State::notResponding, .checked = turnNow};
    const auto id = join("ui tests", [](JobQueue::JoinRequest& r) { r.needs = std::vector<std::string>{"simulator"}; });
    // Both slots are free and nobody is ahead, so the service that does not respond is the only
    // thing that can hold this ticket.
    EXPECT_EQ(step(id, turnTwoSlots, 1, std::nullopt, counting.sources()), Step::wait(1, 1, 0));
    EXPECT_EQ(ticket(id).waitReason, "simulatorService");
    EXPECT_FALSE(ticket(id).waitCount);
    EXPECT_EQ(counting.simulators, 1);
    EXPECT_EQ(counting.simulatorCap, 1);

    counting.health.reset();
    counting.cap = 1;
    JobQueue::update(
        [](std::vector<QueueTicket>& tickets) {
            // Started 5000 s ago, this job settled long since, and with two slots it leaves one
            // free. What remains to stop the waiter is the cap of 1, which this one simulator job
            // uses up.
            tickets.push_back({.id = "SIM-RUNNING", .holder = ::getpid(), .label = "sim", .state = State::running,
                               .created = turnNow - 5000, .started = turnNow - 5000, .seen = turnNow,
                               .needs = std::vector<std::string>{"simulator"}});
        },
        store.path());
    EXPECT_EQ(step(id, turnTwoSlots, 2, std::nullopt, counting.sources()), Step::wait(1, 1, 1));
    EXPECT_EQ(ticket(id).waitReason, "simulatorCap");
    // The list keeps the earlier reason in front of the new one, while waitReason holds just the
    // current one.
    EXPECT_EQ(ticket(id).waitReasons, (std::vector<std::string>{"simulatorService", "simulatorCap"}));
}

TEST_F(QueueTurns, GoesToAFreeRunnerWhenNoSlotIsFree) {
    CountingSources counting;
    counting.offers = {RunnerOffer{.id = "R-1", .name = "studio", .free = true, .seen = turnNow}};
    const auto id = join("remote", [](JobQueue::JoinRequest& r) { r.remoteOK = true; });
    // With no local slot the ticket could never start here, so a free runner is the only way to
    // go.
    const Assessment noSlots{.recommendedParallelJobs = 0};
    EXPECT_EQ(step(id, noSlots, 1, std::nullopt, counting.sources()), Step::goRemote("R-1", "studio"));
    EXPECT_EQ(counting.runners, 1);
    // The step stores the choice in the same move: the runner's id and name, the sending state and
    // a first attempt, so the hand-over can be followed from the file.
    const auto sent = ticket(id);
    EXPECT_EQ(sent.runner, "R-1");
    EXPECT_EQ(sent.runnerName, "studio");
    EXPECT_EQ(sent.remoteState, RemoteState::sending);
    EXPECT_EQ(sent.attempts, 1);
}

TEST_F(QueueTurns, FinishRecordsHowTheJobEnded) {
    // Each row gives whether the job started, its exit status, whether it timed out, a stop
    // reason, and the result expected. The stop reason wins over the timeout, and the timeout over
    // the status. No status counts as done, and a job that never started gave up even with status
    // 0.
    const std::tuple<bool, std::optional<std::int32_t>, bool, std::optional<Ended>, Ended> cases[] = {
        {true, 0, false, std::nullopt, Ended::done},
        {true, std::nullopt, false, std::nullopt, Ended::done},
        {true, 1, false, std::nullopt, Ended::failed},
        {true, 0, true, std::nullopt, Ended::timedOut},
        {true, 0, true, Ended::stoppedSilent, Ended::stoppedSilent},
        {true, 1, false, Ended::simulatorDown, Ended::simulatorDown},
        {false, 0, false, std::nullopt, Ended::gaveUp},
    };
    for (const auto& [start, status, timedOut, stopped, result] : cases) {
        const auto id = join("job");
        if (start) {
            ASSERT_EQ(step(id), Step::go());
        }
        JobQueue::finish(id, status, timedOut, stopped, turnNow + 2, std::nullopt, store.path());
        // The empty queue also matters for the next row: its job must find a free slot and nobody
        // ahead.
        EXPECT_TRUE(JobQueue::load(store.path()).empty());
        const auto records = history();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.front().id, id);
        EXPECT_EQ(records.front().result, result);
        EXPECT_EQ(records.front().status, status);
    }
    const auto count = history().size();
    // Finishing an id the queue does not know must leave the history as it was.
    JobQueue::finish("NO-SUCH-ID", 0, false, std::nullopt, turnNow, std::nullopt, store.path());
    EXPECT_EQ(history().size(), count);
}

/// Makes the first ticket of "queue.json" one that does not decode, as a damaged file holds it.
void damageFirstTicket(const std::filesystem::path& store) {
    auto list = *Json::parse(*Files::read(JobQueue::queuePath(store)));
    // The list remains valid JSON and one ticket lacks a field. That is enough to lose all of
    // them, as the tests below show. The list must hold at least one ticket.
    list[0].erase("forced");
    ASSERT_TRUE(Files::atomicWrite(JobQueue::queuePath(store), list.dump()));
}

/// The ways "queue.json" loses every ticket while their holders live and no owner removed them.
struct Loss {
    std::string name;
    // Takes the folder as an argument because the table is built before any fixture exists.
    std::function<void(const std::filesystem::path& store)> lose;
};
const std::vector<Loss> losses = {
    {"damaged", damageFirstTicket},
    {"deleted", [](const std::filesystem::path& store) { ASSERT_TRUE(std::filesystem::remove(JobQueue::queuePath(store))); }},
    {"emptied", [](const std::filesystem::path& store) { ASSERT_TRUE(Files::atomicWrite(JobQueue::queuePath(store), "[]")); }},
};

TEST_F(QueueTurns, AWaiterWritesBackItsTicketLostWithTheFile) {
    const Assessment oneSlot{.recommendedParallelJobs = 1};
    for (const auto& loss : losses) {
        SCOPED_TRACE(loss.name);
        emptyStore();
        const auto running = join("running");
        ASSERT_EQ(step(running, oneSlot, 1), Step::go());
        // Half a second between the joins settles who is first, which the helper's shared join
        // time would not.
        const auto first = *JobQueue::join({.holder = ::getpid(), .label = "first"}, turnNow + 1, store.path());
        const auto second = *JobQueue::join({.holder = ::getpid(), .label = "second"}, turnNow + 1.5, store.path());
        JobQueue::HeldTicket heldFirst;
        JobQueue::HeldTicket heldSecond;
        // The same copy must be passed at every step of one ticket: the step fills it and later
        // restores the ticket from it. Each call sets mayStart anew.
        const auto held = [&](const std::string& id, JobQueue::HeldTicket& copy, double after, bool mayStart = true) {
            copy.mayStart = mayStart;
            return JobQueue::step(id, oneSlot, std::nullopt, turnNow + after, {}, store.path(), &copy);
        };
        ASSERT_EQ(held(first, heldFirst, 2), Step::wait(1, 2, 1));
        ASSERT_EQ(held(second, heldSecond, 2), Step::wait(2, 2, 1));
        const QueueTicket before = ticket(second);

        loss.lose(store.path());
        // The second steps first: it comes back, and waits without admission although the slot is now free.
        EXPECT_EQ(held(second, heldSecond, 3), Step::wait(1, 1, 0));
        EXPECT_EQ(heldSecond.writtenBack, turnNow + 3);
        auto back = ticket(second);
        EXPECT_EQ(back.seen, turnNow + 3);
        // The seen time is the one field meant to differ, 3 s instead of 2, so it is put back
        // before the rest is compared.
        back.seen = before.seen;
        EXPECT_EQ(back, before) << "its own id, join time and all";
        // It returns a second later but joined at 1 s against 1.5 s, and the join time decides the
        // place, not the order of return.
        EXPECT_EQ(held(first, heldFirst, 4), Step::wait(1, 2, 0)) << "it stood first and stands first again";
        EXPECT_TRUE(heldFirst.writtenBack);
        EXPECT_EQ(held(second, heldSecond, 5), Step::wait(2, 2, 0));
        EXPECT_FALSE(heldSecond.writtenBack) << "written back once";
        // Back in the file since 4 s and first in line, the ticket may now start in an ordinary
        // step.
        EXPECT_EQ(held(first, heldFirst, 6), Step::go());
        EXPECT_TRUE(history().empty()) << "the running job's ticket went with the file, with no record of an end";
    }
}

TEST_F(QueueTurns, ATicketThatTrulyLeftIsNeverWrittenBack) {
    struct Case {
        std::string name;
        std::function<void(const std::string& id)> end;
        std::optional<Ended> recorded;  ///< the record the step leaves, when it is the step's to make
    };
    const std::vector<Case> cases = {
        {"its holder finished it, then the file was damaged",
         [this](const std::string& id) {
             JobQueue::finish(id, std::nullopt, false, std::nullopt, turnNow + 2, std::nullopt, store.path());
             damageFirstTicket(store.path());
         },
         std::nullopt},
        {"swept as abandoned by another holder's change, then the file was deleted",
         [this](const std::string&) {
             // Last seen at 1 s, the ticket has been silent for 699 s, past the 10 minutes after
             // which a holder counts as gone. The sweep records that end itself.
             JobQueue::transact([&](std::vector<QueueTicket>& tickets) { JobQueue::sweep(tickets, turnNow + 700, store.path()); },
                                store.path());
             std::filesystem::remove(JobQueue::queuePath(store.path()));
         },
         std::nullopt},
        {"the owner removed it, then the file was emptied before its holder stepped",
         [this](const std::string& id) {
             ASSERT_TRUE(JobQueue::remove(id, store.path()));
             ASSERT_TRUE(Files::atomicWrite(JobQueue::queuePath(store.path()), "[]"));
         },
         Ended::removed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emptyStore();
        // Joins first so that index 0 still holds a ticket for damageFirstTicket after "mine" has
        // been finished.
        const auto other = join("other");
        const auto id = join("mine");
        JobQueue::HeldTicket held;
        ASSERT_EQ(JobQueue::step(id, Assessment{}, std::nullopt, turnNow + 1, {}, store.path(), &held).kind,
                  Step::Kind::wait);
        c.end(id);
        // Counted after the ending, so that only a record made by the following step shows up as a
        // difference.
        const auto recordsBefore = history().size();
        // The holder has a copy and the ticket is missing, just as after a loss. The ending alone
        // makes the answer cancelled instead of a write-back.
        EXPECT_EQ(JobQueue::step(id, Assessment{}, std::nullopt, turnNow + 3, {}, store.path(), &held),
                  Step::cancelled());
        EXPECT_FALSE(held.writtenBack);
        for (const auto& left : JobQueue::load(store.path())) EXPECT_NE(left.id, id);
        const auto records = history();
        if (c.recorded) {
            ASSERT_EQ(records.size(), recordsBefore + 1);
            EXPECT_EQ(records.front().id, id);
            EXPECT_EQ(records.front().result, *c.recorded);
        } else {
            EXPECT_EQ(records.size(), recordsBefore) << "recorded once, by its own end";
        }
        static_cast<void>(other);
    }
    // Without the holder's copy a lost ticket is cancelled, as before.
    emptyStore();
    static_cast<void>(join("other"));
    const auto id = join("mine");
    // The damage hits the other ticket, yet "mine" is lost with it.
    damageFirstTicket(store.path());
    EXPECT_EQ(step(id, Assessment{}, 2), Step::cancelled());
}

TEST_F(QueueTurns, ARunningTicketLostWithTheFileIsWrittenBackByItsHolderAndRecordedAtItsEnd) {
    const Assessment oneSlot{.recommendedParallelJobs = 1};
    for (const auto& loss : losses) {
        SCOPED_TRACE(loss.name);
        emptyStore();
        const auto id = join("running", [](JobQueue::JoinRequest& r) { r.runsCommand = true; });
        JobQueue::HeldTicket held;
        ASSERT_EQ(JobQueue::step(id, oneSlot, 300, turnNow + 1, {}, store.path(), &held), Step::go());
        ASSERT_TRUE(held.ticket);
        EXPECT_EQ(held.ticket->state, State::running) << "the copy of the running ticket";
        // extend and finish take the bare ticket and not the HeldTicket, so the running holder
        // goes on with this copy from here.
        QueueTicket copy = *held.ticket;
        const auto waiter = *JobQueue::join({.holder = ::getpid(), .label = "waiter"}, turnNow + 2, store.path());
        JobQueue::HeldTicket heldWaiter;
        ASSERT_EQ(JobQueue::step(waiter, oneSlot, std::nullopt, turnNow + 3, {}, store.path(), &heldWaiter),
                  Step::wait(1, 1, 1));

        loss.lose(store.path());
        // The renewal doubles as recovery: it finds no ticket, writes the copy back with its old
        // start at 1 s and sets the lease to 304 s.
        ASSERT_TRUE(JobQueue::extend(id, 300, turnNow + 4, store.path(), &copy));
        const auto back = ticket(id);
        EXPECT_EQ(back.state, State::running);
        EXPECT_EQ(back.started, turnNow + 1);
        EXPECT_EQ(back.leaseUntil, turnNow + 4 + 300);
        EXPECT_EQ(copy, back) << "the copy follows the renewal";
        // The waiter that comes back finds the slot taken.
        EXPECT_EQ(JobQueue::step(waiter, oneSlot, std::nullopt, turnNow + 6, {}, store.path(), &heldWaiter),
                  Step::wait(1, 1, 1));
        // At 6 s the waiter had only just written itself back, which alone would keep it waiting.
        // This later step shows that the running job holds the slot.
        EXPECT_EQ(JobQueue::step(waiter, oneSlot, std::nullopt, turnNow + 30, {}, store.path(), &heldWaiter).kind,
                  Step::Kind::wait);

        // Lost again after its last renewal: its end is recorded from the copy, once.
        loss.lose(store.path());
        // The queue is lost again, so the start time in the record can only come from the copy.
        ASSERT_TRUE(JobQueue::finish(id, 0, false, std::nullopt, turnNow + 40, std::nullopt, store.path(), &copy));
        auto records = history();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].id, id);
        EXPECT_EQ(records[0].result, Ended::done);
        EXPECT_EQ(records[0].started, turnNow + 1);
        for (const auto& left : JobQueue::load(store.path())) EXPECT_NE(left.id, id);
        // The copy still says running, but the record already written for this id outweighs it,
        // for a second finish as for the renewal below.
        JobQueue::finish(id, 0, false, std::nullopt, turnNow + 41, std::nullopt, store.path(), &copy);
        EXPECT_EQ(history().size(), 1u) << "an end on record is not recorded again";
        EXPECT_FALSE(JobQueue::extend(id, 300, turnNow + 42, store.path(), &copy)) << "nor written back";
    }
}

TEST_F(QueueTurns, ARunningTicketThatTrulyEndedIsNotWrittenBack) {
    const Assessment oneSlot{.recommendedParallelJobs = 1};
    struct Case {
        std::string name;
        std::function<void(const std::string& id)> end;
    };
    const std::vector<Case> cases = {
        {"the owner stopped it", [this](const std::string& id) {
             ASSERT_TRUE(JobQueue::stop(id, 0, turnNow + 3, store.path()));
         }},
        {"its lease ran out and a change swept it", [this](const std::string&) {
             // The lease ended at 301 s. A join by someone else at 400 s changes the queue, and
             // that change sweeps out the expired ticket and records its end.
             ASSERT_TRUE(JobQueue::join({.holder = ::getpid(), .label = "later"}, turnNow + 400, store.path()));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emptyStore();
        const auto id = join("running");
        JobQueue::HeldTicket held;
        ASSERT_EQ(JobQueue::step(id, oneSlot, 300, turnNow + 1, {}, store.path(), &held), Step::go());
        QueueTicket copy = *held.ticket;
        c.end(id);
        // Deleting the file makes the ended ticket look lost, so extend has a copy and a reason to
        // restore it, and must still refuse.
        std::filesystem::remove(JobQueue::queuePath(store.path()));
        EXPECT_FALSE(JobQueue::extend(id, 300, turnNow + 500, store.path(), &copy));
        for (const auto& left : JobQueue::load(store.path())) EXPECT_NE(left.id, id);
        const auto records = history();
        // One record per case: the ending wrote it, and the refused renewal added none.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].id, id);
    }
}

}  // namespace
