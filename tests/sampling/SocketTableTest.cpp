// Tests of SocketTable (sock_diag replies, live dumps on loopback, the /proc/net fallback) and SocketOwners.
#include "VornaCore/sampling/SocketOwners.h"
#include "VornaCore/sampling/SocketTable.h"

#include "VornaCore/base/UniqueFd.h"
#include "tests/sampling/DiagMessages.h"
#include "tests/sampling/LoopbackPair.h"
#include "tests/support/AsNobody.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace vorna {
namespace {

using SocketTable::ReplyStatus;
using SocketTable::Socket;

// ---- Replies as the kernel sends them ----

std::vector<std::uint8_t> controlMessage(std::uint16_t type) {
    // Builds a message of a 16-byte netlink header and a 4-byte zero payload. nlmsg_len says 20,
    // and the vector must come out at those same 20 bytes, because the parser tests rely on the
    // announced length fitting the buffer.
    nlmsghdr header{};
    header.nlmsg_len = sizeof header + 4;
    header.nlmsg_type = type;
    std::vector<std::uint8_t> message;
    test::appendAligned(message, &header, sizeof header);
    message.resize(message.size() + 4);
    return message;
}

// Nothing is padded here, so each part must already end on netlink's 4-byte boundary, or the
// header after it would be read from the wrong offset. A control message fits as it is: 16 + 4 =
// 20 bytes.
std::vector<std::uint8_t> joinedMessages(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(SocketTableTest, RepliesParseToTheirRecords) {
    // The cookie has its top bit set, so that it is negative once held in a signed 64-bit field.
    // The sent count of 101 is one more than the 100 bytes expected below.
    const test::DiagMessage v4{.localPort = 5173, .remotePort = 40000, .cookie = 0x8000000000000042, .uid = 1000,
                      .inode = 777, .tcpCounts = test::TcpCounts{101, 55}};
    const test::DiagMessage v6{.family = AF_INET6, .state = TCP_LISTEN, .local = "::1", .localPort = 8080, .remote = "::",
                      .cookie = 9, .uid = 1000, .inode = 778};
    std::vector<Socket> sockets;
    ASSERT_EQ(SocketTable::parseReply(joinedMessages({test::diagMessage(v4), test::diagMessage(v6), controlMessage(NLMSG_DONE)}),
                                      IPPROTO_TCP, sockets),
              ReplyStatus::done);
    ASSERT_EQ(sockets.size(), 2u);
    EXPECT_EQ(sockets[0].cookie, static_cast<std::int64_t>(0x8000000000000042));  // taken as signed
    EXPECT_EQ(sockets[0].family, AF_INET);
    EXPECT_EQ(sockets[0].localAddress, test::addressBytes(AF_INET, "127.0.0.1"));
    EXPECT_EQ(sockets[0].localPort, 5173);
    EXPECT_EQ(sockets[0].remotePort, 40000);
    EXPECT_EQ(sockets[0].uid, 1000u);
    EXPECT_EQ(sockets[0].inode, 777u);
    EXPECT_EQ(sockets[0].txBytes, 100u);  // the SYN's sequence number taken off
    EXPECT_EQ(sockets[0].rxBytes, 55u);
    EXPECT_TRUE(sockets[0].localLoopbackOnly());
    EXPECT_EQ(sockets[1].family, AF_INET6);
    EXPECT_EQ(sockets[1].state, TCP_LISTEN);
    EXPECT_EQ(sockets[1].localAddress, test::addressBytes(AF_INET6, "::1"));
    EXPECT_TRUE(sockets[1].localLoopbackOnly());
    // The listener's message was built without TCP counts, so the field must stay empty rather
    // than read as 0.
    EXPECT_FALSE(sockets[1].txBytes);

    // A UDP dump: the protocol comes from the request, and TCP information is never read into it.
    std::vector<Socket> udp;
    // There is no closing NLMSG_DONE in this buffer, so the parser has to ask for more although it
    // has already stored the record.
    EXPECT_EQ(SocketTable::parseReply(test::diagMessage({.state = TCP_CLOSE, .local = "0.0.0.0", .localPort = 5353,
                                                   .tcpCounts = test::TcpCounts{5, 5}}),
                                      IPPROTO_UDP, udp),
              ReplyStatus::more);
    ASSERT_EQ(udp.size(), 1u);
    EXPECT_EQ(udp[0].protocol, IPPROTO_UDP);
    EXPECT_FALSE(udp[0].rxBytes);
    EXPECT_FALSE(udp[0].localLoopbackOnly());
}

TEST(SocketTableTest, RepliesInPartsErrorsAndCuts) {
    // A reply over several reads: each read holds whole messages.
    std::vector<Socket> sockets;
    // The parser appends to the vector it is given and does not clear it. That is what lets a dump
    // spread over several reads gather in one list: one record, then two, and the final NLMSG_DONE
    // adds none.
    EXPECT_EQ(SocketTable::parseReply(test::diagMessage({.localPort = 1}), IPPROTO_TCP, sockets), ReplyStatus::more);
    EXPECT_EQ(SocketTable::parseReply(test::diagMessage({.localPort = 2}), IPPROTO_TCP, sockets), ReplyStatus::more);
    EXPECT_EQ(SocketTable::parseReply(controlMessage(NLMSG_DONE), IPPROTO_TCP, sockets), ReplyStatus::done);
    EXPECT_EQ(sockets.size(), 2u);

    std::vector<Socket> ignored;
    EXPECT_EQ(SocketTable::parseReply(controlMessage(NLMSG_ERROR), IPPROTO_TCP, ignored), ReplyStatus::failed);
    auto cut = test::diagMessage({.localPort = 3});
    // The header at the front is untouched and still announces the full length, which now runs
    // past the end of the buffer.
    cut.resize(cut.size() - 8);
    EXPECT_EQ(SocketTable::parseReply(cut, IPPROTO_TCP, ignored), ReplyStatus::failed);
    // Ten bytes are less than the 16-byte nlmsghdr, so not even the length field may be relied on
    // here.
    cut.resize(10);
    EXPECT_EQ(SocketTable::parseReply(cut, IPPROTO_TCP, ignored), ReplyStatus::failed);

    // An attribute cut short inside a whole message: the record keeps what came before it.
    auto attribute = test::diagMessage({.localPort = 4, .tcpCounts = test::TcpCounts{10, 10}});
    // The attributes start right after the two fixed structures, at 16 + 72 = 88 bytes. An
    // attribute begins with its own 16-bit length, so the two bytes written there replace the
    // length and leave the type and the payload as they were.
    const std::size_t attributeAt = sizeof(nlmsghdr) + sizeof(inet_diag_msg);
    const std::uint16_t tooLong = 2000;
    std::memcpy(attribute.data() + attributeAt, &tooLong, 2);
    std::vector<Socket> kept;
    // The outer message is still whole, so a broken attribute does not fail the reply. Only the
    // counts it carried are lost, and the ports from the fixed part are kept.
    EXPECT_EQ(SocketTable::parseReply(attribute, IPPROTO_TCP, kept), ReplyStatus::more);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].localPort, 4);
    EXPECT_FALSE(kept[0].txBytes);
}

