// Latency: the record's arithmetic, connects on loopback listeners, the race with scripted connects, time-outs.
#include "VornaCore/drives/Latency.h"

#include "VornaCore/base/UniqueFd.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace vorna {
namespace {

TEST(Latency, AddKeepsFailuresAttemptsAndSamples) {
    Latency latency;
    for (int i = 0; i < 3; ++i) latency.add(std::nullopt, Date::fromSince1970(i));
    EXPECT_EQ(latency.failures, 3);
    latency.add(12.5, Date::fromSince1970(3));
    EXPECT_EQ(latency.failures, 0);
    EXPECT_EQ(latency.attempts, 4);
    EXPECT_EQ(latency.samples, std::vector<double>{12.5});
    EXPECT_EQ(latency.lastMs, 12.5);
    // A failure clears lastMs but leaves the earlier samples alone, and the date moves on to that
    // of the failed attempt.
    latency.add(std::nullopt, Date::fromSince1970(4));
    EXPECT_FALSE(latency.lastMs);
    EXPECT_EQ(latency.samples.size(), 1u);
    EXPECT_EQ(latency.date, Date::fromSince1970(4));

    Latency many;
    // One more than the 40 samples kept: 1 is dropped, 2 to 41 remain, and their average is (2 +
    // 41) / 2 = 21.5.
    for (int i = 1; i <= 41; ++i) many.add(i, Date{});
    ASSERT_EQ(many.samples.size(), 40u);
    EXPECT_EQ(many.samples.front(), 2);
    EXPECT_EQ(many.averageMs(), 21.5);
}

TEST(Latency, Jitter) {
    // The steps between neighbours are 10 and 5, whose mean is 7.5. A single sample has no
    // neighbour, so its jitter is absent although its average exists.
    Latency latency{.samples = {10, 20, 15}};
    EXPECT_EQ(latency.jitterMs(), 7.5);
    Latency one{.samples = {8}};
    EXPECT_FALSE(one.jitterMs());
    EXPECT_EQ(one.averageMs(), 8);
    EXPECT_FALSE(Latency{}.averageMs());
}

TEST(Latency, JsonForm) {
    Latency latency{.lastMs = 3.5, .samples = {3.5}, .failures = 0, .attempts = 1, .date = Date::fromSince1970(1700000000)};
    EXPECT_EQ(Latency::fromJson(latency.toJson()), latency);
    // An absent value is left out of the JSON, not written as null.
    latency.lastMs.reset();
    EXPECT_FALSE(latency.toJson().contains("lastMs"));
    auto broken = latency.toJson();
    broken.erase("samples");
    EXPECT_FALSE(Latency::fromJson(broken));
}

/// A listening socket on 127.0.0.1 at a port the system picks.
struct LatencyTestListener {
    UniqueFd fd;
    std::uint16_t port = 0;
    // Binds with port 0, which makes the kernel choose a free port, then reads the choice back
    // with getsockname. The checks are EXPECT because gtest's ASSERT macros return from the
    // function and cannot be used in a constructor.
    explicit LatencyTestListener(int backlog) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd.get(), backlog), 0);
        socklen_t size = sizeof address;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size);
        // The kernel reports the port in network byte order; the field holds it in host order, as
        // connect is given it.
        port = ntohs(address.sin_port);
    }
};

TEST(Latency, ConnectOnLoopback) {
    LatencyTestListener listener(8);
    // Nothing calls accept here: the kernel completes the handshake by itself while the backlog
    // has room.
    const auto time = Latency::connect("127.0.0.1", listener.port, 5, std::nullopt);
    ASSERT_TRUE(time);
    EXPECT_GE(*time, 0);
    EXPECT_TRUE(Latency::connect("127.0.0.1", listener.port, 5, std::string("lo")));
    // An interface that does not exist makes the attempt fail; it does not fall back to the
    // default route.
    EXPECT_FALSE(Latency::connect("127.0.0.1", listener.port, 5, std::string("no-such-interface0")));
    EXPECT_FALSE(Latency::connect("localhost", listener.port, 5, std::nullopt));
}

