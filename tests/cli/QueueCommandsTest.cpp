// rureredo's queue commands over the built program: the reads on a fixture store, the owner's commands, stopping
// a real process tree, and waiting for a turn then finishing it.
#include "VornaCore/assessment/Assessment.h"
#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/FileLock.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/queue/JobProcesses.h"
#include "VornaCore/queue/OwnerCommands.h"
#include "VornaCore/queue/QueueHistory.h"
#include "VornaCore/queue/QueueTurns.h"
#include "VornaCore/queue/WaitReason.h"
#include "VornaCore/store/ActionLog.h"
#include "tests/cli/CommandLineHome.h"
#include "tests/support/ShellChild.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace vorna;
using test::CommandLineHome;
using test::runCommandLine;
using test::keepTwoSlotStatus;

/// Now to the whole second, as the queue's files keep dates.
Date queueNow() { return Date::fromSince1970(std::floor(Date::now().secondsSince1970)); }

// Expected lines get their dates from the project's own encoder, so they hold for whatever time
// the test runs at.
std::string queueIso(Date date) { return Json::encodeDate(date, Json::DateForm::iso8601).get<std::string>(); }

/// Three live tickets of this process (one running, two waiting) and three jobs that ended over two days.
struct QueueFixture {
    // `now` is a member with an initializer, so it is set before this body runs, and each date
    // below is an offset from the one moment. The tests compare against `now`, `tickets` and
    // `records`, so these must stay equal to what is stored here.
    explicit QueueFixture(const CommandLineHome& user) {
        const std::int32_t self = ::getpid();
        // The three tickets differ where the text output differs. The first has an agent and a
        // start, the second a wait reason, the third neither, so its line must end after the date.
        tickets = {
            {.id = "A0000000-0000-4000-8000-000000000001", .holder = self, .agent = 4242, .label = "build",
             .folder = "/home/user/app", .state = QueueTicket::State::running, .created = now - 300,
             .started = now - 240, .seen = now - 10, .runsCommand = true},
            {.id = "A0000000-0000-4000-8000-000000000002", .holder = self, .label = "test", .created = now - 200,
             .seen = now - 5, .waitReason = "running", .waitCount = 1,
             .waitReasons = std::vector<std::string>{"running"}},
            {.id = "A0000000-0000-4000-8000-000000000003", .holder = self, .label = "lint", .created = now - 100,
             .seen = now - 5},
        };
        // Newest end first, the order in which the history is read back, so tests can compare the
        // lists without sorting. The ends lie 600, 4000 and 90000 seconds back; the last is 25
        // hours, which puts it on an earlier day.
        records = {
            {.id = "B0000000-0000-4000-8000-000000000001", .label = "build", .folder = "/home/user/app",
             .created = now - 1000, .started = now - 900, .ended = now - 600, .result = QueueRecord::Result::done,
             .status = 0},
            {.id = "B0000000-0000-4000-8000-000000000002", .label = "test", .created = now - 5000,
             .ended = now - 4000, .result = QueueRecord::Result::gaveUp},
            {.id = "B0000000-0000-4000-8000-000000000003", .label = "lint", .folder = "/home/user/tool",
             .created = now - 91000, .started = now - 90500, .ended = now - 90000,
             .result = QueueRecord::Result::failed, .status = 2},
        };
        // The store's clock is fixed to `now`, so the fixture's writes are made at the same moment
        // as its dates. The lambda holds `this`, which is fine because `store` does not outlive
        // the constructor.
        const JobQueue::Store store(user.store(), {}, [this] { return now; });
        JobQueue::transact([&](std::vector<QueueTicket>& list) { list = tickets; }, store);
        JobQueue::transact([&](std::vector<QueueTicket>&) { JobQueue::appendHistory(records, store); }, store);
    }
    const Date now = queueNow();
    std::vector<QueueTicket> tickets;
    std::vector<QueueRecord> records;
};

// Turns a printed JSON array back into records with the type's own decoder. An entry that does not
// decode fails the test and is left out, so the entries after it are still compared.
template <class Record>
std::vector<Record> decodedList(const std::string& output) {
    std::vector<Record> list;
    for (const auto& each : test::printedJson(output)) {
        auto decoded = Record::fromJson(each);
        EXPECT_TRUE(decoded) << each;
        if (decoded) list.push_back(std::move(*decoded));
    }
    return list;
}

TEST(QueueCommands, ReadsTheFixtureStoreInBothForms) {
    const CommandLineHome user;
    const QueueFixture fixture(user);
    const std::string self = std::to_string(::getpid());

    const auto queue = runCommandLine(user, {"queue"});
    EXPECT_EQ(queue.exitStatus, 0) << queue.standardError;
    // A running ticket shows when it started (240 seconds ago, not its creation 300 seconds ago),
    // a waiting one when it was created. The numbers count waiting tickets only, so the second
    // ticket in the file is "1.".
    EXPECT_EQ(queue.standardOutput,
              "running  A0000000-0000-4000-8000-000000000001  build  agent 4242  holder " + self + "  since " +
                  queueIso(fixture.now - 240) + "\n1. waiting  A0000000-0000-4000-8000-000000000002  test  holder " +
                  self + "  since " + queueIso(fixture.now - 200) + "  (" + WaitReason::english("running", 1) +
                  ")\n2. waiting  A0000000-0000-4000-8000-000000000003  lint  holder " + self + "  since " +
                  queueIso(fixture.now - 100) + "\n");
    const auto queueJson = runCommandLine(user, {"queue", "--json"});
    EXPECT_EQ(decodedList<QueueTicket>(queueJson.standardOutput), fixture.tickets);

    const auto history = runCommandLine(user, {"queue", "history"});
    EXPECT_EQ(history.exitStatus, 0) << history.standardError;
    // The date is the end of the job, and of the folder only its last part is shown:
    // "/home/user/app" becomes "(app)". The record without a folder gets no brackets at all.
    EXPECT_EQ(history.standardOutput, queueIso(fixture.now - 600) + "  done  build  (app)\n" +
                                          queueIso(fixture.now - 4000) + "  gaveUp  test\n" +
                                          queueIso(fixture.now - 90000) + "  failed  lint  (tool)\n");
    const auto historyJson = runCommandLine(user, {"queue", "history", "--json"});
    EXPECT_EQ(decodedList<QueueRecord>(historyJson.standardOutput), fixture.records);
}

