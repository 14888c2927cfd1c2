// ListeningPorts: the TCP ports the user's own processes listen on, described in a few words, and stopping the
// process behind one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vorna {

class ProcessTable;

namespace ListeningPorts {

/// One listening socket of one process, as found.
struct Raw {
    std::int64_t port = 0;
    std::int32_t pid = 0;
    std::string name;       ///< the process table's short name
    std::string path;       ///< the executable path
    std::string arguments;  ///< the command line, words joined by blanks, the program first
    bool localOnly = false;  ///< bound to 127.0.0.1 or ::1 only
    /// The process's start ticks when it was found, so that only that process is ever signalled.
    std::uint64_t startTicks = 0;

    bool operator==(const Raw&) const = default;
};

}  // namespace ListeningPorts

/// One port as shown.
struct ListeningPort {
    std::int64_t port = 0;
    std::int32_t pid = 0;
    std::string name;
    std::string detail;  ///< at most 40 characters from the command line
    bool localOnly = false;

    /// "PORT/PID".
    std::string id() const;
    nlohmann::json toJson() const;
    bool operator==(const ListeningPort&) const = default;
};

namespace ListeningPorts {

/// The listeners of the processes whose effective user is this program's real user. The sockets come from the
/// kernel's socket table (listening TCP over IPv4 and IPv6, filtered by the kernel), or from /proc/net/tcp and
/// tcp6 where netlink is refused; their owners from the processes' descriptors. Processes that end during the
/// scan are absent. Sockets of other network namespaces are not seen.
std::vector<Raw> scan(const ProcessTable& table);
std::vector<Raw> scan();

/// The ports worth showing: port 1,024 or above, an executable known, not inside an app bundle (unless in a
/// framework), not a system program; one entry per port and process (the first wins); sorted by port, then pid.
std::vector<ListeningPort> shown(const std::vector<Raw>& raws);

/// A few words from a command line: the first one or two words after the program that are no options, the last
/// component of a path ("-m" takes the module name whole), the second dropped when long or holding a digit.
std::string detail(std::string_view arguments);

/// `shown` of a scan run on the shared executor, or absent when it did not finish within `deadline` seconds (a
/// late result is dropped). NaN counts as 0, and a deadline past a day is cut to one.
std::optional<std::vector<ListeningPort>> read(double deadline);

/// Scans again and sends SIGTERM to the process when it still listens on the port and is shown, and is still the
/// process the scan found. True only when the signal was sent; a port of 0 or a pid below 2 sends nothing.
bool stop(const ListeningPort& port);

}  // namespace ListeningPorts
}  // namespace vorna
