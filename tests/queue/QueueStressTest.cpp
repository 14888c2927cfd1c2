// Eight forked holders contend for two slots on one store folder, driven by one logical clock; in the second
// test the owner moves, forces, removes and stops their tickets meanwhile, ending holders that run their command.
#include "VornaCore/queue/OwnerCommands.h"
#include "VornaCore/queue/QueueHistory.h"
#include "VornaCore/queue/QueueTurns.h"
#include "VornaCore/queue/TicketUpdates.h"

#include "VornaCore/assessment/Assessment.h"
#include "VornaCore/base/Executor.h"
#include "VornaCore/base/FileLock.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/QueueCoder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace {

using namespace vorna;
using Ended = QueueRecord::Result;

constexpr int stressHolders = 8;
constexpr int stressRounds = 25;
constexpr int stressPatience = 400;  ///< waits before a holder gives up its turn

/// Lives in a shared mapping made before the fork: every process reads the same clock.
struct StressShared {
    std::atomic<std::int64_t> seconds{0};
    std::atomic<std::int64_t> mostRunning{0};
};

/// Transactions a holder that runs its command makes while its job runs: the owner's stop often ends it inside one.
constexpr int stressCommandSteps = 4;

/// One holder: its rounds, each reported as "<id> go|gaveUp|cancelled" in its own report file once the round's
/// ticket has left the queue. A holder that `runsCommand` renews its lease while its job runs.
int stressHolder(const std::filesystem::path& store, const std::filesystem::path& report, StressShared& shared,
                 bool runsCommand = false) {
    const Clock clock = [&shared] { return Date{1700000000.0 + static_cast<double>(shared.seconds.fetch_add(1))}; };
    const JobQueue::Store at(store, {}, clock);
    const Assessment twoSlots{.recommendedParallelJobs = 2, .admissionSlots = 2};
    std::ofstream out(report);
    for (int round = 0; round < stressRounds; ++round) {
        const auto id = *JobQueue::join({.holder = ::getpid(), .label = "round " + std::to_string(round),
                                        .runsCommand = runsCommand},
                                       clock(), at);
        std::string outcome = "gaveUp";
        for (int wait = 0; wait < stressPatience; ++wait) {
            const auto step = JobQueue::step(id, twoSlots, std::nullopt, clock(), {}, at);
            if (step.kind == JobQueue::Step::Kind::cancelled) {
                outcome = "cancelled";
                break;
            }
            if (step.kind == JobQueue::Step::Kind::go) {
                outcome = "go";
                const auto running = JobQueue::update(
                                         [](std::vector<QueueTicket>& tickets) {
                                             return std::count_if(tickets.begin(), tickets.end(), [](const auto& t) {
                                                 return t.state == QueueTicket::State::running && !t.runner;
                                             });
                                         },
                                         at)
                                         .value.value_or(0);
                auto most = shared.mostRunning.load();
                while (running > most && !shared.mostRunning.compare_exchange_weak(most, running)) {
                }
                JobQueue::markLoadSeen(id, at);
                for (int k = 0; runsCommand && k < stressCommandSteps; ++k) JobQueue::extend(id, 3600, clock(), at);
                break;
            }
        }
        if (outcome != "cancelled") JobQueue::finish(id, outcome == "go" ? std::optional(0) : std::nullopt, false,
                                                     std::nullopt, clock(), std::nullopt, at);
        out << id << ' ' << outcome << std::endl;
    }
    out.flush();
    return out ? 0 : 1;
}

