// Tests of TrailCollector on this machine: real /proc and socket diagnostics, a "fake-agent" making loopback
// connections, short connections in a network namespace of the test's own (with and without the built helper's
// stream), and the self-test's child against loopback targets.
#include "tests/service/TrailCollectorTestKit.h"

#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/service/TrailConnectStream.h"
#include "tests/helper/HelperMachine.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/OwnNetwork.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

namespace vorna::test {
namespace {

/// The live sources with a poll every 0.1 s.
TrailCollector::Options trailLiveOptions(TrailBed& bed) {
    Defaults suite(std::string(QueueGuardSettings::suite), bed.defaults);
    EXPECT_TRUE(suite.setReal(TrailHostSettings::pollKey, 0.1));
    auto options = bed.options();
    options.sockets = nullptr;
    options.now = Date::now;
    options.procRoot = "/";
    return options;
}

TEST(TrailCollectorLive, AFakeAgentsLoopbackConnectionsLandInItsSession) {
    TrailBed bed;
    LoopbackServer listener;
    TempFolder work;
    const auto program = work / "fake-agent";
    std::filesystem::copy_file("/bin/sh", program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const std::string script =
        "import socket, sys, time\n"
        "c = [socket.create_connection(('127.0.0.1', int(sys.argv[1]))) for _ in range(3)]\n"
        "c[0].sendall(bytes(1000))\n"
        "u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
        "u.bind(('127.0.0.1', 0))\n"
        "time.sleep(0.5)\n"
        "for s in c: s.close()\n"
        "u.close()\n";
    ASSERT_TRUE(Files::atomicWrite(work / "child.py", script, 0600));

    TrailCollector collector(trailLiveOptions(bed));
    collector.start();
    ASSERT_TRUE(waitUntil([&] { return collector.health().collector != NetTrailHealth::State::starting; }));
    const auto before = NetTrailFiles::loadDay(NetTrailFiles::dayString(Date::now(), Calendar("UTC", "en_US")), bed.store);

    ChildProcess::Command command{.program = program.string(),
                                  .arguments = {"-c", "python3 child.py " + std::to_string(listener.port()) + "; exit 0"}};
    command.workingDirectory = work.path().string();
    const auto ran = ChildProcess::run(command, {.timeout = 30});
    ASSERT_TRUE(ran.succeeded()) << ran.failure << ran.standardError;
    ::usleep(300'000);  // a poll or two after the end
    const auto health = collector.health();
    collector.stop();

    EXPECT_EQ(health.collector, NetTrailHealth::State::ok);
    EXPECT_EQ(health.privcheck, 0);
    const std::string today = NetTrailFiles::dayString(Date::now(), Calendar("UTC", "en_US"));
    const auto file = *NetTrailFiles::day(today, NetTrailFiles::days(bed.store));
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    const auto day = bed.day(today);
    ASSERT_TRUE(day);
    const NetTrailSessionDay* session = nullptr;
    for (const auto& [key, each] : day->sessions) {
        if (each.session.agent == "fake-agent") session = &each;
    }
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->session.pid, ran.pid);
    EXPECT_EQ(session->session.folder, std::filesystem::canonical(work.path()).string());
    EXPECT_GT(session->session.started, 0u);
    ASSERT_TRUE(session->entries.contains("a:private"));
    const auto& entry = session->entries.at("a:private");
    EXPECT_EQ(entry.connections, 3);
    EXPECT_EQ(entry.addresses, std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(entry.addressCount, 1);
    EXPECT_GE(entry.tx, 1000u);
    EXPECT_LE(entry.tx, 1100u);
    EXPECT_EQ(session->udpNoAddress, 1);
    const std::int64_t otherBefore = before ? before->other.connections : 0;
    EXPECT_GE(day->other.connections - otherBefore, 3) << "the listener's own sockets belong to no session";
}

/// Runs `body` on a thread of its own in a new network namespace whose loopback is up and also holds 1.1.7.1
/// and 1.1.8.1 (owners 7 and 8 of the bed's table); the threads and children it starts live there too. The
/// reason when that namespace cannot be made (the body then does not run).
std::optional<std::string> trailInOwnNetwork(const std::function<void()>& body) {
    std::optional<std::string> refused;
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            refused = std::string("no network namespace of its own: ") + std::strerror(errno);
            return;
        }
        const UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ifreq up{};
        std::strncpy(up.ifr_name, "lo", IFNAMSIZ - 1);
        if (::ioctl(fd.get(), SIOCGIFFLAGS, &up) != 0 || (up.ifr_flags |= IFF_UP, ::ioctl(fd.get(), SIOCSIFFLAGS, &up)) != 0) {
            refused = std::string("the namespace's loopback does not come up: ") + std::strerror(errno);
            return;
        }
        for (const auto& [label, address] : {std::pair{"lo:7", "1.1.7.1"}, std::pair{"lo:8", "1.1.8.1"}}) {
            ifreq alias{};
            std::strncpy(alias.ifr_name, label, IFNAMSIZ - 1);
            auto* in = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
            in->sin_family = AF_INET;
            ::inet_pton(AF_INET, address, &in->sin_addr);
            if (::ioctl(fd.get(), SIOCSIFADDR, &alias) != 0) {
                refused = std::string("no address ") + address + " in the namespace: " + std::strerror(errno);
                return;
            }
        }
        body();
    }).join();
    return refused;
}

/// A TCP server on port 8443 of every address, run by uid 65534 so that its own sockets are not the user's: it
/// takes one connection at a time and holds it until the peer closes.
class TrailNobodyServer {
public:
    static constexpr std::uint16_t port = 8443;

