// QueueTurn: renewing a running turn, keeping a waiting place, one step for no wait, the holder recorded.
#include "VornaCore/queue/QueueTurn.h"

#include "VornaCore/assessment/Assessment.h"
#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/queue/OwnerCommands.h"
#include "VornaCore/queue/QueueHistory.h"
#include "VornaCore/queue/QueueTurns.h"
#include "VornaCore/queue/RunningTurn.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

namespace {

using namespace vorna;
using Answer = QueueTurn::Answer;

// Runs QueueTurn::wait and RunningTurn against a real queue file in a temporary folder, with
// clock, pause and assessment replaced by lambdas. The store's clock reads a fixed start plus
// clockSeconds, and the sleep source adds to clockSeconds instead of sleeping, so a long wait
// takes no real time and the moment of a step is exact. The snapshot source counts its calls, and
// the tests read that count as the number of steps taken. Other jobs are put in line with JobQueue
// directly, and results are read back from the file. Stores and sources capture the fixture, so
// they must not outlive it.
class QueueTurnWait : public testing::Test {
protected:
    JobQueue::Store store() {
        // The clock lambda reads clockSeconds at each call, so moving that field also moves the
        // time of stores handed out earlier, such as the one a RunningTurn keeps.
        return JobQueue::Store(folder.path(), {}, [this] { return Date{1700000000 + clockSeconds}; });
    }
    // The slot count is fixed per call, so a test changes the machine's capacity between two waits
    // by passing new sources.
    QueueTurn::Sources sources(std::int64_t slots) {
        return {.snapshot =
                    [this, slots] {
                        // Counted before the snapshot is built: an unchanged count after a call
                        // proves that the answer came without a step.
                        ++snapshots;
                        VornaSnapshot snapshot;
                        snapshot.assessment.recommendedParallelJobs = slots;
                        return snapshot;
                    },
                .sleep = [this](double seconds) { clockSeconds += seconds; }};
    }
    // A maxWait of 0 gives an answer after one step. The holder is this test process, which lives
    // through the test, so its tickets are not ended for a dead holder.
    QueueTurn::Options options(std::optional<double> maxWait = 0) const {
        return {.folder = "/tmp/work", .maxWait = maxWait, .holder = ::getpid(), .agent = 4242};
    }
    test::TempFolder folder;
    double clockSeconds = 0;
    int snapshots = 0;
};

TEST_F(QueueTurnWait, GoesAndRenewsARunningTurnWithoutJoiningAgain) {
    const Answer first = QueueTurn::wait("build", options(), store(), sources(2));
    EXPECT_EQ(first.state, Answer::State::go);
    const auto tickets = JobQueue::load(folder.path());
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].holder, ::getpid());
    EXPECT_EQ(tickets[0].agent, 4242);
    EXPECT_EQ(tickets[0].runsCommand, std::nullopt);
    EXPECT_EQ(snapshots, 1);

    // By now the first turn is running. The second call finds it, answers with the same id and
    // leaves the snapshot count at 1, so no second ticket can take another slot for the same job.
    clockSeconds = 130;
    const Answer again = QueueTurn::wait("build", options(), store(), sources(2));
    EXPECT_EQ(again.state, Answer::State::go);
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(snapshots, 1) << "renewed without a step";
    EXPECT_EQ(JobQueue::load(folder.path()).size(), 1u);
    // The whole object is compared, so a key added to the answer for a started job fails here, not
    // just a changed value.
    EXPECT_EQ(again.toJson(), (nlohmann::json{{"state", "go"}, {"id", first.id}, {"holder", ::getpid()}}));
}