TEST(Latency, ClosedPortFailsAtOnce) {
    std::uint16_t port = 0;
    {
        // The inner scope ends the listener's life and closes its socket, so nothing listens on
        // the port by the time connect tries it.
        LatencyTestListener listener(1);
        port = listener.port;
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Latency::connect("127.0.0.1", port, 20, std::nullopt));
    // The time-out is 20 seconds, so ending within 10 shows that a refusal ends the attempt early.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Latency, AFullBacklogIsAbsentAtTheTimeout) {
    // Nothing accepts: after the one connection a backlog of 0 queues, the kernel drops further handshakes.
    LatencyTestListener listener(0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener.port);
    // Holds the sockets open until the test ends; closing them earlier could free room in the
    // queue.
    std::vector<UniqueFd> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, so that connect returns at once even when its handshake is never answered.
        fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ::connect(fillers.back().get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Latency::connect("127.0.0.1", listener.port, 1, std::nullopt));
    const auto waited = std::chrono::steady_clock::now() - start;
    // Slightly under the 1 second asked for, to allow for timer rounding.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(15));
}

TEST(Latency, UnusableTimeoutsAnswerAbsentAtOnce) {
    LatencyTestListener listener(8);
    // The listener would accept, so only the time-out can make these fail. The last value, 3e6
    // seconds, is 3,000,000,000 milliseconds, more than a signed 32-bit integer holds.
    for (double timeout : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(), 3e6}) {
        EXPECT_FALSE(Latency::connect("127.0.0.1", listener.port, timeout, std::nullopt)) << timeout;
        EXPECT_FALSE(Latency::race({"127.0.0.1"}, std::nullopt, timeout, listener.port)) << timeout;
    }
}

/// Scripted connects: each host answers its value after its delay.
struct LatencyTestScript {
    std::map<std::string, std::pair<std::optional<double>, int>> answers;  // host: (answer, delay ms)
    // Shared with every function that connect() returns, and atomic because race may call them
    // from several threads.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    Latency::Connect connect() const {
        // Captures copies, so a call still sleeping after race has returned does not depend on
        // this object being alive.
        return [answers = answers, calls = calls](const std::string& host, std::uint16_t, double,
                                                  const std::optional<std::string>&) -> std::optional<double> {
            ++*calls;
            // Throws for a host that is not in the script, so each host a test lets race try needs
            // an entry.
            const auto& [answer, delay] = answers.at(host);
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            return answer;
        };
    }
};

TEST(Latency, Race) {
    LatencyTestScript script;
    EXPECT_FALSE(Latency::race({}, std::nullopt, 1, 443, script.connect()));
    EXPECT_EQ(*script.calls, 0);

    script.answers = {{"a", {5.0, 0}}, {"b", {6.0, 0}}};
    // The first host answers at once, so the second is never tried: the count stays at 1.
    EXPECT_EQ(Latency::race({"a", "b"}, std::nullopt, 1, 443, script.connect()), 5.0);
    EXPECT_EQ(*script.calls, 1);

    LatencyTestScript three;
    three.answers = {{"a", {std::nullopt, 0}}, {"b", {2.0, 400}}, {"c", {1.0, 10}}, {"d", {std::nullopt, 0}}};
    // Trying the hosts strictly one after another would give 2.0 from "b". The 1.0 of "c" can win
    // only if it is started while "b" is still in its 400 ms delay.
    EXPECT_EQ(Latency::race({"a", "b", "c", "d"}, std::nullopt, 5, 443, three.connect()), 1.0);

    LatencyTestScript failing;
    failing.answers = {{"a", {std::nullopt, 0}}, {"b", {std::nullopt, 50}}, {"c", {std::nullopt, 100}}};
    const auto start = std::chrono::steady_clock::now();
    // The last failure comes after about 100 ms of delay, and race must answer then without using
    // up its 30 seconds.
    EXPECT_FALSE(Latency::race({"a", "b", "c"}, std::nullopt, 30, 443, failing.connect()));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace vorna