TEST(QueueCommands, OwnerCommandsChangeTheFixtureQueue) {
    const CommandLineHome user;
    const QueueFixture fixture(user);
    const std::string& running = fixture.tickets[0].id;
    const std::string& second = fixture.tickets[1].id;
    const std::string& third = fixture.tickets[2].id;

    // "first" means first among the waiting: the moved ticket is then shown at index 1, behind the
    // running one at index 0.
    const auto moved = runCommandLine(user, {"queue", "move", third, "first"});
    EXPECT_EQ(moved.exitStatus, 0) << moved.standardError;
    EXPECT_EQ(moved.standardOutput, "Moved " + third + " first.\n");
    const auto shown = JobQueue::shown(JobQueue::load(user.store()), fixture.now);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].id, third);

    // Two refusals with different grounds: the third ticket already leads the waiting ones after
    // the move above and has nowhere to go up, and a running ticket has no place in line to
    // change.
    for (const auto& words : {std::vector<std::string>{"queue", "move", third, "up"},
                              std::vector<std::string>{"queue", "move", running, "last"}}) {
        const auto refused = runCommandLine(user, words);
        EXPECT_EQ(refused.exitStatus, 1) << words[2];
        EXPECT_TRUE(refused.standardError.starts_with("rureredo: the ticket cannot move ")) << refused.standardError;
    }
    EXPECT_EQ(runCommandLine(user, {"queue", "run-now", second}).exitStatus, 0);
    EXPECT_EQ(runCommandLine(user, {"queue", "remove", third}).exitStatus, 0);
    const auto stopped = runCommandLine(user, {"queue", "stop", second});
    EXPECT_EQ(stopped.exitStatus, 1) << "a forced ticket still waits for its holder's step";

    // `run-now` and `remove` leave their mark on a ticket and do not take it out: all three are
    // still in the file, and the history has gained nothing.
    const auto tickets = JobQueue::load(user.store());
    ASSERT_EQ(tickets.size(), 3u);
    EXPECT_TRUE(tickets[1].forced);
    EXPECT_TRUE(tickets[2].cancelled);
    EXPECT_EQ(JobQueue::history(fixture.now, user.store()).size(), fixture.records.size());
}

// A killed process stays in /proc as a zombie ('Z') until its parent reaps it, so finding an entry
// is not enough to call it alive. A pid whose entry cannot be read counts as ended.
bool queueProcessAlive(std::int32_t pid) {
    const auto stat = ProcFs::readStat(pid);
    return stat && stat->state != 'Z' && stat->state != 'X';
}

TEST(QueueCommands, StopWaitsOutTheGraceAndLeavesNoProcessOfTheTree) {
    const CommandLineHome user;
    std::filesystem::create_directories(user.store());
    const auto pidFile = user.home / "stubborn";
    // The holder runs the job's command: a shell whose child ignores SIGTERM.
    test::ShellChild holder("sh -c 'trap \"\" TERM; echo $$ > " + pidFile.string() +
                            "; while :; do sleep 0.2; done' & wait");
    // The script sets its trap before it writes its pid, so once the pid can be read the process
    // is sure to ignore SIGTERM. `$$` stands in single quotes and is therefore the inner shell's
    // pid, not the holder's.
    int stubborn = 0;
    // The file can exist before it has content, so the wait is for a number that reads, not for
    // the file.
    ASSERT_TRUE(test::waitUntil([&] { return bool(std::ifstream(pidFile) >> stubborn); }));
    const Date now = Date::now();
    // Joins in the name of the shell and with `runsCommand` set, which makes this a ticket whose
    // processes `queue stop` ends. A turn without a command is only removed, as a later test
    // shows.
    const std::string id =
        *JobQueue::join({.holder = holder.pid, .label = "build", .runsCommand = true}, now, user.store());
    // A single step on an empty queue with one slot is given the go, so the ticket is running
    // before the stop.
    ASSERT_EQ(JobQueue::step(id, Assessment{.recommendedParallelJobs = 1}, std::nullopt, now, {}, user.store()),
              JobQueue::Step::go());
    // Taken before the stop, because the tree is found through parent links, and those change once
    // the holder has died and its child gets a new parent.
    const auto tree = JobQueue::processTree(holder.pid, JobQueue::parentTable());

    // The steady clock is used for the grace, since the wall clock may be set forward or back
    // during the test.
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = runCommandLine(user, {"queue", "stop", id, "--grace", "1"});
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << "the grace is waited out";
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.standardError;
    EXPECT_EQ(outcome.standardOutput, "Stopped " + id + ".\n");

    EXPECT_TRUE(holder.reaped()) << "the holder ended on its SIGTERM";
    EXPECT_TRUE(test::waitUntil([&] { return !queueProcessAlive(stubborn); })) << "killed after the grace";
    for (const std::int32_t pid : tree) {
        EXPECT_TRUE(test::waitUntil([&] { return !queueProcessAlive(pid) || ProcFs::startStamp(pid) == 0; })) << pid;
    }
    EXPECT_TRUE(JobQueue::load(user.store()).empty());
    const auto records = JobQueue::history(Date::now(), user.store());
    // A stopped job leaves exactly one record, and its result is `removed`, not `failed`.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].result, QueueRecord::Result::removed);
}

