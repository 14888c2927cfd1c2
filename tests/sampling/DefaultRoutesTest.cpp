// DefaultRoutes: default routes picked out of route dumps made here, and one read of this machine's table.
#include "VornaCore/sampling/DefaultRoutes.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>

namespace {

using namespace vorna;
using DefaultRoutes::Route;

/// One route dump message, built the way the kernel lays it out.
class RouteMessage {
public:
    // The defaults describe a route that must be picked: IPv4, unicast, in the main table, with a
    // destination prefix of length 0, which matches every address. A test changes one argument to
    // get a route that must be left out. The rtmsg opens the body and attributes follow in call
    // order.
    explicit RouteMessage(std::uint8_t dstLength = 0, std::uint8_t table = RT_TABLE_MAIN,
                          std::uint8_t type = RTN_UNICAST, std::uint8_t family = AF_INET) {
        rtmsg route{};
        route.rtm_family = family;
        route.rtm_dst_len = dstLength;
        route.rtm_table = table;
        route.rtm_type = type;
        body_.assign(reinterpret_cast<const char*>(&route), sizeof route);
    }
    RouteMessage& attribute(unsigned short type, const std::string& data) {
        body_ += packed(type, data);
        return *this;
    }
    // The value goes in as the host stores it, as rtnetlink expects for indexes and priorities.
    // Gateways are in network order and go through address() instead.
    RouteMessage& number(unsigned short type, std::uint32_t value) {
        return attribute(type, std::string(reinterpret_cast<const char*>(&value), sizeof value));
    }
    RouteMessage& gateway(const char* dotted) { return attribute(RTA_GATEWAY, address(dotted)); }
    /// A multipath attribute of next hops (interface index, gateway).
    RouteMessage& hops(const std::vector<std::pair<int, const char*>>& hops) {
        std::string data;
        for (const auto& [index, dotted] : hops) {
            const std::string gatewayAttribute = packed(RTA_GATEWAY, address(dotted));
            rtnexthop hop{};
            // The hop's length covers its header and the attribute nested behind it, 8 + 8 = 16
            // bytes here. A reader steps by this length to reach the next hop.
            hop.rtnh_len = static_cast<unsigned short>(sizeof hop + gatewayAttribute.size());
            hop.rtnh_ifindex = index;
            data += std::string(reinterpret_cast<const char*>(&hop), sizeof hop) + gatewayAttribute;
        }
        return attribute(RTA_MULTIPATH, data);
    }
    // The header is made last because its length depends on the attributes added so far. A bare
    // route is 16 + 12 = 28 bytes. Every attribute is padded to 4 bytes, so messages can be joined
    // without filler.
    std::string bytes(unsigned short kind = RTM_NEWROUTE) const {
        nlmsghdr header{};
        header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(body_.size()));
        header.nlmsg_type = kind;
        return std::string(reinterpret_cast<const char*>(&header), sizeof header) + body_;
    }

    static std::string address(const char* dotted) {
        in_addr value{};
        ::inet_pton(AF_INET, dotted, &value);
        return std::string(reinterpret_cast<const char*>(&value), sizeof value);
    }

private:
    static std::string packed(unsigned short type, const std::string& data) {
        rtattr attribute{};
        // The length counts the header and the data but not the padding. Two bytes of data give a
        // length of 6 in an attribute that occupies 8.
        attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(data.size()));
        attribute.rta_type = type;
        std::string out(reinterpret_cast<const char*>(&attribute), sizeof attribute);
        out += data;
        out.resize(RTA_ALIGN(out.size()), '\0');
        return out;
    }
    std::string body_;
};

// The message that ends a netlink dump, with a status of 0 as its payload.
std::string dumpDone() {
    nlmsghdr header{};
    header.nlmsg_len = NLMSG_LENGTH(4);
    header.nlmsg_type = NLMSG_DONE;
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + std::string(4, '\0');
}

// Stands in for the system's index-to-name lookup, so the result does not depend on the interfaces
// of the machine running the test.
std::optional<std::string> testName(int index) {
    if (index == 9) return std::nullopt;  // an interface gone since the dump
    return "eth" + std::to_string(index);
}

