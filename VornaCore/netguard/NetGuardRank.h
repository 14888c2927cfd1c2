// NetGuardRank: ranks interfaces last so the system prefers every other one, and gives them back when they leave
// the list; the backend does the ranking (NetworkManagerRanker on this system).
#pragma once

#include "VornaCore/sampling/DefaultRoutes.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {

class Defaults;

/// What ranks one interface; a failure is a text for people.
class NetGuardRanker {
public:
    virtual ~NetGuardRanker() = default;
    /// The system can rank interfaces at all.
    virtual bool available() = 0;
    /// Ranks `name` last; none on success.
    virtual std::optional<std::string> rankLast(const std::string& name) = 0;
    /// Gives `name` its own rank back, when it still has the one this ranker set.
    virtual void release(const std::string& name) = 0;
};

/// Calls must not overlap. Destruction gives nothing back: only `set` and `clear` do.
class NetGuardRank {
public:
    /// The runner's ranking: ranks `names` last and gives back every other interface it ranked (the empty list
    /// gives back everything); none on success, else why not.
    using Function = std::function<std::optional<std::string>(const std::vector<std::string>& names)>;

    /// What `live` chooses by.
    struct LiveOptions {
        bool root = false;                      ///< this process runs as root
        std::string helperSocket;               ///< where the privileged helper listens
        std::optional<std::string> networkBus;  ///< NetworkManager's bus for ranking in this process; none: the system bus
        DefaultRoutes::Source routes;           ///< the current metrics for ranking in this process; empty: the kernel
    };

    /// What `set` says on a machine whose ranker is not there.
    static constexpr std::string_view noRanking = "no interface ranking here: NetworkManager is not running";

    explicit NetGuardRank(std::unique_ptr<NetGuardRanker> ranker);

    /// Why links cannot be switched on this machine at all, for people; none when they can. Every ranking goes
    /// through NetworkManager (on the system bus, or at `networkBus`), whether in this process or in the
    /// privileged helper, so without it the guard can probe and report but never move the traffic.
    static std::optional<std::string> unavailable(const std::optional<std::string>& networkBus = std::nullopt);

    /// The runner's ranking, chosen once here: as root, a `NetGuardRank` in this process; otherwise the privileged
    /// helper when its socket exists (the host suite's "fanHelperSocket", else the helper's own), which gives its
    /// failure texts ("privileged helper not available" among them); otherwise a `NetGuardRank` in this process,
    /// which NetworkManager allows a user of the active local session. Calls may come from any thread, one at a
    /// time or not.
    static Function live(const Defaults* suite);
    static Function live(const LiveOptions& options);

    /// The names ranked last now, in plain text order.
    std::vector<std::string> interfaces() const;
    /// Gives back the held names not in `names`, then ranks each of `names` last, in order. None when every name
    /// was ranked, else the text of the last failure; a name that failed is not held.
    std::optional<std::string> set(const std::vector<std::string>& names);
    /// Gives everything back.
    void clear();

private:
    std::unique_ptr<NetGuardRanker> ranker_;
    std::set<std::string> held_;
};

}  // namespace vorna
