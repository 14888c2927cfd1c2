// ConnectionStream: the helper's stream of outgoing TCP connections as they start, as its connections see it.
#pragma once

#include <sys/types.h>

namespace vorna::helper {

/// Present only where the helper was built with its BPF program.
class ConnectionStream {
public:
    virtual ~ConnectionStream() = default;

    /// Serves one caller that asked for the stream, on its connection's thread: the answer {"ok":true} (or
    /// {"ok":false,"message":...} when the kernel refuses the program), then one line per outgoing TCP
    /// connection of the processes of `uid` (every user's when `uid` is root), until the caller closes, sends
    /// anything more, or falls so far behind that its socket is full.
    virtual void serve(int connection, uid_t uid) = 0;
};

}  // namespace vorna::helper
