// ResolverMonitor: a fake varlink monitor on a UNIX socket replays what systemd-resolved sends.
#include "VornaCore/nettrail/ResolverMonitor.h"

#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace resolver_monitor_test {

using namespace vorna;
using namespace std::chrono_literals;

/// Accepts connections one after another on a socket in a temporary folder; each is handed to `serve`, then closed.
class FakeMonitor {
public:
    using Serve = std::function<void(int fd)>;

    // The socket is bound and listening before the constructor returns, so a client started
    // afterwards can connect at once, even if the thread has not reached accept yet.
    FakeMonitor(const std::filesystem::path& path, std::vector<Serve> connections) : path_(path) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and one byte is held back, so the path stays terminated even
        // when it fills the field.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0) {
            throw std::runtime_error("cannot listen on the test socket");
        }
        // Connections are served strictly in turn, one entry for each accepted client. Once the
        // list is used up the thread ends, but the listener stays open until destruction; an empty
        // list therefore gives a socket that exists and is never served.
        thread_ = std::thread([this, connections = std::move(connections)] {
            for (const auto& serve : connections) {
                const int fd = ::accept(listener_, nullptr, nullptr);
                // Reached when the destructor shuts the listener down while the thread is still
                // waiting for a client.
                if (fd < 0) return;
                // The request ends at its NUL, which is not stored, so a comparison with the sent
                // bytes has to add it back. A client that hangs up early ends the loop too, and
                // what came so far is recorded.
                std::string request;
                char byte = 0;
                while (::recv(fd, &byte, 1, 0) == 1 && byte != '\0') request += byte;
                {
                    // The lock covers the append alone. Holding it during serve, which may wait
                    // for the end of a test, would block requests().
                    const std::lock_guard guard(lock_);
                    requests_.push_back(request);
                }
                // The connection is closed as soon as this returns, so a serve function that wants
                // the stream to stay up must wait inside.
                serve(fd);
                ::close(fd);
            }
        });
    }
    // Shutting down first wakes a blocked accept; joining before that could wait for ever. The
    // descriptor is closed only after the join, when the thread no longer uses it. A serve
    // function still waiting holds up the join, so tests set their done flag before the server
    // goes.
    ~FakeMonitor() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::vector<std::string> requests() const {
        // Returns a copy made under the lock, since the serving thread may be appending.
        const std::lock_guard guard(lock_);
        return requests_;
    }

private:
    std::filesystem::path path_;
    int listener_ = -1;
    mutable std::mutex lock_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A send may take only part of the bytes, so the loop goes on with the rest. With
        // MSG_NOSIGNAL a client that has hung up yields an error instead of a SIGPIPE that would
        // end the test program.
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// The NUL ends a message on the wire. It is appended as a character because a "\0" literal would
// be taken as an empty string and add nothing.
std::string reply(std::string_view json) { return std::string(json) + '\0'; }

const std::string ready = reply(R"({"parameters":{"ready":true},"continues":true})");

// The records go in as raw JSON, joined by commas by the caller. The question always says type 1,
// even when the records hold IPv6 addresses.
std::string answer(std::string_view question, std::string_view records) {
    return reply(R"({"parameters":{"state":"success","question":[{"class":1,"type":1,"name":")" + std::string(question) +
                 R"("}],"answer":[)" + std::string(records) + R"(]},"continues":true})");
}

// The bytes are decimal numbers separated by commas, and neither their count nor their range is
// checked, which lets a test build broken records. Type 1 is an IPv4 address record and 28 an IPv6
// one.
std::string addressRecord(int type, std::string_view name, std::string_view bytes) {
    return R"({"rr":{"key":{"class":1,"type":)" + std::to_string(type) + R"(,"name":")" + std::string(name) +
           R"("},"address":[)" + std::string(bytes) + R"(]},"raw":"AAAA","ifindex":2})";
}

/// Collects what the monitor hands over.
struct Names {
    std::mutex lock;
    std::vector<ResolvedName> seen;
    // The returned function keeps a pointer to this object, so it must outlive the monitor; the
    // tests declare it first for that reason.
    ResolverMonitor::OnName callback() {
        return [this](const ResolvedName& name) {
            // The tests never pump the monitor, so names arrive from another thread while the test
            // polls count().
            const std::lock_guard guard(lock);
            seen.push_back(name);
        };
    }
    std::size_t count() {
        const std::lock_guard guard(lock);
        return seen.size();
    }
};