    TrailNobodyServer() {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
            const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in any{};
            any.sin_family = AF_INET;
            any.sin_port = htons(port);
            if (::bind(listener, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 || ::listen(listener, 256) != 0) {
                ::_exit(4);
            }
            (void)!::write(ready[1], "1", 1);
            for (;;) {
                const int connection = ::accept(listener, nullptr, nullptr);
                if (connection < 0) continue;
                char buffer[256];
                while (::recv(connection, buffer, sizeof buffer, 0) > 0) {
                }
                ::close(connection);
            }
        }
        ::close(ready[1]);
        char byte = 0;
        listening_ = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~TrailNobodyServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    bool listening() const { return listening_; }

private:
    pid_t pid_ = -1;
    bool listening_ = false;
};

/// Connections to `address` of each session of the day, by the session's agent; those whose entry names no
/// owner under "(no owner)".
std::map<std::string, std::int64_t> trailConnectionsTo(const NetTrailDay& day, const std::string& address) {
    std::map<std::string, std::int64_t> counts;
    for (const auto& [key, session] : day.sessions) {
        for (const auto& [entryKey, entry] : session.entries) {
            if (std::find(entry.addresses.begin(), entry.addresses.end(), address) == entry.addresses.end()) continue;
            counts[entry.owner ? session.session.agent : "(no owner)"] += entry.connections;
        }
    }
    return counts;
}

/// What the short connections left: the day, the health at the end, and the fake agent's pid.
struct TrailShortRun {
    std::optional<NetTrailDay> day;
    NetTrailHealth health;
    pid_t agent = 0;
};

/// Runs a "fake-agent" whose child makes `count` connections of 30 ms to 1.1.7.1, then a child that connects to
/// 1.1.8.1 and exits at once without closing, under a collector with `options` once `before` has run; in a
/// network namespace of the caller's.
TrailShortRun trailShortConnections(TrailBed& bed, TrailCollector::Options options, int count = 200,
                                    const std::function<void()>& before = {}) {
    TrailShortRun run;
    TrailNobodyServer server;
    EXPECT_TRUE(server.listening());
    TempFolder work;
    const auto program = work / "fake-agent";
    std::filesystem::copy_file("/bin/sh", program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const std::string script =
        "import socket, time\n"
        "for _ in range(" + std::to_string(count) + "):\n"
        "    s = socket.create_connection(('1.1.7.1', 8443))\n"
        "    time.sleep(0.03)\n"
        "    s.close()\n";
    EXPECT_TRUE(Files::atomicWrite(work / "child.py", script, 0600));

    TrailCollector collector(std::move(options));
    collector.start();
    EXPECT_TRUE(waitUntil([&] { return collector.health().collector != NetTrailHealth::State::starting; }));
    if (before) before();
    ChildProcess::Command command{
        .program = program.string(),
        .arguments = {"-c", "python3 child.py && python3 -c \"import socket; socket.create_connection(('1.1.8.1', "
                            "8443))\"; exit 0"}};
    command.workingDirectory = work.path().string();
    const auto ran = ChildProcess::run(command, {.timeout = 60});
    EXPECT_TRUE(ran.succeeded()) << ran.failure << ran.standardError;
    run.agent = ran.pid;
    ::usleep(500'000);  // the last closes, and a few polls
    run.health = collector.health();
    collector.stop();
    run.day = bed.day(NetTrailFiles::dayString(Date::now(), Calendar("UTC", "en_US")));
    return run;
}

/// The sum of a count map's values.
std::int64_t trailTotal(const std::map<std::string, std::int64_t>& counts) {
    std::int64_t total = 0;
    for (const auto& [agent, count] : counts) total += count;
    return total;
}

TEST(TrailCollectorLive, EveryShortConnectionOfAnAgentsChildIsRecordedWithItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
    const auto refused = trailInOwnNetwork([] {
        TrailBed bed;
        const auto run = trailShortConnections(bed, trailLiveOptions(bed));
        EXPECT_EQ(run.health.collector, NetTrailHealth::State::ok);
        EXPECT_NE(std::find(run.health.detail.begin(), run.health.detail.end(),
                            "connections that close between polls: recorded without their processes or users (the "
                            "privileged helper is not installed)"),
                  run.health.detail.end());
        ASSERT_TRUE(run.day);
        const auto quick = trailConnectionsTo(*run.day, "1.1.7.1");
        EXPECT_GE(trailTotal(quick), 198);
        EXPECT_LE(trailTotal(quick), 200) << "a connection is recorded once";
        EXPECT_FALSE(quick.contains("(no owner)"));
        const auto exited = trailConnectionsTo(*run.day, "1.1.8.1");
        EXPECT_EQ(trailTotal(exited), 1) << "the child that connected and exited";
        EXPECT_FALSE(exited.contains("(no owner)"));
    });
    if (refused) GTEST_SKIP() << *refused;
}

/// Runs `body` with a bed and live options that take the built helper's stream, in a network namespace of the
/// test's own; the reason when that cannot be (the body then does not run).
std::optional<std::string> trailWithHelpersStream(const std::function<void(TrailBed&, TrailCollector::Options)>& body) {
    if (::geteuid() != 0) return "the helper and a network namespace of its own need root";
    if (!std::filesystem::exists(builtHelper())) return builtHelper().string() + " is not built";
    std::optional<std::string> skipped;
    const auto refused = trailInOwnNetwork([&] {
        HelperMachine machine;
        HelperChild helper(machine);
        ASSERT_TRUE(helper.started());
        // The stream's own answer says whether this kernel takes the program.
        {
            TrailConnectStream probe({.socket = machine.socket.string(), .arrived = [](const auto&) {}});
            ASSERT_TRUE(waitUntil([&] { return probe.down() != "starting"; }));
            if (const auto down = probe.down()) {
                skipped = "the helper has no connection stream here: " + *down;
                return;
            }
        }
        TrailBed bed;
        auto options = trailLiveOptions(bed);
        options.helperSocket = machine.socket.string();
        body(bed, std::move(options));
    });
    return refused ? refused : skipped;
}

TEST(TrailCollectorLive, WithTheHelpersStreamEveryShortConnectionLandsInTheAgentsSession) {
    const auto skipped = trailWithHelpersStream([](TrailBed& bed, TrailCollector::Options options) {
        const auto run = trailShortConnections(bed, std::move(options));
        EXPECT_NE(std::find(run.health.detail.begin(), run.health.detail.end(),
                            "connections that close between polls: recorded with their processes (the helper's stream)"),
                  run.health.detail.end());
        ASSERT_TRUE(run.day);
        const auto quick = trailConnectionsTo(*run.day, "1.1.7.1");
        EXPECT_GE(quick.contains("fake-agent") ? quick.at("fake-agent") : 0, 198) << "attributed to the agent's session";
        EXPECT_LE(trailTotal(quick), 200);
        EXPECT_FALSE(quick.contains("(no owner)"));
        const auto exited = trailConnectionsTo(*run.day, "1.1.8.1");
        EXPECT_EQ(exited, (std::map<std::string, std::int64_t>{{"fake-agent", 1}}))
            << "the child that connected and exited belongs to the agent too";
        for (const auto& [key, session] : run.day->sessions) {
            if (session.session.agent == "fake-agent") {
                EXPECT_EQ(session.session.pid, run.agent);
            }
        }
    });
    if (skipped) GTEST_SKIP() << *skipped;
}

/// `count` connects refused at once, made in a network namespace of their own (as any user may make with
/// `unshare -rn`); the reason when there is no such namespace.
std::optional<std::string> trailFloodFromAnotherNetwork(int count) {
    std::optional<std::string> refused;
    std::thread([&] {
        if (!OwnNetwork::enter()) {
            refused = std::string("no second network namespace: ") + std::strerror(errno);
            return;
        }
        sockaddr_in nobody{};
        nobody.sin_family = AF_INET;
        nobody.sin_port = htons(9);
        nobody.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < count; ++i) {
            const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            (void)::connect(fd.get(), reinterpret_cast<const sockaddr*>(&nobody), sizeof nobody);
        }
    }).join();
    return refused;
}

TEST(TrailCollectorLive, AFloodFromAnotherNetworkLeavesEveryShortConnectionOfAnAgentInItsSession) {
    std::optional<std::string> noFlood;
    const auto skipped = trailWithHelpersStream([&](TrailBed& bed, TrailCollector::Options options) {
        // More connects than the collector keeps of what it was told, and none of them of its namespace.
        const auto run = trailShortConnections(bed, std::move(options), 100,
                                               [&] { noFlood = trailFloodFromAnotherNetwork(55'000); });
        if (noFlood) return;
        ASSERT_TRUE(run.day);
        const auto quick = trailConnectionsTo(*run.day, "1.1.7.1");
        EXPECT_GE(quick.contains("fake-agent") ? quick.at("fake-agent") : 0, 99) << "in the agent's session";
        EXPECT_LE(trailTotal(quick), 100);
        EXPECT_NE(std::find(run.health.detail.begin(), run.health.detail.end(),
                            "connections that close between polls: recorded with their processes (the helper's stream)"),
                  run.health.detail.end());
    });
    if (skipped) GTEST_SKIP() << *skipped;
    if (noFlood) GTEST_SKIP() << *noFlood;
}

/// The built rureredo beside this test program, when it has the self-test's child mode.
std::optional<std::filesystem::path> trailSelfTestProgram() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "rureredo";
    if (error || !std::filesystem::exists(program)) return std::nullopt;
    const auto help = ChildProcess::run({.program = program.string(), .arguments = {"--help"}}, {.timeout = 30});
    if (help.standardOutput.find("trail-selftest-child") == std::string::npos) return std::nullopt;
    return program;
}

TEST(TrailCollectorLive, SelfTestAgainstLoopbackTargets) {
    const auto program = trailSelfTestProgram();
    if (!program) GTEST_SKIP() << "the built rureredo has no trail-selftest-child mode";
    LoopbackServer first, second;
    ClosedPort closed;
    TempFolder emptyRoot;
    struct Case {
        const char* name;
        std::vector<std::uint16_t> ports;
        bool fixtureRoot;
        std::vector<std::string> failures;
    };
    const auto target = [](std::uint16_t port) { return "127.0.0.1:" + std::to_string(port) + ":1000"; };
    const std::vector<Case> cases = {
        {"all answer", {first.port(), second.port()}, false, {}},
        {"owners unreadable", {first.port()}, true, {target(first.port()) + ": seen under another pid"}},
        {"nobody listens", {first.port(), closed.port()}, false, {target(closed.port()) + ": not seen"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrailBed bed;
        auto options = trailLiveOptions(bed);
        options.program = program->string();
        if (c.fixtureRoot) options.procRoot = emptyRoot.path().string();
        std::vector<std::string> targets;
        for (const auto port : c.ports) targets.push_back(target(port));
        Defaults suite(std::string(QueueGuardSettings::suite), bed.defaults);
        ASSERT_TRUE(suite.setStringList(TrailHostSettings::targetsKey, targets));
        TrailCollector collector(options);
        collector.start();
        TrailClient client(collector.controlSocket());
        ASSERT_EQ(client.next()->type, NetTrailMessage::Kind::ready);
        client.send("selftest");
        // Changes of state are told too: the answer is the health that carries the test.
        auto answer = client.next(NetTrailMessage::Kind::health, 30);
        while (answer && answer->health && !answer->health->lastSelfTest) {
            answer = client.next(NetTrailMessage::Kind::health, 30);
        }
        ASSERT_TRUE(answer && answer->health);
        EXPECT_EQ(answer->health->selfTestOK, c.failures.empty());
        std::vector<std::string> failures;
        for (const auto& line : answer->health->detail) {
            if (line.starts_with("127.0.0.1:")) failures.push_back(line);
        }
        EXPECT_EQ(failures, c.failures);
        collector.stop();
    }
}

}  // namespace
}  // namespace vorna::test
