// `rureredo daemon` as a child on a temporary store: its files, the single-service lock and the end at SIGTERM.
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/guard/OverloadGuard.h"
#include "VornaCore/netguard/NetGuardFiles.h"
#include "VornaCore/netguard/NetGuardSystem.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "tests/cli/CommandLineChild.h"
#include "tests/cli/CommandLineHome.h"
#include "tests/support/ShellChild.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace vorna {
namespace {

using test::CommandLineHome;

/// The daemon started in the user's home, with its journal in "daemon.log". No session bus: the notifications
/// fail, which the service says and survives.
class DaemonChild : public test::CommandLineChild {
public:
    explicit DaemonChild(const CommandLineHome& user)
        : CommandLineChild(user, {"daemon"}, {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}}, "daemon.log") {}
};

bool daemonWaitUntil(const std::function<bool()>& condition) {
    return test::waitUntil(condition, std::chrono::seconds(90));
}

char daemonProcessState(pid_t pid) {
    const auto stat = ProcFs::readStat(pid);
    return stat ? stat->state : '?';
}

TEST(RureredoDaemon, TicksOnItsStoreRefusesASecondAndEndsCleanlyAtSIGTERM) {
    CommandLineHome user;
    // A tree the guard stopped: the service ends without leaving it stopped.
    test::ShellChild stopped("exec sleep 120");
    ASSERT_TRUE(test::waitUntil([&] { return daemonProcessState(stopped.pid) == 'S'; }));
    ::kill(stopped.pid, SIGSTOP);
    ASSERT_TRUE(test::waitUntil([&] { return daemonProcessState(stopped.pid) == 'T'; }));
    OverloadGuard guard;
    guard.paused = {{stopped.pid, "sleep", {stopped.pid}, 1, Date::now()}};
    guard.save(user.store());
    Defaults suite(std::string(QueueGuardSettings::suite), user.suite());
    // The guard on keeps the tree stopped while the ticks run (off, they would continue it at once); no
    // ceilings, so the machine's own AI processes are not asked about, and whatever it slows is given back.
    ASSERT_TRUE(suite.setBoolean(OverloadGuard::enabledKey, true));
    ASSERT_TRUE(suite.setInteger(OverloadGuard::ceilingKey, 0));
    // The extras' probes and address request stay on this machine: nothing listens on those loopback ports.
    ASSERT_TRUE(suite.set("latencyHosts", std::vector<std::string>(4, "127.0.0.1")));
    ASSERT_TRUE(suite.set("publicAddressService", std::string("http://127.0.0.1:9/")));

    DaemonChild daemon(user);
    ASSERT_GT(daemon.pid(), 0);
    const auto status = user.store() / "status.json";
    ASSERT_TRUE(daemonWaitUntil([&] { return Files::read(status).has_value(); })) << "no status.json";
    const auto first = Files::read(status);
    ASSERT_TRUE(daemonWaitUntil([&] {
        const auto now = Files::read(status);
        return now && now != first;
    })) << "status.json was not rewritten";
    EXPECT_TRUE(Json::parse(Files::read(user.store() / "history.json").value_or("")));
    EXPECT_TRUE(Json::parse(Files::read(user.store() / "trace.json").value_or("")));

    const auto second = test::runCommandLine(user, {"daemon"});
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_NE(second.standardError.find("already runs"), std::string::npos) << second.standardError;

    EXPECT_EQ(daemonProcessState(stopped.pid), 'T') << "the ticks keep a stopped tree stopped until it is safe";
    ASSERT_EQ(::kill(daemon.pid(), SIGTERM), 0);
    const auto ended = daemon.waitForEnd(std::chrono::seconds(60));
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(*ended)) << *ended;
    EXPECT_EQ(WEXITSTATUS(*ended), 0);
    EXPECT_TRUE(test::waitUntil([&] { return daemonProcessState(stopped.pid) == 'S'; })) << daemonProcessState(stopped.pid);
    const auto journal = Files::read(user.home / "daemon.log").value_or("");
    EXPECT_NE(journal.find("engine service stopped"), std::string::npos) << journal;
}

TEST(RureredoDaemon, HostsTheNetworkGuardUntilSIGTERM) {
    CommandLineHome user;
    Defaults suite(std::string(QueueGuardSettings::suite), user.suite());
    // Every probe stays on this machine, and the ranking goes to a socket nobody answers: the test never
    // ranks this machine's interfaces.
    ASSERT_TRUE(suite.set("latencyHosts", std::vector<std::string>(4, "127.0.0.1")));
    ASSERT_TRUE(suite.set("publicAddressService", std::string("http://127.0.0.1:9/")));
    ASSERT_TRUE(suite.setString("netGuardPortalHost", "127.0.0.1"));
    ASSERT_TRUE(suite.setInteger("netGuardPortalPort", 9));
    ASSERT_TRUE(suite.setInteger("netGuardProbePort", 9));
    ASSERT_TRUE(suite.setInteger("netGuardProbeTimeout", 1));
    const auto helper = user.home / "helper.sock";
    const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", helper.c_str());
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(suite.setString("fanHelperSocket", helper.string()));

    DaemonChild daemon(user);
    ASSERT_GT(daemon.pid(), 0);
    ASSERT_TRUE(daemonWaitUntil([&] { return Files::read(user.store() / "status.json").has_value(); }));
    const auto folder = NetGuardFiles::directory(user.store());
    const auto fresh = [&] { return NetGuardFiles::status(folder, Date::now()); };

    ASSERT_EQ(test::runCommandLine(user, {"netguard", "on"}).exitStatus, 0);
    ASSERT_TRUE(daemonWaitUntil([&] { return fresh().has_value(); }));
    const auto config = NetGuardFiles::config(folder);
    ASSERT_TRUE(config);
    std::vector<std::string> links;
    for (const auto& link : config->links) links.push_back(link.id);
    std::vector<std::string> listed;
    for (const auto& service : NetGuardSystem::services()) listed.push_back(service.id);
    std::sort(links.begin(), links.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(links, listed);

    ASSERT_EQ(test::runCommandLine(user, {"netguard", "pause", "15"}).exitStatus, 0);
    EXPECT_TRUE(daemonWaitUntil([&] {
        const auto status = fresh();
        return status && status->paused;
    }));
    ASSERT_EQ(test::runCommandLine(user, {"netguard", "off"}).exitStatus, 0);
    EXPECT_TRUE(daemonWaitUntil([&] { return !std::filesystem::exists(folder / NetGuardFiles::statusName); }));
    ASSERT_EQ(test::runCommandLine(user, {"netguard", "on"}).exitStatus, 0);
    ASSERT_TRUE(daemonWaitUntil([&] { return fresh().has_value(); }));

    ASSERT_EQ(::kill(daemon.pid(), SIGTERM), 0);
    const auto ended = daemon.waitForEnd(std::chrono::seconds(60));
    ::close(silent);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(*ended)) << *ended;
    EXPECT_EQ(WEXITSTATUS(*ended), 0);
    EXPECT_FALSE(std::filesystem::exists(folder / NetGuardFiles::statusName));
}

}  // namespace
}  // namespace vorna
