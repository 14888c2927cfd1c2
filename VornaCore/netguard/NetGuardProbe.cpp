// NetGuardProbe: the connect race and the captive-portal probe through one interface, and judging the answer.
#include "VornaCore/netguard/NetGuardProbe.h"

#include "VornaCore/base/Bus.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Executor.h"
#include "VornaCore/drives/Latency.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vorna::NetGuardProbe {
namespace {

// Finds out whether one network interface reaches the outside and whether a sign-in page stands in
// the way. `check` runs the connect race and, when that fails or the caller asks, `signInPage`,
// which resolves the portal host, connects a socket bound to the interface, sends the text of
// `portalRequest` and feeds the growing answer to `judge`. One steady-clock deadline, fixed at the
// start of `signInPage`, is shared by resolving, connecting, sending and receiving, so a slow
// resolver leaves less time for the exchange.
constexpr const char* resolverName = "org.freedesktop.resolve1";

/// Seconds on the steady clock, for the probe's one deadline.
double probeClock() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/// Milliseconds left until `deadline` for poll(2), at least 0.
int millisecondsLeft(double deadline) {
    const double left = (deadline - probeClock()) * 1000.0;
    // Rounded up so that 0.2 ms left waits 1 ms instead of turning into a poll that returns at
    // once; the cap keeps the value within an int before the cast.
    return left <= 0 ? 0 : static_cast<int>(std::ceil(std::min(left, 2'147'483'647.0)));
}

// True when poll reports anything on `fd`, which includes an error or a hang-up nobody asked for,
// so the caller must still look at the result of its next socket call. The time left is worked out
// anew after a signal, so interruptions do not stretch the deadline.
bool waitFor(int fd, short events, double deadline) {
    pollfd waiting{.fd = fd, .events = events, .revents = 0};
    for (;;) {
        const int ready = ::poll(&waiting, 1, millisecondsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        return ready == 1;
    }
}

/// The name's first IPv4 address from systemd-resolved, asked for the link `index` so the answer comes over
/// that link; none on any error. Absent entirely (no value in the outer optional) when resolved is not there.
std::optional<std::optional<in_addr>> resolvedAddress(const Targets& targets, unsigned int index, double deadline) {
    auto bus = targets.resolverBus ? Bus::at(*targets.resolverBus) : Bus::system();
    if (!bus) return std::nullopt;
    const double wait = deadline - probeClock();
    // An empty inner value, unlike the empty outer one above, is final: `portalAddress` then does
    // not go on to getaddrinfo with no time left.
    if (wait <= 0) return std::optional<in_addr>();
    const auto owned = bus->nameHasOwner(resolverName, wait);
    if (!owned || !*owned) return std::nullopt;
    const Bus::Method method{resolverName, "/org/freedesktop/resolve1", "org.freedesktop.resolve1.Manager",
                             "ResolveHostname",
                             {static_cast<std::int32_t>(index), targets.portalHost, std::int32_t{AF_INET},
                              std::uint64_t{0}}};
    // Worked out again because asking for the name's owner has used part of the time.
    const double left = deadline - probeClock();
    if (left <= 0) return std::optional<in_addr>();
    const auto reply = bus->call(method, left);
    if (!reply || !reply->is_array() || reply->empty() || !(*reply)[0].is_array()) return std::optional<in_addr>();
    for (const auto& entry : (*reply)[0]) {
        if (!entry.is_array() || entry.size() != 3 || entry[1] != AF_INET || !entry[2].is_array() ||
            entry[2].size() != 4) {
            continue;
        }
        std::uint32_t bytes = 0;
        bool fine = true;
        for (const auto& byte : entry[2]) {
            // Builds the address with the first byte highest: 192, 168, 1, 10 gives 0xC0A8010A,
            // which htonl then puts into network order. One bad byte rejects the whole entry and
            // the next one is tried.
            if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) fine = false;
            else bytes = bytes << 8 | byte.get<std::uint32_t>();
        }
        if (!fine) continue;
        in_addr address{};
        address.s_addr = htonl(bytes);
        return std::optional<in_addr>(address);
    }
    return std::optional<in_addr>();
}

/// getaddrinfo, which takes no time-out, on a worker; its answer is dropped when it comes after `deadline`.
std::optional<in_addr> lookedUpAddress(const std::string& host, double deadline) {
    struct Lookup {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        std::optional<in_addr> address;
    };
    // Shared with the worker, because getaddrinfo may still be running after this function has
    // given up and returned; locals on this stack would be gone by then.
    auto lookup = std::make_shared<Lookup>();
    Executor::shared().submit([lookup, host] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        std::optional<in_addr> address;
        if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
            for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
                if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
                    address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
                    break;
                }
            }
            ::freeaddrinfo(found);
        }
        std::lock_guard guard(lookup->lock);
        lookup->address = address;
        lookup->finished = true;
        lookup->done.notify_all();
    });
    std::unique_lock guard(lookup->lock);
    // The predicate covers a worker that finished before the wait began as well as spurious
    // wake-ups. On a time-out `address` is still empty, since the worker sets it together with
    // `finished` under the lock.
    lookup->done.wait_for(guard, std::chrono::duration<double>(std::max(0.0, deadline - probeClock())),
                          [&] { return lookup->finished; });
    return lookup->address;
}

