// Eight forked holders contend for two slots on one store folder, driven by one logical clock.
#include "VornaCore/queue/QueueHistory.h"
#include "VornaCore/queue/QueueTurns.h"
#include "VornaCore/queue/TicketUpdates.h"

#include "VornaCore/assessment/Assessment.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/queue/QueueCoder.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>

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

/// One holder: its rounds, each reported as "<id> go|gaveUp|cancelled" in its own report file.
int stressHolder(const std::filesystem::path& store, const std::filesystem::path& report, StressShared& shared) {
    const Clock clock = [&shared] { return Date{1700000000.0 + static_cast<double>(shared.seconds.fetch_add(1))}; };
    const JobQueue::Store at(store, {}, clock);
    const Assessment twoSlots{.recommendedParallelJobs = 2, .admissionSlots = 2};
    std::ofstream out(report);
    for (int round = 0; round < stressRounds; ++round) {
        const auto id = JobQueue::join({.holder = ::getpid(), .label = "round " + std::to_string(round)}, clock(), at);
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
                                         .value;
                auto most = shared.mostRunning.load();
                while (running > most && !shared.mostRunning.compare_exchange_weak(most, running)) {
                }
                JobQueue::markLoadSeen(id, at);
                break;
            }
        }
        if (outcome != "cancelled") JobQueue::finish(id, outcome == "go" ? std::optional(0) : std::nullopt, false,
                                                     std::nullopt, clock(), std::nullopt, at);
        out << id << ' ' << outcome << '\n';
    }
    out.flush();
    return out ? 0 : 1;
}

TEST(QueueStress, ForkedHoldersNeverOverrunTheSlotsAndLoseNothing) {
    // A memory file system where there is one: the test weighs the locking, not the disk's flushes.
    const auto memory = std::filesystem::path("/dev/shm");
    test::TempFolder store(std::filesystem::is_directory(memory) ? memory : std::filesystem::temp_directory_path());
    test::TempFolder reports;
    void* mapping = ::mmap(nullptr, sizeof(StressShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    auto* shared = new (mapping) StressShared;

    std::vector<pid_t> children;
    for (int holder = 0; holder < stressHolders; ++holder) {
        const pid_t child = ::fork();
        if (child == 0) ::_exit(stressHolder(store.path(), reports / std::to_string(holder), *shared));
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::map<std::string, Ended> expected;
    for (int holder = 0; holder < stressHolders; ++holder) {
        std::ifstream in(reports / std::to_string(holder));
        std::string id;
        std::string outcome;
        while (in >> id >> outcome) expected[id] = outcome == "go" ? Ended::done : Ended::gaveUp;
    }
    EXPECT_EQ(expected.size(), static_cast<std::size_t>(stressHolders * stressRounds));

    EXPECT_EQ(Files::read(store / "queue.json"), "[]");
    const auto week = QueueCoder::decodeList<QueueRecord>(store / "queue-history-week.json");
    std::map<std::string, Ended> recorded;
    for (const auto& record : week) EXPECT_TRUE(recorded.emplace(record.id, record.result).second) << record.id;
    EXPECT_EQ(recorded, expected);
    const auto recent = QueueCoder::decodeList<QueueRecord>(store / "queue-history.json");
    ASSERT_EQ(recent.size(), 100u);
    EXPECT_TRUE(std::equal(recent.begin(), recent.end(), week.begin()));

    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(store.path())) {
        entries.insert(entry.path().filename().string());
    }
    EXPECT_EQ(entries, (std::set<std::string>{"queue.json", "queue.lock", "queue-history.json",
                                              "queue-history-week.json"}));
    EXPECT_GE(shared->mostRunning.load(), 1);
    EXPECT_LE(shared->mostRunning.load(), 2);
    ::munmap(mapping, sizeof(StressShared));
}

}  // namespace
