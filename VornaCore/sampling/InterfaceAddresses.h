// InterfaceAddresses: the machine's interface address list (getifaddrs) as plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorna {

/// One address of one interface; an interface has one entry per address.
struct InterfaceAddress {
    enum class Family { ipv4, ipv6, other };

    std::string name;
    bool up = false;       ///< IFF_UP: configured up
    bool running = false;  ///< IFF_RUNNING: carrier present
    Family family = Family::other;
    std::array<std::uint8_t, 16> bytes{};  ///< in network order; an IPv4 address uses the first four

    bool operator==(const InterfaceAddress&) const = default;
};

namespace InterfaceAddresses {

/// The live list; absent when the kernel refuses it.
std::optional<std::vector<InterfaceAddress>> read();

}  // namespace InterfaceAddresses

}  // namespace vorna
