// LoopbackPair: a TCP connection of the test's own on 127.0.0.1, both ends open, for the socket table's live tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace vorna::test {

// Builds both ends in one thread: the listener takes a loopback port, the client connects, and
// only then is the server end accepted. This order does not block, because the kernel completes
// the handshake into the listen backlog without waiting for accept4. The server end shares the
// listener's port, while the client gets one of its own, which clientPort() asks the kernel for.
struct LoopbackPair {
    int listener = -1, client = -1, server = -1;
    std::uint16_t port = 0;
    LoopbackPair() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 4);
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        // The zeroed address asked bind for port 0, meaning any free one. getsockname wrote the
        // chosen port back into address, which connect then uses.
        port = ntohs(address.sin_port);
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ~LoopbackPair() {
        for (const int fd : {listener, client, server}) ::close(fd);
    }
    std::uint16_t clientPort() const {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(client, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }
};

}  // namespace vorna::test
