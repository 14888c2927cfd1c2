// TrailControlClient: connecting to the collector's socket, sending a command line and reading message lines.
#include "VornaCore/nettrail/TrailControlClient.h"

#include "VornaCore/base/UnixAddress.h"
#include "VornaCore/nettrail/NetTrailFiles.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorna {

namespace {

Error trailClientError(const std::string& what, int number) {
    return Error{what + ": " + std::strerror(number), number};
}

}  // namespace

std::filesystem::path TrailControlClient::socketFile(const std::filesystem::path& store) {
    return NetTrailFiles::directory(store) / "control.sock";
}

bool TrailControlClient::notRunning(const Error& error) {
    // ENOTDIR means that a part of the path above the socket is not a folder, so no socket can be
    // there either.
    return error.errnum == ENOENT || error.errnum == ECONNREFUSED || error.errnum == ENOTDIR;
}

Result<TrailControlClient> TrailControlClient::connect(const std::filesystem::path& socketFile) {
    const std::string path = socketFile.string();
    const auto address = unixAddress(path);
    if (!address) return Error{"the control socket's path is empty or too long: " + path, ENAMETOOLONG};
    // Unlike the collector's sockets this one blocks: send waits for room, and next leaves the
    // waiting to poll so that it can keep a deadline.
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return trailClientError("cannot make a socket", errno);
    int result = 0;
    do {
        result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) return trailClientError("cannot connect to " + path, errno);
    ucred peer{};
    socklen_t length = sizeof peer;
    // On a connected client socket these are the credentials of the process that listens, so the
    // check comes before any line is sent or believed.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        return trailClientError("cannot tell who serves " + path, errno);
    }
    if (peer.uid != ::geteuid()) {
        return Error{path + " is served by user " + std::to_string(peer.uid) + ", not by this user", EPERM};
    }
    return TrailControlClient(std::move(fd));
}

Status TrailControlClient::send(std::string_view line) {
    std::string bytes(line);
    bytes += '\n';
    std::string_view rest(bytes);
    while (!rest.empty()) {
        const ssize_t sent = ::send(fd_.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        // errno is only set when the call returns -1, so a result of 0 gets EPIPE as its reason.
        if (sent <= 0) return trailClientError("cannot send to the network trail", sent < 0 ? errno : EPIPE);
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

// Lines already cut are handed out first, one per call and in order of arrival, even when the
// deadline has passed. The socket is touched only when the queue is empty, so closed is reported
// after every complete line that came before it.
TrailControlClient::Next TrailControlClient::next(std::string& line, std::optional<Clock::time_point> deadline) {
    char buffer[64 * 1024];
    while (waiting_.empty()) {
        // Without a deadline this stays -1, which poll takes as no limit.
        int wait = -1;
        if (deadline) {
            // Rounding up keeps the last fraction of a millisecond: 0.4 ms left becomes 1, where
            // cutting would give 0 and a timeout too early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return Next::timeout;
            // One wait is at most a minute, so a far deadline still fits an int. With 90 s left,
            // poll waits 60 s and the next round works out the remaining 30.
            wait = static_cast<int>(std::min<long long>(left, 60'000));
        }
        pollfd readable{fd_.get(), POLLIN, 0};
        const int ready = ::poll(&readable, 1, wait);
        if (ready < 0 && errno != EINTR) return Next::closed;
        // Either this slice of time ran out or a signal came. The loop starts over and works out
        // the time left anew.
        if (ready <= 0) continue;
        const ssize_t count = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (count <= 0) return Next::closed;
        for (auto& each : lines_.feed(std::string_view(buffer, static_cast<std::size_t>(count)))) {
            waiting_.push_back(std::move(each));
        }
    }
    line = std::move(waiting_.front());
    waiting_.pop_front();
    return Next::line;
}

Result<NetTrailHealth> TrailControlClient::command(const NetTrailCommand& command, std::chrono::milliseconds timeout,
                                                   const std::filesystem::path& socketFile,
                                                   const std::function<bool(const NetTrailHealth&)>& answers) {
    auto client = connect(socketFile);
    if (!client) return client.error();
    // The deadline is one fixed point set after connecting, so other messages that arrive in
    // between do not start the wait again.
    const auto deadline = Clock::now() + timeout;
    if (auto sent = client->send(command.line()); !sent) return sent.error();
    std::string line;
    for (;;) {
        switch (client->next(line, deadline)) {
        case Next::timeout:
            // The seconds are cut to whole ones, so a timeout of 1500 ms reads as "1 s".
            return Error{"the network trail did not answer within " +
                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s",
                         ETIMEDOUT};
        case Next::closed: return Error{"the network trail closed the connection before it answered", ECONNRESET};
        // This break leaves only the switch, and the line is then parsed below.
        case Next::line: break;
        }
        const auto message = NetTrailMessage::parse(line);
        // The greeting "ready", other kinds of message and lines that do not parse are skipped, as
        // the collector sends its messages to every client, not just answers to this command.
        if (!message || message->type != NetTrailMessage::Kind::health || !message->health) continue;
        // A health message may have been sent for another reason than this command. `answers` lets
        // the caller wait for one that shows the command's effect.
        if (!answers || answers(*message->health)) return *message->health;
    }
}

}  // namespace vorna
