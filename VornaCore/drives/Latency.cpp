// Latency: the record's arithmetic, the non-blocking bound connect and the race over several targets.
#include "VornaCore/drives/Latency.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Executor.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/UniqueFd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>

namespace vorna {

namespace {

// Measures how long a TCP connect takes and keeps a running record of the results. A probe goes
// through race, which calls connect for one host and then for the rest in parallel; the caller
// hands the outcome to add, from which the average and jitter are computed. Race state is shared
// between the waiting caller and the queued attempts under one lock. Times come from the monotonic
// clock, so a change of the wall clock cannot distort them.
std::int64_t monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// inet_pton resolves no names, so a host name fails here without a DNS lookup that would block or
// count towards the time.
bool dottedIPv4(const std::string& text, in_addr* address) { return ::inet_pton(AF_INET, text.c_str(), address) == 1; }

/// The answers of one race, kept alive by the attempts still running after the caller has gone.
struct Race {
    std::mutex lock;
    std::condition_variable done;
    // Kept apart from `first` because a race in which all attempts fail also ends, with `first`
    // still absent.
    bool signalled = false;
    std::optional<double> first;
    // Attempts not yet finished; the one that brings it to 0 ends the race even without an answer.
    std::size_t left = 0;
};

}  // namespace

void Latency::add(std::optional<double> milliseconds, Date at) {
    lastMs = milliseconds;
    date = at;
    ++attempts;
    if (!milliseconds) {
        ++failures;
        return;
    }
    // Counts failures in a row, so one success clears it, while `attempts` keeps growing.
    failures = 0;
    samples.push_back(*milliseconds);
    // Drops from the front, where the oldest samples are: the 41st sample pushes out the first.
    if (samples.size() > keep) samples.erase(samples.begin(), samples.end() - static_cast<std::ptrdiff_t>(keep));
}

std::optional<double> Latency::averageMs() const {
    if (samples.empty()) return std::nullopt;
    return std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
}

std::optional<double> Latency::jitterMs() const {
    if (samples.size() < 2) return std::nullopt;
    double sum = 0;
    // Averages the steps between neighbours, not the distance from the mean: 10, 14 and 11 ms give
    // (4 + 3) / 2 = 3.5 ms.
    for (std::size_t i = 1; i < samples.size(); ++i) sum += std::fabs(samples[i] - samples[i - 1]);
    return sum / static_cast<double>(samples.size() - 1);
}

std::vector<std::string> Latency::hosts(const Defaults* settings) {
    std::vector<std::string> defaults(defaultHosts.begin(), defaultHosts.end());
    if (!settings) return defaults;
    const auto stored = settings->stringList(hostsKey);
    // One bad entry discards the whole stored list; it is not mixed with the defaults.
    if (!stored || !validHosts(*stored)) return defaults;
    return *stored;
}

bool Latency::validHosts(const std::vector<std::string>& hosts) {
    in_addr address{};
    return hosts.size() == defaultHosts.size() &&
           std::all_of(hosts.begin(), hosts.end(), [&](const auto& host) { return dottedIPv4(host, &address); });
}

bool Latency::usableTimeout(double seconds) {
    // The upper bound keeps the milliseconds for poll within an int: 2,147,483 s is 2,147,483,000
    // ms, just below the limit of 2,147,483,647.
    return std::isfinite(seconds) && seconds > 0 && seconds <= 2'147'483.0;
}

std::optional<double> Latency::connect(const std::string& host, std::uint16_t port, double timeout,
                                       const std::optional<std::string>& interface) {
    if (!usableTimeout(timeout)) return std::nullopt;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    if (!dottedIPv4(host, &target.sin_addr)) return std::nullopt;
    unsigned int index = 0;
    if (interface) {
        index = ::if_nametoindex(interface->c_str());
        // Index 0 means there is no such interface. Giving up here avoids measuring over another
        // route.
        if (index == 0) return std::nullopt;
    }
    const UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return std::nullopt;
    if (interface) {
        const int value = static_cast<int>(index);
        if (::setsockopt(socket.get(), SOL_SOCKET, SO_BINDTOIFINDEX, &value, sizeof value) != 0) return std::nullopt;
    }
    const int flags = ::fcntl(socket.get(), F_GETFL);
    // Without O_NONBLOCK the connect itself could block far beyond the time-out, as only poll
    // observes it.
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) return std::nullopt;
    // Starts after the socket is set up, so only the connection is timed.
    const auto start = monotonicNanoseconds();
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        // EINPROGRESS is the normal reply of a non-blocking connect; other errors end the attempt.
        if (errno != EINPROGRESS) return std::nullopt;
        pollfd waiting{.fd = socket.get(), .events = POLLOUT, .revents = 0};
        const auto milliseconds = static_cast<int>(timeout * 1000.0);
        int ready = 0;
        do {
            ready = ::poll(&waiting, 1, milliseconds);
        } while (ready < 0 && errno == EINTR);
        if (ready != 1) return std::nullopt;
        int pending = 0;
        socklen_t size = sizeof pending;
        // A refused connection also makes the socket writable, so poll alone proves nothing;
        // SO_ERROR tells whether the handshake succeeded.
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &pending, &size) != 0 || pending != 0) {
            return std::nullopt;
        }
    }
    return static_cast<double>(monotonicNanoseconds() - start) / 1'000'000.0;
}

