// NutClient: the connection to upsd (non-blocking, one deadline for everything), its two LIST questions, and
// the description of a UPS from its variables. The line protocol is spoken here rather than through NUT's
// libupsclient: its LIST calls read upsd's reply without a deadline of their own, so an upsd that accepts and
// never answers would hold the poller, and two LIST questions are all the engine asks.
#include "VornaCore/power/NutClient.h"

#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/power/UPSMeter.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <memory>

namespace vorna::NutClient {

namespace {

using NutTime = std::chrono::steady_clock;

/// One connection to upsd that reads whole lines; every step gives up at the one deadline.
class UpsdLine {
public:
    explicit UpsdLine(NutTime::time_point deadline) : deadline_(deadline) {}

    bool connect(const NutServer& server) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        if (getaddrinfo(server.host.c_str(), std::to_string(server.port).c_str(), &hints, &found) != 0) return false;
        const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
        for (const addrinfo* address = found; address; address = address->ai_next) {
            UniqueFd socket(::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                     address->ai_protocol));
            if (!socket) continue;
            if (::connect(socket.get(), address->ai_addr, address->ai_addrlen) != 0) {
                if (errno != EINPROGRESS || !wait(socket.get(), POLLOUT)) continue;
                int error = 0;
                socklen_t length = sizeof error;
                if (getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) continue;
            }
            socket_ = std::move(socket);
            return true;
        }
        return false;
    }

    bool send(std::string_view text) {
        while (!text.empty()) {
            const ssize_t sent = ::send(socket_.get(), text.data(), text.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                text.remove_prefix(static_cast<std::size_t>(sent));
            } else if (sent < 0 && errno == EINTR) {
                continue;
            } else if (sent < 0 && errno == EAGAIN) {
                if (!wait(socket_.get(), POLLOUT)) return false;
            } else {
                return false;
            }
        }
        return true;
    }

    /// The next line without its end ("\n", or "\r\n"); absent at the deadline, an early close, a line
    /// longer than `maxLine` or an answer beyond `maxAnswer`.
    std::optional<std::string> line() {
        while (true) {
            if (const std::size_t end = buffer_.find('\n', scanned_); end != std::string::npos) {
                std::string found = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                scanned_ = 0;
                if (found.ends_with('\r')) found.pop_back();
                return found;
            }
            scanned_ = buffer_.size();
            if (buffer_.size() > maxLine || received_ > maxAnswer) return std::nullopt;
            char chunk[4096];
            const ssize_t got = ::recv(socket_.get(), chunk, sizeof chunk, 0);
            if (got > 0) {
                buffer_.append(chunk, static_cast<std::size_t>(got));
                received_ += static_cast<std::size_t>(got);
            } else if (got < 0 && errno == EINTR) {
                continue;
            } else if (got < 0 && errno == EAGAIN) {
                if (!wait(socket_.get(), POLLIN)) return std::nullopt;
            } else {
                return std::nullopt;
            }
        }
    }

    /// Reads one reply to its end; false when it failed or the connection gave out first.
    bool read(NutProtocol::ListReply& reply) {
        while (reply.state() == NutProtocol::ListReply::State::waiting ||
               reply.state() == NutProtocol::ListReply::State::reading) {
            const auto next = line();
            if (!next) return false;
            reply.feed(*next);
        }
        return reply.state() == NutProtocol::ListReply::State::done;
    }

private:
    bool wait(int fd, short events) const {
        while (true) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - NutTime::now()).count();
            if (left <= 0) return false;
            pollfd watched{fd, events, 0};
            const int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left, 60'000)));
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return false;
        }
    }

    NutTime::time_point deadline_;
    UniqueFd socket_;
    std::string buffer_;
    std::size_t scanned_ = 0;
    std::size_t received_ = 0;
};

/// The whole-number part of a decimal value ("97.5" gives 97); absent for anything else.
std::optional<std::int64_t> wholePart(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    const std::string_view rest(end, static_cast<std::size_t>(text.data() + text.size() - end));
    if (!rest.empty() && (rest.front() != '.' || rest.find_first_not_of("0123456789", 1) != std::string_view::npos)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> variable(const NutProtocol::Variables& variables, std::string_view key) {
    const auto found = variables.find(key);
    if (found == variables.end() || found->second.empty()) return std::nullopt;
    return found->second;
}

bool hasStatusWord(const std::string& status, std::string_view word) {
    std::size_t start = 0;
    while (start < status.size()) {
        const std::size_t end = std::min(status.find(' ', start), status.size());
        if (std::string_view(status).substr(start, end - start) == word) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::optional<Answer> ask(const NutServer& server, double deadline) {
    UpsdLine upsd(NutTime::now() + std::chrono::duration_cast<NutTime::duration>(std::chrono::duration<double>(
                                       std::clamp(deadline, 0.0, 3600.0))));
    auto list = NutProtocol::ListReply::ups();
    if (!upsd.connect(server) || !upsd.send(NutProtocol::listUps()) || !upsd.read(list)) return std::nullopt;
    Answer answer;
    bool metered = false;
    for (auto& name : list.upsNames()) {
        Ups ups{std::move(name), {}};
        if (answer.ups.size() <= meterSearch && !metered) {
            auto reply = NutProtocol::ListReply::variables(ups.name);
            if (!upsd.send(NutProtocol::listVariables(ups.name))) return std::nullopt;
            // upsd's error ends only this UPS's reply; garbage or a connection that gave out ends the answer.
            if (!upsd.read(reply) && reply.error().empty()) return std::nullopt;
            ups.variables = reply.variableMap();
            metered = UPSMeter::reading(UPSMeter::fields(ups.variables)).has_value();
        }
        answer.ups.push_back(std::move(ups));
    }
    return answer;
}

PowerReading::Description describe(const Ups& ups) {
    PowerReading::Description description;
    description.kind = PowerReading::Kind::ups;
    description.isPresent = true;
    if (const auto charge = variable(ups.variables, "battery.charge")) description.currentCapacity = wholePart(*charge);
    description.maxCapacity = 100;
    description.name = variable(ups.variables, "device.model")
                           .value_or(variable(ups.variables, "ups.model").value_or(ups.name));
    const std::string status = variable(ups.variables, "ups.status").value_or("");
    description.onBattery = hasStatusWord(status, "OB");
    description.isCharging = hasStatusWord(status, "CHRG");
    // As NUT's upsmon judges a UPS critical: a forced shut-down, or a low battery while on it.
    description.shutdownFlag = hasStatusWord(status, "FSD") || (*description.onBattery && hasStatusWord(status, "LB"));
    if (const auto runtime = variable(ups.variables, "battery.runtime")) {
        if (const auto seconds = wholePart(*runtime)) description.minutesToEmpty = *seconds / 60;
    }
    return description;
}

}  // namespace vorna::NutClient
