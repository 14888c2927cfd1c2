// LoopbackServer: a TCP server of the test's own on 127.0.0.1, for code that connects out (probes, portals);
// ClosedPort: a port there that refuses connections.
#pragma once

#include "VornaCore/base/UniqueFd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorna::test {

/// A TCP server on 127.0.0.1 and an ephemeral port: each connection's request is kept (up to its blank line)
/// and `answer` then writes to it; with no answer the connection is only accepted, and held or closed.
class LoopbackServer {
public:
    using Answer = std::function<void(int fd)>;
    // With `held` the accepted socket stays open until the server is destroyed, so the client
    // meets a peer that never speaks; with `closed` it sees the connection end right after the
    // accept. This counts only when there is no `answer`.
    enum class Unanswered { held, closed };

    // The socket is already listening and `port_` is set before the thread starts, so a client may
    // connect as soon as the constructor returns. Connections arriving before the first accept
    // wait in the backlog.
    explicit LoopbackServer(Answer answer = {}, Unanswered unanswered = Unanswered::held)
        : answer_(std::move(answer)), unanswered_(unanswered) {
        listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // The port stays zero, which lets the kernel pick a free one; `getsockname` then reads
        // back which it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.get(), 16) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("no loopback server");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // The thread sees the flag when its 20 ms poll ends, but a request being read or an `answer`
    // being run is finished first, so an `answer` that blocks also blocks the destructor.
    ~LoopbackServer() {
        stop_ = true;
        thread_.join();
    }

    std::uint16_t port() const { return port_; }
    int connections() const { return connections_; }
    // A request is stored before it is answered, so a client that has its reply will find its
    // request here.
    std::vector<std::string> requests() const {
        std::lock_guard guard(lock_);
        return requests_;
    }

private:
    // Connections are served one after another on this single thread; a slow `answer` delays the
    // next accept.
    void serve() {
        std::vector<UniqueFd> held;
        while (!stop_) {
            pollfd waiting{.fd = listener_.get(), .events = POLLIN, .revents = 0};
            if (::poll(&waiting, 1, 20) != 1) continue;
            UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!client) continue;
            ++connections_;
            if (!answer_) {
                if (unanswered_ == Unanswered::held) held.push_back(std::move(client));
                continue;
            }
            std::string request;
            char buffer[1024];
            // Reading stops at the blank line, after two seconds of silence, or when the peer
            // closes or fails. Whatever came until then is still recorded and answered, even an
            // empty request; a body is kept only as far as it came along with the header.
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd reading{.fd = client.get(), .events = POLLIN, .revents = 0};
                if (::poll(&reading, 1, 2000) != 1) break;
                const ssize_t got = ::recv(client.get(), buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            {
                std::lock_guard guard(lock_);
                requests_.push_back(request);
            }
            answer_(client.get());
        }
    }

    UniqueFd listener_;
    std::uint16_t port_ = 0;
    Answer answer_;
    Unanswered unanswered_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex lock_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// The text is copied into the returned function, so it outlives the caller's string. MSG_NOSIGNAL
// keeps a client that has already gone from ending the test program with SIGPIPE.
inline LoopbackServer::Answer replying(std::string text) {
    return [text](int fd) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); };
}

/// A port on 127.0.0.1 that nothing listens on: bound, never listening, for the test's life.
class ClosedPort {
public:
    // Keeping the socket bound reserves the port, so no other program can start listening there in
    // the meantime; without a `listen` the kernel refuses connections to it.
    ClosedPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    std::uint16_t port() const { return port_; }

private:
    UniqueFd socket_;
    std::uint16_t port_ = 0;
};

}  // namespace vorna::test
