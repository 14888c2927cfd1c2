// JobQueue: reading "queue.json", the live tickets and the queue order.
#include "VornaCore/queue/JobQueue.h"

#include "VornaCore/assessment/Advisor.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace vorna;
using State = QueueTicket::State;

const std::filesystem::path fixtures = std::filesystem::path(VORNA_FIXTURES_DIR) / "queue";
// Passed in place of the wall clock, so ages and leases in the fixtures come out the same on each
// run.
constexpr Date queueNow{1700000000};

std::vector<std::string> ids(const std::vector<QueueTicket>& tickets) {
    std::vector<std::string> result;
    for (const auto& ticket : tickets) result.push_back(ticket.id);
    return result;
}

// Created and seen at queueNow and without a lease, so such a ticket passes the age and lease
// tests unless a case changes it. What remains to decide is the holder.
QueueTicket ticket(std::string id, State state, std::int32_t holder = 1) {
    return QueueTicket{.id = std::move(id), .holder = holder, .label = "build", .state = state, .created = queueNow,
                       .seen = queueNow};
}

// Writes the file directly, not through JobQueue::update, so a test can place tickets with dead or
// invalid holders. A failed ASSERT_TRUE returns from this helper only; the calling test goes on.
void writeQueue(const test::TempFolder& store, const std::vector<QueueTicket>& tickets) {
    auto array = nlohmann::json::array();
    for (const auto& item : tickets) array.push_back(item.toJson());
    ASSERT_TRUE(Files::atomicWrite(JobQueue::queuePath(store.path()), Json::write(array).value()));
}

TEST(JobQueue, CurrentKeepsLiveTicketsInQueueOrder) {
    // Holder 1 always exists (as another user's process it refuses the probe, which still proves it).
    const auto stored = JobQueue::load(fixtures / "live");
    // load applies no live test and no ordering: the ten tickets come back as stored. current then
    // leaves six of them, running before waiting.
    EXPECT_EQ(stored.size(), 10u);
    EXPECT_EQ(stored.front().id, "running-open");

    const auto live = JobQueue::current(queueNow, fixtures / "live");
    EXPECT_EQ(ids(live), (std::vector<std::string>{"running-leased", "running-open", "running-remote",
                                                   "waiting-ranked", "waiting-tie-a", "waiting-tie-b"}));
    // The job sent to another machine does not run here.
    EXPECT_EQ(jobsRunningHere(live), 2);
}

TEST(JobQueue, AMissingOrUndecodableFileReadsAsNoTickets) {
    EXPECT_TRUE(JobQueue::load(fixtures / "broken").empty());
    EXPECT_TRUE(JobQueue::current(queueNow, fixtures / "broken").empty());

    test::TempFolder store;
    EXPECT_TRUE(JobQueue::load(store.path()).empty());
    EXPECT_TRUE(JobQueue::current(queueNow, store.path()).empty());
    for (const std::string_view text : {"", "{}", "[1]", "not json", R"({"tickets":[]})"}) {
        // Each text replaces the one before. An object that wraps a ticket list is refused like
        // plain garbage, because the top level has to be an array.
        ASSERT_TRUE(Files::atomicWrite(JobQueue::queuePath(store.path()), text));
        EXPECT_TRUE(JobQueue::load(store.path()).empty()) << text;
    }
    // Reading must not leave a lock file behind in the store folder.
    EXPECT_FALSE(std::filesystem::exists(store / "queue.lock"));
}

TEST(JobQueue, CurrentDropsTicketsWhoseHolderHasEnded) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit skips the exit handlers and the flush of stdio buffers that the child inherited from
    // the test program.
    if (child == 0) ::_exit(0);
    // The child has to be reaped here: until then it is a zombie that keeps its process id, and a
    // probe of that id would still succeed.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);

    test::TempFolder store;
    // The three tickets differ in their holder alone; they run without a lease, so neither age nor
    // lease can be what drops one.
    writeQueue(store, {ticket("ended", State::running, child), ticket("self", State::running, ::getpid()),
                       ticket("zero", State::running, 0)});
    EXPECT_EQ(ids(JobQueue::current(queueNow, store.path())), std::vector<std::string>{"self"});
    EXPECT_FALSE(JobQueue::holderAlive(-1));
}

