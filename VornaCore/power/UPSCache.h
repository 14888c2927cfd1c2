// UPSCache: the last answer of upsd, refreshed on a thread of its own at most once per 300 seconds of uptime.
#pragma once

#include "VornaCore/power/NutClient.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace vorna {

/// Shared by every reading of the UPS: its charge and status, and the shut-down levels in the same variables.
/// A caller never waits for upsc: it gets the last finished read (nothing before the first has finished), and
/// when no read started within `lifetime` it starts one in the background. A failed read is kept like any
/// other, so a missing or hung upsd is asked again only after `lifetime`.
class UPSCache {
public:
    /// Seconds of uptime between the starts of two reads.
    static constexpr double lifetime = 300;
    using Read = std::function<std::optional<NutClient::Ups>()>;

    UPSCache() = default;
    UPSCache(const UPSCache&) = delete;
    UPSCache& operator=(const UPSCache&) = delete;
    /// Waits for a read in flight, which the client's deadline bounds.
    ~UPSCache();

    /// The UPS of the last finished read; starts `read` in the background when none started within
    /// `lifetime` before `uptime` and none is running.
    std::optional<NutClient::Ups> ups(double uptime, Read read);
    /// Returns once no read is running.
    void wait();

    /// The cache that callers share unless they bring their own.
    static UPSCache& shared();

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    std::optional<double> started_;  ///< uptime at which the last read started
    bool running_ = false;
    std::optional<NutClient::Ups> ups_;
    std::thread reader_;
};

}  // namespace vorna
