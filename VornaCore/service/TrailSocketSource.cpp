// TrailSocketSource: the live source over sock_diag dumps and the destroy groups.
#include "VornaCore/service/TrailSocketSource.h"

#include "VornaCore/base/UniqueFd.h"

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace vorna {
namespace {

class LiveTrailSockets final : public TrailSocketSource {
public:
    LiveTrailSockets() {
        const UniqueFd probe(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
        if (!probe) netlinkError_ = errno;
    }

    std::optional<std::vector<SocketTable::Socket>> dump() override {
        // Every state but the kernel's small records of connections that have ended (TIME_WAIT) or not yet
        // begun (NEW_SYN_RECV), which belong to no file and on a busy machine outnumber the rest many times over.
        // Listening sockets are few; their ports tell the closes of connections that came in.
        const std::uint32_t states =
            ~(SocketTable::stateBit(TCP_TIME_WAIT) | SocketTable::stateBit(SocketTable::newSynReceived));
        return SocketTable::dump({AF_INET, AF_INET6}, {IPPROTO_TCP, IPPROTO_UDP}, states, true);
    }
    int netlinkError() const override { return netlinkError_; }
    int eventsError() const override { return events_.openError(); }
    int eventsFd() const override { return events_.fd(); }
    std::vector<SocketTable::Socket> receive() override { return events_.receive(0); }
    std::uint64_t overflows() const override { return events_.overflows(); }

private:
    int netlinkError_ = 0;
    SocketTable::DestroyEvents events_;
};

}  // namespace

std::shared_ptr<TrailSocketSource> TrailSocketSource::live() { return std::make_shared<LiveTrailSockets>(); }

}  // namespace vorna
