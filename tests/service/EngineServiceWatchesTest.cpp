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

    // Without a client the watch waits two minutes like an asked one: the ticks before ask nothing, later
    // polls ask again, and the journal says so once.
    for (const int poll : {2, 3}) {
        const double asked = 6 + 120 * (poll - 1);
        for (bed.seconds = asked - 110; bed.seconds < asked; bed.seconds += 2) {
            service.tick({.snapshot = serviceSnapshot(bed)});
        }
        EXPECT_EQ(supplier.count(&WatchesSupplier::calls), poll - 1);
        bed.seconds = asked;
        ASSERT_TRUE(test::waitUntil([&] {
            service.tick({.snapshot = serviceSnapshot(bed)});
            return supplier.count(&WatchesSupplier::calls) == poll;
        }));
        EXPECT_EQ(test::journalLines(bed, "TestFlight watches not polled"), 1);
        supplier.release();
        ASSERT_TRUE(test::waitUntil([&] { return supplier.count(&WatchesSupplier::answered) == poll; }));
    }
    EXPECT_EQ(TestFlightWatches::read(TestFlightWatches::url(bed.store)).size(), 1u);
}

// A watch whose app has no build yet, and one whose requests are refused: each is asked once every two minutes,
// with one client (one key read, one token) while its token is good, and refused requests are said once.
TEST(EngineServiceWatches, AsksEachWatchEveryTwoMinutesWithOneClient) {
    for (const bool refusing : {false, true}) {
        SCOPED_TRACE(refusing ? "refused" : "no build yet");
        ServiceBed bed;
        std::mutex mutex;
        int supplied = 0;
        int requests = 0;
        auto options = bed.options();
        options.testFlightClient = [&]() -> std::optional<TestFlight::Client> {
            const std::lock_guard lock(mutex);
            ++supplied;
            return TestFlight::Client("t", [&](const TestFlight::Request& request)
                                               -> TestFlight::ClientResult<std::string> {
                const std::lock_guard counting(mutex);
                ++requests;
                if (refusing) {
                    return TestFlight::ClientError{TestFlight::ClientError::Kind::userAuthenticationRequired,
                                                   "App Store Connect answered " + request.url + " with HTTP status 401"};
                }
                if (request.url.find("/v1/apps?") != std::string::npos) {
                    return std::string(R"({"data":[{"id":"77","attributes":{"bundleId":"com.example.app"}}]})");
                }
                return std::string(R"({"data":[]})");
            });
        };
        const auto counted = [&](const int& field) {
            const std::lock_guard lock(mutex);
            return field;
        };
        EngineService service(options, bed.queue);
        ASSERT_TRUE(TestFlightWatches::add("com.example.app", std::nullopt, std::nullopt, bed.start,
                                           TestFlightWatches::url(bed.store)));
        const int perPoll = refusing ? 1 : 2;
        for (const int poll : {1, 2, 3}) {
            const double asked = 2 + 120 * (poll - 1);
            for (bed.seconds = asked - 110; poll > 1 && bed.seconds < asked; bed.seconds += 2) {
                service.tick({.snapshot = serviceSnapshot(bed)});
            }
            bed.seconds = asked;
            ASSERT_TRUE(test::waitUntil([&] {
                service.tick({.snapshot = serviceSnapshot(bed)});
                return counted(requests) >= poll * perPoll;
            }));
            EXPECT_EQ(counted(requests), poll * perPoll) << "poll " << poll;
        }
        // The token of the first client serves until it is nine minutes old, unless the service refused it.
        EXPECT_EQ(counted(supplied), refusing ? 3 : 1);
        if (refusing) {
            ASSERT_TRUE(test::waitUntil([&] {
                service.tick({.snapshot = serviceSnapshot(bed)});
                return test::journalLines(bed, "TestFlight watches not polled: ") > 0;
            }));
            EXPECT_EQ(test::journalLines(bed, "TestFlight watches not polled: App Store Connect answered "), 1);
        } else {
            EXPECT_EQ(test::journalLines(bed, "TestFlight"), 0);
        }
    }
}

}  // namespace
}  // namespace vorna