TEST(DefaultRoutes, PicksTheMainTablesDefaultRoutes) {
    // Five messages must give nothing: the /24 route, the local table, table 1000, the blackhole
    // and the IPv6 route. RTA_TABLE outranks the header's table field, which is why the route
    // marked 10 counts as main. Index 9 has no name, so its route and its hop are dropped while
    // the hops around it stay. The route behind the end message must not be read.
    const std::string dump =
        RouteMessage().gateway("192.168.1.1").number(RTA_OIF, 2).number(RTA_PRIORITY, 100).bytes() +
        RouteMessage().number(RTA_OIF, 7).number(RTA_PRIORITY, 50).attribute(250, "unknown").bytes() +
        RouteMessage(24).gateway("10.0.0.1").number(RTA_OIF, 3).bytes() +
        RouteMessage(0, RT_TABLE_LOCAL).number(RTA_OIF, 3).bytes() +
        RouteMessage(0, 10).number(RTA_TABLE, RT_TABLE_MAIN).number(RTA_OIF, 4).bytes() +
        RouteMessage(0, RT_TABLE_UNSPEC).number(RTA_TABLE, 1000).number(RTA_OIF, 5).bytes() +
        RouteMessage(0, RT_TABLE_MAIN, RTN_BLACKHOLE).bytes() +
        RouteMessage(0, RT_TABLE_MAIN, RTN_UNICAST, AF_INET6).number(RTA_OIF, 2).bytes() +
        RouteMessage().number(RTA_OIF, 9).bytes() +
        RouteMessage().number(RTA_PRIORITY, 600).hops({{3, "10.0.0.1"}, {9, "10.0.9.1"}, {4, "10.0.1.1"}}).bytes() +
        dumpDone() + RouteMessage().number(RTA_OIF, 6).bytes();
    // Routes come in dump order, not sorted by priority. A missing priority is 0, and each hop of
    // the multipath route carries the route's own 600.
    const std::vector<Route> expected{
        {"eth2", "192.168.1.1", 100}, {"eth7", std::nullopt, 50}, {"eth4", std::nullopt, 0},
        {"eth3", "10.0.0.1", 600},    {"eth4", "10.0.1.1", 600},
    };
    EXPECT_EQ(DefaultRoutes::parse(dump, testName), expected);
}

TEST(DefaultRoutes, CutAndGarbledMessagesAreSkipped) {
    const std::string whole = RouteMessage().gateway("192.168.1.1").number(RTA_OIF, 2).bytes();
    // Tries every cut from the empty string to one byte short of the whole message.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        EXPECT_TRUE(DefaultRoutes::parse(whole.substr(0, length), testName).empty()) << length;
    }
    // An attribute whose length runs past its message, and a gateway of the wrong size.
    std::string overlong = whole;
    // This is the first byte of the gateway attribute's length. The changed length exceeds the 16
    // bytes of attributes left, so the interface behind it cannot be reached and no route results.
    overlong[sizeof(nlmsghdr) + sizeof(rtmsg)] = '\x7f';
    EXPECT_TRUE(DefaultRoutes::parse(overlong, testName).empty());
    // Two bytes cannot be an IPv4 address. The route survives without a gateway, and the interface
    // after the padding is still found.
    const auto odd = RouteMessage().attribute(RTA_GATEWAY, "\x01\x02").number(RTA_OIF, 2).bytes();
    EXPECT_EQ(DefaultRoutes::parse(odd, testName), (std::vector<Route>{{"eth2", std::nullopt, 0}}));
    EXPECT_TRUE(DefaultRoutes::parse(std::string(64, '\xff'), testName).empty());
}

TEST(DefaultRoutes, ReadsThisMachinesTable) {
    // The table may be empty, as on a machine without a network, so no count is checked, only the
    // form of what is there.
    for (const auto& route : DefaultRoutes::read()) {
        EXPECT_FALSE(route.interface.empty());
        if (route.gateway) {
            in_addr address{};
            EXPECT_EQ(::inet_pton(AF_INET, route.gateway->c_str(), &address), 1) << *route.gateway;
        }
    }
}

}  // namespace
