// SocketTable: sock_diag dump requests and the pure reading of their replies; the /proc/net/tcp fallback.
#include "VornaCore/sampling/SocketTable.h"

#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/PseudoFile.h"
#include "VornaCore/base/UniqueFd.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

namespace vorna::SocketTable {

namespace {

template <class T>
T socketTableLoad(const std::uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

constexpr std::size_t socketTableAlign(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

/// The SYN and the FIN each take one sequence number that `tcpi_bytes_acked` counts as if it were payload. The
/// SYN is acknowledged in every state but SYN_SENT; our FIN once the state shows the peer took it.
std::uint64_t socketTablePayloadAcked(std::uint64_t acked, int state) {
    std::uint64_t control = state == TCP_SYN_SENT ? 0 : 1;
    if (state == TCP_FIN_WAIT2 || state == TCP_TIME_WAIT) ++control;
    return acked > control ? acked - control : 0;
}

/// The peer's FIN takes one sequence number that `tcpi_bytes_received` counts. The states after it show it came;
/// a closed socket is taken to have ended gracefully (a reset after received data leaves it one byte short).
std::uint64_t socketTablePayloadReceived(std::uint64_t received, int state) {
    const bool finReceived = state == TCP_CLOSE_WAIT || state == TCP_LAST_ACK || state == TCP_CLOSING ||
                             state == TCP_TIME_WAIT || state == TCP_CLOSE;
    return finReceived && received > 0 ? received - 1 : received;
}

void socketTableReadInfo(const std::uint8_t* payload, std::size_t length, Socket& socket) {
    // Where the kernel's struct tcp_info holds `tcpi_bytes_acked` and `tcpi_bytes_received`: the structure only
    // ever grows at its end, and the C library's copy of it stops before these fields.
    constexpr std::size_t ackedAt = 120;
    constexpr std::size_t receivedAt = 128;
    if (length < receivedAt + sizeof(std::uint64_t)) return;  // a kernel older than 4.1 reports neither
    socket.txBytes = socketTablePayloadAcked(socketTableLoad<std::uint64_t>(payload + ackedAt), socket.state);
    socket.rxBytes = socketTablePayloadReceived(socketTableLoad<std::uint64_t>(payload + receivedAt), socket.state);
    // A closed socket (the state of every destroy event) may or may not have had its FIN acknowledged. Payload
    // sent once (`tcpi_bytes_sent` less `tcpi_bytes_retrans`, kernels from 4.19) bounds what can have been
    // acknowledged.
    constexpr std::size_t sentAt = 200;
    constexpr std::size_t retransmittedAt = 208;
    if (socket.state != TCP_CLOSE || length < retransmittedAt + sizeof(std::uint64_t)) return;
    const auto sent = socketTableLoad<std::uint64_t>(payload + sentAt);
    const auto retransmitted = socketTableLoad<std::uint64_t>(payload + retransmittedAt);
    if (sent >= retransmitted) socket.txBytes = std::min(*socket.txBytes, sent - retransmitted);
}

Socket socketTableRecord(const std::uint8_t* message, std::size_t length, int protocol) {
    const auto diag = socketTableLoad<inet_diag_msg>(message);
    Socket socket;
    socket.family = diag.idiag_family;
    socket.protocol = protocol;
    socket.state = diag.idiag_state;
    const std::size_t addressBytes = diag.idiag_family == AF_INET6 ? 16 : 4;
    std::memcpy(socket.localAddress.data(), diag.id.idiag_src, addressBytes);
    std::memcpy(socket.remoteAddress.data(), diag.id.idiag_dst, addressBytes);
    socket.localPort = ntohs(diag.id.idiag_sport);
    socket.remotePort = ntohs(diag.id.idiag_dport);
    socket.cookie = static_cast<std::int64_t>(std::uint64_t{diag.id.idiag_cookie[0]} |
                                              std::uint64_t{diag.id.idiag_cookie[1]} << 32);
    socket.uid = diag.idiag_uid;
    socket.inode = diag.idiag_inode;
    std::size_t at = socketTableAlign(sizeof(inet_diag_msg));
    while (at + sizeof(nlattr) <= length) {
        const auto attribute = socketTableLoad<nlattr>(message + at);
        if (attribute.nla_len < sizeof(nlattr) || attribute.nla_len > length - at) break;
        if ((attribute.nla_type & NLA_TYPE_MASK) == INET_DIAG_PROTOCOL && attribute.nla_len > sizeof(nlattr)) {
            protocol = message[at + sizeof(nlattr)];
            socket.protocol = protocol;
        }
        if ((attribute.nla_type & NLA_TYPE_MASK) == INET_DIAG_INFO && protocol == IPPROTO_TCP) {
            socketTableReadInfo(message + at + sizeof(nlattr), attribute.nla_len - sizeof(nlattr), socket);
        }
        at += socketTableAlign(attribute.nla_len);
    }
    return socket;
}

struct SocketTableRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

/// Sends one dump request and reads its reply to the end; false when either fails.
bool socketTableExchange(int fd, const void* request, std::size_t size, int protocol, std::vector<Socket>& into) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, request, size, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(size)) {
        return false;
    }
    // Large enough that a reply message is never cut (the kernel fills at most a page or two per read), and
    // that a dump of thousands of sockets takes few reads.
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        const auto status = parseReply({buffer.data(), static_cast<std::size_t>(got)}, protocol, into);
        if (status == ReplyStatus::done) return true;
        if (status == ReplyStatus::failed) return false;
    }
}

/// One dump of one family and protocol; false when the request or a reply fails.
bool socketTableDumpOne(int fd, int family, int protocol, std::uint32_t states, bool withInfo,
                        std::vector<Socket>& into) {
    SocketTableRequest request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.sdiag_family = static_cast<std::uint8_t>(family);
    request.body.sdiag_protocol = static_cast<std::uint8_t>(protocol);
    request.body.idiag_states = states;
    if (withInfo && protocol == IPPROTO_TCP) request.body.idiag_ext = 1U << (INET_DIAG_INFO - 1);
    return socketTableExchange(fd, &request, sizeof request, protocol, into);
}

/// The TCP sockets of both families in one walk of the kernel's connection table, through the older request
/// form, which asks for no family; a walk visits every bucket of the table (hundreds of thousands on a large
/// machine) whatever it holds, so this halves what a dump of both families costs. False when the kernel refuses
/// that form or a reply fails; `into` then holds what it held before.
bool socketTableDumpTcpBothFamilies(int fd, std::uint32_t states, bool withInfo, std::vector<Socket>& into) {
    struct {
        nlmsghdr header;
        inet_diag_req body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = TCPDIAG_GETSOCK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 2;
    request.body.idiag_states = states;
    if (withInfo) request.body.idiag_ext = 1U << (INET_DIAG_INFO - 1);
    const std::size_t before = into.size();
    if (socketTableExchange(fd, &request, sizeof request, IPPROTO_TCP, into)) return true;
    into.resize(before);
    return false;
}

/// One hexadecimal field of exactly `digits` digits.
template <class T>
bool socketTableHex(std::string_view text, T& value) {
    if (text.empty() || text.size() > sizeof(T) * 2) return false;
    std::uint64_t number = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else return false;
        number = number << 4 | static_cast<std::uint64_t>(digit);
    }
    value = static_cast<T>(number);
    return true;
}

/// "ADDRESS:PORT", the address as 8 (IPv4) or 32 (IPv6) hexadecimal digits of host-order 32-bit words.
bool socketTableEndpoint(std::string_view text, int family, std::array<std::uint8_t, 16>& address,
                         std::uint16_t& port) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    const auto hex = text.substr(0, colon);
    const std::size_t words = family == AF_INET6 ? 4 : 1;
    if (hex.size() != words * 8) return false;
    for (std::size_t word = 0; word < words; ++word) {
        std::uint32_t value = 0;
        if (!socketTableHex(hex.substr(word * 8, 8), value)) return false;
        std::memcpy(address.data() + word * 4, &value, 4);
    }
    return socketTableHex(text.substr(colon + 1), port) && text.size() - colon - 1 == 4;
}

