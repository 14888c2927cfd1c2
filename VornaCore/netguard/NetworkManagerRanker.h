// NetworkManagerRanker: ranks an interface last by raising the route metrics of the connection NetworkManager
// has applied to its device, as `nmcli device modify` does; the stored profiles are never touched.
#pragma once

#include "VornaCore/netguard/NetGuardRank.h"
#include "VornaCore/netguard/NetworkManagerClient.h"
#include "VornaCore/sampling/DefaultRoutes.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vorna {

class NetworkManagerRanker : public NetGuardRanker {
public:
    /// The route metrics an applied connection had before it was raised; −1 where it set none.
    struct Remembered {
        std::int64_t ipv4 = -1;
        std::int64_t ipv6 = -1;

        bool operator==(const Remembered&) const = default;
    };

    /// NetworkManager on the system bus or at `busAddress`; the current metrics from `routes` (empty: the kernel).
    explicit NetworkManagerRanker(const std::optional<std::string>& busAddress = std::nullopt,
                                  DefaultRoutes::Source routes = {});

    bool available() override;
    /// Raises the applied connection's IPv4 and IPv6 route metrics to the interface's default-route metric plus
    /// the ranking offset. A metric already raised holds, and nothing is sent.
    std::optional<std::string> rankLast(const std::string& name) override;
    /// Puts the remembered metrics back while the applied connection still has the raised one; a device that
    /// reconnected since has dropped it, and nothing is sent.
    void release(const std::string& name) override;

    /// What each ranked interface had before.
    const std::map<std::string, Remembered>& remembered() const { return remembered_; }

private:
    std::optional<NetworkDevice> device(const std::string& name) const;

    NetworkManagerClient client_;
    DefaultRoutes::Source routes_;
    std::map<std::string, Remembered> remembered_;
};

}  // namespace vorna