/// The id a successful `queue join` printed, its only line.
std::string joinedId(const ChildProcess::Outcome& joined) {
    // The id is everything before the first line break, and the output must then equal the id plus
    // one line break. A second line or a missing line break therefore fails the check.
    EXPECT_EQ(joined.exitStatus, 0) << joined.standardError << joined.standardOutput;
    const std::string id = joined.standardOutput.substr(0, joined.standardOutput.find('\n'));
    EXPECT_EQ(joined.standardOutput, id + "\n");
    return id;
}

/// Finishes a turn through the command line and checks the one record it leaves.
void expectFinishedDone(const CommandLineHome& user, const std::vector<std::string>& words, const std::string& id) {
    // The ticket must be the only one in the queue, since the queue has to be empty afterwards.
    // The history may hold older records: it lists the newest first, so the one just made is at
    // index 0.
    const auto finished = runCommandLine(user, words);
    ASSERT_EQ(finished.exitStatus, 0) << finished.standardError;
    EXPECT_EQ(finished.standardOutput, "Finished " + id + ".\n");
    EXPECT_TRUE(JobQueue::load(user.store()).empty());
    const auto records = JobQueue::history(Date::now(), user.store());
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].id, id);
    EXPECT_EQ(records[0].result, QueueRecord::Result::done);
    EXPECT_EQ(records[0].status, 0);
}

TEST(QueueCommands, JoinTakesAFreeSlotAndFinishRecordsTheJobDone) {
    const CommandLineHome user;
    keepTwoSlotStatus(user);
    // `exec` replaces the shell with the sleep, so `holder.pid` is the sleeping process itself and
    // no child is left over when it is killed.
    test::ShellChild holder("exec sleep 60");

    const std::string id =
        joinedId(runCommandLine(user, {"queue", "join", "--label", "build", "--holder", std::to_string(holder.pid)}));
    const auto tickets = JobQueue::load(user.store());
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].id, id);
    EXPECT_EQ(tickets[0].state, QueueTicket::State::running);
    EXPECT_EQ(tickets[0].holder, holder.pid);
    // Whether a ticket gets an agent depends on where the tests are run. With one, the turn
    // belongs to that agent and `finish --label` could rightly find it, so the refusal can be
    // checked only without.
    if (!tickets[0].agent) {
        const auto notMine = runCommandLine(user, {"queue", "finish", "--label", "build"});
        EXPECT_EQ(notMine.exitStatus, 1) << "without an agent, a turn held by another process is not the caller's";
    }
    expectFinishedDone(user, {"queue", "finish", id}, id);

    // Held by the caller (its agent, else this test process): `finish --label` finds it.
    const std::string own = joinedId(runCommandLine(user, {"queue", "join", "--label", "build"}));
    // No id is given here, so the command has to find the ticket by its label and its caller, and
    // the printed id shows that it took the right one.
    expectFinishedDone(user, {"queue", "finish", "--label", "build"}, own);
    EXPECT_EQ(JobQueue::history(Date::now(), user.store()).size(), 2u);
}

TEST(QueueCommands, JoinBehindTwoRunningJobsWaitsAndKeepsItsPlace) {
    const CommandLineHome user;
    keepTwoSlotStatus(user);
    test::ShellChild first("exec sleep 60");
    test::ShellChild second("exec sleep 60");
    test::ShellChild third("exec sleep 60");
    const Assessment twoSlots{.recommendedParallelJobs = 2, .admissionSlots = 2};
    const Date now = Date::now();
    // Fills both slots through the library. Join and step are given the same past time, so the two
    // jobs count as running for 300 and 150 seconds when the command line looks.
    for (const auto& [holder, at] : {std::pair{first.pid, now - 300}, std::pair{second.pid, now - 150}}) {
        const auto id = *JobQueue::join({.holder = holder, .label = "other"}, at, user.store());
        ASSERT_EQ(JobQueue::step(id, twoSlots, std::nullopt, at, {}, user.store()), JobQueue::Step::go());
    }

    const std::string holder = std::to_string(third.pid);
    const auto started = std::chrono::steady_clock::now();
    // "1 of 1" counts the waiting tickets only, not the two running ones. Exit status 1 here means
    // that the turn has not come, and the ticket stays in the queue.
    const auto waited = runCommandLine(user, {"queue", "join", "--label", "build", "--holder", holder, "--wait", "2"});
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << "a second step after 2 s";
    EXPECT_EQ(waited.exitStatus, 1) << waited.standardError;
    EXPECT_TRUE(waited.standardOutput.starts_with("Waiting: 1 of 1, ")) << waited.standardOutput;

    // The same label and holder lead back to the ticket that already waits. A join that made a new
    // one would leave four tickets and a position of 2.
    const auto again = runCommandLine(user, {"queue", "join", "--label", "build", "--holder", holder, "--wait", "0",
                                             "--json"});
    EXPECT_EQ(again.exitStatus, 1) << again.standardError;
    const auto answer = test::printedJson(again.standardOutput);
    EXPECT_EQ(answer.value("state", ""), "wait");
    EXPECT_EQ(answer.value("position", 0), 1);
    EXPECT_EQ(answer.value("running", 0), 2);
    const auto tickets = JobQueue::load(user.store());
    ASSERT_EQ(tickets.size(), 3u) << "the waiting ticket kept its place";
    // The two running jobs take indexes 0 and 1, so the waiting ticket is at index 2, and it must
    // be the one the answer named.
    EXPECT_EQ(tickets[2].id, answer.value("id", ""));
    EXPECT_EQ(tickets[2].holder, third.pid);
    EXPECT_EQ(tickets[2].state, QueueTicket::State::waiting);
}


