// FileLock: exclusion between acquisitions, waiting, moving, nesting, read-only lock files and the creation rules.
#include "VornaCore/base/FileLock.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using vorna::FileLock;

// Takes locks on paths in a temporary folder and checks who is kept out: the same thread, other
// threads, or a process without write access. acquire waits and reports failure through its
// result, while tryAcquire returns at once. A busy lock is then a successful result holding an
// empty optional, so tests look at both layers. The lock lives as long as its FileLock object, so
// scopes, moves and resets decide when the next taker gets in.
TEST(FileLock, ExcludesEveryOtherAcquisitionUntilReleased) {
    vorna::test::TempFolder temp;
    const fs::path target = temp / "queue";
    auto first = FileLock::acquire(target);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_TRUE(fs::is_regular_file(temp / "queue.lock"));

    // Each acquisition opens the file anew, so even the same thread is kept out.
    const auto busy = FileLock::tryAcquire(target);
    ASSERT_TRUE(busy);
    EXPECT_FALSE(busy->has_value());

    // The optional gives the lock a lifetime the test can end early: held.reset() below releases
    // it while the waiter is still blocked.
    auto held = std::make_optional(std::move(first.value()));
    EXPECT_FALSE(FileLock::tryAcquire(target)->has_value()) << "a move must keep the lock";

    std::atomic<bool> acquired = false;
    std::thread waiter([&] {
        const auto lock = FileLock::acquire(target);
        acquired = lock.ok();
    });
    // The pause gives the waiter time to reach acquire. A slow start cannot fail the check, since
    // the flag stays false until the lock is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(acquired);
    held.reset();
    waiter.join();
    EXPECT_TRUE(acquired);
    // The waiter's own lock ended with its thread function, so after the join the path is free
    // again.
    EXPECT_TRUE(FileLock::tryAcquire(target)->has_value());
}

TEST(FileLock, CreatesTheLockFileOnlyWhenAskedTo) {
    vorna::test::TempFolder temp;
    const fs::path target = temp / "module-key";
    const auto absent = FileLock::acquire(target, FileLock::Create::no);
    ASSERT_FALSE(absent);
    // The message names the lock file, which is the target's name with ".lock" appended, and not
    // the target itself.
    EXPECT_NE(absent.error().message.find((temp / "module-key.lock").string()), std::string::npos);
    EXPECT_FALSE(FileLock::tryAcquire(target, FileLock::Create::no));
    EXPECT_FALSE(fs::exists(temp / "module-key.lock"));

    // The lock is a temporary that is released at the end of this statement. The file stays
    // behind, which is what lets the acquisition with Create::no succeed further down.
    ASSERT_TRUE(FileLock::acquire(target, FileLock::Create::yes, 0600));
    struct stat st {};
    ASSERT_EQ(::stat((temp / "module-key.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(FileLock::acquire(target, FileLock::Create::no));

    EXPECT_FALSE(FileLock::acquire(temp / "missing-folder/queue")) << "the folder is the caller's to create";
}

TEST(FileLock, ThreadsOfOneProcessTakeTurns) {
    vorna::test::TempFolder temp;
    const fs::path target = temp / "queue";
    // Plain ints on purpose: the file lock is their sole guard, so they are correct just as long
    // as threads really take turns.
    int inside = 0;
    int most = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                const auto lock = FileLock::acquire(target);
                ASSERT_TRUE(lock);
                const int now = ++inside;
                most = std::max(most, now);
                // Yielding while counted as inside invites the other threads in. If one got past
                // the lock, now would reach 2 and most would keep it.
                std::this_thread::yield();
                // This must come before the end of the round, where the lock is released.
                --inside;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(most, 1);
}

TEST(FileLock, ANestedAcquisitionOfAHeldPathFailsAtOnce) {
    vorna::test::TempFolder temp;
    const auto held = FileLock::acquire(temp / "queue");
    ASSERT_TRUE(held);
    try {
        // Waiting here could never end, because the thread would wait for itself, so acquire
        // throws logic_error instead of returning an error.
        static_cast<void>(FileLock::acquire(temp / "queue"));
        ADD_FAILURE() << "a nested acquisition must not wait for itself";
    } catch (const std::logic_error& error) {
        EXPECT_NE(std::string(error.what()).find((temp / "queue.lock").string()), std::string::npos) << error.what();
    }
    EXPECT_TRUE(FileLock::acquire(temp / "other"));
    // The lock is still held and still excludes another thread.
    std::atomic<bool> got = true;
    // A thread of its own asks, and got starts as true, so the check passes only if the thread
    // really stored a refusal.
    std::thread([&] { got = FileLock::tryAcquire(temp / "queue")->has_value(); }).join();
    EXPECT_FALSE(got);
}

TEST(FileLock, ALockFileThatCannotBeWrittenIsLockedReadOnly) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a lock file of another user";
    vorna::test::TempFolder temp;
    // Other users may now enter the folder but not create files in it, so the child has to use the
    // lock file made below.
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    const fs::path target = temp / "queue";
    ASSERT_TRUE(FileLock::acquire(target, FileLock::Create::yes, 0644));
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, because once the user id is dropped the process may no longer
        // change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const auto lock = FileLock::acquire(target);
        if (!lock) ::_exit(3);
        // The lock is real: another open file of the same lock file cannot take it now.
        const int other = ::open((temp / "queue.lock").c_str(), O_RDONLY);
        ::_exit(::flock(other, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 4);
    }
    // Exit codes tell the steps apart: 2 means the ids could not be dropped, 3 the lock was
    // refused, 4 a second open file was not kept out.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
