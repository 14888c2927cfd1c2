// DefaultRoutes: a route dump asked of the kernel, and its default routes picked out.
#include "VornaCore/sampling/DefaultRoutes.h"

#include "VornaCore/base/UniqueFd.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cstring>

namespace vorna::DefaultRoutes {
namespace {

constexpr std::uint32_t dumpSequence = 7;

std::optional<std::string> dottedGateway(const rtattr* attribute) {
    // Only a payload of exactly four bytes is an IPv4 address. Another length gives no gateway,
    // but the route itself is still listed.
    if (RTA_PAYLOAD(attribute) != 4) return std::nullopt;
    std::array<char, INET_ADDRSTRLEN> text{};
    if (!::inet_ntop(AF_INET, RTA_DATA(attribute), text.data(), text.size())) return std::nullopt;
    return std::string(text.data());
}

std::optional<std::uint32_t> routeNumber(const rtattr* attribute) {
    if (RTA_PAYLOAD(attribute) != sizeof(std::uint32_t)) return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, RTA_DATA(attribute), sizeof value);
    return value;
}

/// The next hops of a multipath route, each with its own interface and gateway.
void nextHops(const rtattr* multipath, std::uint32_t metric, const std::function<std::optional<std::string>(int)>& nameOf,
              std::vector<Route>& routes) {
    int left = static_cast<int>(RTA_PAYLOAD(multipath));
    const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(multipath));
    // The header must fit before its length is read. A length below the header's size is refused
    // because a zero would never advance the loop, and one beyond `left` would run past the
    // attribute.
    while (left >= static_cast<int>(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop) && hop->rtnh_len <= left) {
        std::optional<std::string> gateway;
        // Only the bytes after the hop's header are attributes: a 16-byte hop has 8 left, room for
        // one IPv4 gateway attribute.
        int attributesLength = hop->rtnh_len - static_cast<int>(sizeof(rtnexthop));
        for (auto* attribute = RTNH_DATA(hop); RTA_OK(attribute, attributesLength);
             attribute = RTA_NEXT(attribute, attributesLength)) {
            if (attribute->rta_type == RTA_GATEWAY) gateway = dottedGateway(attribute);
        }
        // The metric belongs to the route as a whole, so its hops share it. A hop whose interface
        // has no name is dropped without losing the others.
        if (auto name = nameOf(hop->rtnh_ifindex)) routes.push_back({std::move(*name), gateway, metric});
        // `left` is reduced before `hop` moves, since both steps use the current hop's length. It
        // is signed because rounding up the last hop's length may take it below 0, which ends the
        // loop.
        left -= static_cast<int>(RTNH_ALIGN(hop->rtnh_len));
        hop = RTNH_NEXT(hop);
    }
}

}  // namespace

std::vector<Route> parse(std::string_view datagram, const std::function<std::optional<std::string>(int)>& nameOf) {
    // The kernel's messages are read in place, so they need the alignment of its headers.
    std::vector<nlmsghdr> aligned(datagram.size() / sizeof(nlmsghdr) + 1);
    std::memcpy(aligned.data(), datagram.data(), datagram.size());
    std::vector<Route> routes;
    // The true byte count, not the size of the rounded-up buffer, so the padding is not taken for
    // messages.
    std::size_t length = datagram.size();
    for (auto* message = aligned.data(); NLMSG_OK(message, length); message = NLMSG_NEXT(message, length)) {
        if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) break;
        // A message too short for a route header is skipped before that header is read below.
        if (message->nlmsg_type != RTM_NEWROUTE || message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) continue;
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
        if (route->rtm_family != AF_INET || route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) continue;
        // This header field is one byte wide, so a larger table number can only come in RTA_TABLE,
        // which overrides it when present.
        std::uint32_t table = route->rtm_table;
        std::optional<int> interface;
        std::optional<std::string> gateway;
        std::uint32_t metric = 0;
        const rtattr* multipath = nullptr;
        int attributesLength = static_cast<int>(RTM_PAYLOAD(message));
        for (auto* attribute = RTM_RTA(route); RTA_OK(attribute, attributesLength);
             attribute = RTA_NEXT(attribute, attributesLength)) {
            switch (attribute->rta_type) {
            case RTA_TABLE: table = routeNumber(attribute).value_or(table); break;
            case RTA_OIF:
                if (const auto index = routeNumber(attribute)) interface = static_cast<int>(*index);
                break;
            case RTA_GATEWAY: gateway = dottedGateway(attribute); break;
            // A route without this attribute has metric 0, which wins over a route with metric
            // 100.
            case RTA_PRIORITY: metric = routeNumber(attribute).value_or(0); break;
            // Only remembered here: the hops need the route's metric and the table must be checked
            // first, and both may come in later attributes.
            case RTA_MULTIPATH: multipath = attribute; break;
            default: break;
            }
        }
        // Tested after the attribute loop, because only then is the table number final.
        if (table != RT_TABLE_MAIN) continue;
        if (multipath) {
            nextHops(multipath, metric, nameOf, routes);
        } else if (interface) {
            if (auto name = nameOf(*interface)) routes.push_back({std::move(*name), gateway, metric});
        }
    }
    return routes;
}

std::vector<Route> read() {
    UniqueFd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!socket) return {};
    // The kernel answers at once; the limit only guards against a reply that never comes.
    const timeval limit{1, 0};
    ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct {
        nlmsghdr header;
        rtmsg route;
    } request{};
    // The length counts the aligned header and the route header, 16 + 12 = 28 bytes, and is also
    // the number of bytes sent.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    // The dump flag asks for the whole table; without it the request would be a lookup of a single
    // route.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = dumpSequence;
    request.route.rtm_family = AF_INET;
    // The zeroed port number addresses the kernel itself.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.get(), &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
        return {};
    }
    const auto nameOf = [](int index) -> std::optional<std::string> {
        std::array<char, IF_NAMESIZE> name{};
        // An interface can vanish between the dump and this lookup; its route is then left out.
        if (index <= 0 || !::if_indextoname(static_cast<unsigned>(index), name.data())) return std::nullopt;
        return std::string(name.data());
    };
    std::vector<Route> routes;
    // Aligned because the search for the end below reads message headers straight from this
    // buffer, whereas `parse` works on its own copy.
    alignas(nlmsghdr) std::array<char, 32768> reply{};
    for (;;) {
        const ssize_t received = ::recv(socket.get(), reply.data(), reply.size(), 0);
        // An error, including the one-second timeout, ends the read with the routes gathered so
        // far. The timeout applies to each receive, not to the whole dump.
        if (received <= 0) return routes;
        const std::string_view datagram(reply.data(), static_cast<std::size_t>(received));
        auto found = parse(datagram, nameOf);
        routes.insert(routes.end(), found.begin(), found.end());
        // The dump ends with a message of its own, or with an error.
        const auto* last = reinterpret_cast<const nlmsghdr*>(reply.data());
        // `parse` stops at the end message but does not report it, so the datagram is walked
        // again. Without this, the next receive would wait for the timeout after a complete dump.
        for (std::size_t length = datagram.size(); NLMSG_OK(last, length); last = NLMSG_NEXT(last, length)) {
            if (last->nlmsg_type == NLMSG_DONE || last->nlmsg_type == NLMSG_ERROR) return routes;
        }
    }
}

}  // namespace vorna::DefaultRoutes
