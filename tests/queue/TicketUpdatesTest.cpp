// Ticket lifecycle updates: which ticket each one changes, and what it leaves alone.
#include "VornaCore/queue/TicketUpdates.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/queue/QueueHistory.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <limits>

namespace {

using namespace vorna;
using State = QueueTicket::State;

// The tests pass this fixed instant, or an offset from it, as the clock, so leases and seen stamps
// can be compared for equality instead of within a tolerance.
constexpr Date updNow{1700000000};

// Each test seeds a queue file in its own temporary folder, applies updates through that folder's
// path and reads the file back, so the checks see what was saved and not an object in memory.
// GoogleTest builds a new fixture per test, so no tickets carry over.
class TicketUpdates : public testing::Test {
protected:
    // Replaces the whole list instead of appending, so a second put within a test discards the
    // earlier tickets.
    void put(std::vector<QueueTicket> tickets) {
        JobQueue::update([&](std::vector<QueueTicket>& list) { list = tickets; }, store.path());
    }
    // Loads the file again on each call. An unknown id yields a value-initialised ticket, not an
    // error, so a test that expects an empty field should also check one that is set.
    QueueTicket get(const std::string& id) {
        for (const auto& ticket : JobQueue::load(store.path())) {
            if (ticket.id == id) return ticket;
        }
        return {};
    }
    // The holder is this test process, which is alive, so a sweep for ended holders leaves the
    // ticket in place. `adjust` runs last and can override any default. Equal arguments give equal
    // tickets, which lets a test build the expected "unchanged" ticket by calling this again.
    static QueueTicket make(std::string id, State state, std::function<void(QueueTicket&)> adjust = {}) {
        QueueTicket ticket{.id = std::move(id), .holder = ::getpid(), .label = "build", .state = state,
                           .created = updNow - 100, .seen = updNow - 10};
        if (state == State::running) ticket.started = updNow - 50;
        if (adjust) adjust(ticket);
        return ticket;
    }
    test::TempFolder store;
};

TEST_F(TicketUpdates, StartTakesOnlyAWaitingTicketNotCancelled) {
    // One ticket per case: W may start, C waits but is cancelled, R already runs. All three get
    // the same call, so only the ticket's own state decides.
    put({make("W", State::waiting, [](QueueTicket& t) { t.waitReason = "load"; t.waitCount = 2; }),
         make("C", State::waiting, [](QueueTicket& t) { t.cancelled = true; }), make("R", State::running)});
    JobQueue::start("W", 60, updNow, store.path());
    JobQueue::start("C", 60, updNow, store.path());
    JobQueue::start("R", 60, updNow, store.path());
    EXPECT_EQ(get("W").state, State::running);
    EXPECT_EQ(get("W").leaseUntil, updNow + 60);
    EXPECT_FALSE(get("W").waitReason);
    EXPECT_FALSE(get("W").waitCount);
    // Comparing whole tickets also catches a changed start, seen stamp or lease: had R been
    // started again, it would now carry a lease until updNow + 60.
    EXPECT_EQ(get("C"), make("C", State::waiting, [](QueueTicket& t) { t.cancelled = true; }));
    EXPECT_EQ(get("R"), make("R", State::running));

    // No ticket has this id, so the call only has to return without throwing.
    JobQueue::start("X", std::numeric_limits<double>::quiet_NaN(), updNow, store.path());
    // N holds a lease before it starts, so a lease that was kept can be told from one that was
    // cleared.
    put({make("N", State::waiting, [](QueueTicket& t) { t.leaseUntil = updNow + 5; })});
    JobQueue::start("N", std::numeric_limits<double>::quiet_NaN(), updNow, store.path());
    EXPECT_EQ(get("N").state, State::running);
    EXPECT_EQ(get("N").leaseUntil, updNow + 5) << "a lease that is no number leaves the old one";
}

TEST_F(TicketUpdates, ExtendAndRenewSweepFirstAndMatchRunningTickets) {
    // The child must be reaped: until waitpid collects it, it stays a zombie whose pid still
    // exists. `_exit` keeps the child from running the exit handlers it copied from the test
    // process.
    const pid_t gone = [] { const pid_t child = ::fork(); if (child == 0) ::_exit(0); ::waitpid(child, nullptr, 0); return child; }();
    // W and R share label and agent, so only their state tells them apart. DEAD has its own label
    // and agent, so no later match on "build" can mean it.
    put({make("W", State::waiting, [](QueueTicket& t) { t.agent = 5; }),
         make("R", State::running, [](QueueTicket& t) { t.agent = 5; }),
         make("DEAD", State::running, [&](QueueTicket& t) { t.holder = gone; t.agent = 6; t.label = "dead"; })});
    EXPECT_FALSE(JobQueue::extend("W", 60, updNow, store.path()));
    EXPECT_EQ(get("W"), make("W", State::waiting, [](QueueTicket& t) { t.agent = 5; }));
    EXPECT_FALSE(JobQueue::extend("DEAD", 60, updNow, store.path()));
    // The ticket of the ended process has moved to the history, with one entry although two extend
    // calls have run by now.
    ASSERT_EQ(JobQueue::history(updNow, store.path()).size(), 1u);
    EXPECT_EQ(JobQueue::history(updNow, store.path())[0].id, "DEAD");

    EXPECT_TRUE(JobQueue::extend("R", 60, updNow, store.path()));
    EXPECT_EQ(get("R").leaseUntil, updNow + 60);
    // Extending also refreshes the seen stamp, which `make` had set to updNow - 10.
    EXPECT_EQ(get("R").seen, updNow);

    // Renewing needs label and agent to match together: here the agent is wrong, in the next call
    // the label, and in the third an id stands where the label belongs.
    EXPECT_FALSE(JobQueue::renew("build", 6, 60, updNow + 1, store.path()));
    EXPECT_FALSE(JobQueue::renew("other", 5, 60, updNow + 1, store.path()));
    EXPECT_FALSE(JobQueue::renew("R", 5, 60, updNow + 1, store.path())) << "never by id";
    EXPECT_TRUE(JobQueue::renew("build", 5, 120, updNow + 1, store.path()));
    // The new lease counts from the time of the call: updNow + 1 + 120. W has the same label and
    // agent but waits, so it gets none.
    EXPECT_EQ(get("R").leaseUntil, updNow + 121);
    EXPECT_EQ(get("W").leaseUntil, std::nullopt);

    // Without an agent nothing matches, as R has agent 5. The file's identity is compared and not
    // its text, so a renewal that finds nothing must leave the file itself alone.
    const auto before = Files::identity(JobQueue::queuePath(store.path()));
    EXPECT_FALSE(JobQueue::renew("build", std::nullopt, 60, updNow, store.path()));
    EXPECT_EQ(Files::identity(JobQueue::queuePath(store.path())), before);
}

TEST_F(TicketUpdates, RequeueHandAndTheRemoteFields) {
    // Sets the four remote fields that requeueing clears, and also attempts, lease and wait
    // reasons, which it must keep.
    const auto remote = [](QueueTicket& t) {
        t.runner = "R-1";
        t.runnerName = "studio";
        t.remoteState = RemoteState::running;
        t.remotePaused = "owner";
        t.attempts = 1;
        t.leaseUntil = updNow + 500;
        t.waitReasons = std::vector<std::string>{"running"};
    };
    put({make("REMOTE", State::running, remote), make("LOCAL", State::running)});
    // Requeue takes its time from the store's clock. Seven seconds ahead of updNow makes that
    // visible in the seen stamp.
    const JobQueue::Store at(store.path(), {}, [] { return updNow + 7; });
    JobQueue::requeue("REMOTE", at);
    // `make` gives a waiting ticket no start time, so this comparison also requires requeue to
    // remove the one REMOTE had while running.
    auto expected = make("REMOTE", State::waiting, remote);
    expected.runner.reset();
    expected.runnerName.reset();
    expected.remoteState.reset();
    expected.remotePaused.reset();
    expected.seen = updNow + 7;
    EXPECT_EQ(get("REMOTE"), expected);

    // LOCAL has no runner, and the two updates by id leave such a ticket as it was.
    JobQueue::setRemoteState("LOCAL", RemoteState::lost, store.path());
    JobQueue::setRemotePaused("LOCAL", std::string("heat"), store.path());
    EXPECT_EQ(get("LOCAL"), make("LOCAL", State::running));
    // This overload takes a process id. Both tickets have this process as holder, but REMOTE has
    // been waiting since the requeue, so LOCAL takes the value.
    JobQueue::setRemotePaused(::getpid(), std::string("heat"), store.path());
    EXPECT_EQ(get("LOCAL").remotePaused, "heat") << "by holder: the first running ticket, runner or not";
    EXPECT_FALSE(get("REMOTE").remotePaused);

    JobQueue::hand("LOCAL", 1, store.path());
    EXPECT_EQ(get("LOCAL").holder, 1);
}

TEST_F(TicketUpdates, ReportsPeaksAndMarks) {
    put({make("R", State::running, [](QueueTicket& t) { t.needs = std::vector<std::string>{"gpu"}; })});
    JobQueue::report("R", 30, 600, store.path());
    EXPECT_EQ(get("R").silentSeconds, 30);
    // An absent silence clears the 30 stored before instead of leaving it, while the limit stays
    // at 600.
    JobQueue::report("R", std::nullopt, 600, store.path());
    EXPECT_FALSE(get("R").silentSeconds);
    EXPECT_EQ(get("R").limitSeconds, 600);

    // Only the first number and the level vary, so the level tells which load was kept as the
    // peak.
    const auto load = [](std::int64_t cpu, const char* level) {
        return JobLoad{cpu, std::nullopt, std::nullopt, level, "normal", 0, 0, 0};
    };
    // A first number below zero is not recorded as a peak.
    JobQueue::notePeak("R", load(-1, "ok"), store.path());
    EXPECT_FALSE(get("R").peakLoad);
    JobQueue::notePeak("R", load(40, "busy"), store.path());
    // A tie at 40 keeps the earlier load. Only a higher number, 41 below, replaces it, and the
    // level comes along with it.
    JobQueue::notePeak("R", load(40, "overloaded"), store.path());
    EXPECT_EQ(get("R").peakLoad->level, "busy");
    JobQueue::notePeak("R", load(41, "critical"), store.path());
    EXPECT_EQ(get("R").peakLoad->level, "critical");

    JobQueue::markLoadSeen("R", store.path());
    EXPECT_EQ(get("R").loadSeen, true);
    // Marked twice on purpose: the need is appended once, after the "gpu" already there.
    JobQueue::markSimulator("R", store.path());
    JobQueue::markSimulator("R", store.path());
    EXPECT_EQ(get("R").needs, (std::vector<std::string>{"gpu", "simulator"}));
}

}  // namespace
