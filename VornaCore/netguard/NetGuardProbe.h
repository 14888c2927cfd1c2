// NetGuardProbe: probing one network link through its own interface, with captive-portal detection.
#pragma once

#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/netguard/NetGuard.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorna {
class Defaults;
}

namespace vorna::NetGuardProbe {

/// The portal answer is judged on at most this many bytes.
inline constexpr std::size_t portalAnswerLimit = 2048;

/// Keys of the host's settings: where the portal probe and the connect race go. The ports exist so tests and
/// test setups stay on loopback.
inline constexpr std::string_view portalHostKey = "netGuardPortalHost";
inline constexpr std::string_view portalPortKey = "netGuardPortalPort";
inline constexpr std::string_view probePortKey = "netGuardProbePort";
/// The test endpoint of the platform the guard was first written for, which answers the portal request with
/// "Success" to any machine.
inline constexpr std::string_view defaultPortalHost = "captive.apple.com";
inline constexpr std::uint16_t defaultPortalPort = 80;
inline constexpr std::uint16_t defaultProbePort = 443;

/// Where one probe goes.
struct Targets {
    std::vector<std::string> hosts;  ///< the connect race's addresses, tried first to last
    std::uint16_t probePort = defaultProbePort;
    std::string portalHost = std::string(defaultPortalHost);
    std::uint16_t portalPort = defaultPortalPort;
    /// The bus on which systemd-resolved answers; none for the system bus.
    std::optional<std::string> resolverBus;

    /// The host's settings, each of the wrong type or out of range replaced by its default; the race's
    /// addresses are the latency probe's.
    static Targets fromSettings(const Defaults* settings);
};

/// The portal probe's request for `host`, byte for byte.
std::string portalRequest(std::string_view host);

/// The captive-portal answer received so far: true when a sign-in page answers instead of the test page,
/// false when the test page ("Success") answers, none while it cannot tell (headers incomplete, no body yet,
/// not HTTP, or a status that says neither). Redirects and 511 are sign-in pages.
std::optional<bool> judge(std::string_view bytes);

/// The milliseconds to connect to `host` (a dotted IPv4 address) through `interface`, or none.
std::optional<double> connectTime(const std::string& host, const std::optional<std::string>& interface, double timeout,
                                  std::uint16_t port = defaultProbePort);

/// One link probed through `interface`: `ok`, `failed` or `portal`, never `absent`. The connect race first;
/// the portal probe only when asked for or when the race failed. Blocks for up to about three `timeout`s.
NetGuardResult check(const std::string& interface, bool portal, double timeout, const Targets& targets);

/// The captive-portal probe alone, over `interface` and within `timeout`, resolution included: true for a
/// sign-in page, false for the test page, none when it cannot tell. An interface that is not there, or a name
/// that cannot be one, gives none without resolving or sending anything.
std::optional<bool> signInPage(const std::string& interface, double timeout, const Targets& targets);

/// A non-blocking TCP socket bound to the interface with index `index`; invalid on failure.
UniqueFd boundSocket(unsigned int index);

}  // namespace vorna::NetGuardProbe