std::optional<double> Latency::race(const std::vector<std::string>& hosts, const std::optional<std::string>& interface,
                                    double timeout, std::uint16_t port, const Connect& connect) {
    if (hosts.empty() || !usableTimeout(timeout)) return std::nullopt;
    // Runs on the caller's thread, so a healthy first host costs one connection and no queued
    // work.
    if (auto first = connect(hosts.front(), port, timeout, interface)) return first;
    if (hosts.size() == 1) return std::nullopt;
    auto race = std::make_shared<Race>();
    // Set to the full number before the first submit, since an attempt may finish while others are
    // still being queued.
    race->left = hosts.size() - 1;
    for (std::size_t i = 1; i < hosts.size(); ++i) {
        // Everything is captured by value, as an attempt can outlive this call and its arguments.
        Executor::shared().submit([race, host = hosts[i], port, timeout, interface, connect] {
            const auto answer = connect(host, port, timeout, interface);
            std::lock_guard guard(race->lock);
            --race->left;
            if (race->signalled) return;
            // A failure is held back while others are running. If two of three fail and the last
            // needs 12 ms, only the last one signals, with 12.
            if (answer || race->left == 0) {
                race->first = answer;
                race->signalled = true;
                race->done.notify_all();
            }
        });
    }
    std::unique_lock guard(race->lock);
    // The extra half second lets attempts that use up their time-out still report. With a time-out
    // of 2 s the caller waits here for up to about 2.5 s, on top of the first host's attempt.
    race->done.wait_for(guard, std::chrono::duration<double>(timeout + 0.5), [&] { return race->signalled; });
    return race->first;
}

std::optional<double> Latency::probe(const std::vector<std::string>& hosts, double timeout) {
    return race(hosts, std::nullopt, timeout);
}

nlohmann::json Latency::toJson() const {
    nlohmann::json json = {{"samples", samples},
                           {"failures", failures},
                           {"attempts", attempts},
                           {"date", Json::encodeDate(date, Json::DateForm::iso8601)}};
    Json::put(json, "lastMs", lastMs);
    return json;
}

std::optional<Latency> Latency::fromJson(const nlohmann::json& json) {
    auto samples = Json::get<std::vector<double>>(json, "samples");
    const auto failures = Json::get<int>(json, "failures");
    const auto attempts = Json::get<int>(json, "attempts");
    const auto date = Json::getDate(json, "date", Json::DateForm::iso8601);
    // An empty sample list is valid, as after failures only; a missing one is not.
    if (!samples || !failures || !attempts || !date) return std::nullopt;
    Latency latency{.samples = std::move(*samples), .failures = *failures, .attempts = *attempts, .date = *date};
    if (!Json::readOptional(json, "lastMs", latency.lastMs)) return std::nullopt;
    return latency;
}

}  // namespace vorna