TEST_F(QueueTurnWait, AWaitingTicketKeepsItsPlaceAcrossCalls) {
    // Another job takes the only slot first. It joins and steps at the start time, and its ticket
    // can be read at index 0 because the file holds nothing else yet.
    ASSERT_TRUE(JobQueue::join({.holder = ::getpid(), .label = "other", .runsCommand = true}, Date{1700000000}, folder.path()));
    const std::string running = JobQueue::load(folder.path())[0].id;
    ASSERT_EQ(JobQueue::step(running, Assessment{.recommendedParallelJobs = 1}, std::nullopt, Date{1700000000}, {}, folder.path()).kind,
              JobQueue::Step::Kind::go);

    // Position counts the waiting tickets alone: the running job is ahead in time, yet this ticket
    // is at 1 and the job shows up under running.
    const Answer first = QueueTurn::wait("build", options(), store(), sources(1));
    EXPECT_EQ(first.state, Answer::State::wait);
    EXPECT_EQ(first.position, 1);
    EXPECT_EQ(first.running, 1);
    EXPECT_EQ(snapshots, 1) << "a wait of 0 steps once";
    EXPECT_FALSE(first.reason.empty());
    EXPECT_EQ(first.toJson().at("position"), 1);

    // Each step takes half a second: the steps still fall at 0, 2 and 4 s of a 4 s wait.
    auto slowSteps = sources(1);
    // The init-capture copies the old function before the new one is assigned. Reading
    // slowSteps.snapshot inside the body instead would make the lambda call itself without end.
    slowSteps.snapshot = [this, measure = slowSteps.snapshot] {
        clockSeconds += 0.5;
        return measure();
    };
    const double started = clockSeconds;
    // The time a step takes comes off the pause after it. Steps begin at 0, 2 and 4 s with pauses
    // of 1.5 s between them, and the last one ends at 4.5 s, which is the elapsed time checked
    // below. Full pauses of 2 s would put the second step at 2.5 s.
    const Answer second = QueueTurn::wait("build", options(4), store(), slowSteps);
    EXPECT_EQ(second.state, Answer::State::wait);
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(JobQueue::load(folder.path()).size(), 2u);
    EXPECT_EQ(snapshots, 1 + 3);
    EXPECT_DOUBLE_EQ(clockSeconds - started, 4.5);

    // Every ordered comparison with NaN is false, so a loop that ends only once the limit is
    // reached would not end. Such a wait has to be treated like 0.
    QueueTurn::wait("build", options(std::nan("")), store(), sources(1));
    EXPECT_EQ(snapshots, 1 + 3 + 1) << "a wait that is not a number steps once";
}

TEST_F(QueueTurnWait, WithoutAnAgentTheHoldersTurnOfTheLabelStandsForTheJob) {
    auto alone = options();
    // With no agent to match on, the ticket is found again by its holder and label together, both
    // while it waits and while it runs.
    alone.agent.reset();
    ASSERT_TRUE(JobQueue::join({.holder = ::getpid(), .label = "other"}, Date{1700000000}, folder.path()));
    const std::string running = JobQueue::load(folder.path())[0].id;
    ASSERT_EQ(JobQueue::step(running, Assessment{.recommendedParallelJobs = 1}, std::nullopt, Date{1700000000}, {},
                             folder.path()).kind,
              JobQueue::Step::Kind::go);

    const Answer first = QueueTurn::wait("build", alone, store(), sources(1));
    ASSERT_EQ(first.state, Answer::State::wait);
    clockSeconds = 30;
    const Answer second = QueueTurn::wait("build", alone, store(), sources(1));
    EXPECT_EQ(second.id, first.id) << "the waiting ticket keeps its place";
    EXPECT_EQ(JobQueue::load(folder.path()).size(), 2u);

    clockSeconds = 100;  // past the other job's settling time
    // Two slots leave room beside the running job, but only once that job has settled, hence the
    // jump to 100 s. The id is still that of the first call, so three calls made one ticket.
    const Answer third = QueueTurn::wait("build", alone, store(), sources(2));
    ASSERT_EQ(third.state, Answer::State::go);
    EXPECT_EQ(third.id, first.id);
    // Only the difference matters from here on, so the count is saved instead of being worked out
    // from the earlier calls.
    const int steps = snapshots;
    clockSeconds = 130;
    const Answer again = QueueTurn::wait("build", alone, store(), sources(2));
    EXPECT_EQ(again.state, Answer::State::go);
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(snapshots, steps) << "the running turn is renewed without a step";
    const auto tickets = JobQueue::load(folder.path());
    ASSERT_EQ(tickets.size(), 2u);
    // The ticket joined second, so it is at index 1. Its lease counts from the renewal at 130 s
    // and not from the start at 100 s: 130 + 1800 gives 1930 s after the clock's start.
    EXPECT_EQ(tickets[1].leaseUntil, Date{1700000000 + 130 + 1800});

    auto otherHolder = alone;
    // The parent process serves as a second holder with a different process id. The same label
    // under another holder must not be given the first holder's turn.
    otherHolder.holder = ::getppid();
    EXPECT_NE(QueueTurn::wait("build", otherHolder, store(), sources(3)).id, first.id) << "another holder's job";
}


