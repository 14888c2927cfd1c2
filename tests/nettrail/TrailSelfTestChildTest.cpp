// Tests of TrailSelfTestChild against listeners of the test's own on loopback.
#include "VornaCore/nettrail/TrailSelfTestChild.h"

#include "tests/support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace vorna {
namespace {

/// A listener on `address` (127.0.0.1 or ::1) that reads each accepted connection to its end, in turn, and
/// keeps how many bytes each sent.
class SelfTestListener {
public:
    // The port stays 0 in the zeroed address, so the system picks a free one and getsockname reads
    // it back. If the address family is missing, bind fails and ok() is false; the thread's first
    // accept then fails as well, so the thread ends and the destructor can still join it.
    explicit SelfTestListener(int family) {
        listener_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto& v4 = reinterpret_cast<sockaddr_in&>(address);
            v4.sin_family = AF_INET;
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof v4;
        } else {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
            v6.sin6_family = AF_INET6;
            v6.sin6_addr = in6addr_loopback;
            length = sizeof v6;
        }
        ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(listener_, 8) == 0 &&
              ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(address).sin_port
                                        : reinterpret_cast<sockaddr_in6&>(address).sin6_port);
        // One thread handles one connection at a time, so received_ is in the order of acceptance.
        thread_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                std::size_t total = 0;
                char buffer[4096];
                for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
                    total += static_cast<std::size_t>(got);
                }
                ::close(fd);
                received_.push_back(total);
                // Stored after the push_back: whoever sees the new count through the atomic also
                // sees the entries it covers, without a lock. A further push_back may move the
                // vector, so received() may be read only when no more connections are expected.
                done_ = received_.size();
            }
        });
    }
    // The shutdown wakes an accept4 that is blocked in the thread, which closing the descriptor
    // alone would not do on Linux. The join comes last, since destroying a thread that is still
    // joinable ends the program.
    ~SelfTestListener() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    bool ok() const { return ok_; }
    std::uint16_t port() const { return port_; }
    /// The byte counts of the connections that ended; read once `ended()` says they did.
    std::size_t ended() const { return done_; }
    const std::vector<std::size_t>& received() const { return received_; }

private:
    int listener_ = -1;
    bool ok_ = false;
    std::uint16_t port_ = 0;
    std::vector<std::size_t> received_;
    std::atomic<std::size_t> done_{0};
    std::thread thread_;
};

TEST(TrailSelfTestChildTest, EveryTargetGetsItsBytesAndAClose) {
    SelfTestListener v4(AF_INET);
    ASSERT_TRUE(v4.ok());
    SelfTestListener v6(AF_INET6);
    const test::ClosedPort closed;
    const std::uint16_t closedPort = closed.port();

    // 20'000 bytes need at least five reads of the listener's 4096-byte buffer, so the listener
    // has to add up several pieces. The third target is refused, and the run must still go on to
    // the one after it.
    std::vector<TrailHostSettings::Target> targets = {{"127.0.0.1", v4.port(), 1000},
                                                      {"127.0.0.1", v4.port(), 20'000},
                                                      {"127.0.0.1", closedPort, 0}};
    // A machine without IPv6 loopback skips this target, and the checks at the end skip it too.
    if (v6.ok()) targets.push_back({"::1", v6.port(), 0});
    const auto started = std::chrono::steady_clock::now();
    const auto failures = TrailSelfTestChild::run(targets, std::chrono::milliseconds(200));
    // The 200 ms given to the run are a lower bound on how long it takes, even though loopback
    // connections finish almost at once.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(200));
    // Only the refused target is reported, as its own text followed by the system's error message.
    EXPECT_EQ(failures, std::vector<std::string>{"127.0.0.1:" + std::to_string(closedPort) +
                                                 ":0: " + std::strerror(ECONNREFUSED)});
    // The run can return before the listener threads have read their connections to the end, so
    // this waits up to 5 s (500 times 10 ms) for the counts.
    for (int round = 0; round < 500 && (v4.ended() < 2 || (v6.ok() && v6.ended() < 1)); ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(v4.ended(), 2u);
    EXPECT_EQ(v4.received(), (std::vector<std::size_t>{1000, 20'000}));
    if (v6.ok()) {
        ASSERT_EQ(v6.ended(), 1u);
        // A connection that sends nothing still counts, as an entry of 0.
        EXPECT_EQ(v6.received(), std::vector<std::size_t>{0});
    }
}

}  // namespace
}  // namespace vorna
