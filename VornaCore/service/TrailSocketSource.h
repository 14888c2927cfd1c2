// TrailSocketSource: where the trail collector reads the machine's connections: a dump of the socket table and
// the destroy events of sockets that closed.
#pragma once

#include "VornaCore/sampling/SocketTable.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace vorna {

/// The collector calls `dump` and `receive` from its serial queue only; `eventsFd` may be waited on by its reader
/// thread meanwhile.
class TrailSocketSource {
public:
    virtual ~TrailSocketSource() = default;

    /// Every TCP and UDP socket of IPv4 and IPv6, listening ones included, with the kernel's TCP information;
    /// absent when the table cannot be dumped.
    virtual std::optional<std::vector<SocketTable::Socket>> dump() = 0;
    /// 0 when a socket-diagnostics socket could be opened, else the errno of the refusal.
    virtual int netlinkError() const = 0;
    /// 0 when the destroy events are received, else the errno of the step that refused them.
    virtual int eventsError() const = 0;
    /// Readable when destroy events are queued; -1 without events.
    virtual int eventsFd() const = 0;
    /// Every queued destroy event, without waiting.
    virtual std::vector<SocketTable::Socket> receive() = 0;
    /// How often events were lost because their queue overflowed.
    virtual std::uint64_t overflows() const = 0;

    /// The kernel's socket table and destroy groups of this network namespace.
    static std::shared_ptr<TrailSocketSource> live();
};

}  // namespace vorna
