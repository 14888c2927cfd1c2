// DiagMessages: sock_diag messages in the kernel's layout, for the tests of SocketTable's readers.
#pragma once

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace vorna::test {

using TcpCounts = std::array<std::uint64_t, 4>;

// The defaults describe an established IPv4 connection over loopback. Ports and cookie are plain
// host values here; diagMessage() converts them to the kernel's form.
struct DiagMessage {
    int family = AF_INET;
    int state = TCP_ESTABLISHED;
    std::string local = "127.0.0.1";
    std::uint16_t localPort = 0;
    std::string remote = "127.0.0.1";
    std::uint16_t remotePort = 0;
    std::uint64_t cookie = 0;
    std::uint32_t uid = 0;
    std::uint32_t inode = 0;
    /// The protocol attribute and a padding attribute, as destroy events carry them; dumps carry neither.
    std::optional<int> protocol;
    /// bytes_acked, bytes_received, bytes_sent, bytes_retrans of a tcp_info attribute
    std::optional<TcpCounts> tcpCounts;
};

// Padding brings the whole buffer to a multiple of 4, not just the new piece, so the buffer must
// begin where the message or its body begins.
inline void appendAligned(std::vector<std::uint8_t>& into, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    into.insert(into.end(), bytes, bytes + size);
    while (into.size() % 4 != 0) into.push_back(0);
}

inline std::vector<std::uint8_t> diagMessage(const DiagMessage& c) {
    inet_diag_msg diag{};
    diag.idiag_family = static_cast<std::uint8_t>(c.family);
    diag.idiag_state = static_cast<std::uint8_t>(c.state);
    inet_pton(c.family, c.local.c_str(), diag.id.idiag_src);
    inet_pton(c.family, c.remote.c_str(), diag.id.idiag_dst);
    diag.id.idiag_sport = htons(c.localPort);
    diag.id.idiag_dport = htons(c.remotePort);
    // The kernel holds the 64-bit cookie as two 32-bit words, low word first: 0x100000002 becomes
    // 2 and then 1.
    diag.id.idiag_cookie[0] = static_cast<std::uint32_t>(c.cookie);
    diag.id.idiag_cookie[1] = static_cast<std::uint32_t>(c.cookie >> 32);
    diag.idiag_uid = c.uid;
    diag.idiag_inode = c.inode;
    std::vector<std::uint8_t> body;
    appendAligned(body, &diag, sizeof diag);
    if (c.protocol) {
        // The length of 5 counts the attribute header and its one byte of value. The three padding
        // bytes that follow are left out of it, so a reader must round up to find the next
        // attribute.
        const nlattr protocol{sizeof(nlattr) + 1, INET_DIAG_PROTOCOL};
        appendAligned(body, &protocol, sizeof protocol);
        const auto protocolByte = static_cast<std::uint8_t>(*c.protocol);
        appendAligned(body, &protocolByte, 1);
        const nlattr padding{sizeof(nlattr), INET_DIAG_PAD};
        appendAligned(body, &padding, sizeof padding);
    }
    if (c.tcpCounts) {
        // Everything but the four counters stays zero. They are copied as 8 bytes each, in the
        // order of TcpCounts, to the byte offsets at which the readers must look for them.
        std::uint8_t info[232]{};
        std::memcpy(info + 120, &(*c.tcpCounts)[0], 8);
        std::memcpy(info + 128, &(*c.tcpCounts)[1], 8);
        std::memcpy(info + 200, &(*c.tcpCounts)[2], 8);
        std::memcpy(info + 208, &(*c.tcpCounts)[3], 8);
        const nlattr attribute{static_cast<std::uint16_t>(sizeof(nlattr) + sizeof info), INET_DIAG_INFO};
        appendAligned(body, &attribute, sizeof attribute);
        appendAligned(body, info, sizeof info);
    }
    nlmsghdr header{};
    // The body is complete by now, so the length can cover the header and all attributes.
    header.nlmsg_len = static_cast<std::uint32_t>(sizeof header + body.size());
    header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    std::vector<std::uint8_t> message;
    appendAligned(message, &header, sizeof header);
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

inline std::array<std::uint8_t, 16> addressBytes(int family, const char* text) {
    std::array<std::uint8_t, 16> bytes{};
    inet_pton(family, text, bytes.data());
    return bytes;
}

}  // namespace vorna::test
