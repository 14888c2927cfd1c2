// OwnerCommands: moves by order keys, running now, removing, and stopping a real holder's tree.
#include "VornaCore/queue/OwnerCommands.h"

#include "VornaCore/assessment/Assessment.h"
#include "VornaCore/base/Executor.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/queue/QueueHistory.h"
#include "VornaCore/queue/QueueTurns.h"
#include "tests/queue/FakeProcTree.h"
#include "tests/support/ShellChild.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace vorna;
using JobQueue::Move;

// The state stays at its default, which the moves below treat as movable. The order key is
// created, unless a rank is given.
QueueTicket ownerTicket(const std::string& id, double created, std::optional<double> rank = std::nullopt) {
    QueueTicket ticket;
    ticket.id = id;
    ticket.created = Date{created};
    ticket.seen = Date{created};
    ticket.rank = rank;
    return ticket;
}

// Keyed by id, so a comparison shows which ticket holds which key without regard to its place in
// the vector.
std::map<std::string, std::optional<double>> ownerRanks(const std::vector<QueueTicket>& tickets) {
    std::map<std::string, std::optional<double>> ranks;
    for (const auto& ticket : tickets) ranks[ticket.id] = ticket.rank;
    return ranks;
}

TEST(OwnerCommandsMove, RawValues) {
    // Each move's name must lead back to the same move. Names match exactly, so neither a capital
    // letter nor an empty text finds one.
    for (const Move move : JobQueue::allMoves) EXPECT_EQ(JobQueue::moveNamed(JobQueue::rawValue(move)), move);
    EXPECT_FALSE(JobQueue::moveNamed("First"));
    EXPECT_FALSE(JobQueue::moveNamed(""));
}

TEST(OwnerCommandsMove, MovesHandOutTheLinesKeysAnew) {
    std::vector<QueueTicket> tickets{ownerTicket("A", 100), ownerTicket("B", 200), ownerTicket("C", 300)};
    // A move puts the line in its new order and deals the existing keys out again from the front.
    // The keys are 100, 200 and 300; C moving up gives the line A, C, B, so C takes 200 and B
    // takes 300. Moving C first then gives it 100 and pushes A to 200.
    ASSERT_TRUE(JobQueue::reorder(tickets, "C", Move::up));
    EXPECT_EQ(ownerRanks(tickets), (std::map<std::string, std::optional<double>>{{"A", 100}, {"B", 300}, {"C", 200}}));
    ASSERT_TRUE(JobQueue::reorder(tickets, "C", Move::first));
    EXPECT_EQ(ownerRanks(tickets), (std::map<std::string, std::optional<double>>{{"A", 200}, {"B", 300}, {"C", 100}}));

    // Both keys are 500, so the id decides and A is ahead. Dealing out 500 twice would leave A in
    // front after the move, hence A's key is raised by 0.001. The tickets keep their places in the
    // vector; only ranks change.
    std::vector<QueueTicket> tied{ownerTicket("A", 1, 500), ownerTicket("B", 2, 500)};
    ASSERT_TRUE(JobQueue::reorder(tied, "B", Move::first));
    EXPECT_EQ(tied[1].rank, 500);
    EXPECT_DOUBLE_EQ(*tied[0].rank, 500.001);
}

TEST(OwnerCommandsMove, RefusalsChangeNothingAndCanMoveAgrees) {
    // A, B and C form the line that moves act on. R, F and X have keys lying before and between
    // theirs, to show that they take no part: A counts as first although R's key of 50 is smaller.
    std::vector<QueueTicket> tickets{ownerTicket("A", 100), ownerTicket("B", 200), ownerTicket("C", 300),
                                     ownerTicket("R", 50), ownerTicket("F", 150), ownerTicket("X", 250)};
    tickets[3].state = QueueTicket::State::running;
    tickets[4].forced = true;
    tickets[5].cancelled = true;
    const auto before = tickets;
    // Covers a move beyond either end of the line, a running, a forced and a cancelled ticket, and
    // an id that is not in the list.
    const std::pair<const char*, Move> refused[] = {
        {"A", Move::up}, {"A", Move::first}, {"C", Move::down}, {"C", Move::last}, {"R", Move::first},
        {"F", Move::first}, {"X", Move::last}, {"nosuch", Move::first},
    };
    for (const auto& [id, move] : refused) {
        EXPECT_FALSE(JobQueue::canMove(tickets, id, move)) << id;
        EXPECT_FALSE(JobQueue::reorder(tickets, id, move)) << id;
        EXPECT_EQ(tickets, before) << id;
    }
    for (const Move move : JobQueue::allMoves) {
        for (const char* id : {"A", "B", "C"}) {
            // reorder works on a copy, so each pair of id and move starts from the same list and
            // canMove is asked about exactly that list.
            auto copy = tickets;
            EXPECT_EQ(JobQueue::canMove(tickets, id, move), JobQueue::reorder(copy, id, move)) << id;
            EXPECT_EQ(tickets, before);
        }
    }
    auto moved = tickets;
    // The line becomes B, C, A with keys 100, 200 and 300. The places in the vector do not shift,
    // so indexes 3 to 5 still name R, F and X.
    ASSERT_TRUE(JobQueue::reorder(moved, "A", Move::last));
    EXPECT_EQ(moved[3].rank, std::nullopt) << "running, forced and cancelled tickets keep their rank";
    EXPECT_EQ(moved[4].rank, std::nullopt);
    EXPECT_EQ(moved[5].rank, std::nullopt);
}

