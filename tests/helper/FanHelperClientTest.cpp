// FanHelperClient against servers of the test's own: one that is not root, ones that answer the wrong shape,
// none at all, and the helper's server on a controller that fails when entered twice.
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/drives/SmartAccess.h"
#include "VornaCore/helper/FanHelperClient.h"
#include "VornaCore/sampling/SMC.h"
#include "VornaCore/sampling/SMCTransport.h"
#include "Vorna_Helper/FanService.h"
#include "Vorna_Helper/Listener.h"
#include "Vorna_Helper/RankService.h"
#include "Vorna_Helper/Server.h"
#include "tests/helper/HelperMachine.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <bit>
#include <map>
#include <thread>

namespace {

using namespace vorna;
using namespace std::chrono_literals;

/// A client that takes a server running as this test's own user.
FanHelperClient ownClient(const std::filesystem::path& socket) {
    // The test servers run under this process's own effective uid, which the default check refuses
    // unless it is root (see AServerThatIsNotRootIsToldNothing), so the predicate accepts exactly
    // that uid.
    return FanHelperClient({.socket = socket.string(), .serverAllowed = [](uid_t uid) { return uid == ::geteuid(); }});
}

/// Serves one connection at a time on `socket` on a thread, answering every request with `reply` (nothing
/// written when empty) and counting the requests.
class CannedServer {
public:
    // The socket is bound before the thread starts, so a client made after the constructor returns
    // can connect at once, with no wait for readiness.
    CannedServer(const std::filesystem::path& socket, std::string reply) : reply_(std::move(reply)) {
        auto bound = helper::Listener::bind(socket.string(), "0600", std::nullopt);
        EXPECT_TRUE(bound);
        if (bound) listening_ = std::move(*bound);
        thread_ = std::thread([this] {
            for (;;) {
                UniqueFd connection(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
                // A failed accept is the only way out of the loop; the destructor brings it about
                // by shutting the listening socket down.
                if (!connection) return;
                char chunk[4096];
                if (::recv(connection.get(), chunk, sizeof chunk, 0) > 0) ++requests;
                // The connection closes at the end of each turn, so a client reading a reply with
                // no newline, such as `{"ok":true`, meets the end of the stream instead of waiting
                // for more.
                if (!reply_.empty()) (void)::send(connection.get(), reply_.data(), reply_.size(), MSG_NOSIGNAL);
            }
        });
    }
    ~CannedServer() {
        ::shutdown(listening_.get(), SHUT_RDWR);
        // The shutdown has to come first: it wakes a thread blocked in accept4, which the join
        // would otherwise wait for without end. The descriptor itself closes later, with
        // `listening_`, when the thread no longer uses it.
        thread_.join();
    }
    std::atomic<int> requests{0};

private:
    std::string reply_;
    UniqueFd listening_;
    std::thread thread_;
};

TEST(FanHelperClient, NoHelperIsNotAvailable) {
    test::TempFolder folder;
    const auto client = ownClient(folder / "none.sock");
    EXPECT_EQ(client.setFan(0, "auto", 0), (FanHelperClient::Reply{false, "privileged helper not available"}));
    EXPECT_EQ(client.status().error().message, "privileged helper not available");
    EXPECT_FALSE(client.heartbeat());
    EXPECT_FALSE(client.report("nvme0"));
    // 200 characters do not fit in a Unix socket address, whose path field holds 108 bytes on
    // Linux; such a path must give the same answer as a missing socket.
    EXPECT_EQ(FanHelperClient({.socket = std::string(200, 'x')}).status().error().message,
              "privileged helper not available");
}

TEST(FanHelperClient, MemoryLimitsAreSetWithoutTheHelper) {
    test::TempFolder folder;
    const auto client = ownClient(folder / "none.sock");
    // Nothing listens on the socket, so this refusal of pid 1 has to come from the client's own
    // process.
    EXPECT_EQ(client.setMemoryLimit(1, 512),
              (FanHelperClient::Reply{false, "SET_MEMLIMIT_PROPERTIES: pid 1 cannot be given a ceiling"}));
    FanHelperClient::Options options{.socket = (folder / "none.sock").string()};
    // The bus address names a socket that does not exist, so the request for the parent process
    // below ends in "not available" and puts no ceiling on a real process.
    options.ceilingRoots.busAddress = "unix:path=" + (folder / "no-bus").string();
    const auto reply = FanHelperClient(options).setMemoryLimit(static_cast<std::int32_t>(::getppid()), 512);
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.message.starts_with("SET_MEMLIMIT_PROPERTIES: memory ceilings are not available here: "))
        << reply.message;
}

TEST(FanHelperClient, RepliesOfTheWrongShapeAreFailures) {
    // In turn: an array, an "ok" that is text, no JSON, a missing message, 70 KiB of blanks before
    // an object without "ok", and an object cut off before its brace.
    const std::vector<std::string> replies = {"[1]\n", "{\"ok\":\"yes\",\"message\":\"done\"}\n", "not json\n",
                                              "{\"ok\":true}\n", std::string(70 * 1024, ' ') + "{}\n", "{\"ok\":true"};
    for (const auto& reply : replies) {
        test::TempFolder folder;
        const CannedServer server(folder / "s.sock", reply);
        const auto client = ownClient(folder / "s.sock");
        const auto answer = client.setFan(0, "manual", 3000);
        EXPECT_FALSE(answer.ok) << reply;
        // The prefix marks a failure worded by the client; the text a server sent is not passed on
        // as the answer.
        EXPECT_TRUE(answer.message.starts_with("privileged helper ")) << answer.message;
        EXPECT_FALSE(client.status()) << reply;
        // A bare `{"ok":true}` lacks the message that setFan has to hand back, but it is a whole
        // object that says ok, so resetAll is not expected to fail on it.
        if (reply != "{\"ok\":true}\n") {
            EXPECT_FALSE(client.resetAll()) << reply;
        }
    }
    test::TempFolder folder;
    // The reply is well-formed and says ok, but the blank and the "!" are outside the base64
    // alphabet, so the page must fail as a whole.
    const CannedServer server(folder / "s.sock", R"({"ok":true,"bytes":"not base64!"})" "\n");
    EXPECT_FALSE(ownClient(folder / "s.sock").diagnosticPage("sg1", 0x84, 16));
}

TEST(FanHelperClient, RankingRepliesHandBackTheHeldNames) {
    using RankReply = FanHelperClient::RankReply;
    const std::string wrongShape = "privileged helper gave an answer of the wrong shape";
    // "held" may be missing only from a refusal: the third case keeps the server's message, while
    // the fourth, the same gap with ok true, is a wrong shape. A refusal that does carry "held"
    // hands the names back, and a "held" that is no list of texts spoils even a refusal. "message"
    // is required though it may be empty.
    const struct {
        std::string reply;
        RankReply expected;
    } cases[] = {
        {R"({"ok":true,"message":"","held":["eth0","wlan0"]})", {true, "", {"eth0", "wlan0"}}},
        {R"({"ok":false,"message":"no interface eth9","held":["eth0"]})", {false, "no interface eth9", {"eth0"}}},
        {R"({"ok":false,"message":"caller not allowed"})", {false, "caller not allowed", {}}},
        {R"({"ok":true,"message":""})", {false, wrongShape, {}}},
        {R"({"ok":true,"message":"","held":"eth0"})", {false, wrongShape, {}}},
        {R"({"ok":false,"message":"x","held":[1]})", {false, wrongShape, {}}},
        {R"({"ok":true,"held":[]})", {false, wrongShape, {}}},
    };
    for (const auto& each : cases) {
        test::TempFolder folder;
        const CannedServer server(folder / "s.sock", each.reply + "\n");
        EXPECT_EQ(ownClient(folder / "s.sock").setLastRank({"eth0"}), each.expected) << each.reply;
    }
    test::TempFolder folder;
    EXPECT_EQ(ownClient(folder / "none.sock").setLastRank({}), (RankReply{false, "privileged helper not available", {}}));
}

TEST(FanHelperClient, DiagnosticPagesArriveInBase64AndKeepTheLengthAskedFor) {
    test::TempFolder folder;
    // 84 00 00 03 01 02 03 and one byte more than asked.
    const CannedServer server(folder / "s.sock", R"({"ok":true,"bytes":"hAAAAwECAwQ="})" "\n");
    const auto client = ownClient(folder / "s.sock");
    // The server sends eight bytes for the 7 asked for; the surplus is cut off and does not make
    // the reply a failure.
    EXPECT_EQ(client.diagnosticPage("sg1", 0x84, 7), (std::vector<std::uint8_t>{0x84, 0, 0, 3, 1, 2, 3}));
    EXPECT_FALSE(client.report("sda")) << "a reply without its JSON";
}

TEST(FanHelperClient, AServerThatIsNotRootIsToldNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "the server drops to uid 65534, which needs root";
    test::TempFolder folder;
    // The server's own folder: it binds only where no one else can change the socket's place.
    std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
    // The child binds after it has dropped to uid 65534, so that user must own the folder to
    // create the socket in it.
    ASSERT_EQ(::chown(folder.path().c_str(), 65534, 65534), 0);
    const auto socket = folder / "s.sock";
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t server = ::fork();
    if (server == 0) {
        ::close(pipeEnds[0]);
        // The groups go before the uid: once setuid has given up root, setgroups and setgid would
        // be refused.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        auto listening = helper::Listener::bind(socket.string(), "0666", std::nullopt);
        if (!listening) ::_exit(101);
        (void)!::write(pipeEnds[1], "r", 1);
        // Reports how many bytes the one caller sent.
        const UniqueFd connection(::accept4(listening->get(), nullptr, nullptr, SOCK_CLOEXEC));
        char chunk[4096];
        // A client that closes without sending makes recv return 0, and the child exits with 0; a
        // single byte of a request makes it exit with 1.
        const ssize_t got = ::recv(connection.get(), chunk, sizeof chunk, 0);
        ::_exit(got > 0 ? 1 : 0);
    }
    ::close(pipeEnds[1]);
    char ready = 0;
    // The byte arrives once the socket is bound. If the child leaves early with 100 or 101, no
    // write end stays open, so the read returns 0 and the test stops here instead of hanging.
    ASSERT_EQ(::read(pipeEnds[0], &ready, 1), 1);
    ::close(pipeEnds[0]);

    // Built without `serverAllowed`, unlike ownClient, so that the client's default check of the
    // server's uid is what is tested.
    const auto answer = FanHelperClient({.socket = socket.string()}).setFan(0, "manual", 3000);
    EXPECT_EQ(answer, (FanHelperClient::Reply{
                          false, "privileged helper not available: the socket is served by uid 65534, not by root"}));
    int status = 0;
    ::waitpid(server, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the server saw a request";
}

/// A machine that cannot rank interfaces.
class NoInterfaceRanking final : public NetGuardRanker {
public:
    bool available() override { return false; }
    std::optional<std::string> rankLast(const std::string&) override { return std::nullopt; }
    void release(const std::string&) override {}
};

/// A controller with one fan 0 (1000 to 5000 rpm) that ends its process when two calls are inside it at once.
class OneAtATimeTransport final : public SMCTransport {
public:
    OneAtATimeTransport() {
        setFloat("F0Ac", 2000);
        setFloat("F0Mn", 1000);
        setFloat("F0Mx", 5000);
        setFloat("F0Tg", 0);
        // Type names are padded to four characters, as in "ui8 " and "flt ", because keyInfo turns
        // them into a code with SMC::keyCode.
        keys_["F0Md"] = {"ui8 ", {0}};
        keys_["FNum"] = {"ui8 ", {1}};
    }
    std::optional<KeyInfo> keyInfo(std::uint32_t key) override {
        const Inside inside(entered_);
        // Keys come in as numbers, while the map is keyed by their text. An unknown key gives
        // nullopt here, but readKey and writeKey use `at`, which throws for one.
        const auto found = keys_.find(SMC::typeText(key));
        if (found == keys_.end()) return std::nullopt;
        return KeyInfo{static_cast<std::uint32_t>(found->second.second.size()), SMC::keyCode(found->second.first), 0};
    }
    std::optional<std::vector<std::uint8_t>> readKey(std::uint32_t key, std::uint32_t) override {
        const Inside inside(entered_);
        return keys_.at(SMC::typeText(key)).second;
    }
    Status writeKey(std::uint32_t key, const std::vector<std::uint8_t>& bytes) override {
        const Inside inside(entered_);
        keys_.at(SMC::typeText(key)).second = bytes;
        return {};
    }
    std::optional<std::uint32_t> keyAt(std::uint32_t) override { return std::nullopt; }

private:
    /// Marks a call inside; a second one at the same time ends the server with status 3.
    struct Inside {
        explicit Inside(std::atomic<int>& entered) : entered_(entered) {
            // fetch_add returns the count before this call: 0 for a call that is alone, 1 or more
            // when another is still inside. `_exit` ends the whole server at once, which the test
            // sees in its wait status.
            if (entered_.fetch_add(1) != 0) ::_exit(3);
            // The pause keeps each call inside long enough for an overlapping one to meet it;
            // without it, missing serialisation could go unnoticed.
            std::this_thread::sleep_for(1ms);
        }
        ~Inside() { --entered_; }
        std::atomic<int>& entered_;
    };
    void setFloat(const std::string& key, float value) {
        // The bytes are stored lowest first: 1000 has the bits 0x447A0000 and becomes 00 00 7A 44.
        const auto bits = std::bit_cast<std::uint32_t>(value);
        keys_[key] = {"flt ",
                      {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                       static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)}};
    }
    // Key text to a pair of type text and raw value bytes. It has no lock of its own and relies on
    // callers entering one at a time.
    std::map<std::string, std::pair<std::string, std::vector<std::uint8_t>>> keys_;
    std::atomic<int> entered_{0};
};

TEST(FanHelperServer, FanCallsOfManyCallersRunOneAtATime) {
    test::TempFolder folder;
    const auto socket = folder / "s.sock";
    // The server gets a process of its own so that the transport's `_exit` ends only the server.
    // The fork comes before this test starts its threads.
    const pid_t server = ::fork();
    if (server == 0) {
        helper::FanService fans(
            [](std::shared_ptr<helper::HeldFans>) {
                return std::optional(helper::FanService::Controller{SMC(std::make_unique<OneAtATimeTransport>()), "fake"});
            },
            folder / "state", 30s);
        helper::RankService ranks([](auto) { return std::make_unique<NoInterfaceRanking>(); }, fans, folder / "state",
                                  30s);
        const DirectSmartAccess smart;
        helper::Services services{fans, ranks, smart, "/"};
        auto listening = helper::Listener::bind(socket.string(), "0600", std::nullopt);
        // The exit statuses tell the endings apart in the last check's message: 101 for a failed
        // bind, 102 for a serve that returned, 3 for two calls inside the controller.
        if (!listening) ::_exit(101);
        helper::serve({.listening = listening->get()}, services);
        ::_exit(102);
    }
    const auto client = ownClient(socket);
    // Polling until a status succeeds replaces a fixed pause: the child may still be binding when
    // the first call is made.
    ASSERT_TRUE(test::waitUntil([&] { return client.status().ok(); }, 20s));

    // Sized before the threads start, so the vector never reallocates, and each caller writes only
    // its own element; no lock is needed.
    std::vector<FanHelperClient::Reply> replies(8);
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) {
        // `i` is captured by value because the loop goes on changing it. The speeds run from 1000
        // to 1700, within the fan's 1000 to 5000.
        callers.emplace_back([&, i] { replies[i] = client.setFan(0, i % 2 ? "auto" : "manual", 1000 + 100 * i); });
    }
    // Status calls run alongside the settings, so a read that overlaps a write is caught as well.
    std::thread statuses([&] {
        for (int i = 0; i < 8; ++i) (void)client.status();
    });
    for (auto& caller : callers) caller.join();
    statuses.join();
    for (int i = 0; i < 8; ++i) {
        // Caller 2 expects "fan 0: 1200 rpm"; caller 3 expects "fan 0: auto", its 1300 being
        // ignored.
        EXPECT_EQ(replies[i], (FanHelperClient::Reply{true, i % 2 ? "fan 0: auto"
                                                                  : "fan 0: " + std::to_string(1000 + 100 * i) + " rpm"}));
    }
    ::kill(server, SIGKILL);
    int status = 0;
    ::waitpid(server, &status, 0);
    // A server that survived is ended by the SIGKILL above. One that had already exited is
    // untouched by the signal, and waitpid still returns its own status, such as 3.
    EXPECT_TRUE(WIFSIGNALED(status)) << "the server ended by itself with " << WEXITSTATUS(status);
}

}  // namespace
