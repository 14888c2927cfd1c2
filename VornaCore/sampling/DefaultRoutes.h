// DefaultRoutes: the main routing table's IPv4 default routes, from the kernel over netlink.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::DefaultRoutes {

/// One default route, or one next hop of a multipath default route.
struct Route {
    std::string interface;
    std::optional<std::string> gateway;  ///< dotted; none for a route on the link itself
    std::uint32_t metric = 0;            ///< the route's priority; lower wins

    bool operator==(const Route&) const = default;
};

/// Where routes come from, so tests inject them.
using Source = std::function<std::vector<Route>()>;

/// The unicast default routes (prefix length 0) of the main table in one datagram of a route dump. A message
/// that is cut short, of another family, table or kind is skipped, as is an attribute this reader does not
/// know; `nameOf` names an interface index (none skips the route). Stops at the dump's end or an error.
std::vector<Route> parse(std::string_view datagram, const std::function<std::optional<std::string>(int)>& nameOf);

/// This machine's default routes now; empty when the kernel cannot be asked.
std::vector<Route> read();

}  // namespace vorna::DefaultRoutes
