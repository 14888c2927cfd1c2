// InterfaceAddresses: getifaddrs copied into values and freed at once.
#include "VornaCore/sampling/InterfaceAddresses.h"

#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace vorna::InterfaceAddresses {

// Entries without an address, or of a family other than IPv4 and IPv6, are kept as Family::other
// with zeroed bytes, so their up and running flags still reach the caller.
std::optional<std::vector<InterfaceAddress>> read() {
    ifaddrs* list = nullptr;
    // A failed call allocates no list, so there is nothing to free on this path.
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name) continue;
        InterfaceAddress address;
        address.name = entry->ifa_name;
        address.up = (entry->ifa_flags & IFF_UP) != 0;
        address.running = (entry->ifa_flags & IFF_RUNNING) != 0;
        // An interface without an address can have a null ifa_addr, so the pointer is tested
        // before the family.
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
            address.family = InterfaceAddress::Family::ipv4;
            const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            std::memcpy(address.bytes.data(), &ipv4->sin_addr, 4);
        } else if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET6) {
            address.family = InterfaceAddress::Family::ipv6;
            const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            std::memcpy(address.bytes.data(), &ipv6->sin6_addr, 16);
        }
        addresses.push_back(std::move(address));
    }
    ::freeifaddrs(list);
    return addresses;
}

}  // namespace vorna::InterfaceAddresses
