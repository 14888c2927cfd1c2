// EngineService's TestFlight step: the build watches polled on a queue of their own, never inside the tick.
#include "VornaCore/service/EngineService.h"

#include "VornaCore/appupdates/TestFlightWatches.h"
#include "VornaCore/base/Executor.h"

#include <utility>

namespace vorna {

namespace {

// A client's token is good for 600 s; one kept this long is made afresh, so no poll runs on a token that
// expires while its requests are under way.
constexpr double watchesClientLife = 540;

}  // namespace

/// Shared by the tick and the poll on the watches' queue.
struct EngineService::WatchesState {
    std::mutex mutex;
    bool polling = false;
    /// Whether the last poll that needed a client got one; taken by the next tick.
    std::optional<bool> clientMade;
    /// Of the last poll that asked the service: the first failed request's message, empty when none failed;
    /// taken by the next tick.
    std::optional<std::string> requestFailure;

    // Touched only on the watches' queue, one poll at a time.
    TestFlightWatches::AskedTimes asked;
    std::optional<TestFlight::Client> client;
    Date clientSince;
};

void EngineService::watches(Date now) {
    if (!watches_) {
        watches_ = std::make_shared<WatchesState>();
        watchesQueue_ = std::make_unique<Executor::SerialQueue>("vorna.engine.testflight");
    }
    std::optional<bool> clientMade;
    std::optional<std::string> requestFailure;
    bool polling = false;
    {
        const std::lock_guard lock(watches_->mutex);
        clientMade = std::exchange(watches_->clientMade, std::nullopt);
        requestFailure = std::exchange(watches_->requestFailure, std::nullopt);
        polling = watches_->polling;
        watches_->polling = true;
    }
    if (clientMade && *clientMade) clear("testflight");
    if (clientMade && !*clientMade) {
        sayOnce("testflight", "TestFlight watches not polled: no App Store Connect client (\"rureredo testflight "
                              "key\" shows what is missing)");
    }
    if (requestFailure && requestFailure->empty()) clear("testflight-requests");
    if (requestFailure && !requestFailure->empty()) {
        sayOnce("testflight-requests", "TestFlight watches not polled: " + *requestFailure);
    }
    if (polling) return;  // the last poll still waits for the service: this tick passes it by
    watchesQueue_->submit([state = watches_, supplier = options_.testFlightClient,
                           file = TestFlightWatches::url(options_.store), now] {
        // One client, and so one key read and one token, serves the polls while its token is good.
        const auto client = [&]() -> std::optional<TestFlight::Client> {
            if (state->client && !(now < state->clientSince) && now - state->clientSince < watchesClientLife) {
                return state->client;
            }
            state->client = supplier();
            state->clientSince = now;
            return state->client;
        };
        const auto report = TestFlightWatches::pollReporting(now, client, file, &state->asked);
        // A refused token is not offered again: the next poll signs a new one.
        if (report.failure && report.failure->kind == TestFlight::ClientError::Kind::userAuthenticationRequired) {
            state->client.reset();
        }
        const std::lock_guard lock(state->mutex);
        state->polling = false;
        if (report.neededClient) state->clientMade = !report.noClient;
        if (report.neededClient && !report.noClient) {
            state->requestFailure = report.failure ? report.failure->message : std::string();
        }
    });
}

}  // namespace vorna
