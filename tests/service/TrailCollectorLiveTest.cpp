// Tests of TrailCollector on this machine: real /proc and socket diagnostics, a "fake-agent" making loopback
// connections, and the self-test's child against loopback targets.
#include "tests/service/TrailCollectorTestKit.h"

#include "VornaCore/base/ChildProcess.h"
#include "tests/support/LoopbackServer.h"

#include <sys/stat.h>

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
