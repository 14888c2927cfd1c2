// The engine service's TestFlight step: the watches polled on a queue of their own, one poll at a time, no
// client made while nothing is due, and a missing client said once in the journal.
#include "VornaCore/appupdates/TestFlightWatches.h"
#include "tests/service/ServiceTestKit.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace vorna {
namespace {

using test::ServiceBed;
using test::serviceSnapshot;

// Counts the client supplier's calls; each call waits until the test lets it answer (no client).
struct WatchesSupplier {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    int answered = 0;
    int released = 0;

    std::function<std::optional<TestFlight::Client>()> supplier() {
        return [this] {
            std::unique_lock lock(mutex);
            ++calls;
            changed.wait(lock, [this] { return released >= calls; });
            ++answered;
            return std::optional<TestFlight::Client>();
        };
    }
    int count(const int WatchesSupplier::*field) {
        const std::lock_guard lock(mutex);
        return this->*field;
    }
    void release() {
        const std::lock_guard lock(mutex);
        ++released;
        changed.notify_all();
    }
};

TEST(EngineServiceWatches, PollsOnItsOwnQueueOneAtATime) {
    ServiceBed bed;
    WatchesSupplier supplier;
    auto options = bed.options();
    options.testFlightClient = supplier.supplier();
    EngineService service(options, bed.queue);

    // Nothing watched: many ticks, no client made.
    for (const double at : {0.0, 2.0, 4.0}) {
        bed.seconds = at;
        service.tick({.snapshot = serviceSnapshot(bed)});
    }
    ASSERT_TRUE(TestFlightWatches::add("com.example.app", std::nullopt, std::nullopt, bed.start + 4,
                                       TestFlightWatches::url(bed.store)));

    bed.seconds = 6;
    service.tick({.snapshot = serviceSnapshot(bed)});
    ASSERT_TRUE(test::waitUntil([&] { return supplier.count(&WatchesSupplier::calls) == 1; }));
    // The poll waits for its client: the tick is not held, and the next one starts no second poll.
    bed.seconds = 8;
    service.tick({.snapshot = serviceSnapshot(bed)});
    supplier.release();
    ASSERT_TRUE(test::waitUntil([&] { return supplier.count(&WatchesSupplier::answered) == 1; }));
    EXPECT_EQ(supplier.count(&WatchesSupplier::calls), 1);

    // The watch stays due without a client: each later poll asks again, and the journal says so once.
    for (const int poll : {2, 3}) {
        bed.seconds = 8 + 2 * poll;
        service.tick({.snapshot = serviceSnapshot(bed)});
        ASSERT_TRUE(test::waitUntil([&] { return supplier.count(&WatchesSupplier::calls) == poll; }));
        EXPECT_EQ(test::journalLines(bed, "TestFlight watches not polled"), 1);
        supplier.release();
        ASSERT_TRUE(test::waitUntil([&] { return supplier.count(&WatchesSupplier::answered) == poll; }));
    }
    EXPECT_EQ(TestFlightWatches::read(TestFlightWatches::url(bed.store)).size(), 1u);
}

}  // namespace
}  // namespace vorna
