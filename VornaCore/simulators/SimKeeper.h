// SimKeeper: keeps the simulator ledger current from the machine's samples and shuts idle AI-booted simulators down.
#pragma once

#include "VornaCore/base/Date.h"
#include "VornaCore/base/Executor.h"
#include "VornaCore/queue/SimHealth.h"
#include "VornaCore/queue/SimLedger.h"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorna {

struct ProcessSample;
struct QueueTicket;

/// Threading: `look` is called by one thread at a time; `shutDownIdle` from any thread. The shut-downs run one
/// after another on the keeper's own serial queue; destroying the keeper waits for the passes already handed
/// over (each bounded by its `shut` calls).
class SimKeeper {
public:
    /// The simulators' names by UDID, as their device folders give them.
    using NamesReader = std::function<std::map<std::string, std::string>()>;
    /// The newest ledger, or none.
    using Latest = std::function<std::optional<SimLedger>()>;
    /// Shuts one simulator down; whether it went.
    using Shut = std::function<bool(const std::string& udid)>;

    /// Seconds between two readings of the names while simulators run.
    static constexpr double namesLife = 60;
    /// Seconds before a simulator is tried again.
    static constexpr double retryAfter = 600;

    /// `readNames` empty: `OverloadGuard::simulatorNames` of the devices folder the host suite names.
    explicit SimKeeper(std::filesystem::path store = VornaStore::directory(), NamesReader readNames = {});
    ~SimKeeper();
    SimKeeper(const SimKeeper&) = delete;
    SimKeeper& operator=(const SimKeeper&) = delete;

    /// Rewrites the ledger from one sample and the queue's tickets (names read again every `namesLife` seconds
    /// while a "launchd_sim" runs, at once for a UDID they lack, never while none runs); the ledger as written.
    SimLedger look(std::span<const ProcessSample> all, const std::vector<QueueTicket>& tickets, Date now);

    /// When `enabled` and the service is not believed down: the idle simulators of `ledger` not tried for
    /// `retryAfter` seconds are marked tried and handed to the keeper's queue, which shuts down each one still
    /// idle in the `latest` ledger and logs each one that went.
    void shutDownIdle(const SimLedger& ledger, bool enabled, Date now, const std::optional<SimHealth>& health,
                      Latest latest, Shut shut);

    const std::map<std::string, std::string>& names() const { return names_; }
    Date namesRead() const { return namesRead_; }
    std::map<std::string, Date> tried() const;

private:
    std::filesystem::path store_;
    NamesReader readNames_;
    std::map<std::string, std::string> names_;
    Date namesRead_ = simulatorDistantPast;
    mutable std::mutex lock_;
    std::map<std::string, Date> tried_;
    /// Last, so it goes first and finishes its passes while the rest still stands.
    Executor::SerialQueue queue_{"simulator-keeper"};
};

}  // namespace vorna
