// ResolverLog: the resolver's query entries of the system log, parsed into asks (time, process, name hash).
#pragma once

#include "VornaCore/base/Date.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorna::ResolverLog {

/// The log filter that selects the resolver's query entries, word for word.
inline constexpr std::string_view predicate =
    "process == \"mDNSResponder\" AND (composedMessage CONTAINS \"DNSServiceQueryRecord START\" OR "
    "composedMessage CONTAINS \"DNSServiceGetAddrInfo START\")";

/// Lines longer than this are not matched: no resolver line comes near it, and it bounds the pattern's
/// backtracking.
inline constexpr std::size_t longestLine = 8 * 1024;

/// A process asked for the name whose salted hash is `hash`.
struct Ask {
    Date time;
    std::int32_t pid = 0;
    std::string hash;

    bool operator==(const Ask&) const = default;
};

/// The ask of one log line, its time read in the IANA zone `zoneId` ("yyyy-MM-dd HH:mm:ss.SSS", microseconds
/// cut to milliseconds); absent for a line that does not match, an unreadable time or a pid beyond 32 bits.
/// Any thread may call it.
std::optional<Ask> parse(std::string_view line, std::string_view zoneId);

}  // namespace vorna::ResolverLog
