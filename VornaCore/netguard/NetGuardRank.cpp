// NetGuardRank: which interfaces are ranked last, and which are given back, on every call.
#include "VornaCore/netguard/NetGuardRank.h"

#include "VornaCore/helper/FanHelperClient.h"
#include "VornaCore/netguard/NetworkManagerClient.h"
#include "VornaCore/netguard/NetworkManagerRanker.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace vorna {

// Keeps the set of interfaces ranked last in step with the list given to `set`, and chooses where
// that ranking runs. `live` returns a function that either passes the names to the privileged
// helper or drives a `NetGuardRank` in this process, which keeps `held_` from call to call so that
// names dropped from the list can be released.
NetGuardRank::NetGuardRank(std::unique_ptr<NetGuardRanker> ranker) : ranker_(std::move(ranker)) {}

std::vector<std::string> NetGuardRank::interfaces() const { return {held_.begin(), held_.end()}; }

std::optional<std::string> NetGuardRank::set(const std::vector<std::string>& names) {
    // Leaves `held_` as it is, so a later call can still release those names.
    if (!ranker_->available()) return std::string(noRanking);
    for (auto held = held_.begin(); held != held_.end();) {
        if (std::find(names.begin(), names.end(), *held) != names.end()) {
            ++held;
            continue;
        }
        ranker_->release(*held);
        held = held_.erase(held);
    }
    std::optional<std::string> failure;
    for (const auto& name : names) {
        if (auto refused = ranker_->rankLast(name)) {
            failure = std::move(refused);
            // A refused name is dropped even when an earlier call had ranked it, so it is not
            // released later. The loop goes on: with "a" refused and "b" ranked, "b" is held and
            // the text for "a" is returned.
            held_.erase(name);
        } else {
            held_.insert(name);
        }
    }
    return failure;
}

void NetGuardRank::clear() { (void)set({}); }

std::optional<std::string> NetGuardRank::unavailable(const std::optional<std::string>& networkBus) {
    if (NetworkManagerClient(networkBus).available()) return std::nullopt;
    return std::string(noRanking);
}

NetGuardRank::Function NetGuardRank::live(const Defaults* suite) {
    return live(LiveOptions{.root = ::geteuid() == 0, .helperSocket = FanHelperClient::socket(suite)});
}

NetGuardRank::Function NetGuardRank::live(const LiveOptions& options) {
    std::error_code error;
    // With an error code given, a path that cannot be examined counts as no socket instead of
    // throwing.
    if (!options.root && std::filesystem::is_socket(options.helperSocket, error)) {
        auto client = std::make_shared<FanHelperClient>(FanHelperClient::Options{.socket = options.helperSocket});
        return [client](const std::vector<std::string>& names) -> std::optional<std::string> {
            auto reply = client->setLastRank(names);
            if (reply.ok) return std::nullopt;
            return std::move(reply.message);
        };
    }
    // The ranker connects to the system bus: made at the first ranking, so a guard that is off never connects.
    struct InProcess {
        explicit InProcess(LiveOptions given) : options(std::move(given)) {}
        LiveOptions options;
        std::mutex lock;
        std::optional<NetGuardRank> rank;
    };
    // Shared by all copies of the returned function, so they work on one set of held names.
    auto inProcess = std::make_shared<InProcess>(options);
    return [inProcess](const std::vector<std::string>& names) {
        // Keeps calls of `set` from overlapping and lets only one caller create the ranker.
        const std::lock_guard guard(inProcess->lock);
        if (!inProcess->rank) {
            inProcess->rank.emplace(
                std::make_unique<NetworkManagerRanker>(inProcess->options.networkBus, inProcess->options.routes));
        }
        return inProcess->rank->set(names);
    };
}

}  // namespace vorna