TEST_F(QueueTurnWait, TheAnswerSaysHowManyStandAheadAndWhoEndedATicket) {
    // Joined 10 s before the clock's start, so it stands before "build". It is never stepped, and
    // the free slot still may not go to the ticket behind it.
    ASSERT_TRUE(JobQueue::join({.holder = ::getpid(), .label = "first"}, Date{1700000000 - 10}, folder.path()));
    const Answer behind = QueueTurn::wait("build", options(), store(), sources(1));
    ASSERT_EQ(behind.state, Answer::State::wait);
    EXPECT_EQ(behind.position, 2);
    EXPECT_EQ(behind.reason, "1 job ahead");

    // One way for a waiting ticket to vanish, with the exact text the waiter must then give as the
    // reason.
    struct Ending {
        std::string name;
        std::function<void(const std::string& id)> end;
        std::string reason;
        bool beforeFirstStep = false;  ///< before the holder has a copy of its ticket
    };
    const std::vector<Ending> endings = {
        {"owner", [this](const std::string& id) { ASSERT_TRUE(JobQueue::remove(id, store())); },
         "the owner removed the ticket"},
        {"ended",
         [this](const std::string& id) {
             ASSERT_TRUE(JobQueue::finish(id, std::nullopt, false, std::nullopt, store().clock(), std::nullopt, store()));
         },
         "the ticket left the queue without the owner: its holder ended, was not seen for 10 minutes, or its lease "
         "ran out"},
        {"gone",
         [this](const std::string& id) {
             // Erasing the ticket inside a bare transaction bypasses both finish and remove, so no
             // record is written and the waiter has nothing to explain the loss with.
             ASSERT_TRUE(JobQueue::transact([&](std::vector<QueueTicket>& tickets) {
                 std::erase_if(tickets, [&](const QueueTicket& t) { return t.id == id; });
             }, store()));
         },
         "the ticket is gone from the queue file, and no record says how it ended", true},
    };
    for (const auto& ending : endings) {
        auto given = options(10);
        std::string id;
        given.joined = [&](const std::string& joined) {
            id = joined;
            // This case must strike between the join and the first step. After a step the waiter
            // holds a copy and could write the ticket back instead of reporting it gone. The
            // exchange clears the id, so the sleep below does not end the ticket a second time.
            if (ending.beforeFirstStep) ending.end(std::exchange(id, ""));
        };
        // With no slot the first step has to wait, so the sleep is certain to be called, and the
        // other endings happen there, after the holder has its copy.
        auto ended = sources(0);
        ended.sleep = [&](double seconds) {
            if (!id.empty()) ending.end(std::exchange(id, ""));
            clockSeconds += seconds;
        };
        const Answer answer = QueueTurn::wait("job " + ending.name, given, store(), ended);
        EXPECT_EQ(answer.state, Answer::State::cancelled) << ending.name;
        EXPECT_EQ(answer.reason, ending.reason);
    }
}