const Date arrival = Date::fromSince1970(1'740'819'600);

// The short waits let a reconnect happen within a fraction of a second, and the fixed clock gives
// each name the same time, so whole values can be compared.
ResolverMonitor::Options optionsFor(const std::filesystem::path& socket) {
    ResolverMonitor::Options options;
    options.socket = socket.string();
    options.firstBackoff = 0.05;
    options.lastBackoff = 0.2;
    options.clock = [] { return arrival; };
    return options;
}

NetAddress address(const char* text) { return *NetAddress::parse(text); }

TEST(ResolverMonitor, ReadsAnswersAsSystemdSendsThem) {
    test::TempFolder folder;
    const auto socket = folder / "monitor";
    const std::string v4 = addressRecord(1, "example.com", "93,184,216,34");
    // Two bytes make one group: 38,6 is 0x26 0x06, so 2606, and 24,147 is 0x18 0x93, so 1893.
    const std::string v6 = addressRecord(28, "example.com", "38,6,40,0,2,32,0,1,2,72,24,147,37,200,25,70");
    const std::string cname =
        R"({"rr":{"key":{"class":1,"type":5,"name":"www.example.org"},"name":"example.org"},"raw":"AAAA"})";
    const std::string split = answer("split.example", addressRecord(1, "split.example", "192,0,2,7"));
    std::atomic<bool> done{false};
    FakeMonitor server(socket, {[&](int fd) {
        sendAll(fd, ready);
        // The capitals and the final dot have to be gone in the result, where this is example.com
        // with both addresses in one entry.
        sendAll(fd, answer("Example.COM.", v4 + "," + v6));
        // Several messages leave in one write. After the good one come a failed lookup, text that
        // is no JSON, a success without a question, an address of three bytes, a byte of 256 and a
        // question whose name is a number. None may yield a name, and none may end the stream,
        // because the names sent later are still expected.
        sendAll(fd, answer("www.example.org", cname + "," + addressRecord(1, "example.org", "93,184,216,35")) +
                        reply(R"({"parameters":{"state":"rcode-failure","rcode":3,"question":[{"class":1,"type":1,"name":"nx.example"}]},"continues":true})") +
                        reply("not json") + reply(R"({"parameters":{"state":"success","answer":[]},"continues":true})") +
                        answer("short.example", addressRecord(1, "short.example", "1,2,3")) +
                        answer("big.example", addressRecord(1, "big.example", "1,2,3,256")) +
                        reply(R"({"parameters":{"state":"success","question":[{"name":7}],"answer":[]},"continues":true})"));
        // The first 40 bytes travel alone and the rest comes after a pause, together with another
        // message, so the monitor has to join one reply across reads and split two within one.
        sendAll(fd, split.substr(0, 40));
        std::this_thread::sleep_for(50ms);
        sendAll(fd, split.substr(40) + answer("after.example", addressRecord(1, "after.example", "192,0,2,8")));
        // Keeps the connection open until the state has been checked; closing it earlier would
        // turn connected into lost.
        test::waitUntil([&] { return done.load(); });
    }});
    Names names;
    ResolverMonitor monitor(optionsFor(socket), names.callback());
    ASSERT_TRUE(test::waitUntil([&] { return names.count() >= 4; }));
    // Gives a surplus name time to arrive, since the wait above ends at the fourth and would not
    // notice a fifth.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(monitor.state(), ResolverMonitor::State::connected);
    done = true;

    const std::vector<ResolvedName> expected = {
        {"example.com", {address("93.184.216.34"), address("2606:2800:220:1:248:1893:25c8:1946")}, arrival},
        {"www.example.org", {address("93.184.216.35")}, arrival},
        {"split.example", {address("192.0.2.7")}, arrival},
        {"after.example", {address("192.0.2.8")}, arrival},
    };
    // The monitor is still alive here. The guard, declared last, is released before the monitor is
    // destroyed, so a late callback cannot be left waiting on it.
    const std::lock_guard guard(names.lock);
    EXPECT_EQ(names.seen, expected);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0] + '\0', ResolverMonitor::request());
}

