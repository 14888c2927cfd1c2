// FanHelperProtocol: the privileged helper's wire form: one JSON object per line each way, at most 64 KiB.
#pragma once

#include "VornaCore/base/Result.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vorna::FanHelperProtocol {

// Requests carry their call in "call"; replies are objects:
//   {"call":"status"}                                  the status: "version", "fans" (FanInfo objects),
//                                                      "transport" ("applesmc", "hwmon" or null), "held" (fans)
//   {"call":"setFan","fan":0,"mode":"manual","rpm":3000}   {"ok","message"}; mode "manual" or "auto"
//   {"call":"resetAll"}                                {"ok"}
//   {"call":"heartbeat"}                               no reply
//   {"call":"setMemoryLimit","pid":P,"megabytes":M}    {"ok","message"}
//   {"call":"setLastRank","interfaces":["eth0"]}       {"ok","message","held"}; "held" the names ranked
//                                                      last after the call (left out of a refused request)
//   {"call":"smartJSON","device":"nvme0"}              {"ok","json"}
//   {"call":"scsiDiagnostic","device":"sg2","page":132}   {"ok","bytes"} (standard Base64)
//   {"call":"watchConnections"}                        {"ok","span"}, then one line per outgoing TCP connection
//                                                      as it starts ("cookie","pid","tgid","ppid","uid","comm",
//                                                      "remote","remotePort","netns","time"): the caller's own
//                                                      (all users' for root) in the caller's network namespace;
//                                                      a line {"lost":N} says N connects were lost in the
//                                                      kernel's buffer; the connection carries nothing else
//                                                      after it, and ends after "span" seconds
// A request the helper cannot take gets {"ok":false,"message":...}; a line that is not JSON, or too long,
// closes the connection. A caller beyond its user's share of connections is told {"ok":false,"message":
// "helper busy: ..."} and closed before its request is read. Fans and rankings are held by the caller's uid.

/// The longest line either side sends or takes, its line break included.
inline constexpr std::size_t maxLine = 64 * 1024;

/// The SCSI diagnostic pages the helper reads, and how many bytes of each.
struct DiagnosticPage {
    std::uint8_t page;
    std::uint16_t length;
};
inline constexpr std::array<DiagnosticPage, 2> diagnosticPages = {{{0x84, 16}, {0x85, 520}}};

/// Reads lines from one connection, keeping what arrived beyond the line taken.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    /// The next line, without its line break; an error when the peer closed, the deadline passed, the line
    /// grew past `maxLine` or the read failed.
    Result<std::string> next(std::chrono::steady_clock::time_point deadline);

private:
    int fd_;
    std::string buffer_;
};

/// Writes `message` as one compact line, waiting for room until `deadline`; never raises SIGPIPE.
Status writeLine(int fd, const nlohmann::json& message, std::chrono::steady_clock::time_point deadline);

}  // namespace vorna::FanHelperProtocol