constexpr Date ownerNow{1700000000};
// With one slot the second ticket has to wait, so a later go for it can only come from being
// forced.
const Assessment ownerOneSlot{.recommendedParallelJobs = 1};

class OwnerCommands : public testing::Test {
protected:
    // Returns the id of the new ticket, by which the later calls name it. Unless runsCommand is
    // set, stop finds nothing to signal for this ticket.
    std::string join(std::int32_t holder, bool runsCommand = false) {
        return *JobQueue::join({.holder = holder, .label = "job", .runsCommand = runsCommand}, ownerNow, store.path());
    }
    // Steps one second after the join, with the same single slot each time, so the answers depend
    // on the tickets and not on time passing.
    JobQueue::Step step(const std::string& id) {
        return JobQueue::step(id, ownerOneSlot, std::nullopt, ownerNow + 1, {}, store.path());
    }
    test::TempFolder store;
};

TEST_F(OwnerCommands, RunNowAndRemoveReachTheHolderAtItsNextStep) {
    const std::string running = join(::getpid());
    ASSERT_EQ(step(running), JobQueue::Step::go());
    const std::string waiting = join(::getpid());
    ASSERT_EQ(step(waiting).kind, JobQueue::Step::Kind::wait);
    // runNow only changes the ticket in the file; the holder learns of it at its next step. An
    // unknown id, as in the call after it, adds no ticket.
    JobQueue::runNow(waiting, store.path());
    JobQueue::runNow("nosuch", store.path());
    const auto shown = JobQueue::shown(JobQueue::load(store.path()), ownerNow);
    ASSERT_EQ(shown.size(), 2u);
    // A forced ticket is already shown as running, before its holder has taken the step that
    // starts it.
    EXPECT_EQ(shown[1].state, QueueTicket::State::running);
    EXPECT_EQ(step(waiting), JobQueue::Step::go()) << "forced past the one slot";

    JobQueue::remove(running, store.path());
    // The holder of a removed ticket is told so by its next step. Just one record may result from
    // the removal and that step together.
    EXPECT_EQ(step(running), JobQueue::Step::cancelled());
    const auto records = JobQueue::history(ownerNow + 10, store.path());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].result, QueueRecord::Result::removed);
    EXPECT_FALSE(JobQueue::move("nosuch", Move::first, store.path()));
}

TEST_F(OwnerCommands, StopOfAWaitingTicketOrOneWithoutACommand) {
    const std::string running = join(::getpid());
    ASSERT_EQ(step(running), JobQueue::Step::go());
    const std::string waiting = join(::getpid());
    std::vector<std::int32_t> sent;
    JobQueue::ProcessAccess recorder;
    // The recorder takes the place of real signals. The holder of both tickets is this test
    // program, so a real signal would hit the test itself.
    recorder.send = [&](std::int32_t pid, int, std::optional<std::uint64_t>) { sent.push_back(pid); };
    // This ticket was joined but took no step, so it is still waiting. stop refuses it and leaves
    // both tickets in the file.
    EXPECT_FALSE(JobQueue::stop(waiting, 0, ownerNow, store.path(), nullptr, recorder));
    EXPECT_EQ(JobQueue::load(store.path()).size(), 2u);
    // For a running ticket without a command, stop takes the ticket out and reports success, but
    // sends no signal.
    EXPECT_TRUE(JobQueue::stop(running, 0, ownerNow, store.path(), nullptr, recorder));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(JobQueue::load(store.path()).size(), 1u);
}