TEST(JobQueue, PruneAppliesTheLiveTestWithTheGivenLiveness) {
    struct Row {
        const char* name;
        QueueTicket ticket;
        bool live;
    };
    // Builds a waiting ticket last seen the given seconds ago. Dates near 1.7e9 held as doubles
    // resolve well below a microsecond, so 600 and 600.001 stay distinct.
    const auto seen = [](double secondsAgo) {
        QueueTicket waiting = ticket("w", State::waiting);
        waiting.seen = queueNow - secondsAgo;
        return waiting;
    };
    // No value leaves leaseUntil unset, which means no end by lease; 0 puts the end exactly at
    // queueNow, which still counts as live.
    const auto leased = [](std::optional<double> secondsFromNow) {
        QueueTicket running = ticket("r", State::running);
        if (secondsFromNow) running.leaseUntil = queueNow + *secondsFromNow;
        running.seen = queueNow - 3600;  // a running ticket's age of sight does not count
        return running;
    };
    // Both limits are inclusive: 600 s without sight and a lease ending now are kept, 600.001 s
    // and a lease ended one second ago are not. The holder 0 row shows that prune leaves the
    // verdict on holders to the function it is given, whereas current drops a ticket with holder
    // 0.
    const Row rows[] = {
        {"waiting, seen exactly 600 s ago", seen(600), true},
        {"waiting, seen 600.001 s ago", seen(600.001), false},
        {"waiting, seen just now", seen(0), true},
        {"running without a lease", leased(std::nullopt), true},
        {"running, lease ends now", leased(0), true},
        {"running, lease ended a second ago", leased(-1), false},
        {"holder 0 that the liveness calls alive", ticket("z", State::running, 0), true},
        {"holder the liveness calls dead", ticket("d", State::running, 77), false},
    };
    // Stands in for the process probe, so holder 77 is dead here whatever runs on the machine.
    const auto alive = [](std::int32_t pid) { return pid != 77; };
    for (const auto& row : rows) {
        // With a single ticket in the list the size of the result is the verdict: 1 for kept, 0
        // for dropped.
        EXPECT_EQ(JobQueue::prune({row.ticket}, queueNow, alive).size(), row.live ? 1u : 0u) << row.name;
    }
    // The given order stays.
    EXPECT_EQ(ids(JobQueue::prune({ticket("b", State::waiting), ticket("d", State::running, 77),
                                   ticket("a", State::running)},
                                  queueNow, alive)),
              (std::vector<std::string>{"b", "a"}));
}

TEST(JobQueue, QueueOrder) {
    // Without a rank the creation time serves as the order key of a waiting ticket; with one, the
    // rank takes its place.
    const auto make = [](std::string id, State state, double created, std::optional<double> rank = {}) {
        QueueTicket item = ticket(std::move(id), state);
        item.created = Date{created};
        item.rank = rank;
        return item;
    };
    struct Row {
        const char* name;
        QueueTicket a;
        QueueTicket b;
        bool aFirst;
        bool bFirst;
    };
    // The rules apply in turn: running before waiting, running tickets by creation, waiting ones
    // by rank or else creation, and ties by id. Rank 100 therefore goes before a creation at
    // 100.5, but against a creation at 100 it ties and id "a" wins over "b". Bytewise, "B" (66)
    // comes before "a" (97).
    const Row rows[] = {
        {"running before waiting", make("z", State::running, 500), make("a", State::waiting, 1, 0), true, false},
        {"running by creation, rank ignored", make("b", State::running, 10, 900), make("a", State::running, 20, 1),
         true, false},
        {"rank 100 before a later creation", make("z", State::waiting, 0, 100), make("a", State::waiting, 100.5),
         true, false},
        {"rank equal to a creation time ties by id", make("b", State::waiting, 0, 100), make("a", State::waiting, 100),
         false, true},
        {"ids compare bytewise", make("B", State::waiting, 5), make("a", State::waiting, 5), true, false},
        {"equal ids", make("a", State::waiting, 5), make("a", State::waiting, 5), false, false},
    };
    for (const auto& row : rows) {
        // Both directions are checked because a sort comparator must be a strict order: for equal
        // keys and ids it has to answer false both ways.
        EXPECT_EQ(JobQueue::inQueueOrder(row.a, row.b), row.aFirst) << row.name;
        EXPECT_EQ(JobQueue::inQueueOrder(row.b, row.a), row.bFirst) << row.name;
    }
}

}  // namespace
