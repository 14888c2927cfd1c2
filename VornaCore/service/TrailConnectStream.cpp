// TrailConnectStream: the connection to the helper, its answer, and the stream's lines read into records.
#include "VornaCore/service/TrailConnectStream.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/base/UnixAddress.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace vorna {
namespace {

/// A process id as the kernel hands them out: above 0.
std::optional<std::int32_t> connectStreamPid(const nlohmann::json& line, std::string_view key) {
    const auto value = Json::get<std::int32_t>(line, key);
    if (!value || *value <= 0) return std::nullopt;
    return value;
}

}  // namespace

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
    const auto time = Json::get<double>(*line, "time");
    if (!cookie || *cookie == 0 || !pid || !tgid || !ppid || *ppid < 0 || !uid || !comm || comm->size() > 15 ||
        !remote || !port || !time || !std::isfinite(*time)) {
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
    connect.time = Date::fromSince1970(*time);
    return connect;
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

void TrailConnectStream::setDown(std::optional<std::string> why) {
    {
        const std::lock_guard lock(mutex_);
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

std::string TrailConnectStream::follow() {
    const auto address = unixAddress(options_.socket);
    if (!address) return "the helper's socket path is too long";
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::string("no socket: ") + std::strerror(errno);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        if (errno == ENOENT) return "the privileged helper is not installed";
        return std::string("the privileged helper does not answer: ") + std::strerror(errno);
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer ||
        !options_.serverAllowed(peer.uid)) {
        return "the helper's socket is not served by root";
    }
    const std::string out = std::string(request) + "\n";
    if (::send(fd.get(), out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
        return "the privileged helper took no request";
    }
    std::string pending;
    bool answered = false;
    char buffer[16384];
    for (;;) {
        pollfd waits[2] = {{fd.get(), POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return std::string("the stream cannot be waited on: ") + std::strerror(errno);
        }
        if (waits[1].revents != 0) return "stopped";
        const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return answered ? "the privileged helper ended the stream" : "the privileged helper did not answer";
        pending.append(buffer, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string_view line(pending.data() + start, end - start);
            if (answered) {
                if (auto connect = parse(line)) options_.arrived(*connect);
                continue;
            }
            const auto reply = Json::parse(line);
            if (!reply || Json::get<bool>(*reply, "ok") != true) {
                const auto message = reply ? Json::get<std::string>(*reply, "message") : std::nullopt;
                return "the privileged helper refused the stream: " + message.value_or("no reason given");
            }
            answered = true;
            setDown(std::nullopt);
        }
        pending.erase(0, start);
        if (pending.size() > maxLine) return "the privileged helper sent a line too long";
    }
}

}  // namespace vorna