/// Runs a shell script in the user's home, with the user's environment and $R naming the built rureredo.
ChildProcess::Outcome runScript(const CommandLineHome& user, const std::string& script) {
    return runCommandLine(user, {"-c", script}, {{"R", test::rureredoProgram().string()}}, "/bin/sh");
}

/// The script's words that give a process started by ShellChild the user's environment.
std::string userEnvironment(const CommandLineHome& user) {
    // Shell assignments that end with a space, so a command can follow directly. The paths are in
    // single quotes, which protects spaces in them but not a single quote.
    return "RAZEDIRE_ZUDEV_ODI='" + user.store().string() + "' XDG_CONFIG_HOME='" + user.config().string() +
           "' XDG_DATA_HOME='" + (user.home / "data").string() + "' HOME='" + user.home.path().string() + "' ";
}

/// Waits for a child of this test process and gives its exit status (128 + N for a signal).
int exitStatusOf(pid_t pid) {
    // Reaps the child, so it works once for each pid. Callers pass `std::exchange(child.pid, -1)`,
    // which keeps the ShellChild from holding on to a number the system may give to another
    // process. A child ended by SIGINT (2) gives 130 and one ended by SIGTERM (15) gives 143; -1
    // means that the wait itself failed.
    int raw = 0;
    if (::waitpid(pid, &raw, 0) != pid) return -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

// `status` is expected twice: as the exit status of `queue run` and as the status in the record it
// leaves.
struct RunCase {
    std::string name;
    std::vector<std::string> command;
    int status = 0;
    QueueRecord::Result result = QueueRecord::Result::done;
};

TEST(QueueCommands, RunEndsTheTurnWithTheCommandsStatusAndExitsWithIt) {
    const CommandLineHome user;
    keepTwoSlotStatus(user);
    // 127 is the shells' usual status for a command that was not found, and 128 + N their usual
    // one for death by signal N. In the signal case `$$` is expanded by the inner `sh`, which thus
    // kills itself.
    const std::vector<RunCase> cases = {
        {"done", {"true"}, 0, QueueRecord::Result::done},
        {"exit 3", {"sh", "-c", "exit 3"}, 3, QueueRecord::Result::failed},
        {"not found", {"no-such-command-anywhere"}, 127, QueueRecord::Result::failed},
        {"signal", {"sh", "-c", "kill -USR1 $$"}, 128 + SIGUSR1, QueueRecord::Result::failed},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = {"queue", "run", "--label", c.name, "--"};
        // Each word after "--" is passed as an argument of its own with no shell in between, so
        // "exit 3" reaches `sh -c` as one word.
        words.insert(words.end(), c.command.begin(), c.command.end());
        const auto ran = runCommandLine(user, words);
        EXPECT_EQ(ran.exitStatus, c.status) << c.name << ": " << ran.standardError;
        // The history grows by one record with each case; since the newest comes first, index 0 is
        // the one for this case.
        const auto records = JobQueue::history(Date::now(), user.store());
        ASSERT_FALSE(records.empty()) << c.name;
        EXPECT_EQ(records[0].label, c.name);
        EXPECT_EQ(records[0].result, c.result) << c.name;
        EXPECT_EQ(records[0].status, c.status) << c.name;
        EXPECT_TRUE(JobQueue::load(user.store()).empty()) << c.name;
    }
    // There is no "--" and no command, which is a usage error with status 2. It must be found
    // before a turn is taken, so the history stays at four records.
    const auto missing = runCommandLine(user, {"queue", "run", "--label", "nothing"});
    EXPECT_EQ(missing.exitStatus, 2) << missing.standardError;
    EXPECT_EQ(JobQueue::history(Date::now(), user.store()).size(), cases.size()) << "no turn for a usage error";
}

TEST(QueueCommands, StopEndsARunsCommandAndKillsWhatIgnoresSigtermAfterTheGrace) {
    const CommandLineHome user;
    keepTwoSlotStatus(user);
    const auto pidFile = user.home / "stubborn";
    // `exec` makes the program take over the shell's pid, so `run.pid` is `queue run` itself and
    // can be compared with the ticket's holder below.
    test::ShellChild run(userEnvironment(user) + "exec '" + test::rureredoProgram().string() +
                         "' queue run --label build -- sh -c 'trap \"\" TERM; echo $$ > " + pidFile.string() +
                         "; while :; do sleep 0.2; done'");
    int stubborn = 0;
    // The command writes its pid only once it runs, so by then the turn has been given and the
    // ticket must be in the queue.
    ASSERT_TRUE(test::waitUntil([&] { return bool(std::ifstream(pidFile) >> stubborn); }));
    const auto tickets = JobQueue::load(user.store());
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].runsCommand, true);
    EXPECT_EQ(tickets[0].holder, run.pid);

    const auto started = std::chrono::steady_clock::now();
    const auto stopped = runCommandLine(user, {"queue", "stop", tickets[0].id, "--grace", "1"});
    EXPECT_EQ(stopped.exitStatus, 0) << stopped.standardError;
    EXPECT_EQ(stopped.standardOutput, "Stopped " + tickets[0].id + ".\n");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    // 143 is 128 + 15 (SIGTERM). `exitStatusOf` gives the same number whether the program exits
    // with 143 or dies by the signal, so the test allows both.
    EXPECT_EQ(exitStatusOf(std::exchange(run.pid, -1)), 143) << "the waiting queue run ends as stopped";
    EXPECT_TRUE(test::waitUntil([&] { return !queueProcessAlive(stubborn); })) << "killed after the grace";
    const auto records = JobQueue::history(Date::now(), user.store());
    // The stop and the waiting `queue run` both see the job end, yet there must be only one
    // record, with the result of the stop.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].result, QueueRecord::Result::removed);
}

