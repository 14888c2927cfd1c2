// TrailHostSettings: the collector's settings in the host app's suite: how often it polls, and what its
// self-test connects to.
#pragma once

#include "VornaCore/base/Defaults.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::TrailHostSettings {

inline constexpr const char* pollKey = "trailPollSeconds";
inline constexpr const char* targetsKey = "trailSelfTestTargets";
inline constexpr double defaultPollSeconds = 0.5;
inline constexpr double minPollSeconds = 0.1;
inline constexpr double maxPollSeconds = 10;
/// The port the default self-test targets are reached on.
inline constexpr std::uint16_t defaultTargetPort = 443;

/// One self-test target: a TCP connection to HOST:PORT that sends BYTES zero bytes.
struct Target {
    std::string host;
    std::uint16_t port = 0;
    std::uint64_t bytes = 0;

    /// "HOST:PORT:BYTES".
    std::string text() const;
    bool operator==(const Target&) const = default;
};

/// The target of "HOST:PORT:BYTES", split at the last two colons so that an IPv6 host needs no brackets ("[::1]"
/// is taken too); absent for an empty host, a port outside 1...65535 or counts that are not plain decimals.
std::optional<Target> parseTarget(std::string_view text);

/// The poll interval in seconds: the stored number when it lies within `minPollSeconds`...`maxPollSeconds`,
/// else the default.
double pollSeconds(const Defaults* settings);

/// The stored targets when the list is there, not empty and every entry reads; else each of `defaultHosts` on
/// `defaultTargetPort` with 0 bytes (connect only).
std::vector<Target> selfTestTargets(const Defaults* settings, const std::vector<std::string>& defaultHosts);

}  // namespace vorna::TrailHostSettings
