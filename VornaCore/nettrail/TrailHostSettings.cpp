// TrailHostSettings: reading the poll interval and the self-test targets.
#include "VornaCore/nettrail/TrailHostSettings.h"

#include "VornaCore/base/PseudoFile.h"

#include <cmath>

namespace vorna::TrailHostSettings {

std::string Target::text() const {
    // Only an IPv6 address has colons in the host. Brackets set it apart from the port, so "::1"
    // with port 443 and 0 bytes gives "[::1]:443:0", which parseTarget reads back to the same
    // target.
    const bool bare = host.find(':') != std::string::npos;
    return (bare ? "[" + host + "]" : host) + ":" + std::to_string(port) + ":" + std::to_string(bytes);
}

std::optional<Target> parseTarget(std::string_view text) {
    const auto last = text.rfind(':');
    // A colon at position 0 is refused here because last - 1 would wrap around below and the
    // search would find the same colon again.
    if (last == std::string_view::npos || last == 0) return std::nullopt;
    const auto middle = text.rfind(':', last - 1);
    if (middle == std::string_view::npos) return std::nullopt;
    // In "::1:443:0" the last two colons are at 7 and 3, which leaves "::1" as the host.
    auto host = text.substr(0, middle);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const auto port = PseudoFile::parseUnsigned(text.substr(middle + 1, last - middle - 1));
    const auto bytes = PseudoFile::parseUnsigned(text.substr(last + 1));
    // Brackets still in the host were not a pair around it, as in "[::1", so the entry is refused.
    // "[]" has become empty by now and fails too.
    if (host.empty() || host.find_first_of(" \t\r\n[]") != std::string_view::npos || !port || *port == 0 ||
        *port > 65535 || !bytes) {
        return std::nullopt;
    }
    return Target{std::string(host), static_cast<std::uint16_t>(*port), *bytes};
}

double pollSeconds(const Defaults* settings) {
    const auto stored = settings ? settings->real(pollKey) : std::nullopt;
    // The test for a finite number is needed for NaN, which is neither below the minimum nor above
    // the maximum and would pass both comparisons.
    if (!stored || !std::isfinite(*stored) || *stored < minPollSeconds || *stored > maxPollSeconds) {
        return defaultPollSeconds;
    }
    return *stored;
}

std::vector<Target> selfTestTargets(const Defaults* settings, const std::vector<std::string>& defaultHosts) {
    if (const auto stored = settings ? settings->stringList(targetsKey) : std::nullopt; stored && !stored->empty()) {
        std::vector<Target> targets;
        for (const auto& entry : *stored) {
            auto target = parseTarget(entry);
            if (!target) break;
            targets.push_back(std::move(*target));
        }
        // Stopping at the first bad entry leaves the list short. With three entries and a bad
        // second one, 1 is not 3, so none of the stored targets is used and the defaults apply.
        if (targets.size() == stored->size()) return targets;
    }
    std::vector<Target> targets;
    for (const auto& host : defaultHosts) targets.push_back({host, defaultTargetPort, 0});
    return targets;
}

}  // namespace vorna::TrailHostSettings
