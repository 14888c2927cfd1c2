// Fuzz target: the address-echo service's answer, read as the monitor reads it, and the address it gives kept in
// the store and read back. An accepted address is one whole IPv4 or IPv6 address and survives the round trip.
#include "VornaCore/base/Json.h"
#include "VornaCore/drives/PublicAddress.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const auto now = vorna::Date::fromSince1970(1718000000);
    const auto address = vorna::PublicAddress::fromBody(body, now);
    if (!address) return 0;
    in6_addr buffer{};
    const std::string whole(address->ip.c_str());
    if (whole != address->ip ||
        (::inet_pton(AF_INET, whole.c_str(), &buffer) != 1 && ::inet_pton(AF_INET6, whole.c_str(), &buffer) != 1)) {
        std::abort();
    }
    const auto written = vorna::Json::write(address->toJson());
    const auto read = written ? vorna::Json::parse(*written) : std::nullopt;
    if (!read || vorna::PublicAddress::fromJson(*read) != address) std::abort();
    return 0;
}
