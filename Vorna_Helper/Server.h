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
    /// Connections open at once: of all users but root together, and of root, which has as many of its own.
    std::size_t maxConnections = 32;
    /// Connections open at once of one user but root: its share of `maxConnections`.
    std::size_t perUser = 8;
    /// How long a connection stream is held before it ends, and its caller asks again.
    std::chrono::milliseconds streamSpan{600'000};
};

/// Serves every connection on a thread of its own, checking its peer first: a caller not allowed gets
/// {"ok": false, "message": "caller not allowed"} and is closed. No user can keep the others out: a caller
/// beyond its user's share, or beyond the total, is told {"ok": false, "message": "helper busy: ..."} and
/// closed, and root is always served from connections of its own. A connection is closed `idle` after its start
/// or its last answered call (a heartbeat is no such call), on a line that is not one JSON object (after an
/// error reply) or longer than 64 KiB; a stream ends after `streamSpan`. Returns only when accepting fails
/// for good.
void serve(const ServerOptions& options, Services& services);

}  // namespace vorna::helper
