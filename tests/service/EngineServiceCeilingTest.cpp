// The engine service's memory ceiling on a real process through the user's manager: a child over its ceiling
// ends as a ceiling hit. Skips where no user manager with the memory controller answers (as in CI).
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/guard/OverloadGuard.h"
#include "VornaCore/helper/MemoryCeiling.h"
#include "VornaCore/process/ProcessReading.h"
#include "tests/service/ServiceTestKit.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

namespace vorna {
namespace {

using test::ServiceBed;
using test::serviceSnapshot;

TEST(EngineServiceCeiling, AChildOverItsCeilingEndsAsACeilingHit) {
    if (const auto available = MemoryCeiling::available(); !available) {
        GTEST_SKIP() << "memory ceilings are not available here: " << available.error().message;
    }
    // Forked before any thread of the test starts, so the child's allocation cannot meet a lock held at the fork.
    const pid_t child = ::fork();
    if (child == 0) {
        // Time for the ceiling to be set, then 256 MiB touched page by page.
        ::sleep(3);
        constexpr std::size_t size = 268435456;
        auto* memory = static_cast<char*>(std::malloc(size));
        if (memory) std::memset(memory, 1, size);
        ::sleep(30);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ServiceBed bed;
    ASSERT_TRUE(bed.suite().setBoolean(OverloadGuard::enabledKey, true));
    ASSERT_TRUE(bed.suite().setInteger(OverloadGuard::ceilingKey, 32));
    const std::vector<ProcessSample> tasks = {test::serviceTask(child, "allocator")};
    const std::map<std::int32_t, ProcessReading> readings = {{child, test::serviceReading(child)}};

    auto options = bed.options();
    options.setCeiling = nullptr;  // the real one, through the user's manager
    options.control = nullptr;
    EngineService service(std::move(options), bed.queue);
    const auto hit = [&] {
        return std::any_of(bed.journal.begin(), bed.journal.end(), [](const std::string& line) {
            return line.starts_with("guard: ended by its memory ceiling: allocator");
        });
    };
    for (int tick = 0; tick < 300 && !hit(); ++tick) {
        const char state = test::serviceProcessState(child);
        const bool alive = state != 'Z' && state != '?';
        bed.seconds = tick * 2;
        // The tick runs on the queue the exits are taken back on, as in the daemon.
        std::promise<void> done;
        bed.queue.submit([&] {
            service.tick({.snapshot = serviceSnapshot(bed), .tasks = alive ? std::span(tasks) : std::span<const ProcessSample>(),
                          .readings = &readings});
            done.set_value();
        });
        done.get_future().wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(hit()) << "no ceiling hit in the journal";
    const auto log = OverloadGuard::ceilingLog(bed.store);
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.front().ends_with(" allocator 32 MB set")) << log.front();
}

}  // namespace
}  // namespace vorna
