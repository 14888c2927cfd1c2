// The queue transaction: creating the files, bad files, nested and throwing bodies, and a failing writer.
#include "VornaCore/queue/JobQueue.h"
#include "VornaCore/queue/QueueTurns.h"

#include "VornaCore/assessment/Assessment.h"
#include "VornaCore/base/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace {

using namespace vorna;

constexpr Date txNow{1700000000};

TEST(QueueTransaction, TheFirstOneCreatesTheLockAndTheList) {
    test::TempFolder parent;
    const auto store = parent / "nested" / "store";
    std::size_t given = 99;
    EXPECT_TRUE(JobQueue::update([&](std::vector<QueueTicket>& tickets) { given = tickets.size(); }, store).written);
    EXPECT_EQ(given, 0u);
    struct stat st {};
    ASSERT_EQ(::stat((store / "queue.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~[] { const auto mask = ::umask(0); ::umask(mask); return mask; }());
    ASSERT_EQ(::stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(Files::read(store / "queue.json"), "[]");
    EXPECT_EQ(JobQueue::update([](std::vector<QueueTicket>&) { return 7; }, store).value, 7);
}

TEST(QueueTransaction, ANestedTransactionFailsAtOnceAndAThrowingBodyChangesNothing) {
    test::TempFolder store;
    JobQueue::update([](std::vector<QueueTicket>& tickets) { tickets.push_back({.id = "A", .holder = 1}); },
                     store.path());
    const auto before = Files::read(store / "queue.json");

    EXPECT_THROW(JobQueue::update(
                     [&](std::vector<QueueTicket>& tickets) {
                         tickets.clear();
                         JobQueue::update([](std::vector<QueueTicket>&) {}, store.path());
                     },
                     store.path()),
                 std::logic_error);
    EXPECT_EQ(Files::read(store / "queue.json"), before);

    EXPECT_THROW(JobQueue::update(
                     [](std::vector<QueueTicket>& tickets) {
                         tickets.clear();
                         throw std::runtime_error("body failed");
                     },
                     store.path()),
                 std::runtime_error);
    EXPECT_EQ(Files::read(store / "queue.json"), before);
    EXPECT_EQ(JobQueue::update([](std::vector<QueueTicket>& tickets) { return tickets.size(); }, store.path()).value,
              1u);
}

TEST(QueueTransaction, AStartThatIsNotWrittenIsAnsweredAsAWait) {
    test::TempFolder store;
    const auto id = JobQueue::join({.holder = ::getpid(), .label = "build"}, txNow, store.path());
    const auto before = Files::read(store / "queue.json");
    const JobQueue::Store failing(store.path(), [](const std::filesystem::path& file, std::string_view) -> Status {
        return Error{"cannot write " + file.string()};
    });
    const Assessment roomy{.recommendedParallelJobs = 2};
    EXPECT_EQ(JobQueue::step(id, roomy, 300, txNow + 1, {}, failing), JobQueue::Step::wait(1, 1, 0));
    EXPECT_EQ(Files::read(store / "queue.json"), before);
    EXPECT_EQ(JobQueue::load(store.path()).at(0).state, QueueTicket::State::waiting);

    EXPECT_EQ(JobQueue::step(id, roomy, 300, txNow + 2, {}, store.path()), JobQueue::Step::go());
    EXPECT_EQ(JobQueue::load(store.path()).at(0).state, QueueTicket::State::running);
}

}  // namespace
