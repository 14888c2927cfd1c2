// NameMatcher: the host name of a new connection, from the hashes its process just asked for, or its address.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/nettrail/NameDictionary.h"
#include "VornaCore/nettrail/NetAddress.h"
#include "VornaCore/nettrail/ResolverLog.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorna {

/// Keeps each process's recent asks and names connections from them through a dictionary, falling back to the
/// names whose learned addresses alone hold the connection's address. Any thread may call it: one mutex guards
/// every operation, reads included.
class NameMatcher {
public:
    /// How long before a connection an ask still counts; one up to `lateness` after it counts as well.
    static constexpr double window = 5;
    static constexpr double lateness = 0.5;
    /// Asks kept per process, measured back from its newest.
    static constexpr double retention = 10;
    /// More asks than this in a list start a trim of the old ones.
    static constexpr std::size_t trimAbove = 32;
    /// Processes whose newest ask is this old are dropped by `prune`.
    static constexpr double forgotten = 60;

    explicit NameMatcher(NameDictionary dictionary);

    NameDictionary dictionary() const;
    void replace(NameDictionary dictionary);
    void add(const ResolverLog::Ask& ask);
    void prune(Date now);
    /// The name of a connection of `pid` to `address` at `at`; with `count` the question moves the counters.
    std::optional<std::string> name(std::int32_t pid, const NetAddress& address, Date at, bool count);

    std::int64_t asked() const;
    std::int64_t hashed() const;
    std::int64_t named() const;
    void resetCounters();

private:
    /// An ask with what naming needs of it worked out when it is added (and again when the dictionary changes),
    /// so that a question costs no text lookups.
    struct Kept {
        ResolverLog::Ask ask;
        std::size_t hashCode = 0;
        const std::string* name = nullptr;                ///< the dictionary's name for the hash
        const std::vector<NetAddress>* listed = nullptr;  ///< that name's learned addresses
    };

    void rebuild();
    void resolve(Kept& kept) const;

    mutable std::mutex lock_;
    NameDictionary dictionary_;
    std::unordered_map<NetAddress, std::string> byAddress_;
    /// Each name's learned addresses, read once per dictionary rather than once per question.
    std::unordered_map<std::string, std::vector<NetAddress>> listed_;
    std::unordered_map<std::int32_t, std::vector<Kept>> recent_;
    std::int64_t asked_ = 0;
    std::int64_t hashed_ = 0;
    std::int64_t named_ = 0;
};

}  // namespace vorna