TEST(QueueCommands, AnInterruptedRunPassesTheSignalToItsCommandAndFinishesTheTurn) {
    const CommandLineHome user;
    keepTwoSlotStatus(user);
    const auto pidFile = user.home / "command";
    const auto caught = user.home / "caught";
    // The trap is set before the pid is written, so the signal below cannot come too early. The
    // shell runs a trap only after the sleep in the foreground has ended, hence the short sleep of
    // 0.1 seconds.
    test::ShellChild run(userEnvironment(user) + "exec '" + test::rureredoProgram().string() +
                         "' queue run --label build -- sh -c 'trap \"echo INT > " + caught.string() +
                         "; exit 5\" INT; echo $$ > " + pidFile.string() + "; while :; do sleep 0.1; done'");
    int command = 0;
    ASSERT_TRUE(test::waitUntil([&] { return bool(std::ifstream(pidFile) >> command); }));
    // The signal goes to `queue run` alone and not to a process group, so the file "caught" can be
    // written only if the program passes the signal on.
    ASSERT_EQ(::kill(run.pid, SIGINT), 0);
    // The status is the 5 of the trap and not 130, so `queue run` waited for its command to end in
    // its own way and took over its status.
    EXPECT_EQ(exitStatusOf(std::exchange(run.pid, -1)), 5);
    EXPECT_EQ(Files::read(caught), "INT\n") << "the command got the signal";
    EXPECT_TRUE(JobQueue::load(user.store()).empty());
    const auto records = JobQueue::history(Date::now(), user.store());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].result, QueueRecord::Result::failed);
    EXPECT_EQ(records[0].status, 5);
}

TEST(QueueCommands, AnInterruptedWaitGivesTheTurnUpAndRunsNothing) {
    const CommandLineHome user;
    keepTwoSlotStatus(user);
    const Assessment twoSlots{.recommendedParallelJobs = 2, .admissionSlots = 2};
    // Two running jobs fill both slots, so the `queue run` started below has to wait.
    for (const Date at : {Date::now() - 300, Date::now() - 150}) {
        const auto id = *JobQueue::join({.holder = ::getpid(), .label = "other"}, at, user.store());
        ASSERT_EQ(JobQueue::step(id, twoSlots, std::nullopt, at, {}, user.store()), JobQueue::Step::go());
    }
    const auto ran = user.home / "ran";
    test::ShellChild run(userEnvironment(user) + "exec '" + test::rureredoProgram().string() +
                         "' queue run --label build -- touch " + ran.string());
    // The third ticket shows that the run has joined. Without this wait the signal could hit the
    // program before it had a turn to give up.
    ASSERT_TRUE(test::waitUntil([&] { return JobQueue::load(user.store()).size() == 3; }));
    ASSERT_EQ(::kill(run.pid, SIGINT), 0);
    // No command ran whose status could be passed on, so the program's own end by SIGINT shows:
    // 128 + 2 = 130.
    EXPECT_EQ(exitStatusOf(std::exchange(run.pid, -1)), 128 + SIGINT);
    // The command would have created this file, so its absence proves that nothing was run.
    EXPECT_FALSE(std::filesystem::exists(ran));
    EXPECT_EQ(JobQueue::load(user.store()).size(), 2u);
    const auto records = JobQueue::history(Date::now(), user.store());
    // The only record is the one for the wait that was given up; the two jobs in the slots are
    // still running and have none.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].label, "build");
    EXPECT_EQ(records[0].result, QueueRecord::Result::gaveUp);
}

TEST(QueueCommands, StopOfATurnOnlyTicketSaysItLeftTheProcessesAlone) {
    const CommandLineHome user;
    keepTwoSlotStatus(user);
    test::ShellChild holder("exec sleep 60");
    // `queue join` hands a turn to a process without running a command for it, so stopping the
    // ticket has nothing of the queue's own to end. No grace is given, as no process is signalled.
    const std::string id =
        joinedId(runCommandLine(user, {"queue", "join", "--label", "build", "--holder", std::to_string(holder.pid)}));
    const auto stopped = runCommandLine(user, {"queue", "stop", id});
    EXPECT_EQ(stopped.exitStatus, 0) << stopped.standardError;
    EXPECT_EQ(stopped.standardOutput, "Removed the turn " + id +
                                          "; its holder learns it at its next step; its processes are left alone.\n");
    EXPECT_TRUE(queueProcessAlive(holder.pid));
}

