// Tests of SocketTable's destroy events: recorded events as the kernel sends them, and live closes on loopback.
#include "VornaCore/sampling/SocketTable.h"

#include "tests/sampling/DiagMessages.h"
#include "tests/sampling/LoopbackPair.h"
#include "tests/support/AsNobody.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace vorna {
namespace {

using SocketTable::ReplyStatus;
using SocketTable::Socket;

struct EventCase {
    int family = AF_INET;
    int protocol = IPPROTO_TCP;
    std::string local = "10.1.2.3";
    std::uint16_t localPort = 40000;
    std::string remote = "1.1.1.1";
    std::uint16_t remotePort = 443;
    std::uint64_t cookie = 0;
    /// bytes_acked, bytes_received, bytes_sent, bytes_retrans of the final tcp_info (TCP only)
    test::TcpCounts counts{};
};

/// An event in the kernel's layout: the message, the protocol attribute, a padding attribute and, for TCP, the
/// socket's final information.
std::vector<std::uint8_t> eventMessage(const EventCase& c) {
    return test::diagMessage({.family = c.family,
                              .state = TCP_CLOSE,
                              .local = c.local,
                              .localPort = c.localPort,
                              .remote = c.remote,
                              .remotePort = c.remotePort,
                              .cookie = c.cookie,
                              .protocol = c.protocol,
                              .tcpCounts = c.protocol == IPPROTO_TCP ? std::optional(c.counts) : std::nullopt});
}

TEST(SocketTableEventsTest, RecordedEventsParseToTheirRecords) {
    struct Expected {
        EventCase event;
        std::optional<std::uint64_t> tx, rx;
    };
    const std::vector<Expected> cases = {
        // Both FINs: the sent count bounds what was acknowledged, and the peer's FIN comes off what was received.
        {{.cookie = 0x8000000000000007, .counts = {1002, 51, 1000, 0}}, 1000, 50},
        // Reset before our FIN, with retransmissions: only the SYN comes off.
        {{.family = AF_INET6, .local = "2001:db8::1", .remote = "2606:4700::1111", .cookie = 8,
          .counts = {501, 8, 700, 100}},
         500, 7},
        {{.protocol = IPPROTO_UDP, .remotePort = 53, .cookie = 9}, std::nullopt, std::nullopt},
        {{.family = AF_INET6, .protocol = IPPROTO_UDP, .local = "::", .remote = "::", .remotePort = 0,
          .cookie = 10},
         std::nullopt, std::nullopt},
    };
    std::vector<std::uint8_t> chunk;
    for (const auto& c : cases) {
        const auto message = eventMessage(c.event);
        chunk.insert(chunk.end(), message.begin(), message.end());
    }
    std::vector<Socket> events;
    ASSERT_EQ(SocketTable::parseEvents(chunk, events), ReplyStatus::more);
    ASSERT_EQ(events.size(), cases.size());

    // A dump of a socket that has the peer's FIN: its sequence number is no payload either.
    auto closeWait = eventMessage({.counts = {101, 31, 0, 0}});
    closeWait[sizeof(nlmsghdr) + 1] = TCP_CLOSE_WAIT;
    std::vector<Socket> dumped;
    ASSERT_EQ(SocketTable::parseReply(closeWait, IPPROTO_TCP, dumped), ReplyStatus::more);
    ASSERT_EQ(dumped.size(), 1u);
    EXPECT_EQ(dumped[0].txBytes, 100u);
    EXPECT_EQ(dumped[0].rxBytes, 30u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& c = cases[i].event;
        EXPECT_EQ(events[i].cookie, static_cast<std::int64_t>(c.cookie));
        EXPECT_EQ(events[i].family, c.family);
        EXPECT_EQ(events[i].protocol, c.protocol);
        EXPECT_EQ(events[i].state, TCP_CLOSE);
        EXPECT_EQ(events[i].localAddress, test::addressBytes(c.family, c.local.c_str()));
        EXPECT_EQ(events[i].remoteAddress, test::addressBytes(c.family, c.remote.c_str()));
        EXPECT_EQ(events[i].localPort, c.localPort);
        EXPECT_EQ(events[i].remotePort, c.remotePort);
        EXPECT_EQ(events[i].uid, 0u);
        EXPECT_EQ(events[i].inode, 0u);
        EXPECT_EQ(events[i].txBytes, cases[i].tx);
        EXPECT_EQ(events[i].rxBytes, cases[i].rx);
    }
}

TEST(SocketTableEventsTest, CutAndStrangeEventsArePassedBy) {
    const auto whole = eventMessage({.cookie = 1, .counts = {11, 0, 10, 0}});
    std::vector<Socket> events;

    // The tcp_info attribute claims more than the message holds: the record keeps its addresses, no bytes.
    auto overrun = whole;
    const std::size_t infoAt = whole.size() - 232 - sizeof(nlattr);
    const std::uint16_t tooLong = 4000;
    std::memcpy(overrun.data() + infoAt, &tooLong, 2);
    ASSERT_EQ(SocketTable::parseEvents(overrun, events), ReplyStatus::more);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].cookie, 1);
    EXPECT_FALSE(events[0].txBytes);

    // Without a protocol attribute the event cannot be placed: skipped. So is a body too short for the message.
    auto unplaced = whole;
    const std::size_t protocolAt = sizeof(nlmsghdr) + sizeof(inet_diag_msg);
    const std::uint16_t unknownType = 200;
    std::memcpy(unplaced.data() + protocolAt + 2, &unknownType, 2);
    events.clear();
    EXPECT_EQ(SocketTable::parseEvents(unplaced, events), ReplyStatus::more);
    EXPECT_TRUE(events.empty());
    auto shortBody = std::vector<std::uint8_t>(whole.begin(), whole.begin() + sizeof(nlmsghdr) + 8);
    const std::uint32_t shortLength = static_cast<std::uint32_t>(shortBody.size());
    std::memcpy(shortBody.data(), &shortLength, 4);
    EXPECT_EQ(SocketTable::parseEvents(shortBody, events), ReplyStatus::more);
    EXPECT_TRUE(events.empty());

    // A chunk cut inside a message, or a header shorter than itself: failed, nothing invented.
    auto cut = whole;
    cut.resize(cut.size() - 40);
    EXPECT_EQ(SocketTable::parseEvents(cut, events), ReplyStatus::failed);
    cut.resize(6);
    EXPECT_EQ(SocketTable::parseEvents(cut, events), ReplyStatus::failed);
    EXPECT_TRUE(events.empty());
}

