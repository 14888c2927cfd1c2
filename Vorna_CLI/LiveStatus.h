// LiveStatus: the machine's snapshot as `rureredo status` and the MCP server's "status" answer it.
#pragma once

#include "VornaCore/assessment/VornaSnapshot.h"

#include <filesystem>

namespace vorna::cli::LiveStatus {

/// A snapshot this young is the engine service's own and is used as it is.
inline constexpr double freshAge = 10.0;
/// Seconds between the two readings of a measured snapshot.
inline constexpr double interval = 1.0;

struct Taken {
    VornaSnapshot snapshot;
    bool measured = false;  ///< measured here, and so still to be kept as "status.json"
};

/// One snapshot measured over `interval` with the store's configuration.
VornaSnapshot measure(const std::filesystem::path& store);

/// The store's "status.json" while at most `freshAge` old, else one measured over `interval`.
Taken take(const std::filesystem::path& store);

}  // namespace vorna::cli::LiveStatus