TEST(QueueCommands, OwnerCommandsSayWhenTheQueueFileCouldNotBeWritten) {
    const CommandLineHome user;
    const QueueFixture fixture(user);
    const auto before = Files::read(JobQueue::queuePath(user.store()));
    // The holder of this ticket is the test process itself. `queue stop` must therefore fail on
    // the queue file before it sends a signal, or it would end the test run.
    const std::string& running = fixture.tickets[0].id;
    const std::string& waiting = fixture.tickets[2].id;
    // No file may grow past 0 bytes, so every replacement of the queue file fails.
    for (const auto& words : {"queue move " + waiting + " first", "queue run-now " + waiting,
                              "queue remove " + waiting, "queue stop " + running, "queue finish " + running}) {
        // Writing past the file size limit raises SIGXFSZ, which ends a process by default.
        // Ignored signals stay ignored across `exec`, so the program gets a failed write instead
        // and can report it.
        const auto refused = runScript(user, "trap '' XFSZ; ulimit -f 0; exec \"$R\" " + words);
        EXPECT_EQ(refused.exitStatus, 1) << words;
        // Nothing on standard output means that no success was claimed before the write failed.
        EXPECT_EQ(refused.standardOutput, "") << words;
        EXPECT_NE(refused.standardError.find("the queue file could not be written"), std::string::npos)
            << words << ": " << refused.standardError;
    }
    // The queue file must be the same byte for byte, and the history must not have a record for a
    // finish or a stop that did not take effect.
    EXPECT_EQ(Files::read(JobQueue::queuePath(user.store())), before);
    EXPECT_EQ(JobQueue::history(fixture.now, user.store()).size(), fixture.records.size());
}

TEST(QueueCommands, ADamagedQueueFileIsKeptAndAnUnreadableOneNeverReplaced) {
    const CommandLineHome user;
    const QueueFixture fixture(user);
    auto stored = *Json::parse(*Files::read(JobQueue::queuePath(user.store())));
    // The file stays valid JSON, but the added entry has nothing except an id and does not decode
    // as a ticket. This tests damage to one entry, not a file that cannot be parsed.
    stored.push_back({{"id", "broken"}});
    const std::string damaged = stored.dump();
    ASSERT_TRUE(Files::atomicWrite(JobQueue::queuePath(user.store()), damaged));

    const auto listed = runCommandLine(user, {"queue"});
    EXPECT_EQ(listed.exitStatus, 1);
    const auto at = listed.standardError.find(" it is kept as ");
    ASSERT_NE(at, std::string::npos) << listed.standardError;
    // 15 is the length of " it is kept as ", so the path starts right after it and runs up to "
    // and the queue".
    const std::string copy = listed.standardError.substr(at + 15, listed.standardError.find(" and the queue") - at - 15);
    EXPECT_TRUE(copy.starts_with(JobQueue::queuePath(user.store()).string() + ".broken-")) << copy;
    EXPECT_EQ(Files::read(copy), damaged);
    const auto logged = VornaStore::recentActions(10, user.store());
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back().kind, "queue_file_damaged");
    // The first listing moved the damaged file aside, so the second starts from an empty queue and
    // has nothing to complain about.
    EXPECT_EQ(runCommandLine(user, {"queue"}).standardOutput, "Nothing in the queue.\n");

    // A queue file that cannot be read is never replaced: the commands say why and exit 1.
    std::filesystem::remove(JobQueue::queuePath(user.store()));
    // A folder in the file's place cannot be read as a file by any user. Taking away the read
    // permission would not do, since root may read regardless.
    std::filesystem::create_directory(JobQueue::queuePath(user.store()));
    for (const auto& words : {std::vector<std::string>{"queue"},
                              std::vector<std::string>{"queue", "join", "--label", "x", "--wait", "0"}}) {
        const auto refused = runCommandLine(user, words);
        EXPECT_EQ(refused.exitStatus, 1) << words.size();
        EXPECT_NE(refused.standardError.find("queue.json: it is not a regular file"), std::string::npos)
            << refused.standardError;
    }
    EXPECT_TRUE(std::filesystem::is_directory(JobQueue::queuePath(user.store())));

    // A store that is a plain file cannot be used at all.
    const CommandLineHome plain;
    // Here the store's own path is a file, so each path below it fails with "Not a directory". The
    // message must give that cause and not speak of an owner.
    ASSERT_TRUE(Files::atomicWrite(plain.store(), "not a folder"));
    for (const auto& words : {std::vector<std::string>{"queue"},
                              std::vector<std::string>{"queue", "join", "--label", "x", "--wait", "0"}}) {
        const auto refused = runCommandLine(plain, words);
        EXPECT_EQ(refused.exitStatus, 1) << refused.standardOutput;
        EXPECT_NE(refused.standardError.find("Not a directory"), std::string::npos) << refused.standardError;
        EXPECT_EQ(refused.standardError.find("owner"), std::string::npos) << refused.standardError;
    }
}

