// Server: accept, check, then read requests and write replies until the peer is done.
#include "Vorna_Helper/Server.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/helper/FanHelperProtocol.h"
#include "Vorna_Helper/ConnectionStream.h"
#include "Vorna_Helper/PeerCheck.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace vorna::helper {

namespace {

using Clock = std::chrono::steady_clock;

void converse(UniqueFd connection, const ServerOptions& options, Services& services) {
    const int fd = connection.get();
    const auto replyBy = [&] { return Clock::now() + options.idle; };
    if (!PeerCheck::allowed(fd, options.group)) {
        (void)FanHelperProtocol::writeLine(fd, {{"ok", false}, {"message", "caller not allowed"}}, replyBy());
        // Closing with the caller's request unread resets the connection, which can discard the refusal before
        // the caller reads it: end our side first and take its one line, for a second at most.
        ::shutdown(fd, SHUT_WR);
        (void)FanHelperProtocol::LineReader(fd).next(Clock::now() + std::chrono::seconds(1));
        return;
    }
    FanHelperProtocol::LineReader reader(fd);
    for (;;) {
        const auto line = reader.next(replyBy());
        if (!line) return;
        const auto request = Json::parse(*line);
        if (!request || !request->is_object()) {
            (void)FanHelperProtocol::writeLine(
                fd, {{"ok", false}, {"message", "a request is one JSON object on one line"}}, replyBy());
            return;
        }
        if (Json::get<std::string>(*request, "call") == "watchConnections") {
            // The connection becomes the stream, which holds it until the caller goes.
            ucred peer{};
            socklen_t size = sizeof peer;
            if (!services.connections) {
                (void)FanHelperProtocol::writeLine(
                    fd, {{"ok", false}, {"message", "this helper was built without its connection stream"}}, replyBy());
            } else if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer) {
                services.connections->serve(fd, peer.uid);
            }
            return;
        }
        const auto reply = answer(*request, services);
        if (reply && !FanHelperProtocol::writeLine(fd, *reply, replyBy())) return;
    }
}

}  // namespace

void serve(const ServerOptions& options, Services& services) {
    // Shared with the connection threads, which may outlive a return from here.
    auto open = std::make_shared<std::atomic<std::size_t>>(0);
    for (;;) {
        UniqueFd connection(::accept4(options.listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
                errno == ENOMEM || errno == EPROTO) {
                if (errno != EINTR && errno != ECONNABORTED && errno != EPROTO) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                continue;
            }
            return;
        }
        if (open->load() >= options.maxConnections) continue;
        ++*open;
        std::thread([connection = std::move(connection), open, &options, &services]() mutable {
            converse(std::move(connection), options, services);
            --*open;
        }).detach();
    }
}

}  // namespace vorna::helper