/// One run: a store folder, the holders' reports and the shared clock, with the holders forked.
class StressRun {
public:
    explicit StressRun(bool runsCommand) {
        void* mapping = ::mmap(nullptr, sizeof(StressShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) return;
        shared = new (mapping) StressShared;
        for (int holder = 0; holder < stressHolders; ++holder) {
            const pid_t child = ::fork();
            if (child == 0) ::_exit(stressHolder(store.path(), reports / std::to_string(holder), *shared, runsCommand));
            if (child > 0) holders.push_back(child);
        }
    }
    ~StressRun() {
        if (shared) ::munmap(shared, sizeof(StressShared));
    }
    StressRun(const StressRun&) = delete;
    StressRun& operator=(const StressRun&) = delete;

    Date now() const { return Date{1700000000.0 + static_cast<double>(shared->seconds.fetch_add(1))}; }
    JobQueue::Store at() const { return JobQueue::Store(store.path(), {}, [this] { return now(); }); }

    /// The outcome of every round a holder reported whole (a holder killed while writing leaves a cut line).
    std::map<std::string, std::string> reported() const {
        std::map<std::string, std::string> outcomes;
        for (int holder = 0; holder < stressHolders; ++holder) {
            const std::string text = Files::read(reports / std::to_string(holder)).value_or("");
            std::istringstream lines(text.substr(0, text.rfind('\n') + 1));
            std::string id;
            std::string outcome;
            while (lines >> id >> outcome) outcomes[id] = outcome;
        }
        return outcomes;
    }

    /// The week file's records by id; an id recorded twice fails the test.
    std::map<std::string, Ended> recorded() const {
        std::map<std::string, Ended> records;
        for (const auto& record : QueueCoder::decodeList<QueueRecord>(store / "queue-history-week.json")) {
            EXPECT_TRUE(records.emplace(record.id, record.result).second) << record.id << " recorded twice";
        }
        return records;
    }

    // A memory file system where there is one: the test weighs the locking, not the disk's flushes.
    test::TempFolder store{std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                     : std::filesystem::temp_directory_path()};
    test::TempFolder reports;
    StressShared* shared = nullptr;
    std::vector<pid_t> holders;
};

TEST(QueueStress, ForkedHoldersNeverOverrunTheSlotsAndLoseNothing) {
    const StressRun run(false);
    ASSERT_TRUE(run.shared);
    ASSERT_EQ(run.holders.size(), static_cast<std::size_t>(stressHolders));
    for (const pid_t child : run.holders) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::map<std::string, Ended> expected;
    for (const auto& [id, outcome] : run.reported()) expected[id] = outcome == "go" ? Ended::done : Ended::gaveUp;
    EXPECT_EQ(expected.size(), static_cast<std::size_t>(stressHolders * stressRounds));

    EXPECT_EQ(Files::read(run.store / "queue.json"), "[]");
    EXPECT_EQ(run.recorded(), expected);
    const auto week = QueueCoder::decodeList<QueueRecord>(run.store / "queue-history-week.json");
    const auto recent = QueueCoder::decodeList<QueueRecord>(run.store / "queue-history.json");
    ASSERT_EQ(recent.size(), 100u);
    EXPECT_TRUE(std::equal(recent.begin(), recent.end(), week.begin()));

    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(run.store.path())) {
        entries.insert(entry.path().filename().string());
    }
    EXPECT_EQ(entries, (std::set<std::string>{"queue.json", "queue.lock", "queue-history.json",
                                              "queue-history-week.json"}));
    EXPECT_GE(run.shared->mostRunning.load(), 1);
    EXPECT_LE(run.shared->mostRunning.load(), 2);
}

constexpr Date stressStart{1700000000};

