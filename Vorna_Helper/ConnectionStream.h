// ConnectionStream: the helper's stream of outgoing TCP connections as they start, as its connections see it.
#pragma once

#include <sys/types.h>

#include <chrono>

namespace vorna::helper {

/// Present only where the helper was built with its BPF program.
class ConnectionStream {
public:
    virtual ~ConnectionStream() = default;

    /// Serves one caller that asked for the stream, on its connection's thread: the answer {"ok":true,"span":S}
    /// (or {"ok":false,"message":...} when the kernel refuses the program), then one line per outgoing TCP
    /// connection of the processes of `uid` (every user's when `uid` is root) in the caller's own network
    /// namespace, until the caller closes, sends anything more, falls so far behind that its socket is full, or
    /// `span` (S seconds) has passed.
    virtual void serve(int connection, uid_t uid, std::chrono::milliseconds span) = 0;
};

}  // namespace vorna::helper