TEST(SocketTableTest, RepliesToTheOlderRequestFormParseAlike) {
    // The message is built in the usual form and then only its type is overwritten. The body of
    // both forms is an inet_diag_msg, so the parser must accept either type and read the same
    // fields from it.
    auto message = test::diagMessage({.localPort = 5173, .remotePort = 40000, .cookie = 7, .uid = 1000, .inode = 777});
    const std::uint16_t olderType = TCPDIAG_GETSOCK;
    std::memcpy(message.data() + offsetof(nlmsghdr, nlmsg_type), &olderType, sizeof olderType);
    std::vector<Socket> sockets;
    EXPECT_EQ(SocketTable::parseReply(message, IPPROTO_TCP, sockets), ReplyStatus::more);
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(sockets[0].inode, 777u);
}

// ---- Live on loopback ----

ino_t inodeOf(int fd) {
    // For a socket descriptor, fstat gives the same inode number that sock_diag and the /proc
    // links show, which is what ties a descriptor to its record. The structure starts zeroed, so a
    // failed call yields 0.
    struct stat status {};
    ::fstat(fd, &status);
    return status.st_ino;
}

std::optional<Socket> liveSocket(std::uint16_t localPort) {
    // Both families: TCP then comes from the one walk of the older request form.
    const auto sockets =
        SocketTable::dump({AF_INET, AF_INET6}, {IPPROTO_TCP}, SocketTable::stateBit(TCP_ESTABLISHED), true);
    // A refused dump and a port that is not found both come back empty. The callers rule out the
    // first by probing the dump before they start.
    if (!sockets) return std::nullopt;
    for (const auto& socket : *sockets) {
        // Both ends of a loopback connection are in the dump. The client's own port is the local
        // port of its end alone, since the server's end has it as the remote port.
        if (socket.localPort == localPort) return socket;
    }
    return std::nullopt;
}

