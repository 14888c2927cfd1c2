// Latency: the running record of connect-time probes, and the bound TCP connect and race they use.
#pragma once

#include "VornaCore/base/Date.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vorna {

class Defaults;

struct Latency {
    std::optional<double> lastMs;
    std::vector<double> samples;  ///< oldest first, at most `keep`
    int failures = 0;
    int attempts = 0;
    Date date;

    static constexpr std::size_t keep = 40;
    static constexpr std::uint16_t resolverPort = 443;  ///< the resolvers' port the probe connects to
    /// The settings key of the probe targets and their default: four public resolvers, tried in this order.
    static constexpr const char* hostsKey = "latencyHosts";
    static constexpr std::array<const char*, 4> defaultHosts = {"1.1.1.1", "8.8.8.8", "9.9.9.9", "208.67.222.222"};

    /// One connect: the time in milliseconds, or absent.
    using Connect = std::function<std::optional<double>(const std::string& host, std::uint16_t port, double timeout,
                                                        const std::optional<std::string>& interface)>;

    /// Records one probe: an absent value is a failure.
    void add(std::optional<double> milliseconds, Date at);
    std::optional<double> averageMs() const;
    std::optional<double> jitterMs() const;

    /// The probe targets of the host's settings: "latencyHosts" when it holds four dotted IPv4 addresses,
    /// else the defaults.
    static std::vector<std::string> hosts(const Defaults* settings);
    /// Whether `hosts` can stand for the defaults: four dotted IPv4 addresses.
    static bool validHosts(const std::vector<std::string>& hosts);

    /// Whether a time-out can be waited for: finite, above 0 and at most 2,147,483 seconds.
    static bool usableTimeout(double seconds);

    /// The time to open one TCP connection to a dotted IPv4 address, bound to `interface` when given;
    /// absent on any failure, a name instead of an address or an unusable time-out.
    static std::optional<double> connect(const std::string& host, std::uint16_t port, double timeout,
                                         const std::optional<std::string>& interface);
    /// The first host alone, then the others in parallel on the shared queue; the first answer wins.
    static std::optional<double> race(const std::vector<std::string>& hosts, const std::optional<std::string>& interface,
                                      double timeout, std::uint16_t port = Latency::resolverPort,
                                      const Connect& connect = &Latency::connect);
    static std::optional<double> probe(const std::vector<std::string>& hosts, double timeout);

    nlohmann::json toJson() const;
    static std::optional<Latency> fromJson(const nlohmann::json& json);

    bool operator==(const Latency&) const = default;
};

}  // namespace vorna
