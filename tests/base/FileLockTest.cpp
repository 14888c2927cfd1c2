// FileLock: exclusion between acquisitions, waiting, moving, and the lock file's creation rules.
#include "VornaCore/base/FileLock.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using vorna::FileLock;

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

    auto held = std::make_optional(std::move(first.value()));
    EXPECT_FALSE(FileLock::tryAcquire(target)->has_value()) << "a move must keep the lock";

    std::atomic<bool> acquired = false;
    std::thread waiter([&] {
        const auto lock = FileLock::acquire(target);
        acquired = lock.ok();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(acquired);
    held.reset();
    waiter.join();
    EXPECT_TRUE(acquired);
    EXPECT_TRUE(FileLock::tryAcquire(target)->has_value());
}

TEST(FileLock, CreatesTheLockFileOnlyWhenAskedTo) {
    vorna::test::TempFolder temp;
    const fs::path target = temp / "module-key";
    const auto absent = FileLock::acquire(target, FileLock::Create::no);
    ASSERT_FALSE(absent);
    EXPECT_NE(absent.error().message.find((temp / "module-key.lock").string()), std::string::npos);
    EXPECT_FALSE(FileLock::tryAcquire(target, FileLock::Create::no));
    EXPECT_FALSE(fs::exists(temp / "module-key.lock"));

    ASSERT_TRUE(FileLock::acquire(target, FileLock::Create::yes, 0600));
    struct stat st {};
    ASSERT_EQ(::stat((temp / "module-key.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(FileLock::acquire(target, FileLock::Create::no));

    EXPECT_FALSE(FileLock::acquire(temp / "missing-folder/queue")) << "the folder is the caller's to create";
}
