// NetGuardProbe on "lo" only: the race and the portal probe against servers of this test on 127.0.0.1, and
// systemd-resolved faked on a private bus.
#include "VornaCore/netguard/NetGuardProbe.h"

#include "VornaCore/base/Defaults.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestBus.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace {

using namespace vorna;
using Clock = std::chrono::steady_clock;
using test::ClosedPort;
using test::LoopbackServer;
using test::replying;

/// Targets on loopback: the race's hosts all 127.0.0.1 on `probePort`, the portal at 127.0.0.1:`portalPort`.
NetGuardProbe::Targets loopback(std::uint16_t probePort, std::uint16_t portalPort) {
    NetGuardProbe::Targets targets;
    // All four hosts lead to one listener, so a race may reach it more than once; the tests count
    // on at least one connection and not on an exact number.
    targets.hosts = {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1"};
    targets.probePort = probePort;
    targets.portalHost = "127.0.0.1";
    targets.portalPort = portalPort;
    return targets;
}

// This page and the login page both come with status 200, so the body alone separates `ok` from
// `portal` in the tests below.
const std::string successPage =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<HTML><HEAD><TITLE>Success</TITLE></HEAD>"
    "<BODY>Success</BODY></HTML>";
const std::string loginPage = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html><form>Sign in</form></html>";

// The portal here would answer with a login page, so a request sent despite `false` would show in
// the connection count even if its answer were ignored.
TEST(NetGuardProbe, CheckWithoutPortalSendsNoRequest) {
    LoopbackServer race;
    LoopbackServer portal(replying(loginPage));
    EXPECT_EQ(NetGuardProbe::check("lo", false, 2, loopback(race.port(), portal.port())), NetGuardResult::ok);
    // Waited for, because a connection is complete in the kernel before the server's accept
    // returns it; a check right after the race could still read 0.
    EXPECT_TRUE(test::waitUntil([&] { return race.connections() >= 1; }));
    EXPECT_EQ(portal.connections(), 0);
}

// The portal's answer comes first and the race second: a login page gives `portal` even when the
// race failed, while a 404 says nothing about a portal and leaves the race's own result, `ok` with
// the open port and `failed` with the closed one.
TEST(NetGuardProbe, CheckJudgesThePortalAnswer) {
    LoopbackServer race;
    ClosedPort closed;
    const struct {
        const char* what;
        std::string answer;
        bool raceOpen;
        NetGuardResult result;
    } cases[] = {
        {"the test page", successPage, true, NetGuardResult::ok},
        {"a login page", loginPage, true, NetGuardResult::portal},
        {"a redirect", "HTTP/1.1 302 Found\r\nLocation: http://login.example/\r\n\r\n", true, NetGuardResult::portal},
        {"511", "HTTP/1.1 511 Network Authentication Required\r\n\r\n", true, NetGuardResult::portal},
        {"404", "HTTP/1.1 404 Not Found\r\n\r\n", true, NetGuardResult::ok},
        {"a login page, the race failed", loginPage, false, NetGuardResult::portal},
        {"404, the race failed", "HTTP/1.1 404 Not Found\r\n\r\n", false, NetGuardResult::failed},
    };
    for (const auto& probe : cases) {
        // A new server for each case keeps its request list to that case alone.
        LoopbackServer portal(replying(probe.answer));
        const auto targets = loopback(probe.raceOpen ? race.port() : closed.port(), portal.port());
        EXPECT_EQ(NetGuardProbe::check("lo", true, 2, targets), probe.result) << probe.what;
        const auto requests = portal.requests();
        // Exactly one request, also after the redirect. The assertion is fatal because
        // `requests[0]` is read next.
        ASSERT_EQ(requests.size(), 1u) << probe.what;
        EXPECT_EQ(requests[0], NetGuardProbe::portalRequest("127.0.0.1"));
    }
}

// The server keeps sending small header lines and never ends the header. A limit on the silence
// between two reads would not fire here, so the probe passes only with a limit on the whole
// exchange.
TEST(NetGuardProbe, AnAnswerThatNeverEndsIsCutAtTheTimeOut) {
    LoopbackServer race;
    // Declared before the server, so it is destroyed after it: the handler reads this flag for as
    // long as it runs.
    std::atomic<bool> finished{false};
    LoopbackServer portal([&](int fd) {
        const std::string start = "HTTP/1.1 200 OK\r\n";
        (void)::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
        // 60 lines at 50 ms make about 3 s, far beyond the probe's 0.5 s; the bound also ends the
        // handler if the flag is not set.
        for (int drop = 0; drop < 60 && !finished; ++drop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            (void)::send(fd, "X-Drip: 1\r\n", 11, MSG_NOSIGNAL);
        }
    });
    const auto started = Clock::now();
    EXPECT_FALSE(NetGuardProbe::signInPage("lo", 0.5, loopback(race.port(), portal.port())));
    // 400 ms of slack above the time out of 0.5 s, for a busy machine.
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(900));
    // An answer cut off in its header is no sign of a portal, so the open race decides.
    EXPECT_EQ(NetGuardProbe::check("lo", true, 0.5, loopback(race.port(), portal.port())), NetGuardResult::ok);
    // `started` is not reset, so this bound covers both probes together.
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(2500));
    finished = true;
}

