// Server: the helper's accept loop and its connections.
#pragma once

#include "Vorna_Helper/Requests.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>

namespace vorna::helper {

struct ServerOptions {
    int listening = -1;            ///< a listening UNIX stream socket
    std::optional<gid_t> group;    ///< whose members are served besides root
    std::chrono::milliseconds idle{60'000};
    std::size_t maxConnections = 32;
};

/// Serves every connection on a thread of its own, checking its peer first: a caller not allowed gets
/// {"ok": false, "message": "caller not allowed"} and is closed. A connection is closed after `idle` without a
/// request, on a line that is not one JSON object (after an error reply) or longer than 64 KiB, and at once
/// when `maxConnections` are open already. Returns only when accepting fails for good.
void serve(const ServerOptions& options, Services& services);

}  // namespace vorna::helper
