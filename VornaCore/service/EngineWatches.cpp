// EngineService's TestFlight step: the build watches polled on a queue of their own, never inside the tick.
#include "VornaCore/service/EngineService.h"

#include "VornaCore/appupdates/TestFlightWatches.h"
#include "VornaCore/base/Executor.h"

#include <utility>

namespace vorna {

/// Shared by the tick and the poll on the watches' queue.
struct EngineService::WatchesState {
    std::mutex mutex;
    bool polling = false;
    /// Whether the last poll that needed a client got one; taken by the next tick.
    std::optional<bool> clientMade;
};

void EngineService::watches(Date now) {
    if (!watches_) {
        watches_ = std::make_shared<WatchesState>();
        watchesQueue_ = std::make_unique<Executor::SerialQueue>("vorna.engine.testflight");
    }
    std::optional<bool> clientMade;
    bool polling = false;
    {
        const std::lock_guard lock(watches_->mutex);
        clientMade = std::exchange(watches_->clientMade, std::nullopt);
        polling = watches_->polling;
        watches_->polling = true;
    }
    if (clientMade && *clientMade) clear("testflight");
    if (clientMade && !*clientMade) {
        sayOnce("testflight", "TestFlight watches not polled: no App Store Connect client (\"rureredo testflight "
                              "key\" shows what is missing)");
    }
    if (polling) return;  // the last poll still waits for the service: this tick passes it by
    watchesQueue_->submit([state = watches_, supplier = options_.testFlightClient,
                           file = TestFlightWatches::url(options_.store), now] {
        std::optional<bool> made;
        static_cast<void>(TestFlightWatches::poll(now, [&] {
            auto client = supplier();
            made = client.has_value();
            return client;
        }, file));
        const std::lock_guard lock(state->mutex);
        state->polling = false;
        if (made) state->clientMade = made;
    });
}

}  // namespace vorna
