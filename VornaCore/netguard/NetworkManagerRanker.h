// NetworkManagerRanker: ranks an interface last by raising the route metrics of the connection NetworkManager
// has applied to its device, as `nmcli device modify` does; the stored profiles are never touched.
#pragma once

#include "VornaCore/netguard/NetGuardRank.h"
#include "VornaCore/netguard/NetworkManagerClient.h"
#include "VornaCore/sampling/DefaultRoutes.h"

#include <cstdint>
#include <memory>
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

    /// Where the remembered metrics are kept. A ranking outlives the process that made it (NetworkManager keeps
    /// the raised metric until the device reconnects), so a memory that outlives it too lets a later ranker with
    /// the same memory give it back.
    class Memory {
    public:
        virtual ~Memory() = default;
        virtual void keep(const std::string& name, const Remembered& before) = 0;
        virtual std::optional<Remembered> kept(const std::string& name) const = 0;
        virtual void forget(const std::string& name) = 0;
    };

    /// NetworkManager on the system bus or at `busAddress`; the current metrics from `routes` (empty: the kernel);
    /// the remembered metrics in `memory` (null: in this object).
    explicit NetworkManagerRanker(const std::optional<std::string>& busAddress = std::nullopt,
                                  DefaultRoutes::Source routes = {}, std::shared_ptr<Memory> memory = {});

    bool available() override;
    /// Raises the applied connection's IPv4 and IPv6 route metrics to the interface's default-route metric plus
    /// the ranking offset. What they were is kept before the call that raises them, so a crash in between still
    /// leaves the way back. A metric already raised holds, and nothing is sent; when nothing is kept for it,
    /// −1 (NetworkManager's own choice) is kept as what it goes back to.
    std::optional<std::string> rankLast(const std::string& name) override;
    /// Puts the remembered metrics back while the applied connection still has the raised one; a device that
    /// reconnected since has dropped it, and nothing is sent. The memory of `name` is forgotten either way.
    void release(const std::string& name) override;

private:
    std::optional<NetworkDevice> device(const std::string& name) const;

    NetworkManagerClient client_;
    DefaultRoutes::Source routes_;
    std::shared_ptr<Memory> memory_;
};

}  // namespace vorna
