// TrailConnectStream: the connections to the helper, their answers, the hand-over from one to the next, and the
// stream's lines read into records.
#include "VornaCore/service/TrailConnectStream.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/base/UnixAddress.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace vorna {
namespace {

using ConnectStreamClock = std::chrono::steady_clock;

/// A process id as the kernel hands them out: above 0.
std::optional<std::int32_t> connectStreamPid(const nlohmann::json& line, std::string_view key) {
    const auto value = Json::get<std::int32_t>(line, key);
    if (!value || *value <= 0) return std::nullopt;
    return value;
}

/// How long before a stream's span ends the next one is asked for: a tenth of the span, at most 30 s.
ConnectStreamClock::duration connectStreamLead(double span) {
    return std::chrono::duration_cast<ConnectStreamClock::duration>(std::chrono::duration<double>(std::min(span / 10, 30.0)));
}

/// How soon a next connection that could not be had is asked for again.
constexpr auto connectStreamRetry = std::chrono::seconds(1);

}  // namespace

/// One connection to the helper that asked for the stream.
struct TrailConnectStream::Link {
    UniqueFd fd;
    std::string pending;
    bool answered = false;
    /// The namespace of this process, as the kernel names the socket's; none where it cannot say.
    std::optional<std::uint64_t> netns;
    /// When the next connection is to be asked for: before the span the answer named ends.
    std::optional<ConnectStreamClock::time_point> renewAt;
};

std::optional<TrailConnectStream::Connect> TrailConnectStream::parse(std::string_view text) {
    if (text.size() > maxLine) return std::nullopt;
    const auto line = Json::parse(text);
    if (!line || !line->is_object()) return std::nullopt;
    const auto cookie = Json::get<std::uint64_t>(*line, "cookie");
    const auto pid = connectStreamPid(*line, "pid");
    const auto tgid = connectStreamPid(*line, "tgid");
    const auto ppid = Json::get<std::int32_t>(*line, "ppid");
    const auto uid = Json::get<std::uint32_t>(*line, "uid");
    auto comm = Json::get<std::string>(*line, "comm");
    const auto remoteText = Json::get<std::string>(*line, "remote");
    const auto remote = remoteText ? NetAddress::parse(*remoteText) : std::nullopt;
    const auto port = Json::get<std::uint16_t>(*line, "remotePort");
    const auto netns = Json::get<std::uint64_t>(*line, "netns");
    const auto time = Json::get<double>(*line, "time");
    if (!cookie || *cookie == 0 || !pid || !tgid || !ppid || *ppid < 0 || !uid || !comm || comm->size() > 15 ||
        !remote || !port || !netns || !time || !std::isfinite(*time)) {
        return std::nullopt;
    }
    Connect connect;
    connect.cookie = static_cast<std::int64_t>(*cookie);
    connect.pid = *pid;
    connect.tgid = *tgid;
    connect.ppid = *ppid;
    connect.uid = *uid;
    connect.comm = std::move(*comm);
    connect.remote = *remote;
    connect.remotePort = *port;
    connect.netns = *netns;
    connect.time = Date::fromSince1970(*time);
    return connect;
}

std::optional<std::uint64_t> TrailConnectStream::parseLost(std::string_view text) {
    if (text.size() > maxLine) return std::nullopt;
    const auto line = Json::parse(text);
    if (!line || !line->is_object() || line->size() != 1) return std::nullopt;
    return Json::get<std::uint64_t>(*line, "lost");
}

TrailConnectStream::TrailConnectStream(Options options) : options_(std::move(options)) {
    if (!options_.serverAllowed) options_.serverAllowed = [](uid_t uid) { return uid == 0; };
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
    // The first answer comes at once (or the helper is missing), so the caller starts out knowing.
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::duration<double>(firstAnswerSeconds), [this] { return down_ != "starting"; });
}

TrailConnectStream::~TrailConnectStream() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    const std::uint64_t one = 1;
    if (stopFd_ >= 0) (void)!::write(stopFd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    if (stopFd_ >= 0) ::close(stopFd_);
}

std::optional<std::string> TrailConnectStream::down() const {
    const std::lock_guard lock(mutex_);
    return down_;
}

std::optional<std::chrono::steady_clock::time_point> TrailConnectStream::whole() const {
    const std::lock_guard lock(mutex_);
    if (down_) return std::nullopt;
    return whole_;
}

void TrailConnectStream::setDown(std::optional<std::string> why) {
    {
        const std::lock_guard lock(mutex_);
        if (down_ && !why) whole_ = ConnectStreamClock::now();
        down_ = std::move(why);
    }
    wake_.notify_all();
}