TEST_F(QueueTurnWait, ALabelPastTheLimitOrAStoreThatCannotBeUsedGivesNoTicket) {
    const std::string longest(JobQueue::maxLabelCharacters, 'a');
    std::string families;
    // Each family is five code points, three people and two joiners, and 18 bytes in UTF-8, but
    // reads as one character. The string is at the limit only if the limit counts characters as a
    // reader sees them; by bytes it would be 18 times too long.
    for (std::size_t n = 0; n < JobQueue::maxLabelCharacters; ++n) families += "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    for (const auto& label : {longest, families}) {
        EXPECT_NO_THROW(JobQueue::checkLabel(label)) << label.size();
    }
    for (const auto& label : {longest + "a", families + "b", std::string(1 << 20, 'x')}) {
        // Both ways in must refuse the label before anything is stored, which the empty queue
        // after the loop confirms.
        EXPECT_THROW(QueueTurn::wait(label, options(), store(), sources(2)), JobQueue::BadLabel) << label.size();
        EXPECT_THROW(JobQueue::join({.holder = ::getpid(), .label = label}, Date{1700000000}, folder.path()),
                     JobQueue::BadLabel);
    }
    EXPECT_TRUE(JobQueue::load(folder.path()).empty());

    // The second argument replaces the function that writes the file. This one fails each time, as
    // on a disk that takes no writes.
    const JobQueue::Store failing(folder.path(), [](const std::filesystem::path&, std::string_view) -> Status {
        return Error{"read-only file system"};
    });
    // The join itself fails, so there is no id to report and no assessment is taken. The writer's
    // own message is appended to the reason.
    const Answer failed = QueueTurn::wait("build", options(), failing, sources(2));
    EXPECT_EQ(failed.state, Answer::State::failed);
    EXPECT_EQ(failed.id, "");
    EXPECT_EQ(failed.reason, "the queue file could not be written: read-only file system");
    EXPECT_EQ(snapshots, 0);
}

TEST_F(QueueTurnWait, TheLastPauseEndsAtTheLimitWhereOneMoreStepIsTaken) {
    struct Case {
        double maxWait;
        int ahead;  ///< waiting tickets before this one
        std::vector<double> steps;  ///< seconds after the start
    };
    // The paces fit 2 s for each place with a ceiling of 20 s: third in line gives 6 s, and
    // thirteenth gives 20 s where 26 would follow. With a limit of 30 s that ticket steps at 0 and
    // 20, then pauses only the 10 s left.
    const Case cases[] = {
        {5, 2, {0, 5}},             // third in line steps every 6 s
        {2, 0, {0, 2}},             // first in line every 2 s: the limit falls on a step
        {30, 12, {0, 20, 30}},      // far back: every 20 s
        {0, 3, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "wait " << c.maxWait << " behind " << c.ahead);
        // Each case needs its own folder, since tickets left by the case before would change the
        // position and with it the pace.
        test::TempFolder fresh;
        const JobQueue::Store at(fresh.path(), {}, [this] { return Date{1700000000 + clockSeconds}; });
        clockSeconds = 0;
        const auto running = *JobQueue::join({.holder = ::getpid(), .label = "running"}, Date{1700000000 - 100}, at);
        ASSERT_EQ(JobQueue::step(running, Assessment{.recommendedParallelJobs = 1}, std::nullopt,
                                 Date{1700000000 - 100}, {}, at).kind,
                  JobQueue::Step::Kind::go);
        for (int k = 0; k < c.ahead; ++k) {
            // Join times from 50 s before the start, one second apart, put these tickets ahead in
            // a fixed order. Nobody steps them, so they neither start nor leave during the wait.
            ASSERT_TRUE(JobQueue::join({.holder = ::getpid(), .label = "ahead"}, Date{1700000000 - 50.0 + k}, at));
        }
        std::vector<double> steps;
        auto timed = sources(1);
        // Notes the clock at each step before passing the call on, which yields the list compared
        // with the case's expected times.
        timed.snapshot = [this, &steps, measure = timed.snapshot] {
            steps.push_back(clockSeconds);
            return measure();
        };
        const Answer answer = QueueTurn::wait("build", options(c.maxWait), at, timed);
        EXPECT_EQ(answer.state, Answer::State::wait);
        EXPECT_EQ(answer.position, c.ahead + 1);
        EXPECT_EQ(steps, c.steps);
        EXPECT_DOUBLE_EQ(clockSeconds, c.maxWait) << "answered at the limit, not before";
    }
}