// Tries a dotted address first, which needs no resolver, then systemd-resolved, then getaddrinfo.
// An answer from resolved stands even when it holds no address; getaddrinfo, which is not tied to
// the link, is used only when resolved is not there.
std::optional<in_addr> portalAddress(const Targets& targets, unsigned int index, double deadline) {
    in_addr numeric{};
    if (::inet_pton(AF_INET, targets.portalHost.c_str(), &numeric) == 1) return numeric;
    if (auto resolved = resolvedAddress(targets, index, deadline)) return *resolved;
    return lookedUpAddress(targets.portalHost, deadline);
}

bool usableInterfaceName(const std::string& name) {
    // IF_NAMESIZE counts the terminating zero, so a name may have at most 15 characters.
    return !name.empty() && name.size() < IF_NAMESIZE && name.find('/') == std::string::npos;
}

}  // namespace

// Without settings the hosts still come from `Latency::hosts` and the other fields keep their
// defaults.
Targets Targets::fromSettings(const Defaults* settings) {
    Targets targets;
    targets.hosts = Latency::hosts(settings);
    if (!settings) return targets;
    if (const auto host = settings->string(portalHostKey); host && !host->empty()) targets.portalHost = *host;
    const auto port = [&](std::string_view key, std::uint16_t fallback) {
        const auto value = settings->integer(key);
        // The range is checked before narrowing, since a cast alone would turn 65616 into port 80.
        return value && *value >= 1 && *value <= 65535 ? static_cast<std::uint16_t>(*value) : fallback;
    };
    targets.portalPort = port(portalPortKey, defaultPortalPort);
    targets.probePort = port(probePortKey, defaultProbePort);
    return targets;
}

std::string portalRequest(std::string_view host) {
    // Asking for the connection to be closed lets the receive loop end on the server's close
    // instead of waiting out the deadline.
    return "GET /hotspot-detect.html HTTP/1.1\r\nHost: " + std::string(host) +
           "\r\nUser-Agent: CaptiveNetworkSupport\r\nConnection: close\r\n\r\n";
}

// Starts from the first byte on each call, so `signInPage` can pass the whole answer again after
// every piece received.
std::optional<bool> judge(std::string_view bytes) {
    // Bytes stand for Latin-1 characters one to one, and every text compared here is ASCII.
    const std::string_view text = bytes.substr(0, portalAnswerLimit);
    if (!text.starts_with("HTTP/")) return std::nullopt;
    const auto headersEnd = text.find("\r\n\r\n");
    if (headersEnd == std::string_view::npos) return std::nullopt;
    const std::string_view statusLine = text.substr(0, text.find('\r'));
    std::string_view code;
    std::size_t pieces = 0;
    for (std::size_t at = 0; at < statusLine.size();) {
        const std::size_t space = statusLine.find(' ', at);
        const std::size_t end = space == std::string_view::npos ? statusLine.size() : space;
        // Counts only non-empty pieces, so repeated spaces do no harm: "HTTP/1.1 302 Found" has
        // three pieces and the second, "302", is the code.
        if (end > at && ++pieces == 2) code = statusLine.substr(at, end - at);
        at = end + 1;
    }
    if (pieces < 2) return std::nullopt;
    if (code == "200") {
        const std::string_view body = text.substr(headersEnd + 4);
        if (body.find("Success") != std::string_view::npos) return false;
        if (body.empty()) return std::nullopt;
        return true;
    }
    if (code.starts_with('3') || code == "511") return true;
    return std::nullopt;
}

