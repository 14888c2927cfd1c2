// TrailControl: accepting clients of the collector's socket, reading their command lines and sending messages.
#include "VornaCore/nettrail/TrailControl.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/UnixAddress.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorna {

namespace {

Error trailControlError(const std::string& what, const std::filesystem::path& file) {
    // errno is copied before the text is built, because the string work and strerror may change
    // it.
    const int number = errno;
    return Error{what + " " + file.string() + ": " + std::strerror(number), number};
}

// Either all of the bytes go out or the caller has to close the descriptor: after a false, part of
// a line may already have been sent. MSG_DONTWAIT makes a full socket buffer fail with EAGAIN,
// which counts as failure here, so a slow client cannot hold up the thread that sends.
// MSG_NOSIGNAL turns a client that has gone into an error instead of a SIGPIPE.
bool trailControlWriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace

Result<std::unique_ptr<TrailControl>> TrailControl::open(const std::filesystem::path& socketFile, uid_t owner) {
    const std::string path = socketFile.string();
    const auto address = unixAddress(path);
    if (!address) return Error{"the control socket's path is empty or too long: " + path, ENAMETOOLONG};
    if (auto made = Files::createDirectories(socketFile.parent_path(), 0700); !made) return made.error();
    struct stat status {};
    // lstat does not follow a symbolic link, so a link at this path is itself judged, found to be
    // no socket and left alone.
    if (::lstat(path.c_str(), &status) == 0) {
        if (!S_ISSOCK(status.st_mode)) return Error{"not a socket, left alone: " + path, EEXIST};
        ::unlink(path.c_str());
    }
    // The listener must not block, since acceptWaiting calls accept4 until nothing is left to
    // accept.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) return trailControlError("cannot make the control socket", socketFile);
    if (::bind(listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(listener, 16) != 0) {
        // The error is made before the close, which could overwrite the errno it reports.
        auto error = trailControlError("cannot listen on", socketFile);
        ::close(listener);
        return error;
    }
    // The constructor is private, so make_unique cannot reach it. From here on the object owns the
    // listener and the socket file, and its destructor gives up both.
    return std::unique_ptr<TrailControl>(new TrailControl(listener, socketFile, owner));
}

TrailControl::TrailControl(int listener, std::filesystem::path socketFile, uid_t owner)
    : listener_(listener), socketFile_(std::move(socketFile)), owner_(owner) {}

TrailControl::~TrailControl() {
    // No lock is taken here, so step and send must have ended on every thread before the object
    // goes.
    for (const auto& client : clients_) ::close(client.fd);
    ::close(listener_);
    ::unlink(socketFile_.c_str());
}

std::size_t TrailControl::clients() const {
    const std::lock_guard lock(mutex_);
    return clients_.size();
}

void TrailControl::step(int timeoutMilliseconds, const CommandHandler& handler) {
    // Entry 0 is the listener and the clients follow from 1, which the loop below relies on.
    std::vector<pollfd> waits{{listener_, POLLIN, 0}};
    {
        // The lock covers only the copying of descriptors. Held over poll, it would keep send on
        // other threads waiting for up to the whole timeout.
        const std::lock_guard lock(mutex_);
        for (const auto& client : clients_) waits.push_back({client.fd, POLLIN, 0});
    }
    if (::poll(waits.data(), waits.size(), timeoutMilliseconds) <= 0) return;
    if (waits[0].revents != 0) acceptWaiting();
    std::vector<NetTrailCommand> commands;
    {
        const std::lock_guard lock(mutex_);
        for (std::size_t i = 1; i < waits.size(); ++i) {
            if (waits[i].revents == 0) continue;
            // The client is looked up by descriptor and not by position, because send may have
            // removed clients on another thread since the list was copied. If none is found, the
            // entry is simply passed over.
            for (auto client = clients_.begin(); client != clients_.end(); ++client) {
                if (client->fd != waits[i].fd) continue;
                // Commands read before the stream ended are already in the list, so a client that
                // sends a line and hangs up at once is still heard.
                if (!readFrom(*client, commands)) {
                    ::close(client->fd);
                    clients_.erase(client);
                }
                // The erase has made the iterator invalid, so the search must not go on.
                break;
            }
        }
    }
    // The handler runs after the lock is released, so it may call send or clients, which take the
    // same non-recursive mutex.
    for (const auto& command : commands) handler(command);
}

void TrailControl::acceptWaiting() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // An interrupted call or a client that left while queued says nothing about the next
            // one. Other errors, among them EAGAIN for an empty queue, end the loop.
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        ucred peer{};
        socklen_t length = sizeof peer;
        // The kernel supplies these credentials, not the client. If they cannot be read, the
        // client counts as a stranger.
        const bool own = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == owner_;
        // Greeting and insertion happen under one lock, so "ready" is the first line a client gets
        // and no message sent after it passes the client by.
        const std::lock_guard lock(mutex_);
        if (!own || clients_.size() >= maxClients ||
            !trailControlWriteAll(fd, NetTrailMessage{.type = NetTrailMessage::Kind::ready}.line() + "\n")) {
            ::close(fd);
            continue;
        }
        clients_.push_back({.fd = fd});
    }
}

// Reads until the socket is empty (EAGAIN, true) or the stream has ended or failed (false). This
// relies on the descriptor being non-blocking, and the caller must hold the mutex. Each client has
// its own line cutter, so pieces of lines from different clients never mix.
bool TrailControl::readFrom(Client& client, std::vector<NetTrailCommand>& commands) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(client.fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (got <= 0) return false;
        for (const auto& line : client.lines.feed({buffer, static_cast<std::size_t>(got)})) {
            if (auto command = NetTrailCommand::parse(line)) commands.push_back(std::move(*command));
        }
    }
}

void TrailControl::send(std::string_view line) {
    std::string framed(line);
    framed += '\n';
    const std::lock_guard lock(mutex_);
    // A client that fails may have got half a line, so it is closed and dropped rather than tried
    // again with the next message.
    std::erase_if(clients_, [&](const Client& client) {
        if (trailControlWriteAll(client.fd, framed)) return false;
        ::close(client.fd);
        return true;
    });
}

}  // namespace vorna