void TrailConnectStream::run() {
    for (;;) {
        std::string why = follow();
        std::unique_lock lock(mutex_);
        if (stopping_) return;
        down_ = std::move(why);
        wake_.notify_all();
        const auto retry = std::chrono::duration<double>(options_.retrySeconds);
        if (wake_.wait_for(lock, retry, [this] { return stopping_; })) return;
    }
}

std::optional<std::string> TrailConnectStream::open(Link& link) {
    const auto address = unixAddress(options_.socket);
    if (!address) return "the helper's socket path is too long";
    link.fd = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!link.fd) return std::string("no socket: ") + std::strerror(errno);
    if (::connect(link.fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        if (errno == ENOENT) return "the privileged helper is not installed";
        return std::string("the privileged helper does not answer: ") + std::strerror(errno);
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(link.fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer ||
        !options_.serverAllowed(peer.uid)) {
        return "the helper's socket is not served by root";
    }
    std::uint64_t netns = 0;
    size = sizeof netns;
    if (::getsockopt(link.fd.get(), SOL_SOCKET, SO_NETNS_COOKIE, &netns, &size) == 0 && size == sizeof netns) {
        link.netns = netns;
    }
    // A helper too busy to serve says why and closes before it reads the request: its line is still read.
    const std::string out = std::string(request) + "\n";
    (void)::send(link.fd.get(), out.data(), out.size(), MSG_NOSIGNAL);
    return std::nullopt;
}

std::optional<std::string> TrailConnectStream::read(Link& link) {
    char buffer[16384];
    const ssize_t got = ::recv(link.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return std::nullopt;
    if (got <= 0) return link.answered ? "the privileged helper ended the stream" : "the privileged helper did not answer";
    link.pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = link.pending.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string_view line(link.pending.data() + start, end - start);
        if (link.answered) {
            const auto connect = parse(line);
            if (!connect) {
                // A record may be lost with it, or the helper says records were: what came before now is not whole.
                const auto lost = parseLost(line);
                if (lost) {
                    lost_ += *lost;
                } else {
                    ++unreadable_;
                }
                const std::lock_guard lock(mutex_);
                whole_ = ConnectStreamClock::now();
            } else if (link.netns && connect->netns != *link.netns) {
                ++otherNamespaces_;
            } else {
                options_.arrived(*connect);
            }
            continue;
        }
        const auto reply = Json::parse(line);
        if (!reply || Json::get<bool>(*reply, "ok") != true) {
            const auto message = reply ? Json::get<std::string>(*reply, "message") : std::nullopt;
            return "the privileged helper refused the stream: " + message.value_or("no reason given");
        }
        link.answered = true;
        if (const auto span = Json::get<double>(*reply, "span"); span && std::isfinite(*span) && *span > 0) {
            const auto spanTime = std::chrono::duration_cast<ConnectStreamClock::duration>(std::chrono::duration<double>(*span));
            link.renewAt = ConnectStreamClock::now() + spanTime - connectStreamLead(*span);
        }
    }
    link.pending.erase(0, start);
    if (link.pending.size() > maxLine) return "the privileged helper sent a line too long";
    return std::nullopt;
}

std::string TrailConnectStream::follow() {
    Link current;
    if (auto why = open(current)) return *why;
    std::optional<Link> next;
    for (;;) {
        auto now = ConnectStreamClock::now();
        if (!next && current.renewAt && now >= *current.renewAt) {
            current.renewAt.reset();
            next.emplace();
            // Not there: asked again a moment later, while the current connection goes on to its end.
            if (open(*next)) {
                next.reset();
                current.renewAt = now + connectStreamRetry;
            }
        }
        int timeout = -1;
        if (!next && current.renewAt) {
            timeout = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(*current.renewAt - now).count());
        }
        pollfd waits[3] = {{stopFd_, POLLIN, 0}, {current.fd.get(), POLLIN, 0}, {next ? next->fd.get() : -1, POLLIN, 0}};
        if (::poll(waits, 3, timeout) < 0) {
            if (errno == EINTR) continue;
            return std::string("the stream cannot be waited on: ") + std::strerror(errno);
        }
        if (waits[0].revents != 0) return "stopped";
        const bool wasAnswered = current.answered;
        std::optional<std::string> currentEnded;
        if (waits[1].revents != 0) currentEnded = read(current);
        if (!wasAnswered && current.answered) setDown(std::nullopt);
        if (next && waits[2].revents != 0 && read(*next)) {
            next.reset();
            if (!currentEnded) current.renewAt = ConnectStreamClock::now() + connectStreamRetry;
        }
        if (next && next->answered) {
            // Both told what came while they overlapped: the next goes on without a gap.
            current = std::move(*next);
            next.reset();
            continue;
        }
        if (!currentEnded) continue;
        if (!next) return *currentEnded;
        // The next was asked for but has not answered: what starts meanwhile may not be told.
        current = std::move(*next);
        next.reset();
        setDown(*currentEnded);
    }
}

}  // namespace vorna