TEST(QueueCommands, JoinTellsItsHolderAndRefusesWhatCannotHoldATurn) {
    const CommandLineHome user;
    keepTwoSlotStatus(user);
    test::ShellChild holder("exec sleep 60");
    const auto joined = runCommandLine(user, {"queue", "join", "--label", "build", "--holder",
                                              std::to_string(holder.pid), "--json"});
    EXPECT_EQ(joined.exitStatus, 0) << joined.standardError;
    EXPECT_EQ(test::printedJson(joined.standardOutput).value("holder", 0), holder.pid);
    // Ends the first turn, so that the join that follows starts from an empty queue.
    ASSERT_EQ(runCommandLine(user, {"queue", "finish", test::printedJson(joined.standardOutput).value("id", "")})
                  .exitStatus,
              0);
    const auto text = runCommandLine(user, {"queue", "join", "--label", "test", "--holder", std::to_string(holder.pid)});
    // In text form the note about the holder goes to standard error, because standard output must
    // hold nothing but the id for scripts that capture it.
    EXPECT_NE(text.standardError.find("process " + std::to_string(holder.pid)), std::string::npos) << text.standardError;

    // Makes a pid that belongs to no process: the child ends at once and is reaped. `_exit` skips
    // the exit handlers and buffered output that the child copied from the test process.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const std::string huge(100'000, 'x');
    // Each of these is refused as a usage error, with status 2: a holder that is gone, a lease of
    // zero, and a label of 100,000 letters, for `join` and, where it applies, for `run`.
    for (const auto& words : {std::vector<std::string>{"queue", "join", "--label", "x", "--holder", std::to_string(gone)},
                              std::vector<std::string>{"queue", "join", "--label", "x", "--lease", "0"},
                              std::vector<std::string>{"queue", "join", "--label", huge},
                              std::vector<std::string>{"queue", "run", "--label", huge, "--", "true"},
                              std::vector<std::string>{"queue", "run", "--label", "x", "--lease", "0", "--", "true"}}) {
        const auto refused = runCommandLine(user, words);
        // `words[3]` is the label in each row; it is cut to 20 letters so that a failure does not
        // print the huge one in full.
        EXPECT_EQ(refused.exitStatus, 2) << words[3].substr(0, 20) << ": " << refused.standardError;
        // The first line break must also be the last character, which means that the message is a
        // single line.
        EXPECT_EQ(refused.standardError.find('\n'), refused.standardError.size() - 1) << "one line";
    }
    // The one ticket is that of the "test" join above; none of the refused calls left one behind.
    EXPECT_EQ(JobQueue::load(user.store()).size(), 1u);
}

TEST(QueueCommands, ATicketWhoseHolderIsGoneIsListedAsEnded) {
    const CommandLineHome user;
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    const Date now = queueNow();
    // Written straight into the queue, because `queue join` refuses a holder that is gone. The
    // ticket was seen only 5 seconds ago, so the missing process and not its age makes it count as
    // ended.
    ASSERT_TRUE(JobQueue::transact([&](std::vector<QueueTicket>& list) {
        list = {{.id = "C0000000-0000-4000-8000-000000000001", .holder = gone, .label = "lost",
                 .state = QueueTicket::State::running, .created = now - 60, .started = now - 50, .seen = now - 5}};
    }, user.store()));
    const auto listed = runCommandLine(user, {"queue"});
    EXPECT_EQ(listed.exitStatus, 0) << listed.standardError;
    // "ended" is padded to the width of "running", which keeps the ids in one column.
    EXPECT_TRUE(listed.standardOutput.starts_with("ended    C0000000-0000-4000-8000-000000000001  lost  holder " +
                                                  std::to_string(gone) + "  (its holder is gone"))
        << listed.standardOutput;
    const auto listedJson = test::printedJson(runCommandLine(user, {"queue", "--json"}).standardOutput);
    ASSERT_EQ(listedJson.size(), 1u);
    EXPECT_EQ(listedJson[0].value("ended", false), true);
}

TEST(QueueCommands, TwentyShellsJoiningBySubstitutionNeverRunMoreJobsThanTheSlots) {
    const CommandLineHome user;
    keepTwoSlotStatus(user, true);
    const auto log = user.home / "running";
    // `|| exit 1` makes the shell fork a subshell for the substitution: the turn must outlive it.
    const std::string shell = "id=$(\"$R\" queue join --label job || exit 1); echo + >> " + log.string() +
                              "; sleep 0.3; echo - >> " + log.string() + "; \"$R\" queue finish \"$id\" >/dev/null";
    std::string script;
    // The inner script stands in single quotes, so `$R` and the substitution are expanded by each
    // of the twenty shells and not by the one that starts them.
    for (int n = 0; n < 20; ++n) script += "sh -c '" + shell + "' &\n";
    script += "wait\n";
    // Ten rounds of waiters that look every 2 s: some 40 s here, more under the sanitizers on a loaded machine.
    const auto ran = runCommandLine(user, {"-c", script}, {{"R", test::rureredoProgram().string()}}, "/bin/sh", 240);
    ASSERT_TRUE(ran.exitStatus.has_value()) << "all shells ended";
    const auto marks = Files::read(log).value_or("");
    int running = 0;
    int most = 0;
    int started = 0;
    // Replays the marks in order and keeps the highest count; line breaks are skipped. For "+ + -
    // + - -" the count goes 1, 2, 1, 2, 1, 0 and `most` is 2.
    for (const char mark : marks) {
        if (mark == '+') ++started, most = std::max(most, ++running);
        if (mark == '-') --running;
    }
    // Shows that every shell got its turn. Without it an empty log would pass the check on `most`.
    EXPECT_EQ(started, 20);
    EXPECT_LE(most, 2) << marks;
    EXPECT_EQ(JobQueue::history(Date::now(), user.store()).size(), 20u);
}

/// How "queue.json" is lost while five jobs wait: damaged (one entry made invalid), deleted, or replaced by "[]".
class FiveWaiters : public testing::TestWithParam<std::string> {};

