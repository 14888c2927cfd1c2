// InterfaceTable: what sysfs says about each network interface, and the 60-second cache of it.
#pragma once

#include "VornaCore/sampling/Uptime.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vorna {

/// The lasting facts of one interface.
struct InterfaceFacts {
    enum class Type { wifi, ethernet, tunnel };

    /// Set only where the driver names the device for people: "iPhone USB" (ipheth),
    /// "Thunderbolt Networking" (thunderbolt-net).
    std::optional<std::string> displayName;
    /// wifi: a wireless device; tunnel: tun/tap, WireGuard, PPP and IP tunnels; ethernet: any other
    /// Ethernet-framed link; absent for the rest.
    std::optional<Type> type;
    bool hasDevice = false;  ///< backed by hardware; veth, bridges, bonds and docker0 are not
    /// The bridge or bond the interface is enslaved to, when it is.
    std::optional<std::string> master;

    bool operator==(const InterfaceFacts&) const = default;
};

/// Interface name → facts.
using InterfaceTable = std::map<std::string, InterfaceFacts>;

/// The facts of every interface below ROOT/sys/class/net; empty when the folder cannot be read.
InterfaceTable readInterfaceTable(const std::string& root = "/");

/// The interface table, read at most once a minute. Thread-safe: the lock is held across a refill, so
/// concurrent callers wait for one read.
class InterfaceCache {
public:
    explicit InterfaceCache(UptimeClock uptime = systemUptime, double lifetime = 60);

    /// The cached table, refilled from `root` when it is `lifetime` seconds old or older.
    InterfaceTable table(const std::string& root = "/");

    /// The cache that callers share unless they bring their own.
    static InterfaceCache& shared();

private:
    std::mutex mutex_;
    UptimeClock uptime_;
    double lifetime_;
    std::optional<std::pair<double, InterfaceTable>> entry_;
};

}  // namespace vorna