TEST_F(OwnerCommands, StopEndsTheHoldersTreeAndKillsWhatIgnoresTheTerm) {
    const auto pidFile = store.path() / "stubborn";
    // The single quotes leave $$ to the inner shell, so the file holds the pid of the process that
    // ignores TERM. Its trap is set before the echo: once a pid can be read, the signal is already
    // ignored. The sleeps it starts inherit that. The outer shell stays in wait with the default
    // action, so SIGTERM ends it.
    test::ShellChild holder("sh -c 'trap \"\" TERM; echo $$ > " + pidFile.string() +
                      "; while :; do sleep 0.2; done' & wait");
    int stubborn = 0;
    ASSERT_TRUE(test::waitUntil([&] { return bool(std::ifstream(pidFile) >> stubborn); }));
    const std::string id = join(holder.pid, true);
    ASSERT_EQ(step(id), JobQueue::Step::go());

    Executor::Group group;
    const auto started = std::chrono::steady_clock::now();
    // The grace is 2 s. Given a group, stop returns without sitting the grace out; the kill that
    // follows it is left to the group.
    EXPECT_TRUE(JobQueue::stop(id, 2.0, ownerNow + 5, store.path(), &group));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "returns before the grace";
    const auto records = JobQueue::history(ownerNow + 10, store.path());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].result, QueueRecord::Result::removed);
    // The holder takes no step after this, so the record comes from stop itself and bears the time
    // passed to it.
    EXPECT_EQ(records[0].ended, ownerNow + 5);
    EXPECT_TRUE(JobQueue::load(store.path()).empty());

    EXPECT_TRUE(holder.reaped()) << "the holder acted on its SIGTERM";
    // The group has to finish before the check below, since the kill happens in its background
    // work.
    ASSERT_TRUE(group.wait(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    // The stubborn process is not a child of the test, so waitpid cannot be used on it. It counts
    // as ended when its stat is gone or shows state Z, a zombie its new parent has not reaped yet.
    EXPECT_TRUE(test::waitUntil([&] {
        const auto stat = ProcFs::readStat(stubborn);
        return !stat || stat->state == 'Z';
    })) << "the grandchild that ignored SIGTERM was killed after the grace";
}


TEST_F(OwnerCommands, AChangeThatIsNotWrittenIsNotReportedDoneAndStopSignalsNothing) {
    // exec replaces the shell, so holder.pid is the sleep itself and there is no further process
    // below it.
    test::ShellChild holder("exec sleep 60");
    const std::string id = join(holder.pid, true);
    ASSERT_EQ(step(id), JobQueue::Step::go());
    const std::string waiting = join(::getpid());
    // Reads work as usual but each write fails. The commands can therefore find and change a
    // ticket in memory without getting the change into the file.
    const JobQueue::Store failing(store.path(), [](const std::filesystem::path&, std::string_view) -> Status {
        return Error{"the disk is full"};
    });
    const auto before = Files::read(store / "queue.json");
    const auto moved = JobQueue::move(waiting, Move::first, failing);
    const auto forced = JobQueue::runNow(waiting, failing);
    const auto removed = JobQueue::remove(waiting, failing);
    Executor::Group group;
    const auto stopped = JobQueue::stop(id, 0, ownerNow + 5, failing, &group);
    // The cast to OwnerAnswer gives the three pointers one common type, which the braced list
    // needs; stop answers with a type of its own that adds signalled.
    for (const auto* answer : {&forced, &removed, static_cast<const JobQueue::OwnerAnswer*>(&stopped)}) {
        // changed tells that the ticket was found and altered, file.written whether that reached
        // the disk. The answer as a whole converts to true only if the change was also written, so
        // a caller testing it sees a failure here.
        EXPECT_TRUE(answer->changed);
        EXPECT_FALSE(answer->file.written);
        EXPECT_FALSE(*answer);
        EXPECT_EQ(answer->file.problem, "the queue file could not be written: the disk is full");
    }
    EXPECT_FALSE(moved) << "a single waiting ticket does not move anyway";
    // stop must write the removal before it signals. In the other order a failed write would leave
    // a killed job listed in the queue.
    EXPECT_FALSE(stopped.signalled);
    EXPECT_TRUE(group.wait(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    // With WNOHANG, 0 means that the child exists and has not ended; had it been killed, its pid
    // would come back.
    EXPECT_EQ(::waitpid(holder.pid, nullptr, WNOHANG), 0) << "the holder of a job still in the file lives";
    EXPECT_EQ(Files::read(store / "queue.json"), before);
}

}  // namespace
