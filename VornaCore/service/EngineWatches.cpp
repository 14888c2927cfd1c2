// EngineService's TestFlight step: the build watches polled on a queue of their own, never inside the tick.
#include "VornaCore/service/EngineService.h"

#include "VornaCore/appupdates/TestFlightWatches.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Executor.h"
#include "VornaCore/module/UpdateCheck.h"
#include "VornaCore/queue/QueueGuardSettings.h"

#include <utility>

namespace vorna {

/// Shared by the tick and the poll on the watches' queue.
struct EngineService::WatchesState {
    std::mutex mutex;
    bool polling = false;
    /// Whether the last poll that needed a client got one; taken by the next tick.
    std::optional<bool> clientMade;
};

namespace {

/// The live client: the stored key, signed now, asking the endpoint and trusting the CA file of the suite.
std::function<std::optional<TestFlight::Client>()> engineWatchesClient(std::filesystem::path store,
                                                                       std::filesystem::path defaultsFolder) {
    return [store = std::move(store), folder = std::move(defaultsFolder)] {
        return AppUpdates::UpdateEndpoints::read(Defaults(std::string(QueueGuardSettings::suite), folder))
            .testFlightClient(store);
    };
}

}  // namespace

void EngineService::watches(Date now) {
    if (!watches_) {
        watches_ = std::make_shared<WatchesState>();
        watchesQueue_ = std::make_unique<Executor::SerialQueue>("vorna.engine.testflight");
        if (!options_.testFlightClient) {
            options_.testFlightClient = engineWatchesClient(options_.store, *options_.defaultsFolder);
        }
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