/// Sends 1,000 bytes one way and 300 the other on a fresh pair; empty when every check held, else what failed.
std::string checkLiveConnection() {
    // Failures are returned as text instead of being asserted, so that the same function can run
    // directly and through test::asNobody, where a child process does the work and a gtest failure
    // would not reach the parent.
    test::LoopbackPair pair;
    std::string out(1000, 'x'), back(300, 'y'), buffer(2000, '\0');
    if (::send(pair.client, out.data(), out.size(), 0) != 1000) return "send failed";
    // MSG_WAITALL makes one call wait for all 1,000 bytes; without it the stream could hand over a
    // shorter piece and the check would fail by chance.
    if (::recv(pair.server, buffer.data(), out.size(), MSG_WAITALL) != 1000) return "receive failed";
    // The client never reads these 300 bytes. They still count as received, because the kernel
    // counts what arrived at the socket and not what the program took out of it.
    if (::send(pair.server, back.data(), back.size(), 0) != 300) return "send back failed";
    std::optional<Socket> client;
    // Sent bytes count once the peer has acknowledged them, which can happen a little after send
    // returns, so the dump is repeated until both counts fit. Each try overwrites the outer
    // variable, which leaves the last record seen for the messages below.
    const bool acked = test::waitUntil([&] {
        client = liveSocket(pair.clientPort());
        return client && client->txBytes == 1000u && client->rxBytes == 300u;
    });
    if (!client) return "the client's socket is not in the dump";
    if (!acked) {
        // A missing count prints as 0 here, so "0/0" can mean that the record had no counts.
        return "rx/tx " + std::to_string(client->rxBytes.value_or(0)) + "/" +
               std::to_string(client->txBytes.value_or(0));
    }
    if (client->inode != inodeOf(pair.client)) return "inode differs";
    // The effective uid is asked for at run time, because the function also runs in a child that
    // has become another user.
    if (client->uid != ::geteuid()) return "uid differs";
    if (client->cookie == 0) return "no cookie";
    if (client->remotePort != pair.port) return "remote port differs";
    return "";
}

TEST(SocketTableTest, ALoopbackConnectionAppearsWithItsCounts) {
    // A state mask of 0 selects no sockets, so this call only finds out whether the kernel
    // answers. An empty list is a value and lets the test go on; only a refused dump skips it.
    if (!SocketTable::dump({AF_INET}, {IPPROTO_TCP}, 0)) GTEST_SKIP() << "sock_diag netlink is refused here";
    EXPECT_EQ(checkLiveConnection(), "");
}