TEST_F(QueueTurnWait, ATicketLostWithTheFileComesBackAndLetsThoseAheadComeBackFirst) {
    // Three losses that look different on disk: an entry that lacks what a ticket needs, no file
    // at all, and a valid but empty list. The waiter must recover from each in the same way.
    const std::vector<std::pair<std::string, std::function<void()>>> losses = {
        {"damaged", [this] { ASSERT_TRUE(Files::atomicWrite(JobQueue::queuePath(folder.path()), "[{\"id\":\"broken\"}]")); }},
        {"deleted", [this] { ASSERT_TRUE(std::filesystem::remove(JobQueue::queuePath(folder.path()))); }},
        {"emptied", [this] { ASSERT_TRUE(Files::atomicWrite(JobQueue::queuePath(folder.path()), "[]")); }},
    };
    for (const auto& [name, lose] : losses) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path());
        clockSeconds = 0;
        // This job fills the only slot until the loss. Its holder never looks again, so afterwards
        // its ticket stays away and the slot becomes free.
        ASSERT_TRUE(JobQueue::join({.holder = ::getpid(), .label = "other", .runsCommand = true},
                                   Date{1700000000 - 100}, folder.path()));
        const std::string running = JobQueue::load(folder.path())[0].id;
        ASSERT_EQ(JobQueue::step(running, Assessment{.recommendedParallelJobs = 1}, std::nullopt,
                                 Date{1700000000 - 100}, {}, folder.path()).kind,
                  JobQueue::Step::Kind::go);
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(
                JobQueue::join({.holder = ::getpid(), .label = "ahead"}, Date{1700000000 - 50.0 + k}, folder.path()));
        }
        std::string id;
        auto given = options(60);
        given.joined = [&id](const std::string& joined) { id = joined; };
        std::optional<QueueTicket> joined;
        std::vector<double> steps;
        auto losing = sources(1);
        losing.snapshot = [this, &steps, measure = losing.snapshot] {
            steps.push_back(clockSeconds);
            return measure();
        };
        losing.sleep = [&](double seconds) {
            // The first pause comes after the step at 0 s, when the waiter already has its copy.
            // Setting joined limits the loss to that one pause. The newest ticket is last in the
            // file, so back() is the waiter's own.
            if (!joined) {
                // Third in line: the file is lost while it waits, and the tickets ahead are not written back.
                joined = JobQueue::load(folder.path()).back();
                lose();
            }
            clockSeconds += seconds;
        };
        const Answer answer = QueueTurn::wait("build", given, store(), losing);
        ASSERT_EQ(answer.state, Answer::State::go);
        EXPECT_EQ(answer.id, id);
        // Its step at 6 s writes it back first in line; it waits for those that stood two places ahead, whose
        // steps come every 4 s at most, for running jobs, whose holders look every 2 s, and a second more.
        EXPECT_EQ(steps, (std::vector<double>{0, 6, 8, 10, 12, 14}));
        const auto tickets = JobQueue::load(folder.path());
        ASSERT_EQ(tickets.size(), 1u);
        EXPECT_EQ(tickets[0].id, joined->id);
        // Keeping the old join time is what lets a returning ticket take its former place. A new
        // one would put it behind tickets that joined after it.
        EXPECT_EQ(tickets[0].created, joined->created) << "its own join time";
        EXPECT_EQ(tickets[0].state, QueueTicket::State::running);
        ASSERT_TRUE(answer.ticket);
        EXPECT_EQ(*answer.ticket, tickets[0]) << "the copy its holder keeps while the job runs";
    }
}