TEST(ResolverMonitor, MissingSocketIsUnavailable) {
    test::TempFolder folder;
    EXPECT_EQ(ResolverMonitor::connect((folder / "none").string()).state, ResolverMonitor::State::unavailable);
    Names names;
    ResolverMonitor monitor(optionsFor(folder / "none"), names.callback());
    // Twice the first wait of 0.05 s, so the state is checked after there was time to try again.
    // Failed attempts do not add to the connection count.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(monitor.state(), ResolverMonitor::State::unavailable);
    EXPECT_EQ(monitor.connections(), 0);
}

TEST(ResolverMonitor, RootsSocketIsRefusedToOthers) {
    // Giving up root for another user takes root in the first place.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a socket another user may not open";
    test::TempFolder folder;
    ::chmod(folder.path().c_str(), 0755);
    const auto socket = folder / "monitor";
    // No client is to be served. The folder is opened to others and the socket closed to them, so
    // a refusal comes from the socket itself and not from the path leading to it.
    FakeMonitor server(socket, {});
    ::chmod(socket.c_str(), 0600);
    // Permissions do not hold root back, so the attempt is made in a child that can drop its
    // rights for good while the test program keeps its own.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group goes first, because after setuid the process may no longer change it. The exit
        // codes tell the cases apart: 2 for rights not dropped, 1 for a wrong state, 0 for
        // refused. _exit skips the destructors and the test framework's own ending, which belong
        // to the parent.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(ResolverMonitor::connect(socket.string()).state == ResolverMonitor::State::refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ResolverMonitor, LostStreamsAreReconnected) {
    test::TempFolder folder;
    const auto socket = folder / "monitor";
    std::atomic<bool> done{false};
    std::atomic<bool> bigReplyCut{false};
    FakeMonitor server(socket, {
        [](int fd) { sendAll(fd, ready); },
        [&](int fd) {
            sendAll(fd, ready);
            // A reply past the limit: the client hangs up, so the rest of it cannot be sent.
            const std::string chunk(64 * 1024, 'x');
            std::size_t sent = 0;
            for (int index = 0; index < 32; ++index) {
                const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            // 32 chunks of 64 KiB make 2 MiB without a single NUL, so they form one endless reply.
            // Falling short of that total means a send failed because the client had closed its
            // end.
            bigReplyCut = sent < 2u * 1024 * 1024;
        },
        [&](int fd) {
            sendAll(fd, ready + answer("back.example", addressRecord(1, "back.example", "192,0,2,9")));
            test::waitUntil([&] { return done.load(); });
        },
    });
    Names names;
    auto options = optionsFor(socket);
    // Long enough to see the broken stream before the monitor connects again.
    options.firstBackoff = 0.5;
    options.lastBackoff = 0.5;
    ResolverMonitor monitor(options, names.callback());
    EXPECT_TRUE(test::waitUntil([&] { return monitor.state() == ResolverMonitor::State::lost; }));
    ASSERT_TRUE(test::waitUntil([&] { return names.count() == 1; }));
    // One connection closed after the first message, one cut off for its size and one that stays
    // up. They are served in turn, so bigReplyCut is already set when the name from the third
    // arrives.
    EXPECT_EQ(monitor.connections(), 3);
    EXPECT_EQ(monitor.state(), ResolverMonitor::State::connected);
    EXPECT_TRUE(bigReplyCut);
    done = true;
}

TEST(ResolverMonitor, RepliesSplitAtNulAndStopPastTheLimit) {
    ResolverMonitor::Replies replies;
    // The length is given because a literal would otherwise end at its first NUL. The unfinished
    // "b" is held back and comes out as "bc" with the next bytes; the second NUL there closes an
    // empty message.
    EXPECT_EQ(replies.append(std::string("a\0b", 3)), std::vector<std::string>{"a"});
    EXPECT_EQ(replies.append(std::string("c\0\0", 3)), (std::vector<std::string>{"bc", ""}));
    // Exactly the limit may be pending without a NUL; the one byte added next goes over it.
    EXPECT_TRUE(replies.append(std::string(ResolverMonitor::longestReply, 'x')).empty());
    EXPECT_FALSE(replies.overflowed());
    EXPECT_TRUE(replies.append("y").empty());
    EXPECT_TRUE(replies.overflowed());
    EXPECT_EQ(ResolverMonitor::read(R"({"error":"io.systemd.System"})", arrival).kind, ResolverMonitor::ReplyKind::error);
}

}  // namespace resolver_monitor_test