TEST(QueueStress, AHolderKilledInsideATransactionLeavesTheListWholeTheLockFreeAndOneRecord) {
    // The holder dies in its finish after the history files are written and before the list is: the ticket
    // stays behind for the next sweep, which must not record the job a second time.
    const test::TempFolder store;
    const pid_t holder = ::fork();
    if (holder == 0) {
        const auto id = *JobQueue::join({.holder = ::getpid(), .label = "build"}, stressStart, store.path());
        const bool started = JobQueue::step(id, Assessment{.recommendedParallelJobs = 1}, std::nullopt, stressStart, {},
                                            store.path()) == JobQueue::Step::go();
        const JobQueue::Store dying(
            store.path(),
            [](const std::filesystem::path& file, std::string_view bytes) {
                if (file.filename() == JobQueue::queueFile) ::raise(SIGKILL);
                return Files::atomicWrite(file, bytes);
            },
            [] { return stressStart + 10; });
        if (started) JobQueue::finish(id, 0, false, std::nullopt, stressStart + 10, std::nullopt, dying);
        ::_exit(1);
    }
    ASSERT_GT(holder, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const auto left = JobQueue::load(store.path());
    ASSERT_EQ(left.size(), 1u) << "the list as it was before the finish";
    EXPECT_EQ(left[0].state, QueueTicket::State::running);

    const JobQueue::Store at(store.path(), {}, [] { return stressStart + 20; });
    ASSERT_TRUE(JobQueue::transact([&](std::vector<QueueTicket>& tickets) { JobQueue::sweep(tickets, stressStart + 20, at); },
                                   at));
    EXPECT_EQ(Files::read(store / "queue.json"), "[]");
    const auto week = QueueCoder::decodeList<QueueRecord>(store / "queue-history-week.json");
    ASSERT_EQ(week.size(), 1u);
    EXPECT_EQ(week[0].id, left[0].id);
    EXPECT_EQ(week[0].status, 0) << "the finish's record is the one kept";
    EXPECT_EQ(week[0].ended, stressStart + 10);
}

/// The most holders the owner ends, so that most of them live to report all their rounds.
constexpr int ownerStops = 3;

TEST(QueueStress, AnOwnerActingAtRandomMeanwhileLosesAndDoublesNothing) {
    // The owner is this process: it moves, forces, removes and stops the holders' tickets at random (fixed seed)
    // until every holder has ended, reaping each at once so that an ended holder never counts as alive.
    const StressRun run(true);
    ASSERT_TRUE(run.shared);
    ASSERT_EQ(run.holders.size(), static_cast<std::size_t>(stressHolders));
    const auto at = run.at();
    std::mt19937 dice(31);
    Executor::Group delayedKills;
    std::map<std::string, int> actions;
    std::set<pid_t> left(run.holders.begin(), run.holders.end());
    std::map<pid_t, int> ends;
    while (!left.empty()) {
        for (auto child = left.begin(); child != left.end();) {
            int status = 0;
            if (::waitpid(*child, &status, WNOHANG) == *child) {
                ends[*child] = status;
                child = left.erase(child);
            } else {
                ++child;
            }
        }
        // Each command picks its ticket among those it can act on, so that stops and moves happen often.
        const auto tickets = JobQueue::load(run.store.path());
        const int command = static_cast<int>(dice() % 4);
        std::vector<std::string> ids;
        for (const auto& ticket : tickets) {
            if (command != 3 || ticket.state == QueueTicket::State::running) ids.push_back(ticket.id);
        }
        if (!ids.empty()) {
            const std::string id = ids[dice() % ids.size()];
            switch (command) {
            case 0: actions["moved"] += JobQueue::move(id, JobQueue::allMoves[dice() % 4], at).changed; break;
            case 1: JobQueue::runNow(id, at); ++actions["forced"]; break;
            case 2: JobQueue::remove(id, at); ++actions["removed"]; break;
            default:
                if (actions["stopped"] < ownerStops) {
                    actions["stopped"] += JobQueue::stop(id, 0.2, run.now(), at, &delayedKills).changed;
                }
                break;
            }
        }
        ::usleep(static_cast<useconds_t>(1000 + dice() % 4000));
    }
    ASSERT_TRUE(delayedKills.wait(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    for (const auto& [action, count] : actions) RecordProperty(action, count);

    int ended = 0;
    for (const auto& [child, status] : ends) {
        const bool killed = WIFSIGNALED(status) && (WTERMSIG(status) == SIGTERM || WTERMSIG(status) == SIGKILL);
        EXPECT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << child << ": " << status;
        ended += killed;
    }
    EXPECT_LE(ended, actions["stopped"]) << "only a stop ends a holder";

    // A holder ended inside a transaction left the lock free and the list whole.
    {
        const auto lock = FileLock::tryAcquire(run.store / "queue");
        EXPECT_TRUE(lock && lock->has_value()) << "the queue's lock is held";
    }
    const auto list = Json::parse(Files::read(run.store / "queue.json").value_or(""));
    ASSERT_TRUE(list && list->is_array());
    EXPECT_EQ(JobQueue::load(run.store.path()).size(), list->size()) << "every ticket decodes";

    ASSERT_TRUE(JobQueue::transact([&](std::vector<QueueTicket>& tickets) {
        JobQueue::sweep(tickets, run.now() + JobQueue::abandoned + 1, at);
    }, at));
    EXPECT_EQ(Files::read(run.store / "queue.json"), "[]");
    const auto recorded = run.recorded();
    for (const auto& [id, outcome] : run.reported()) EXPECT_TRUE(recorded.contains(id)) << id << " " << outcome;
}

}  // namespace