TEST(SocketTableTest, BothFamiliesComeOnceEach) {
    if (!SocketTable::dump({AF_INET}, {IPPROTO_TCP}, 0)) GTEST_SKIP() << "sock_diag netlink is refused here";
    const test::LoopbackPair v4;
    const UniqueFd listener(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays 0, so bind picks a free one. The getsockname call below writes it back into
    // the same structure, and connect then uses it.
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof address;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    const UniqueFd client(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Connecting before accepting works in one thread, because the kernel completes the handshake
    // for a listening socket and holds the connection in its backlog.
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const UniqueFd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // UDP sockets appear in these dumps under TCP state numbers, an unconnected one as TCP_CLOSE,
    // so that bit is needed for UDP to be part of the walk. The listener is in neither state and
    // stays out.
    const auto sockets = SocketTable::dump({AF_INET, AF_INET6}, {IPPROTO_TCP, IPPROTO_UDP},
                                           SocketTable::stateBit(TCP_ESTABLISHED) | SocketTable::stateBit(TCP_CLOSE));
    ASSERT_TRUE(sockets);
    // Counting instead of finding is the point: a socket listed by both the IPv4 and the IPv6 walk
    // would give 2. The inode picks out the test's own sockets among those of the whole machine.
    const auto count = [&](int family, ino_t inode) {
        return std::count_if(sockets->begin(), sockets->end(), [&](const Socket& socket) {
            return socket.family == family && socket.protocol == IPPROTO_TCP && socket.inode == inode;
        });
    };
    EXPECT_EQ(count(AF_INET, inodeOf(v4.client)), 1);
    EXPECT_EQ(count(AF_INET6, inodeOf(client.get())), 1);
    EXPECT_EQ(count(AF_INET6, inodeOf(server.get())), 1);
}

TEST(SocketTableTest, AnUnprivilegedUserDumpsToo) {
    if (::geteuid() != 0) GTEST_SKIP() << "the tests do not run as root, so no child can become uid 65534";
    if (!SocketTable::dump({AF_INET}, {IPPROTO_TCP}, 0)) GTEST_SKIP() << "sock_diag netlink is refused here";
    EXPECT_EQ(test::asNobody(checkLiveConnection), "");
}

// ---- /proc/net/tcp ----

TEST(SocketTableTest, ProcNetFilesGiveTheirListeners) {
    test::TempFolder root;
    std::filesystem::create_directories(root / "proc/net");
    std::ofstream(root / "proc/net/tcp")
        << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
           "   0: 0100007F:1435 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 111 1 0\n"
           "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 112 1 0\n"
           "   2: 0100007F:1435 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1000        0 113 1 0\n"
           "   3: 0100007F:1435 00000000:0000\n"
           "   4: 0100007G:1435 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 114 1 0\n";
    std::ofstream(root / "proc/net/tcp6")
        << "  sl  local_address                         remote_address                        st tx_queue rx_queue "
           "tr tm->when retrnsmt   uid  timeout inode\n"
           "   0: 00000000000000000000000001000000:1435 00000000000000000000000000000000:0000 0A 00000000:00000000 "
           "00:00000000 00000000  1000        0 121 1 0\n"
           "   1: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A 00000000:00000000 "
           "00:00000000 00000000  1000        0 122 1 0\n"
           "   2: 0000000000000000FFFF00000100007F:1436 00000000000000000000000000000000:0000 0A 00000000:00000000 "
           "00:00000000 00000000  1000        0 123 1 0\n"
           "   3: 000000000000000000000000010000:1437 00000000000000000000000000000000:0000 0A 00000000:00000000 "
           "00:00000000 00000000  1000        0 124 1 0\n";
    const auto listeners = SocketTable::procListeners(root.path().string());
    ASSERT_TRUE(listeners);
    struct Expected {
        std::uint64_t inode;
        std::uint16_t port;
        bool localOnly;
    };
    // The order matters, since the lists are compared by index: the rows of tcp come first, then
    // those of tcp6. Inode 123 shows that a mapped IPv4 loopback address does not count as local
    // only.
    const std::vector<Expected> expected = {{111, 5173, true}, {112, 8080, false}, {121, 5173, true},
                                            {122, 8080, false}, {123, 5174, false}};
    ASSERT_EQ(listeners->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].inode);
        EXPECT_EQ((*listeners)[i].inode, expected[i].inode);
        EXPECT_EQ((*listeners)[i].localPort, expected[i].port);
        EXPECT_EQ((*listeners)[i].localLoopbackOnly(), expected[i].localOnly);
        EXPECT_EQ((*listeners)[i].uid, 1000u);
    }
    // A tree without the files gives no value, which a caller can tell from a list with no
    // listeners.
    EXPECT_FALSE(SocketTable::procListeners((root / "none").string()));
}