TEST(NetGuardProbe, ANameWithNoInterfaceOpensNothing) {
    LoopbackServer race;
    LoopbackServer portal(replying(successPage));
    const auto targets = loopback(race.port(), portal.port());
    // An unknown name, an empty one, a path that ends in a real interface, and a name of
    // `IF_NAMESIZE` characters. That constant counts the closing null, so the last one is a
    // character too long to be a name.
    for (const std::string& name : std::vector<std::string>{"nosuch0", "", "eth0/../lo", std::string(IF_NAMESIZE, 'e')}) {
        const auto started = Clock::now();
        EXPECT_FALSE(NetGuardProbe::signInPage(name, 2, targets)) << name;
        // Far below the 2 s allowed: the name is turned down before any waiting starts.
        EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(200)) << name;
        EXPECT_EQ(NetGuardProbe::check(name, true, 0.3, targets), NetGuardResult::failed) << name;
    }
    // Both servers could be reached over loopback, so zero connections after all four names shows
    // that no probe fell back to an unbound socket.
    EXPECT_EQ(portal.connections(), 0);
    EXPECT_EQ(race.connections(), 0);
}

TEST(NetGuardProbe, TheSocketIsBoundToTheInterface) {
    const unsigned int index = ::if_nametoindex("lo");
    // Zero means no such interface, and an unbound socket reports 0 as well, so the comparison
    // below would prove nothing with it.
    ASSERT_NE(index, 0u);
    const UniqueFd socket = NetGuardProbe::boundSocket(index);
    ASSERT_TRUE(socket);
    int bound = 0;
    socklen_t size = sizeof bound;
    // The kernel is asked for the binding, so a bind that failed unnoticed in `boundSocket` would
    // show here as 0.
    ASSERT_EQ(::getsockopt(socket.get(), SOL_SOCKET, SO_BINDTOIFINDEX, &bound, &size), 0);
    EXPECT_EQ(bound, static_cast<int>(index));
}