// ---- Live on loopback ----

/// Opens a loopback connection, sends 1,000 bytes, finds the client's cookie in a dump, closes both ends and
/// waits for the client's destroy event; empty when every check held, else what failed.
std::string eventCheckLiveClose() {
    SocketTable::DestroyEvents events;
    if (events.openError() != 0) {
        return "joining the destroy groups failed: errno " + std::to_string(events.openError());
    }
    std::int64_t cookie = 0;
    std::uint16_t clientPort = 0, serverPort = 0;
    {
        test::LoopbackPair pair;
        clientPort = pair.clientPort();
        serverPort = pair.port;
        std::string out(1000, 'x'), buffer(1000, '\0');
        if (::send(pair.client, out.data(), out.size(), 0) != 1000) return "send failed";
        if (::recv(pair.server, buffer.data(), buffer.size(), MSG_WAITALL) != 1000) return "receive failed";
        const bool dumped = test::waitUntil([&] {
            const auto sockets =
                SocketTable::dump({AF_INET}, {IPPROTO_TCP}, SocketTable::stateBit(TCP_ESTABLISHED));
            for (const auto& socket : sockets.value_or(std::vector<Socket>{})) {
                if (socket.localPort == clientPort) cookie = socket.cookie;
            }
            return cookie != 0;
        });
        if (!dumped) return "the client's socket is not in the dump";
    }

    std::optional<Socket> closed;
    (void)test::waitUntil([&] {
        for (const auto& event : events.receive(50)) {
            if (event.cookie == cookie) closed = event;
        }
        return closed.has_value();
    });
    if (!closed) return "no destroy event with the dumped cookie";
    if (closed->localPort != clientPort || closed->remotePort != serverPort) return "ports differ";
    if (closed->protocol != IPPROTO_TCP || closed->uid != 0 || closed->inode != 0) return "protocol, uid or inode";
    if (closed->txBytes != 1000u) return "final tx " + std::to_string(closed->txBytes.value_or(0));
    if (closed->rxBytes != 0u) return "final rx " + std::to_string(closed->rxBytes.value_or(0));
    return "";
}

bool eventGroupsRefused() {
    SocketTable::DestroyEvents events;
    return events.openError() != 0;
}

TEST(SocketTableEventsTest, ClosingALoopbackConnectionGivesItsEvent) {
    if (!SocketTable::dump({AF_INET}, {IPPROTO_TCP}, 0)) GTEST_SKIP() << "sock_diag netlink is refused here";
    if (eventGroupsRefused()) GTEST_SKIP() << "the kernel refuses the destroy groups here";
    EXPECT_EQ(eventCheckLiveClose(), "");
}

TEST(SocketTableEventsTest, AnUnprivilegedUserReceivesEventsToo) {
    if (::geteuid() != 0) GTEST_SKIP() << "the tests do not run as root, so no child can become uid 65534";
    if (!SocketTable::dump({AF_INET}, {IPPROTO_TCP}, 0)) GTEST_SKIP() << "sock_diag netlink is refused here";
    EXPECT_EQ(test::asNobody(eventCheckLiveClose), "");
}

}  // namespace
}  // namespace vorna
