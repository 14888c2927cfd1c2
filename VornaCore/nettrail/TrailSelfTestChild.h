// TrailSelfTestChild: what the self-test's child process does, so that the collector can see known connections
// of a known process: connect to each target, send its zero bytes, hold the connections, then close them.
#pragma once

#include "VornaCore/nettrail/TrailHostSettings.h"

#include <chrono>
#include <string>
#include <vector>

namespace vorna::TrailSelfTestChild {

/// How long a connection may take to open.
inline constexpr std::chrono::seconds connectTimeout{5};

/// Connects to every target over TCP (the host as an address or a name), sends its bytes, holds all the
/// connections for `hold`, then closes them. One line per target that failed ("HOST:PORT:BYTES: reason"); empty
/// when every target took its bytes.
std::vector<std::string> run(const std::vector<TrailHostSettings::Target>& targets, std::chrono::milliseconds hold);

}  // namespace vorna::TrailSelfTestChild
