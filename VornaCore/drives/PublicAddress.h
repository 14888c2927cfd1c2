// PublicAddress: the address under which the machine is seen on the internet, from an address-echo service.
#pragma once

#include "VornaCore/base/Date.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vorna {

class Defaults;

struct PublicAddress {
    std::string ip;  ///< exactly as the service wrote it
    Date date;

    static constexpr const char* serviceKey = "publicAddressService";
    static constexpr const char* defaultService = "https://api.ipify.org?format=json";

    /// Where and how the request goes; tests point `service` at a loopback server and `caFile` at its
    /// certificate.
    struct Request {
        std::string service = defaultService;
        std::chrono::milliseconds totalTimeout{8'000};
        std::optional<std::string> caFile;
    };

    /// The service of the host's settings ("publicAddressService"), else the default.
    static std::string service(const Defaults* settings);

    /// One request: the address when the status is 200 and the body is an object whose "ip" reads as an
    /// IPv4 or else an IPv6 address; absent on every failure.
    static std::optional<PublicAddress> fetch(const Request& request, Date now);
    /// The same answer from a body already fetched.
    static std::optional<PublicAddress> fromBody(const std::string& body, Date now);

    nlohmann::json toJson() const;
    static std::optional<PublicAddress> fromJson(const nlohmann::json& json);

    bool operator==(const PublicAddress&) const = default;
};

}  // namespace vorna