// ---- Owners ----

TEST(SocketOwnersTest, DescriptorLinksGiveTheInodeMap) {
    test::TempFolder root;
    const auto descriptors = [&](int pid, std::vector<std::pair<std::string, std::string>> links) {
        const auto folder = root / "proc" / std::to_string(pid) / "fd";
        std::filesystem::create_directories(folder);
        // The links point at targets that do not exist as files, just as in the real /proc, so a
        // reader has to take the text of the link and must not follow it.
        for (const auto& [name, target] : links) std::filesystem::create_symlink(target, folder / name);
    };
    // Processes 10 and 11 both hold socket 500, as after a fork, so one inode has to map to two
    // pids. The pipe's 501 must not turn up as a socket.
    descriptors(10, {{"0", "/dev/null"}, {"3", "socket:[500]"}, {"4", "pipe:[501]"}, {"5", "socket:[502]"}});
    descriptors(11, {{"3", "socket:[500]"}, {"4", "socket:[x]"}, {"5", "anon_inode:[eventfd]"}});
    descriptors(12, {{"7", "socket:[503]"}});
    const uid_t uid = ::getuid();
    const auto all = SocketOwners::read(root.path().string(), uid);
    EXPECT_EQ(all, (SocketOwners::Map{{500, {10, 11}}, {502, {10}}, {503, {12}}}));
    // A list of pids narrows the walk. Pid 99 has no folder here, like a process that has just
    // ended, and is passed over without spoiling the result.
    EXPECT_EQ(SocketOwners::read(root.path().string(), uid, std::vector<std::int32_t>{12, 99}),
              (SocketOwners::Map{{503, {12}}}));
    EXPECT_TRUE(SocketOwners::read(root.path().string(), uid + 1).empty());  // another user's processes

    // The twenty nines exceed the largest 64-bit value, about 1.8 × 10^19, so the number is
    // refused instead of wrapped. An empty number and trailing letters are refused as well.
    for (const auto& [text, inode] : std::vector<std::pair<std::string, std::optional<std::uint64_t>>>{
             {"socket:[1]", 1}, {"socket:[]", std::nullopt}, {"socket:[12a]", std::nullopt},
             {"socket:[99999999999999999999]", std::nullopt}, {"pipe:[1]", std::nullopt}}) {
        EXPECT_EQ(SocketOwners::socketInode(text), inode) << text;
    }
}

TEST(SocketOwnersTest, TheTestsOwnSocketMapsToItsPid) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // The map must be read while the descriptor is open, since its link in /proc vanishes on
    // close. The close comes before the assertion, which would otherwise leave the test early and
    // leak the descriptor.
    const auto map = SocketOwners::read("/", ::geteuid(), std::vector<std::int32_t>{::getpid()});
    const auto found = map.find(inodeOf(fd));
    ::close(fd);
    ASSERT_NE(found, map.end());
    EXPECT_EQ(found->second, std::vector<std::int32_t>{::getpid()});
}

}  // namespace
}  // namespace vorna
