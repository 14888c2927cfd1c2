// The queue transaction: creating the files, bad files, nested and throwing bodies, and a failing writer.
#include "VornaCore/queue/JobQueue.h"
#include "VornaCore/queue/QueueTurns.h"

#include "VornaCore/assessment/Assessment.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/store/ActionLog.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace {

using namespace vorna;

// A fixed time keeps the results repeatable; its whole seconds also appear in the name of the
// damaged file kept aside further down.
constexpr Date txNow{1700000000};

TEST(QueueTransaction, TheFirstOneCreatesTheLockAndTheList) {
    test::TempFolder parent;
    const auto store = parent / "nested" / "store";
    // Starting at 99 makes the later 0 prove two things: the body ran, and it was given an empty
    // list.
    std::size_t given = 99;
    EXPECT_TRUE(JobQueue::update([&](std::vector<QueueTicket>& tickets) { given = tickets.size(); }, store).written);
    EXPECT_EQ(given, 0u);
    struct stat st {};
    ASSERT_EQ(::stat((store / "queue.lock").c_str(), &st), 0);
    // The lock file's mode is 0644 less the umask, so a umask of 022 leaves 0644 and 077 leaves
    // 0600. The umask can only be read by setting it, so the lambda sets 0 and at once puts the
    // old mask back.
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~[] { const auto mask = ::umask(0); ::umask(mask); return mask; }());
    ASSERT_EQ(::stat(store.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The list is written even though the body added nothing.
    EXPECT_EQ(Files::read(store / "queue.json"), "[]");
    EXPECT_EQ(JobQueue::update([](std::vector<QueueTicket>&) { return 7; }, store).value, 7);
}

TEST(QueueTransaction, ANestedTransactionFailsAtOnceAndAThrowingBodyChangesNothing) {
    test::TempFolder store;
    // One stored ticket is needed so that the clear() in the bodies below would be visible if it
    // ever reached the file.
    JobQueue::update([](std::vector<QueueTicket>& tickets) { tickets.push_back({.id = "A", .holder = 1}); },
                     store.path());
    const auto before = Files::read(store / "queue.json");

    // The inner update throws instead of waiting for a lock that its own caller holds. The
    // exception leaves the outer body as well, so the cleared list is dropped before it is
    // written.
    EXPECT_THROW(JobQueue::update(
                     [&](std::vector<QueueTicket>& tickets) {
                         tickets.clear();
                         JobQueue::update([](std::vector<QueueTicket>&) {}, store.path());
                     },
                     store.path()),
                 std::logic_error);
    EXPECT_EQ(Files::read(store / "queue.json"), before);

    // A body's own exception reaches the caller with its type unchanged, and the changes made
    // before it are discarded.
    EXPECT_THROW(JobQueue::update(
                     [](std::vector<QueueTicket>& tickets) {
                         tickets.clear();
                         throw std::runtime_error("body failed");
                     },
                     store.path()),
                 std::runtime_error);
    EXPECT_EQ(Files::read(store / "queue.json"), before);
    // This further transaction also shows that both exceptions released the lock; otherwise it
    // could not run.
    EXPECT_EQ(JobQueue::update([](std::vector<QueueTicket>& tickets) { return tickets.size(); }, store.path()).value,
              1u);
}

TEST(QueueTransaction, AStartThatIsNotWrittenIsAnsweredAsAWait) {
    test::TempFolder store;
    const auto id = *JobQueue::join({.holder = ::getpid(), .label = "build"}, txNow, store.path());
    const auto before = Files::read(store / "queue.json");
    // This store shares the folder with the working one but refuses every write, so the ticket can
    // be read while its start cannot be saved.
    const JobQueue::Store failing(store.path(), [](const std::filesystem::path& file, std::string_view) -> Status {
        return Error{"cannot write " + file.string()};
    });
    const Assessment roomy{.recommendedParallelJobs = 2};
    // With two slots free the ticket could start, but a go that isn't on disk would let the job
    // run while other processes still see it waiting. The caller is told to wait, and the file
    // keeps its bytes.
    EXPECT_EQ(JobQueue::step(id, roomy, 300, txNow + 1, {}, failing), JobQueue::Step::wait(1, 1, 0));
    EXPECT_EQ(Files::read(store / "queue.json"), before);
    EXPECT_EQ(JobQueue::load(store.path()).at(0).state, QueueTicket::State::waiting);

    // The failed attempt leaves nothing behind: the same ticket starts as soon as a write
    // succeeds.
    EXPECT_EQ(JobQueue::step(id, roomy, 300, txNow + 2, {}, store.path()), JobQueue::Step::go());
    EXPECT_EQ(JobQueue::load(store.path()).at(0).state, QueueTicket::State::running);
}


TEST(QueueTransaction, ADamagedListIsKeptAsideAndLoggedBeforeItIsReplaced) {
    test::TempFolder store;
    // The text is valid JSON and its first ticket is complete; only the second lacks its required
    // keys. One bad ticket is enough to make the whole list count as damaged.
    const std::string damaged = R"([{"id":"A","holder":1,"label":"a","folder":"","state":"waiting","created":1,)"
                                R"("forced":false,"cancelled":false,"seen":1},{"id":"B"}])";
    ASSERT_TRUE(Files::atomicWrite(store / "queue.json", damaged));
    EXPECT_TRUE(JobQueue::read(store.path()).damaged);

    std::size_t given = 99;
    const auto change = JobQueue::transact([&](std::vector<QueueTicket>& tickets) { given = tickets.size(); },
                                           JobQueue::Store(store.path(), {}, [] { return txNow; }));
    EXPECT_TRUE(change.written) << change.problem;
    // The body starts from an empty list, not from the one ticket that could still be decoded;
    // that one survives only in the copy kept aside.
    EXPECT_EQ(given, 0u);
    ASSERT_TRUE(change.keptDamaged);
    // The suffix is the time of the store's clock in whole seconds, which is why the store is
    // given a fixed clock here.
    EXPECT_EQ(*change.keptDamaged, store / "queue.json.broken-1700000000");
    EXPECT_EQ(Files::read(*change.keptDamaged), damaged);
    const auto logged = VornaStore::recentActions(1, store.path());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].kind, "queue_file_damaged");
    EXPECT_NE(logged[0].detail.find("queue.json.broken-1700000000"), std::string::npos) << logged[0].detail;
    EXPECT_TRUE(JobQueue::read(store.path()).usable());
}