std::optional<double> connectTime(const std::string& host, const std::optional<std::string>& interface, double timeout,
                                  std::uint16_t port) {
    return Latency::connect(host, port, timeout, interface);
}

// A link that connects is lowered to `portal` only by a definite sign-in page; an unclear portal
// answer leaves it `ok`. After a failed race the same probe can still turn `failed` into `portal`.
NetGuardResult check(const std::string& interface, bool portal, double timeout, const Targets& targets) {
    const bool reached = Latency::race(targets.hosts, interface, timeout, targets.probePort).has_value();
    if (reached && !portal) return NetGuardResult::ok;
    if (signInPage(interface, timeout, targets) == true) return NetGuardResult::portal;
    return reached ? NetGuardResult::ok : NetGuardResult::failed;
}

UniqueFd boundSocket(unsigned int index) {
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return socket;
    const int value = static_cast<int>(index);
    // The binding makes the probe leave through this interface even when the system's default
    // route uses another one.
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_BINDTOIFINDEX, &value, sizeof value) != 0) return UniqueFd();
    return socket;
}

std::optional<bool> signInPage(const std::string& interface, double timeout, const Targets& targets) {
    if (!Latency::usableTimeout(timeout) || !usableInterfaceName(interface)) return std::nullopt;
    const double deadline = probeClock() + timeout;
    const unsigned int index = ::if_nametoindex(interface.c_str());
    // Index 0 means there is no such interface, and binding a socket to 0 would leave it unbound,
    // so the probe would test whichever link the system prefers.
    if (index == 0) return std::nullopt;
    const auto address = portalAddress(targets, index, deadline);
    if (!address) return std::nullopt;

    const UniqueFd socket = boundSocket(index);
    if (!socket) return std::nullopt;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(targets.portalPort);
    target.sin_addr = *address;
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        // The socket does not block, so a connection under way is the normal case here.
        if (errno != EINPROGRESS || !waitFor(socket.get(), POLLOUT, deadline)) return std::nullopt;
        int pending = 0;
        socklen_t size = sizeof pending;
        // Writable only means that the attempt has ended; SO_ERROR tells a connection from a
        // refusal.
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &pending, &size) != 0 || pending != 0) return std::nullopt;
    }
    const std::string request = portalRequest(targets.portalHost);
    for (std::size_t sent = 0; sent < request.size();) {
        // MSG_NOSIGNAL turns a connection closed by the peer into an error return instead of a
        // SIGPIPE, which by default ends the process. A partial send moves `sent` on and the rest
        // follows.
        const ssize_t wrote = ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (wrote > 0) {
            sent += static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else if (wrote < 0 && errno == EAGAIN && waitFor(socket.get(), POLLOUT, deadline)) {
            continue;
        } else {
            return std::nullopt;
        }
    }
    std::string answer;
    char buffer[portalAnswerLimit];
    while (answer.size() < portalAnswerLimit && waitFor(socket.get(), POLLIN, deadline)) {
        // Asks for no more than what is missing up to the limit, so `answer` cannot pass it, and
        // the loop condition keeps this size above 0.
        const ssize_t got = ::recv(socket.get(), buffer, portalAnswerLimit - answer.size(), 0);
        // Goes back through `waitFor`, so retries remain under the deadline.
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(got));
        // Stops at the first definite judgement, without waiting for the server to close.
        if (const auto judged = judge(answer)) return judged;
    }
    return judge(answer);
}

}  // namespace vorna::NetGuardProbe