std::vector<std::string_view> socketTableFields(std::string_view line, std::size_t wanted) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (fields.size() < wanted) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) break;
        const auto end = std::min(line.find(' ', at), line.size());
        fields.push_back(line.substr(at, end - at));
        at = end;
    }
    return fields;
}

}  // namespace

bool Socket::localLoopbackOnly() const {
    if (family == AF_INET) return localAddress[0] == 127 && localAddress[1] == 0 && localAddress[2] == 0 &&
                                  localAddress[3] == 1;
    if (family != AF_INET6) return false;
    for (std::size_t i = 0; i < 15; ++i) {
        if (localAddress[i] != 0) return false;
    }
    return localAddress[15] == 1;
}

ReplyStatus parseReply(std::span<const std::uint8_t> bytes, int protocol, std::vector<Socket>& into) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < sizeof(nlmsghdr)) return ReplyStatus::failed;
        const auto header = socketTableLoad<nlmsghdr>(bytes.data() + at);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > bytes.size() - at) return ReplyStatus::failed;
        if (header.nlmsg_type == NLMSG_DONE) return ReplyStatus::done;
        if (header.nlmsg_type == NLMSG_ERROR) return ReplyStatus::failed;
        // The older request form is answered in messages of its own type, of the same layout.
        if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY || header.nlmsg_type == TCPDIAG_GETSOCK) {
            const std::size_t length = header.nlmsg_len - sizeof(nlmsghdr);
            if (length < sizeof(inet_diag_msg)) return ReplyStatus::failed;
            into.push_back(socketTableRecord(bytes.data() + at + sizeof(nlmsghdr), length, protocol));
        }
        at += socketTableAlign(header.nlmsg_len);
    }
    return ReplyStatus::more;
}