TEST_F(QueueTurnWait, ARunningTurnIsRenewedWrittenBackWithinABeatAndEndedOnRecord) {
    auto given = options();
    given.runsCommand = true;
    const Answer started = QueueTurn::wait("job", given, store(), sources(2));
    ASSERT_EQ(started.state, Answer::State::go);
    ASSERT_TRUE(started.ticket);
    // The turn gets the ticket copied at the start and a lease of 30 s, far shorter than the 1800
    // s the ticket was started with. A third of it is 10 s.
    RunningTurn turn(*started.ticket, 30, store());
    EXPECT_EQ(turn.period(), QueueTurn::pollInterval) << "the waiters' pace, under a third of the lease";
    // Reads the file anew at each call, so the checks see what was stored and not the turn's own
    // copy.
    const auto listed = [this, &started]() -> std::optional<QueueTicket> {
        for (const auto& ticket : JobQueue::load(folder.path())) {
            if (ticket.id == started.id) return ticket;
        }
        return std::nullopt;
    };
    const Date begun = store().clock();
    clockSeconds += 2;
    turn.beat();
    EXPECT_EQ(listed()->leaseUntil, begun + 1800) << "a lease is renewed every third of it, not at every beat";
    // Now 10 s have passed since the start, a third of the lease, so this beat renews. The end
    // moves from 1800 s after the start to 40 s after it, since a renewal sets the lease anew and
    // does not add to it.
    clockSeconds += 8;
    turn.beat();
    EXPECT_EQ(listed()->leaseUntil, store().clock() + 30);

    for (const auto& lose : std::vector<std::function<void()>>{
             [this] { ASSERT_TRUE(std::filesystem::remove(JobQueue::queuePath(folder.path()))); },
             [this] { ASSERT_TRUE(Files::atomicWrite(JobQueue::queuePath(folder.path()), "[]")); }}) {
        lose();
        clockSeconds += turn.period();
        // A missing ticket is written back at once, even though less than a third of the lease has
        // gone by, and it gets a fresh lease with it.
        turn.beat();
        const auto back = listed();
        ASSERT_TRUE(back) << "written back at the next beat";
        EXPECT_EQ(back->state, QueueTicket::State::running);
        EXPECT_EQ(back->leaseUntil, store().clock() + 30);
        EXPECT_EQ(*back, turn.ticket());
    }
    // Twice the ticket was missing from the file, and neither time may the turn take that for a
    // stop by the owner.
    EXPECT_FALSE(turn.stopped());

    // Lost after its last beat: the end is recorded from the copy.
    ASSERT_TRUE(std::filesystem::remove(JobQueue::queuePath(folder.path())));
    clockSeconds += 1;
    // The status 3 is not zero, so the record says failed. It can be written only because the turn
    // still has its copy: the file holds no ticket to take the details from.
    EXPECT_TRUE(turn.finish(3));
    const auto records = JobQueue::history(store().clock(), folder.path());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, started.id);
    EXPECT_EQ(records[0].result, QueueRecord::Result::failed);
    EXPECT_EQ(records[0].status, 3);
}

TEST_F(QueueTurnWait, ARunningTurnTheOwnerStoppedIsNotWrittenBack) {
    // A turn that runs no command of its own: the owner's stop signals none of this process's tree.
    const Answer started = QueueTurn::wait("job", options(), store(), sources(2));
    ASSERT_TRUE(started.ticket);
    RunningTurn turn(*started.ticket, 30, store());
    clockSeconds += 1;
    ASSERT_TRUE(JobQueue::stop(started.id, 0, store().clock(), store()));
    EXPECT_TRUE(turn.stopped());
    // With the file gone too, the missing ticket looks just like a lost one. The beat must tell
    // the two apart, or a job the owner stopped would occupy a slot again.
    ASSERT_TRUE(std::filesystem::remove(JobQueue::queuePath(folder.path())));
    clockSeconds += turn.period();
    turn.beat();
    EXPECT_TRUE(JobQueue::load(folder.path()).empty());
    // The stop made its record. Neither the lost file nor the beat may add a second one for the
    // same turn.
    EXPECT_EQ(JobQueue::history(store().clock(), folder.path()).size(), 1u);
}

}  // namespace