TEST_P(FiveWaiters, AllRunOnceInTheirOrderAndTheRunningJobKeepsItsSlotWhenTheFileIsLost) {
    const CommandLineHome user;
    keepTwoSlotStatus(user, true);
    const auto ran = user.home / "ran";
    const std::string program = test::rureredoProgram().string();
    // A turn of a shell holds one slot, a job that `queue run` runs the other; the five jobs wait behind them.
    test::ShellChild shell("exec sleep 60");
    const Assessment twoSlots{.recommendedParallelJobs = 2, .admissionSlots = 2};
    const Date now = Date::now();
    const auto turn = *JobQueue::join({.holder = shell.pid, .label = "other"}, now - 300, user.store());
    ASSERT_EQ(JobQueue::step(turn, twoSlots, std::nullopt, now - 300, {}, user.store()), JobQueue::Step::go());
    // The long job runs until the test lets it end.
    const auto release = user.home / "release";
    // The job adds its "long" only after the release file appears. A waiting job that started
    // before then would therefore stand ahead of it in the file.
    test::ShellChild running(userEnvironment(user) + "exec '" + program +
                             "' queue run --label long -- sh -c 'while [ ! -e " + release.string() +
                             " ]; do sleep 0.1; done; echo long >> " + ran.string() + "'");
    const auto longListed = [&] {
        const auto tickets = JobQueue::load(user.store());
        return std::any_of(tickets.begin(), tickets.end(), [](const QueueTicket& ticket) {
            return ticket.label == "long" && ticket.state == QueueTicket::State::running;
        });
    };
    ASSERT_TRUE(test::waitUntil(longListed));
    std::vector<std::unique_ptr<test::ShellChild>> jobs;
    // The jobs are started one at a time, each only after the one before has its ticket, which
    // fixes the order of the line as job1 to job5.
    for (int n = 1; n <= 5; ++n) {
        jobs.push_back(std::make_unique<test::ShellChild>(
            userEnvironment(user) + "exec '" + program + "' queue run --label job" + std::to_string(n) +
            " -- sh -c 'echo " + std::to_string(n) + " >> " + ran.string() + "'"));
        // Joined and stepped once: its holder keeps its ticket from then on.
        ASSERT_TRUE(test::waitUntil([&] {
            const auto tickets = JobQueue::load(user.store());
            // Two running tickets plus the n jobs so far. A ticket whose `seen` still equals
            // `created` has joined but not yet been stepped.
            return tickets.size() == 2u + n && tickets.back().seen != tickets.back().created;
        }));
    }

    {
        // Under the queue's lock, so that no step writes over the loss.
        const auto lock = FileLock::acquire(user.store() / "queue");
        ASSERT_TRUE(lock);
        const auto file = JobQueue::queuePath(user.store());
        if (GetParam() == "damaged") {
            auto stored = *Json::parse(*Files::read(file));
            for (auto& entry : stored) {
                // Only job3's entry is changed, yet the whole file then counts as damaged, so the
                // other tickets are lost with it and have to come back too.
                if (entry.value("label", "") == "job3") entry.erase("forced");
            }
            ASSERT_TRUE(Files::atomicWrite(file, stored.dump()));
        } else if (GetParam() == "deleted") {
            ASSERT_TRUE(std::filesystem::remove(file));
        } else {
            // An empty list is valid content, so unlike the damaged file this loss gives the
            // program nothing to report or keep.
            ASSERT_TRUE(Files::atomicWrite(file, "[]"));
        }
    }
    EXPECT_TRUE(test::waitUntil(longListed)) << "the running job's holder writes its ticket back";
    // Long enough for the first waiters to have come back, held their start, and found the slots.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    // Lets the long job end, and with that its slot becomes free for the five that wait.
    ASSERT_TRUE(Files::atomicWrite(release, ""));
    // Each child is waited for and must exit with 0, so a waiter that gave up when its ticket
    // vanished is caught here. The pids are taken out because `exitStatusOf` reaps them.
    for (auto& job : jobs) EXPECT_EQ(exitStatusOf(std::exchange(job->pid, -1)), 0);
    EXPECT_EQ(exitStatusOf(std::exchange(running.pid, -1)), 0);

    // One comparison covers three things: a job that ran twice would add a line, a lost one would
    // miss its line, and one that jumped the line would be out of order.
    EXPECT_EQ(Files::read(ran).value_or(""), "long\n1\n2\n3\n4\n5\n")
        << "the running job kept its slot, and each waiting job ran once, in its place in line";
    auto records = JobQueue::history(Date::now(), user.store());
    // The long job and the five waiters make six. The sleeping shell's turn was never finished, so
    // it has no record.
    ASSERT_EQ(records.size(), 6u) << "the running job is in the history too";
    // The history has the newest first; turned round, it can be compared with the order in which
    // the jobs ran.
    std::reverse(records.begin(), records.end());
    EXPECT_EQ(records[0].label, "long");
    for (std::size_t n = 1; n < records.size(); ++n) EXPECT_EQ(records[n].label, "job" + std::to_string(n));
    for (const auto& record : records) EXPECT_EQ(record.result, QueueRecord::Result::done) << record.label;
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(user.store())) {
        kept = kept || entry.path().filename().string().starts_with("queue.json.broken-");
    }
    // The check goes both ways: the damaged file must leave a copy, while a deleted or emptied one
    // must not.
    EXPECT_EQ(kept, GetParam() == "damaged") << "a damaged file is kept";
}

// The parameter itself becomes part of the test's name, so new values must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(QueueCommands, FiveWaiters, testing::Values("damaged", "deleted", "emptied"),
                         [](const testing::TestParamInfo<std::string>& row) { return row.param; });

}  // namespace