ReplyStatus parseEvents(std::span<const std::uint8_t> bytes, std::vector<Socket>& into) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < sizeof(nlmsghdr)) return ReplyStatus::failed;
        const auto header = socketTableLoad<nlmsghdr>(bytes.data() + at);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > bytes.size() - at) return ReplyStatus::failed;
        const std::size_t length = header.nlmsg_len - sizeof(nlmsghdr);
        if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY && length >= sizeof(inet_diag_msg)) {
            auto socket = socketTableRecord(bytes.data() + at + sizeof(nlmsghdr), length, 0);
            const bool known = (socket.protocol == IPPROTO_TCP || socket.protocol == IPPROTO_UDP) &&
                               (socket.family == AF_INET || socket.family == AF_INET6);
            if (known) into.push_back(socket);
        }
        at += socketTableAlign(header.nlmsg_len);
    }
    return ReplyStatus::more;
}

DestroyEvents::DestroyEvents() {
    fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    // Room for a burst of closes (each event is some 300 bytes) before the kernel reports an overflow.
    const int room = 1024 * 1024;
    (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    // The kernel hands a broadcast only to bound sockets: bind to an address of its choosing first.
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
        error_ = errno;
        ::close(std::exchange(fd_, -1));
        return;
    }
    for (const int group : {SKNLGRP_INET_TCP_DESTROY, SKNLGRP_INET_UDP_DESTROY, SKNLGRP_INET6_TCP_DESTROY,
                            SKNLGRP_INET6_UDP_DESTROY}) {
        if (::setsockopt(fd_, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
            error_ = errno;
            ::close(std::exchange(fd_, -1));
            return;
        }
    }
}

DestroyEvents::~DestroyEvents() {
    if (fd_ >= 0) ::close(fd_);
}

std::vector<Socket> DestroyEvents::receive(int timeoutMilliseconds) {
    std::vector<Socket> sockets;
    if (fd_ < 0) return sockets;
    pollfd wanted{fd_, POLLIN, 0};
    while (::poll(&wanted, 1, timeoutMilliseconds) < 0) {
        if (errno != EINTR) return sockets;
    }
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == ENOBUFS) {
            ++overflows_;
            continue;
        }
        if (got <= 0) break;
        (void)parseEvents({buffer.data(), static_cast<std::size_t>(got)}, sockets);
    }
    return sockets;
}

std::optional<std::vector<Socket>> dump(const std::vector<int>& families, const std::vector<int>& protocols,
                                        std::uint32_t states, bool withInfo) {
    const auto open = [] { return UniqueFd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)); };
    UniqueFd fd = open();
    if (!fd) return std::nullopt;
    std::vector<Socket> sockets;
    const auto has = [](const std::vector<int>& list, int value) {
        return std::find(list.begin(), list.end(), value) != list.end();
    };
    bool tcpInOneWalk = false;
    if (has(protocols, IPPROTO_TCP) && has(families, AF_INET) && has(families, AF_INET6)) {
        tcpInOneWalk = socketTableDumpTcpBothFamilies(fd.get(), states, withInfo, sockets);
        // A refused or broken reply may leave messages behind: the dumps that follow start on a fresh socket.
        if (!tcpInOneWalk && !(fd = open())) return std::nullopt;
    }
    for (const int family : families) {
        for (const int protocol : protocols) {
            if (protocol == IPPROTO_TCP && tcpInOneWalk && (family == AF_INET || family == AF_INET6)) continue;
            if (!socketTableDumpOne(fd.get(), family, protocol, states, withInfo, sockets)) return std::nullopt;
        }
    }
    return sockets;
}

std::vector<Socket> parseProcNet(std::string_view text, int family) {
    std::vector<Socket> sockets;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        const auto line = text.substr(start, end - start);
        start = end + 1;
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
        const auto fields = socketTableFields(line, 10);
        if (fields.size() < 10 || fields[0].empty() || fields[0].back() != ':') continue;
        Socket socket;
        socket.family = family;
        socket.protocol = IPPROTO_TCP;
        std::uint8_t state = 0;
        const auto uid = PseudoFile::parseUnsigned(fields[7]);
        const auto inode = PseudoFile::parseUnsigned(fields[9]);
        if (!socketTableEndpoint(fields[1], family, socket.localAddress, socket.localPort) ||
            !socketTableEndpoint(fields[2], family, socket.remoteAddress, socket.remotePort) ||
            fields[3].size() != 2 || !socketTableHex(fields[3], state) || !uid || *uid > UINT32_MAX || !inode) {
            continue;
        }
        socket.state = state;
        socket.uid = static_cast<std::uint32_t>(*uid);
        socket.inode = *inode;
        sockets.push_back(socket);
    }
    return sockets;
}

std::optional<std::vector<Socket>> procListeners(const std::string& root) {
    std::optional<std::vector<Socket>> listeners;
    for (const auto& [file, family] : {std::pair{"net/tcp", AF_INET}, std::pair{"net/tcp6", AF_INET6}}) {
        const auto text = ProcFs::readFile(file, root);
        if (!text) continue;
        if (!listeners) listeners.emplace();
        for (const auto& socket : parseProcNet(*text, family)) {
            if (socket.state == TCP_LISTEN) listeners->push_back(socket);
        }
    }
    return listeners;
}

}  // namespace vorna::SocketTable
