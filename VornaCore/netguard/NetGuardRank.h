// NetGuardRank: ranks interfaces last so the system prefers every other one, and gives them back when they leave
// the list; the backend does the ranking (NetworkManagerRanker on this system).
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorna {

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
    explicit NetGuardRank(std::unique_ptr<NetGuardRanker> ranker);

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