TEST(QueueTransaction, AListThatCannotBeReadOrWrittenIsReportedAndNoTicketIsGiven) {
    test::TempFolder store;
    // A folder in place of the list makes it unreadable, which is handled differently from damaged
    // content: nothing is moved aside and the body doesn't run.
    std::filesystem::create_directory(store / "queue.json");
    bool ran = false;
    const auto folder = JobQueue::transact([&](std::vector<QueueTicket>&) { ran = true; }, store.path());
    EXPECT_FALSE(folder.written);
    EXPECT_FALSE(ran) << "a file that cannot be read is never replaced";
    EXPECT_NE(folder.problem.find("not a regular file"), std::string::npos) << folder.problem;
    EXPECT_TRUE(std::filesystem::is_directory(store / "queue.json"));
    EXPECT_FALSE(JobQueue::join({.holder = ::getpid(), .label = "build"}, txNow, store.path()));
    // The id was never joined, yet the answer isn't cancelled: without a readable list nobody can
    // tell whether the ticket exists, so the caller keeps waiting.
    EXPECT_EQ(JobQueue::step("any", Assessment{.recommendedParallelJobs = 2}, std::nullopt, txNow, {}, store.path()),
              JobQueue::Step::wait(0, 0, 0))
        << "neither go nor cancelled while the list is unknown";

    test::TempFolder other;
    // Here the list can be read and only the write fails, so join gets as far as saving its ticket
    // and must then report an error instead of an id that isn't stored.
    const JobQueue::Store failing(other.path(), [](const std::filesystem::path& file, std::string_view) -> Status {
        return Error{"cannot write " + file.string() + ": No space left on device"};
    });
    const auto joined = JobQueue::join({.holder = ::getpid(), .label = "build"}, txNow, failing);
    ASSERT_FALSE(joined);
    // The writer's own text is passed on after a fixed prefix, so the caller sees the cause, such
    // as a full disk. The comparison is exact, so rewording the prefix breaks this test.
    EXPECT_EQ(joined.error().message,
              "the queue file could not be written: cannot write " + (other / "queue.json").string() +
                  ": No space left on device");
}

}  // namespace
