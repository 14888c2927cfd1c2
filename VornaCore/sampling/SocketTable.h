// SocketTable: the kernel's table of TCP and UDP sockets, through sock_diag netlink, or the listening TCP sockets
// from /proc/net/tcp and tcp6 where that netlink family is refused.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::SocketTable {

/// One socket as the kernel lists it.
struct Socket {
    /// Unique per boot (`idiag_cookie`); 0 from /proc, which shows none.
    std::int64_t cookie = 0;
    int family = 0;    ///< AF_INET or AF_INET6
    int protocol = 0;  ///< IPPROTO_TCP or IPPROTO_UDP
    int state = 0;     ///< the kernel's TCP_* state number (an unconnected UDP socket is TCP_CLOSE)
    /// Network byte order; an IPv4 address fills the first 4 bytes.
    std::array<std::uint8_t, 16> localAddress{};
    std::uint16_t localPort = 0;
    std::array<std::uint8_t, 16> remoteAddress{};
    std::uint16_t remotePort = 0;
    std::uint32_t uid = 0;
    /// 0 for a socket without a file (TIME_WAIT, or one being set up).
    std::uint64_t inode = 0;
    /// TCP only, with `withInfo`: payload bytes received, and sent and acknowledged (the sequence numbers of the
    /// SYN and FIN taken off, never below 0). Absent without the kernel's TCP information.
    std::optional<std::uint64_t> rxBytes;
    std::optional<std::uint64_t> txBytes;

    /// Bound to exactly 127.0.0.1 (IPv4) or ::1 (IPv6): reachable from this machine only. An IPv4-mapped
    /// ::ffff:127.0.0.1 or another loopback address such as 127.0.0.2 does not count.
    bool localLoopbackOnly() const;

    bool operator==(const Socket&) const = default;
};

/// Bit of `state` in a state mask.
constexpr std::uint32_t stateBit(int state) { return std::uint32_t{1} << state; }
/// The kernel's state of a request socket awaiting its handshake's end (not in the C library's list).
constexpr int newSynReceived = 12;

/// Every socket of the given families and protocols whose state is in `states`, filtered by the kernel;
/// absent when the netlink family is refused (a sandbox) or a reply cannot be read whole. Needs no privilege:
/// the kernel lists every user's sockets of this network namespace.
std::optional<std::vector<Socket>> dump(const std::vector<int>& families, const std::vector<int>& protocols,
                                        std::uint32_t states, bool withInfo = false);

/// How far a reply has come.
enum class ReplyStatus {
    more,    ///< the bytes held whole messages; more are to come
    done,    ///< NLMSG_DONE was met
    failed,  ///< NLMSG_ERROR, or a message cut short or of an impossible length
};

/// Appends the sockets of one received chunk of a dump reply of `protocol` to `into`. Pure: bytes in, records
/// out. A record whose attributes are cut short keeps what was read before the cut.
ReplyStatus parseReply(std::span<const std::uint8_t> bytes, int protocol, std::vector<Socket>& into);

/// Appends the sockets announced by one received chunk of destroy events to `into`. Pure: bytes in, records
/// out. An event names its protocol itself and its owner's uid; its inode reads 0 (the socket has left its
/// file), and its bytes are the final ones. Messages of other types, events without a known protocol and cut
/// records are passed by; `failed` when a message header is cut short or overruns the chunk.
ReplyStatus parseEvents(std::span<const std::uint8_t> bytes, std::vector<Socket>& into);

/// Membership of the kernel's four destroy groups (TCP and UDP over IPv4 and IPv6): every socket of this network
/// namespace, any user's, announces its end here. Unprivileged processes may join.
class DestroyEvents {
public:
    /// Opens the netlink socket and joins the groups; `openError()` tells whether that worked.
    DestroyEvents();
    ~DestroyEvents();
    DestroyEvents(const DestroyEvents&) = delete;
    DestroyEvents& operator=(const DestroyEvents&) = delete;

    /// 0 when every group was joined, else the errno of the first step that failed.
    int openError() const { return error_; }
    /// The descriptor to wait on (readable when events are queued); -1 when opening failed.
    int fd() const { return fd_; }
    /// Waits up to `timeoutMilliseconds` for events (0: does not wait), then takes every queued one.
    std::vector<Socket> receive(int timeoutMilliseconds);
    /// How often the kernel's queue overflowed (ENOBUFS) and events were lost; a dump makes up for them.
    std::uint64_t overflows() const { return overflows_; }

private:
    int fd_ = -1;
    int error_ = 0;
    std::uint64_t overflows_ = 0;
};

/// The lines of a /proc/net/tcp (`family` AF_INET) or tcp6 (AF_INET6) text as TCP sockets, addresses in the
/// host-order hexadecimal words the kernel prints. Lines that are short or not hexadecimal are skipped.
std::vector<Socket> parseProcNet(std::string_view text, int family);

/// The listening TCP sockets of ROOT/proc/net/tcp and tcp6; absent when neither can be read.
std::optional<std::vector<Socket>> procListeners(const std::string& root = "/");

}  // namespace vorna::SocketTable