TEST(NetGuardProbe, ThePortalHostIsResolvedOverItsLink) {
    test::TestBus bus;
    LoopbackServer race;
    LoopbackServer portal(replying(successPage));
    auto targets = loopback(race.port(), portal.port());
    // Sends the lookups to the private bus instead of the machine's own.
    targets.resolverBus = bus.address();

    // Without systemd-resolved on the bus, the system's resolver: "localhost" is 127.0.0.1.
    targets.portalHost = "localhost";
    // This must run before `resolved` is registered below, or the fake service would take the
    // lookup.
    EXPECT_EQ(NetGuardProbe::signInPage("lo", 2, targets), false);

    // resolved answers with an address, with only an IPv6 one, with an error, or not at all.
    enum class Answer { address, onlyIPv6, error, silence };
    // Guards `asked` and `answer`, which the service's handler and the test body both use.
    std::mutex lock;
    std::vector<std::tuple<int, std::string, int>> asked;
    Answer answer = Answer::address;
    test::TestBus::Service resolved(bus, "org.freedesktop.resolve1", [&](sd_bus_message* call) {
        int index = 0;
        const char* name = nullptr;
        int askedFamily = 0;
        std::uint64_t flags = 0;
        // The arguments of a host name lookup in systemd-resolved: interface index, name, address
        // family and flags.
        ASSERT_GE(sd_bus_message_read(call, "isit", &index, &name, &askedFamily, &flags), 0);
        Answer given = Answer::address;
        {
            // Held just long enough to note the call and copy the chosen answer; the reply is
            // built without the lock.
            std::lock_guard guard(lock);
            asked.emplace_back(index, name, askedFamily);
            given = answer;
        }
        // No reply is sent at all, so the probe has to give up by its own time limit.
        if (given == Answer::silence) return;
        if (given == Answer::error) {
            sd_bus_reply_method_errorf(call, "org.freedesktop.resolve1.NoSuchRR", "no address for %s", name);
            return;
        }
        sd_bus_message* reply = nullptr;
        ASSERT_GE(sd_bus_message_new_method_return(call, &reply), 0);
        // The reply is an array of (interface index, family, address bytes), then the name and the
        // flags. Each container has to be closed before the next part is appended.
        sd_bus_message_open_container(reply, 'a', "(iiay)");
        const auto entry = [&](int family, const std::vector<std::uint8_t>& bytes) {
            sd_bus_message_open_container(reply, 'r', "iiay");
            sd_bus_message_append(reply, "ii", index, family);
            sd_bus_message_append_array(reply, 'y', bytes.data(), bytes.size());
            sd_bus_message_close_container(reply);
        };
        // The IPv6 address comes first in both kinds of reply, so a reader that took the first
        // entry without looking at its family would miss 127.0.0.1.
        entry(AF_INET6, {0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1});
        if (given == Answer::address) entry(AF_INET, {127, 0, 0, 1});
        sd_bus_message_close_container(reply);
        sd_bus_message_append(reply, "st", name, std::uint64_t{0});
        // With a null bus, sd-bus sends over the bus the message belongs to. The reference made
        // above is still held afterwards, hence the unref.
        sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
    });
    targets.portalHost = "portal.test";
    EXPECT_EQ(NetGuardProbe::signInPage("lo", 2, targets), false);
    {
        std::lock_guard guard(lock);
        ASSERT_EQ(asked.size(), 1u);
        // The lookup carries the index of "lo" and asks for IPv4 alone, which keeps it on the
        // probed link.
        EXPECT_EQ(asked[0], std::make_tuple(static_cast<int>(::if_nametoindex("lo")), std::string("portal.test"),
                                            AF_INET));
    }
    // Taken after the lookups that succeeded; the three bad answers below must add no connection
    // to it.
    const auto connections = portal.connections();
    for (const auto given : {Answer::onlyIPv6, Answer::error, Answer::silence}) {
        {
            std::lock_guard guard(lock);
            // Set before the probe starts, so the handler reads the answer meant for this round.
            answer = given;
        }
        const auto started = Clock::now();
        EXPECT_FALSE(NetGuardProbe::signInPage("lo", 0.5, targets)) << static_cast<int>(given);
        EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(900)) << static_cast<int>(given);
    }
    EXPECT_EQ(portal.connections(), connections);
}

TEST(NetGuardProbe, TargetsFromTheSettings) {
    test::TempFolder folder;
    Defaults settings("com.okrat.VelmoVorna", folder.path());
    // Nothing is stored in the new folder yet, so these are the built-in values.
    const auto defaults = NetGuardProbe::Targets::fromSettings(&settings);
    EXPECT_EQ(defaults.portalHost, "captive.apple.com");
    EXPECT_EQ(defaults.portalPort, 80);
    EXPECT_EQ(defaults.probePort, 443);
    EXPECT_EQ(defaults.hosts.size(), 4u);

    ASSERT_TRUE(settings.setString(NetGuardProbe::portalHostKey, "127.0.0.1"));
    ASSERT_TRUE(settings.setInteger(NetGuardProbe::portalPortKey, 8080));
    // Above 65535, the highest port. Cut to 16 bits it would become 70000 - 65536 = 4464, but the
    // default 443 is expected instead.
    ASSERT_TRUE(settings.setInteger(NetGuardProbe::probePortKey, 70000));
    const auto set = NetGuardProbe::Targets::fromSettings(&settings);
    EXPECT_EQ(set.portalHost, "127.0.0.1");
    EXPECT_EQ(set.portalPort, 8080);
    EXPECT_EQ(set.probePort, 443);

    // The same digits stored as text: a port of the wrong type counts as not set, so the default
    // 80 returns in place of the 8080 read before.
    ASSERT_TRUE(settings.setString(NetGuardProbe::portalPortKey, "8080"));
    EXPECT_EQ(NetGuardProbe::Targets::fromSettings(&settings).portalPort, 80);
}

}  // namespace
