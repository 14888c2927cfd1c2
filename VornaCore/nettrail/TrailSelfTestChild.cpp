// TrailSelfTestChild: the self-test's connections, made, fed and held.
#include "VornaCore/nettrail/TrailSelfTestChild.h"

#include "VornaCore/base/UniqueFd.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace vorna::TrailSelfTestChild {

namespace {

/// A connected socket to `address`, or the errno of the failure.
int selfTestConnect(const addrinfo& address, UniqueFd& into) {
    // The socket does not block, so connect returns at once with EINPROGRESS and the poll below
    // can limit the wait to connectTimeout.
    UniqueFd fd(::socket(address.ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return errno;
    if (::connect(fd.get(), address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return errno;
        pollfd wait{fd.get(), POLLOUT, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(connectTimeout.count() * 1000));
        if (ready <= 0) return ready == 0 ? ETIMEDOUT : errno;
        // A socket also becomes writable when its connection has failed, so SO_ERROR has to tell
        // which of the two happened.
        int failure = 0;
        socklen_t length = sizeof failure;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &failure, &length) != 0) return errno;
        if (failure != 0) return failure;
    }
    // `into` is set only on success. The loop in run takes a descriptor there as its sign to stop
    // trying addresses.
    into = std::move(fd);
    return 0;
}

/// Sends `count` zero bytes, waiting while the socket's buffer is full; 0 or an errno.
int selfTestSendZeros(int fd, std::uint64_t count) {
    // One block of zeros serves every send. 100000 bytes go out as 65536 and then 34464 when the
    // socket takes each piece whole, and a count of 0 sends nothing.
    const std::string zeros(64 * 1024, '\0');
    while (count > 0) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(count, zeros.size()));
        const ssize_t sent = ::send(fd, zeros.data(), size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno == EAGAIN) {
            pollfd wait{fd, POLLOUT, 0};
            // The limit holds for each stall and not for the whole transfer, so a slow peer that
            // keeps taking bytes is not cut off.
            if (::poll(&wait, 1, static_cast<int>(connectTimeout.count() * 1000)) <= 0) return ETIMEDOUT;
            continue;
        }
        if (sent <= 0) return sent < 0 ? errno : EPIPE;
        count -= static_cast<std::uint64_t>(sent);
    }
    return 0;
}

}  // namespace

std::vector<std::string> run(const std::vector<TrailHostSettings::Target>& targets, std::chrono::milliseconds hold) {
    std::vector<std::string> failures;
    std::vector<UniqueFd> held;
    for (const auto& target : targets) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_family = AF_UNSPEC;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(target.port);
        // getaddrinfo has its own error codes, which are no errno values, so gai_strerror names
        // them and not strerror.
        if (const int error = ::getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found); error != 0) {
            failures.push_back(target.text() + ": " + ::gai_strerror(error));
            continue;
        }
        UniqueFd fd;
        // Each failed address overwrites this value, so the message gives the reason of the last
        // one tried.
        int error = ENOENT;
        // A name can stand for several addresses, IPv6 and IPv4 alike. They are tried in the order
        // given until one connects, each with its own time limit.
        for (const addrinfo* address = found; address && !fd; address = address->ai_next) {
            error = selfTestConnect(*address, fd);
        }
        ::freeaddrinfo(found);
        if (!fd) {
            failures.push_back(target.text() + ": " + std::strerror(error));
            continue;
        }
        // There is no continue here: a connection that opened but did not take all its bytes is
        // reported and still held with the others.
        if (const int sendError = selfTestSendZeros(fd.get(), target.bytes); sendError != 0) {
            failures.push_back(target.text() + ": " + std::strerror(sendError));
        }
        // Moving the descriptor into `held` keeps the connection open past this round of the loop.
        // All of them close together when the function returns, after the sleep.
        held.push_back(std::move(fd));
    }
    // The hold starts once the last target is done, so earlier connections stay open longer than
    // `hold`. It is waited out even if every target failed.
    std::this_thread::sleep_for(hold);
    return failures;
}

}  // namespace vorna::TrailSelfTestChild
