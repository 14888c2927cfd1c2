// InterfaceTable: what sysfs says about each network interface, and the cache of it that kernel announcements refresh.
#pragma once

#include <functional>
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

/// The interface table, read again only after the kernel announced a change of the links or their addresses
/// (rtnetlink), so an interface that came, went or was renamed is known at the next look. Thread-safe: the lock
/// is held across a refill, so concurrent callers wait for one read.
class InterfaceCache {
public:
    /// Whether the interfaces may have changed since it was last asked.
    using Changes = std::function<bool()>;

    /// The kernel's announcements of link and address changes, heard in the network namespace of the calling
    /// thread from this call on. Where the kernel cannot be heard, every ask says yes: the table is then read at
    /// every look.
    static Changes kernelChanges();

    explicit InterfaceCache(Changes changed = kernelChanges());

    /// The cached table, read again from `root` when `changed` says so or `root` is another than last time.
    InterfaceTable table(const std::string& root = "/");

    /// The cache that callers share unless they bring their own.
    static InterfaceCache& shared();

private:
    std::mutex mutex_;
    Changes changed_;
    std::optional<std::pair<std::string, InterfaceTable>> entry_;  ///< the root read and its table
};

}  // namespace vorna
