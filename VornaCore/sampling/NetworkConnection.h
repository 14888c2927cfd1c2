// NetworkConnection: one network link of the machine as the sensor report carries it, and the byte counters
// from which link rates are computed.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vorna {

/// Bytes one interface has received and sent since it came up. The kernel keeps them in 64 bits, so they
/// go backwards only when the interface is reset or recreated.
struct ByteCounters {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;

    bool operator==(const ByteCounters&) const = default;
};

/// One counter reading: interface name → its counters.
using NetworkCounters = std::map<std::string, ByteCounters>;

struct NetworkConnection {
    /// Stored by its case name.
    enum class Kind { wifi, ethernet, iphone, thunderbolt, vpn, other };

    /// Details of a Wi-Fi link; every field is absent when the radio does not report it.
    struct WiFi {
        std::optional<std::string> standard;   ///< "Wi-Fi 6", "802.11g", ...
        std::optional<std::string> bandGHz;    ///< "2.4", "5" or "6"
        std::optional<std::int64_t> channel;
        std::optional<std::int64_t> widthMHz;  ///< 20, 40, 80 or 160
        std::optional<std::int64_t> rssi;      ///< dBm; never 0
        std::optional<std::int64_t> noise;     ///< dBm; never 0

        /// The present fields under their names; no keys at all when every field is absent.
        nlohmann::json toJson() const;
        /// Absent when a present key holds a value of the wrong type; missing keys and null read as absent.
        static std::optional<WiFi> fromJson(const nlohmann::json& json);

        bool operator==(const WiFi&) const = default;
    };

    std::string bsdName;                   ///< the kernel's interface name ("wlp2s0")
    std::string name;                      ///< for people: the display name, else `bsdName`; "VPN" for tunnels
    Kind kind = Kind::other;
    std::optional<double> linkBitsPerSec;  ///< absent for tunnels and when the driver reports no speed
    bool primary = false;                  ///< carries the default IPv4 route
    double inBytesPerSec = 0;              ///< 0 when no rate could be computed
    double outBytesPerSec = 0;
    std::optional<WiFi> wifi;              ///< only on the Wi-Fi interface the radio reading names
    std::optional<std::string> address;    ///< the first IPv4 address, dotted

    /// One key per field; absent optionals are left out, never written as null.
    nlohmann::json toJson() const;
    /// Absent when "bsdName", "name", "kind", "primary", "inBytesPerSec" or "outBytesPerSec" is missing,
    /// when "kind" is not a known case name, or when any value has the wrong type. Other keys are ignored.
    static std::optional<NetworkConnection> fromJson(const nlohmann::json& json);

    bool operator==(const NetworkConnection&) const = default;
};

}  // namespace vorna
