// Server: accept, count by user, check, then read requests and write replies until the peer is done.
#include "Vorna_Helper/Server.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/helper/FanHelperProtocol.h"
#include "Vorna_Helper/ConnectionStream.h"
#include "Vorna_Helper/PeerCheck.h"

#include <sys/socket.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vorna::helper {

namespace {

using Clock = std::chrono::steady_clock;

/// The connections open, by user, against each user's share, the total of all users but root, and root's own.
class ServerShares {
public:
    explicit ServerShares(const ServerOptions& options) : total_(options.maxConnections), perUser_(options.perUser) {}

    /// Counts a connection of `uid`; none when it may open one, else why not (for the caller to read).
    std::optional<std::string> take(uid_t uid) {
        const std::lock_guard guard(lock_);
        const auto found = open_.find(uid);
        const std::size_t open = found == open_.end() ? 0 : found->second;
        if (uid == 0) {
            if (open >= total_) return "helper busy: root holds " + std::to_string(open) + " connections already";
        } else if (open >= perUser_) {
            return "helper busy: this user holds its share of " + std::to_string(perUser_) + " connections already";
        } else if (others_ >= total_) {
            return "helper busy: " + std::to_string(others_) + " connections of its users are open";
        }
        ++open_[uid];
        if (uid != 0) ++others_;
        return std::nullopt;
    }
    void give(uid_t uid) {
        const std::lock_guard guard(lock_);
        const auto found = open_.find(uid);
        if (found == open_.end() || found->second == 0) return;
        if (--found->second == 0) open_.erase(found);
        if (uid != 0) --others_;
    }

private:
    const std::size_t total_;
    const std::size_t perUser_;
    std::mutex lock_;
    std::map<uid_t, std::size_t> open_;
    std::size_t others_ = 0;
};

/// The uid of the process at the other end, as the kernel recorded it at connect.
std::optional<uid_t> serverPeer(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return std::nullopt;
    return peer.uid;
}

/// Tells a caller why it is not served without holding up the accept loop: the line fits the new socket's buffer,
/// and closing after it is no reset that could discard it before the caller reads.
void tellBusy(int fd, const std::string& why) {
    const auto line = Json::write({{"ok", false}, {"message", why}});
    if (!line) return;
    const std::string text = *line + "\n";
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
}

void converse(UniqueFd connection, uid_t uid, const ServerOptions& options, Services& services) {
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
    // Only an answered call keeps the connection: heartbeats alone would let a caller hold it for ever.
    auto closeBy = replyBy();
    for (;;) {
        const auto line = reader.next(closeBy);
        if (!line) return;
        const auto request = Json::parse(*line);
        if (!request || !request->is_object()) {
            (void)FanHelperProtocol::writeLine(
                fd, {{"ok", false}, {"message", "a request is one JSON object on one line"}}, replyBy());
            return;
        }
        if (Json::get<std::string>(*request, "call") == "watchConnections") {
            // The connection becomes the stream, which holds it until the caller goes or its span ends.
            if (!services.connections) {
                (void)FanHelperProtocol::writeLine(
                    fd, {{"ok", false}, {"message", "this helper was built without its connection stream"}}, replyBy());
            } else {
                services.connections->serve(fd, uid, options.streamSpan);
            }
            return;
        }
        const auto reply = answer(*request, services, uid);
        if (!reply) continue;
        if (!FanHelperProtocol::writeLine(fd, *reply, replyBy())) return;
        closeBy = replyBy();
    }
}

}  // namespace

void serve(const ServerOptions& options, Services& services) {
    // Shared with the connection threads, which may outlive a return from here.
    auto shares = std::make_shared<ServerShares>(options);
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
        const auto uid = serverPeer(connection.get());
        if (!uid) continue;
        if (const auto busy = shares->take(*uid)) {
            tellBusy(connection.get(), *busy);
            continue;
        }
        std::thread([connection = std::move(connection), uid = *uid, shares, &options, &services]() mutable {
            converse(std::move(connection), uid, options, services);
            shares->give(uid);
        }).detach();
    }
}

}  // namespace vorna::helper
