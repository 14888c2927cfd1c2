// AppUpdatesLive: the default fetch of update checks: a short GET over the network that counts only status 200.
#pragma once

#include "VornaCore/base/Http.h"

#include <cstddef>
#include <filesystem>
#include <optional>

namespace vorna::AppUpdates {

/// The largest body `live` accepts: manifests and appcast feeds are small, and a larger answer is no update.
inline constexpr std::size_t liveBodyLimit = 8 * 1024 * 1024;

/// A fetch that GETs an address with the "User-Agent" "VelmoVorna" and gives up after 15 seconds (connection
/// and transfer together); any status but 200, a transport failure or a body over `liveBodyLimit` fails with a
/// message naming the address. `caFile` (a PEM bundle) replaces the system's trusted certificates. Safe to call
/// from several threads at once.
Http::Fetch live(std::optional<std::filesystem::path> caFile = std::nullopt);

}  // namespace vorna::AppUpdates
