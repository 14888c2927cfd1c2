// PrimaryRoute: the interface of the default IPv4 route, asked of the kernel's routing table over netlink.
#include "VornaCore/sampling/Network.h"

#include "VornaCore/base/UniqueFd.h"

#include <arpa/inet.h>
#include <array>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace vorna::Network {

namespace {

// The route to one public address is the route traffic to the internet takes, after every policy rule
// (VPN tables, source routing) has had its say, which a plain look at the main table's default would miss.
// Only the routing table is asked; nothing is sent to this address. It belongs to a root name server,
// so it stays public.
constexpr const char* publicAddress = "198.41.0.4";
constexpr std::uint32_t requestSequence = 1;

struct RouteRequest {
    nlmsghdr header;
    rtmsg route;
    std::array<char, 32> attributes;
};

std::optional<int> outputInterface(const char* reply, std::size_t length) {
    for (auto* message = reinterpret_cast<const nlmsghdr*>(reply); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
        if (message->nlmsg_seq != requestSequence) continue;
        if (message->nlmsg_type != RTM_NEWROUTE) return std::nullopt;  // an error: no route
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
        int attributesLength = static_cast<int>(RTM_PAYLOAD(message));
        for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, attributesLength);
             attribute = RTA_NEXT(attribute, attributesLength)) {
            if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) >= sizeof(int)) {
                int index = 0;
                std::memcpy(&index, RTA_DATA(attribute), sizeof index);
                return index;
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> primaryInterfaceName() {
    UniqueFd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!socket) return std::nullopt;
    // The kernel answers at once; the limit only guards against a reply that never comes.
    const timeval limit{1, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    RouteRequest request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = requestSequence;
    request.route.rtm_family = AF_INET;
    request.route.rtm_dst_len = 32;
    auto* destination = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    destination->rta_type = RTA_DST;
    destination->rta_len = RTA_LENGTH(4);
    if (::inet_pton(AF_INET, publicAddress, RTA_DATA(destination)) != 1) return std::nullopt;
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_LENGTH(4);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.get(), &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        return std::nullopt;
    }
    alignas(nlmsghdr) std::array<char, 8192> reply{};
    const ssize_t received = ::recv(socket.get(), reply.data(), reply.size(), 0);
    if (received <= 0) return std::nullopt;
    const auto index = outputInterface(reply.data(), static_cast<std::size_t>(received));
    if (!index) return std::nullopt;
    std::array<char, IF_NAMESIZE> name{};
    if (!::if_indextoname(static_cast<unsigned>(*index), name.data())) return std::nullopt;
    return std::string(name.data());
}

}  // namespace vorna::Network
