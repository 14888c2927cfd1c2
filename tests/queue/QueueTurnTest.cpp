// QueueTurn: renewing a running turn, keeping a waiting place, one step for no wait, the holder recorded.
#include "VornaCore/queue/QueueTurn.h"

#include "VornaCore/assessment/Assessment.h"
#include "VornaCore/queue/QueueTurns.h"
#include "VornaCore/sampling/VornaSnapshot.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <unistd.h>

namespace {

using namespace vorna;
using Answer = QueueTurn::Answer;

class QueueTurnWait : public testing::Test {
protected:
    JobQueue::Store store() {
        return JobQueue::Store(folder.path(), {}, [this] { return Date{1700000000 + clockSeconds}; });
    }
    QueueTurn::Sources sources(std::int64_t slots) {
        return {.snapshot =
                    [this, slots] {
                        ++snapshots;
                        VornaSnapshot snapshot;
                        snapshot.assessment.recommendedParallelJobs = slots;
                        return snapshot;
                    },
                .sleep = [this](double seconds) { clockSeconds += seconds; }};
    }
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

    clockSeconds = 130;
    const Answer again = QueueTurn::wait("build", options(), store(), sources(2));
    EXPECT_EQ(again.state, Answer::State::go);
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(snapshots, 1) << "renewed without a step";
    EXPECT_EQ(JobQueue::load(folder.path()).size(), 1u);
    EXPECT_EQ(again.toJson(), (nlohmann::json{{"state", "go"}, {"id", first.id}}));
}

TEST_F(QueueTurnWait, AWaitingTicketKeepsItsPlaceAcrossCalls) {
    JobQueue::join({.holder = ::getpid(), .label = "other", .runsCommand = true}, Date{1700000000}, folder.path());
    const std::string running = JobQueue::load(folder.path())[0].id;
    ASSERT_EQ(JobQueue::step(running, Assessment{.recommendedParallelJobs = 1}, std::nullopt, Date{1700000000}, {}, folder.path()).kind,
              JobQueue::Step::Kind::go);

    const Answer first = QueueTurn::wait("build", options(), store(), sources(1));
    EXPECT_EQ(first.state, Answer::State::wait);
    EXPECT_EQ(first.position, 1);
    EXPECT_EQ(first.running, 1);
    EXPECT_EQ(snapshots, 1) << "a wait of 0 steps once";
    EXPECT_FALSE(first.reason.empty());
    EXPECT_EQ(first.toJson().at("position"), 1);

    // Each step takes half a second: the steps still fall at 0, 2 and 4 s of a 4 s wait.
    auto slowSteps = sources(1);
    slowSteps.snapshot = [this, measure = slowSteps.snapshot] {
        clockSeconds += 0.5;
        return measure();
    };
    const double started = clockSeconds;
    const Answer second = QueueTurn::wait("build", options(4), store(), slowSteps);
    EXPECT_EQ(second.state, Answer::State::wait);
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(JobQueue::load(folder.path()).size(), 2u);
    EXPECT_EQ(snapshots, 1 + 3);
    EXPECT_DOUBLE_EQ(clockSeconds - started, 4.5);

    QueueTurn::wait("build", options(std::nan("")), store(), sources(1));
    EXPECT_EQ(snapshots, 1 + 3 + 1) << "a wait that is not a number steps once";
}

TEST_F(QueueTurnWait, WithoutAnAgentTheHoldersTurnOfTheLabelStandsForTheJob) {
    auto alone = options();
    alone.agent.reset();
    JobQueue::join({.holder = ::getpid(), .label = "other"}, Date{1700000000}, folder.path());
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
    const Answer third = QueueTurn::wait("build", alone, store(), sources(2));
    ASSERT_EQ(third.state, Answer::State::go);
    EXPECT_EQ(third.id, first.id);
    const int steps = snapshots;
    clockSeconds = 130;
    const Answer again = QueueTurn::wait("build", alone, store(), sources(2));
    EXPECT_EQ(again.state, Answer::State::go);
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(snapshots, steps) << "the running turn is renewed without a step";
    const auto tickets = JobQueue::load(folder.path());
    ASSERT_EQ(tickets.size(), 2u);
    EXPECT_EQ(tickets[1].leaseUntil, Date{1700000000 + 130 + 1800});

    auto otherHolder = alone;
    otherHolder.holder = ::getppid();
    EXPECT_NE(QueueTurn::wait("build", otherHolder, store(), sources(3)).id, first.id) << "another holder's job";
}

}  // namespace
