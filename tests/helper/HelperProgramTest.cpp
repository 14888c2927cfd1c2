// The built velmo-brisko-helper as a child on a temporary socket and machine: status, callers of other users,
// fans and interface rankings given back after a lapse, a stop and a crash, requests it must not take, and the
// stream of outgoing connections.
#include "VornaCore/base/Json.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/helper/FanHelperClient.h"
#include "VornaCore/helper/FanHelperIDs.h"
#include "VornaCore/netguard/NetGuardSystem.h"
#include "Vorna_Helper/Server.h"
#include "tests/helper/HelperMachine.h"
#include "tests/netguard/FakeNetworkManager.h"
#include "tests/support/FakeTool.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>

namespace {

using namespace vorna;
using namespace std::chrono_literals;

// Runs the built helper as a real process and judges it from outside: FanHelperClient makes the
// well-formed calls, raw sockets send what that client would not, and the fan files, the
// held-*.json records and the fake NetworkManager show what was done. A test calls start() first
// and keeps the returned child in a local for as long as the helper is needed. What a caller holds
// belongs to its user, so tests about holders run callers under other uids and pass results back
// as exit codes. The later classes hold many connections at once or read the connection stream
// line by line. Waits are bounded, so a silent helper fails a test instead of hanging it.
class HelperProgram : public testing::Test {
protected:
    // Both the skip and a failed assertion here keep the test body from running, so no test gets
    // as far as starting a missing program.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the helper's tests run as root (its callers drop to uid 65534)";
        ASSERT_TRUE(std::filesystem::exists(test::builtHelper())) << test::builtHelper() << " is not built";
    }

    /// Starts the helper and waits until it answers.
    std::unique_ptr<test::HelperChild> start(std::vector<std::string> extra = {}) {
        // The process exists before its socket answers, so status() is polled. The checks are
        // EXPECT because ASSERT returns without a value, which a function that returns the child
        // cannot do.
        auto child = std::make_unique<test::HelperChild>(machine, std::move(extra));
        EXPECT_TRUE(child->started());
        EXPECT_TRUE(test::waitUntil([&] { return client.status().ok(); }, 20s)) << "the helper does not answer";
        return child;
    }

    // Declared before the client, whose initializer reads machine.socket; members are built in the
    // order of declaration.
    test::HelperMachine machine;
    FanHelperClient client{{.socket = machine.socket.string()}};
};

/// A raw connection to the helper, for requests no client would send.
UniqueFd helperConnection(const std::filesystem::path& socket) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address and the limit of one byte less than the array keep the path terminated,
    // whatever its length.
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
    // A receive that waits longer than 20 s returns -1, so a helper that neither answers nor
    // closes cannot block a test forever.
    timeval patience{20, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    return fd;
}

/// Sends `text` and reads what comes back until the helper closes (or 20 s pass).
std::string exchangeRaw(const std::filesystem::path& socket, const std::string& text, bool closeAfter = true) {
    const auto fd = helperConnection(socket);
    // A text of its own, because an empty answer is a result that tests expect: closed without a
    // word.
    if (!fd) return "no connection";
    (void)::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL);
    // Half-closing says that no more requests come, while the answer can still be read. With
    // closeAfter false the sending side stays open, so the helper has to end the connection of its
    // own accord.
    if (closeAfter) ::shutdown(fd.get(), SHUT_WR);
    std::string answer;
    char chunk[4096];
    // Ends at 0 (closed) or -1 (timeout or reset) and keeps what came before, since one answer may
    // arrive in several pieces.
    for (ssize_t got; (got = ::recv(fd.get(), chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<std::size_t>(got));
    return answer;
}

TEST_F(HelperProgram, StatusIsCurrentAndListsTheFans) {
    const auto child = start();
    const auto status = client.status();
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_TRUE(FanHelperIDs::isCurrent(*status)) << *status;
    const auto parsed = nlohmann::json::parse(*status);
    EXPECT_EQ(parsed["transport"], "hwmon");
    EXPECT_EQ(parsed["fans"].size(), 1u);
    EXPECT_EQ(parsed["fans"][0]["maxRPM"], 6000);
    // A helper that has set nothing still reports the key, as an empty array.
    EXPECT_EQ(parsed["held"], nlohmann::json::array());
}

TEST_F(HelperProgram, OtherUsersAreServedOnlyInTheGroup) {
    const auto child = start();
    const std::string socket = machine.socket.string();
    // Three results, so that a helper that is down or fails in another way (2) is not taken for a
    // refusal (1). The socket path is captured by value as a plain string.
    const auto callStatus = [socket] {
        const auto answer = FanHelperClient({.socket = socket}).status();
        if (answer) return 0;
        return answer.error().message == "caller not allowed" ? 1 : 2;
    };
    // The uid is the same in both calls and just the group list differs, so group 65534 is what
    // lets the caller in.
    EXPECT_EQ(test::asNobody({}, callStatus), 1);
    EXPECT_EQ(test::asNobody({65534}, callStatus), 0);
    // A refused caller leaves the helper serving.
    EXPECT_TRUE(client.status());
}

TEST_F(HelperProgram, AManualFanGoesBackAfterTheLapseUnlessHeartbeatsCome) {
    const auto child = start({"--lapse", "2.5"});
    // A lapse of 2.5 s keeps the test short. The reply echoes the speed that was asked for.
    EXPECT_EQ(client.setFan(0, "manual", 3000), (FanHelperClient::Reply{true, "fan 0: 3000 rpm"}));
    EXPECT_EQ(machine.enable(), "1");
    // 3000 rpm is half of the fan's maximum of 6000, and half of the pwm range of 255 is 127.5,
    // written as 128.
    EXPECT_EQ(Files::read(machine.root / "sys/class/hwmon/hwmon0/pwm1").value_or(""), "128\n");
    // Three seconds are longer than the lapse of 2.5 s, so a fan still in manual mode afterwards
    // shows that heartbeats restart the count.
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(client.heartbeat());
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_EQ(machine.enable(), "1") << "heartbeats keep the fan";
    // The heartbeats have ended, so the lapse now runs out. Mode 5 is what the fan had before, not
    // the general automatic mode 2 that hwmon also knows.
    EXPECT_TRUE(test::waitUntil([&] { return machine.enable() == "5"; }, 15s)) << "given back to the mode it had";
    // Waited for separately, because the record may be deleted a moment after the fan's mode is
    // written.
    EXPECT_TRUE(test::waitUntil([&] { return !std::filesystem::exists(machine.state / "held-fans.json"); }));
}

TEST_F(HelperProgram, EachHoldersFanGoesBackAtItsOwnLapseAndOnlyItsOwnCallsResetIt) {
    const auto child = start({"--lapse", "2.5"});
    const std::string socket = machine.socket.string();
    // The caller is a process of uid 65534 that ends right after the call. The fan stays held, so
    // holding is tied to the user and not to a live connection.
    ASSERT_EQ(test::asNobody({65534}, [socket] { return FanHelperClient({.socket = socket}).setFan(0, "manual", 3000).ok ? 0 : 1; }), 0);
    ASSERT_EQ(machine.enable(), "1");
    // A reset succeeds even when the caller holds nothing; it just does not touch what others
    // hold.
    EXPECT_EQ(client.resetAll().valueOr(false), true);
    EXPECT_EQ(machine.enable(), "1") << "root's reset leaves the member's fan";
    EXPECT_EQ(test::asUser(4242, {65534}, [socket] { return FanHelperClient({.socket = socket}).resetAll().valueOr(false) ? 0 : 1; }), 0);
    EXPECT_EQ(machine.enable(), "1") << "and so does another member's";
    // The member is gone; the others' heartbeats do not keep its fan.
    const auto until = std::chrono::steady_clock::now() + 6s;
    // Six seconds are more than twice the lapse, and the loop ends as soon as the fan is back.
    // Root's heartbeats run all the while, so if they counted for the member, mode 5 would not
    // come.
    while (std::chrono::steady_clock::now() < until && machine.enable() != "5") {
        ASSERT_TRUE(client.heartbeat());
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_EQ(machine.enable(), "5") << "given back at the member's lapse";
    // The lapse has given the fan back, so it is taken again before the holder's own reset is
    // tried.
    EXPECT_EQ(test::asNobody({65534}, [socket] { return FanHelperClient({.socket = socket}).setFan(0, "manual", 3000).ok ? 0 : 1; }), 0);
    // This is another process than the one that set the fan, yet it may reset it because the uid
    // is the same.
    EXPECT_EQ(test::asNobody({65534}, [socket] { return FanHelperClient({.socket = socket}).resetAll().valueOr(false) ? 0 : 1; }), 0);
    EXPECT_EQ(machine.enable(), "5") << "the holder's own reset gives it back";
}

TEST_F(HelperProgram, AStopGivesTheFansBack) {
    auto child = start();
    ASSERT_TRUE(client.setFan(0, "manual", 2000).ok);
    ASSERT_EQ(machine.enable(), "1");
    // stop() yields a wait status, which tells a normal exit with code 0 from death by the signal.
    // The mode is then read without waiting, so the fan must be back before the process ends.
    const int status = child->stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(machine.enable(), "5");
}

TEST_F(HelperProgram, TheNextStartAfterACrashGivesTheFansBack) {
    auto child = start();
    ASSERT_TRUE(client.setFan(0, "manual", 2000).ok);
    // SIGKILL cannot be caught, so the helper gets no chance to clean up and the fan stays in
    // manual mode.
    child->stop(SIGKILL);
    EXPECT_EQ(machine.enable(), "1");
    // What survives the crash is the mode to return to, 5, not the manual mode that was set. It
    // has to be on disk while the fan is held, or the next start could not know it.
    const auto record = Json::parse(Files::read(machine.state / "held-fans.json").value_or(""));
    EXPECT_EQ(record, nlohmann::json::parse(R"({"fans":[{"enable":5,"fan":0,"held":true}]})"));

    // start() returns once the helper answers, and the checks below do not wait, so fans left over
    // from a crash must be back before the first status is served.
    child = start();
    EXPECT_EQ(machine.enable(), "5");
    EXPECT_FALSE(std::filesystem::exists(machine.state / "held-fans.json"));
}

TEST_F(HelperProgram, CallsOtherThanFansAnswerAsTheyMay) {
    const auto child = start();
    // With no manual setting before it there is no kept mode to return to, so this call ends at 2,
    // while a lapse or a reset after a manual setting ends at the former 5.
    EXPECT_EQ(client.setFan(0, "auto", 0), (FanHelperClient::Reply{true, "fan 0: auto"}));
    EXPECT_EQ(machine.enable(), "2") << "nothing kept: the chip's automatic control";
    EXPECT_EQ(client.setFan(4, "manual", 2000), (FanHelperClient::Reply{false, "no fan 4"}));
    EXPECT_EQ(client.resetAll().valueOr(false), true);
    // This helper was started without a network bus, so the call is understood but fails with a
    // reason and an empty list of held interfaces.
    EXPECT_EQ(client.setLastRank({"lo"}), (FanHelperClient::RankReply{false, "no interface ranking here: NetworkManager is not running", {}}));
    // Sent raw and cut at the newline that ends the reply. The call gets a message that points
    // elsewhere, unlike an unknown name.
    const auto memory = exchangeRaw(machine.socket, R"({"call":"setMemoryLimit","pid":1234,"megabytes":64})" "\n");
    EXPECT_EQ(Json::parse(memory.substr(0, memory.find('\n'))),
              nlohmann::json::parse(R"({"ok":false,"message":"memory ceilings are set through the user's service manager"})"));
}

/// The helper with a fake NetworkManager that manages "lo", the one interface every machine has (the helper
/// takes only names of interfaces that exist). "lo" carries no default route, so its raise is the offset alone.
class HelperRanking : public HelperProgram {
protected:
    using Reapplied = test::FakeNetworkManager::Reapplied;

    // Adds the fake bus to the arguments. Ranking tests start the helper through this method,
    // since with plain start() it would not reach the fake manager.
    std::unique_ptr<test::HelperChild> startRanking(std::vector<std::string> extra = {}) {
        extra.insert(extra.end(), {"--network-bus", bus.address()});
        return start(std::move(extra));
    }
    // Both address families get the same offset here, while giving back restores 100 and -1, the
    // metrics that "lo" was added with below.
    Reapplied raised() const { return {lo, NetGuardSystem::rankingOffset, NetGuardSystem::rankingOffset, 0}; }
    Reapplied givenBack() const { return {lo, 100, -1, 0}; }
    /// What was reapplied, without the version ids.
    std::vector<Reapplied> reapplied() const {
        // Zeroing the ids lets whole entries be compared with ==, so the device path and both
        // metrics are checked at once.
        auto seen = manager.reapplied();
        for (auto& each : seen) each.versionId = 0;
        return seen;
    }
    std::optional<nlohmann::json> record() const {
        return Json::parse(Files::read(machine.state / "held-rankings.json").value_or(""));
    }

    // The order counts: the manager is built on the bus, and adding "lo" needs the manager and
    // yields the path that raised() and givenBack() use.
    test::TestBus bus;
    test::FakeNetworkManager manager{bus};
    std::string lo = manager.add(test::FakeNetworkManager::Device{"lo", "lo", 1, true, "/", 100, -1, 1});
    const FanHelperClient::RankReply holdingLo{true, "", {"lo"}};
};

TEST_F(HelperRanking, RanksAndAnswersWhatItHolds) {
    const auto child = startRanking();
    EXPECT_EQ(client.setLastRank({"lo"}), holdingLo);
    EXPECT_EQ(reapplied(), std::vector<Reapplied>{raised()});
    // The record keeps the metrics from before the raise, 100 and -1, because those are what a
    // later start has to restore after a crash.
    EXPECT_EQ(record(), nlohmann::json::parse(R"({"rankings":[{"interface":"lo","ipv4":100,"ipv6":-1}]})"));
    struct stat file {};
    ASSERT_EQ(::stat((machine.state / "held-rankings.json").c_str(), &file), 0);
    // Exactly 0600: root may read and write the record, other users get nothing.
    EXPECT_EQ(file.st_mode & 0777, 0600u);

    EXPECT_EQ(client.setLastRank({"lo"}), holdingLo);
    EXPECT_EQ(reapplied().size(), 1u) << "a ranking that holds is not sent again";
    // An empty list gives up what the caller held. The second reapply carries the old metrics, and
    // the record goes with it.
    EXPECT_EQ(client.setLastRank({}), (FanHelperClient::RankReply{true, "", {}}));
    EXPECT_EQ(reapplied(), (std::vector<Reapplied>{raised(), givenBack()}));
    EXPECT_FALSE(std::filesystem::exists(machine.state / "held-rankings.json"));

    // A raise that NetworkManager refuses must leave no record, or the next start would give back
    // a ranking that was never made.
    manager.refuseReapply(true);
    EXPECT_EQ(client.setLastRank({"lo"}), (FanHelperClient::RankReply{false, "Linux refused to rank lo", {}}));
    EXPECT_FALSE(std::filesystem::exists(machine.state / "held-rankings.json"));
}

TEST_F(HelperRanking, RankingsGoBackAfterTheLapseUnlessCallsCome) {
    const auto child = startRanking({"--lapse", "3"});
    // Calls run for 4 s against a lapse of 3 s, so without renewal the ranking would go back
    // inside the loop. No heartbeats are sent: repeating setLastRank renews the hold by itself.
    const auto until = std::chrono::steady_clock::now() + 4s;
    while (std::chrono::steady_clock::now() < until) {
        ASSERT_EQ(client.setLastRank({"lo"}), holdingLo);
        std::this_thread::sleep_for(1s);
    }
    EXPECT_EQ(reapplied(), std::vector<Reapplied>{raised()}) << "calls every third of the lapse keep it";
    // Two entries are the raise and the giving back. The count is polled first, then the contents
    // are compared.
    EXPECT_TRUE(test::waitUntil([&] { return reapplied().size() == 2; }, 15s));
    EXPECT_EQ(reapplied(), (std::vector<Reapplied>{raised(), givenBack()}));
    EXPECT_TRUE(test::waitUntil([&] { return !std::filesystem::exists(machine.state / "held-rankings.json"); }));
}

TEST_F(HelperRanking, EachHoldersRankingGoesBackAtItsOwnLapse) {
    const auto child = startRanking({"--lapse", "2.5"});
    const std::string socket = machine.socket.string();
    ASSERT_EQ(test::asNobody({65534}, [socket] { return FanHelperClient({.socket = socket}).setLastRank({"lo"}).ok ? 0 : 1; }), 0);
    EXPECT_EQ(reapplied(), std::vector<Reapplied>{raised()});
    // Succeeds although root holds nothing. The list replaces the caller's own rankings and leaves
    // those of another uid.
    EXPECT_EQ(client.setLastRank({}), (FanHelperClient::RankReply{true, "", {}}));
    EXPECT_EQ(reapplied(), std::vector<Reapplied>{raised()}) << "root's empty ranking leaves the member's";
    const auto until = std::chrono::steady_clock::now() + 6s;
    // Root's heartbeats go on for up to 6 s, more than twice the lapse, and must not extend the
    // member's ranking. The loop ends at the second reapply.
    while (std::chrono::steady_clock::now() < until && reapplied().size() < 2) {
        ASSERT_TRUE(client.heartbeat());
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_EQ(reapplied(), (std::vector<Reapplied>{raised(), givenBack()})) << "given back at the member's lapse";
}

TEST_F(HelperRanking, AStopGivesTheRankingsBack) {
    auto child = startRanking();
    ASSERT_EQ(client.setLastRank({"lo"}), holdingLo);
    // The fake manager lives in the test, so it still knows after the helper's exit what was sent,
    // and the giving back must have happened before that exit.
    const int status = child->stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(reapplied(), (std::vector<Reapplied>{raised(), givenBack()}));
    EXPECT_FALSE(std::filesystem::exists(machine.state / "held-rankings.json"));
}

TEST_F(HelperRanking, TheNextStartAfterACrashGivesTheRankingsBack) {
    auto child = startRanking();
    ASSERT_EQ(client.setLastRank({"lo"}), holdingLo);
    child->stop(SIGKILL);
    // Just the raise was sent: the kill left no time to undo it, and the record is what remains
    // for the next start.
    EXPECT_EQ(reapplied(), std::vector<Reapplied>{raised()});
    EXPECT_EQ(record(), nlohmann::json::parse(R"({"rankings":[{"interface":"lo","ipv4":100,"ipv6":-1}]})"));

    // The first child has already ended, so two helpers never share the socket and state folder
    // while start() runs.
    child = startRanking();
    EXPECT_EQ(reapplied(), (std::vector<Reapplied>{raised(), givenBack()}));
    EXPECT_FALSE(std::filesystem::exists(machine.state / "held-rankings.json"));
    // A clean stop gives back what is held. After the recovery nothing is, so the count stays at
    // 2.
    child->stop(SIGTERM);
    EXPECT_EQ(reapplied().size(), 2u) << "nothing is given back twice";
}

TEST_F(HelperProgram, SmartReportsComeFromTheToolForRealDevicesOnly) {
    std::filesystem::create_directories(machine.root / "sys/class/nvme/nvme0");
    std::filesystem::create_directories(machine.root / "sys/class/block/sda");
    // The "partition" file is how sysfs marks sda1 as a part of a disk, so the name exists but is
    // no whole device.
    std::filesystem::create_directories(machine.root / "sys/class/block/sda1");
    std::ofstream(machine.root / "sys/class/block/sda1/partition") << "1\n";
    std::filesystem::create_directories(machine.root / "sys/class/scsi_generic/sg0/device");
    // SCSI type 0 is a disk; an enclosure has type 13. So sg0 exists, yet the request for a
    // diagnostic page must fail.
    std::ofstream(machine.root / "sys/class/scsi_generic/sg0/device/type") << "0\n";
    // The loop leaves the last argument in $last, and the script prints it as the device name. The
    // report thus shows the very path that the helper handed to the tool.
    const auto tool = test::fakeTool(machine.folder.path(), "smartctl",
                                     "for last; do :; done\n"
                                     "echo \"{\\\"device\\\":{\\\"name\\\":\\\"$last\\\"}}\"");
    const auto child = start({"--smartctl", tool});
    const auto report = client.report("nvme0");
    ASSERT_TRUE(report);
    // The short name became a path under the test's own root, dev/nvme0, so the real /dev is not
    // used.
    EXPECT_EQ((*report)["device"]["name"], (machine.root / "dev/nvme0").string());
    EXPECT_TRUE(client.report("sda"));
    // A partition, two absent devices, names with path parts, an empty name, and sg0, which is
    // neither a block nor an NVMe device. "sda/.." and "nvme0/../sda" begin with names that do
    // exist, so the whole name has to be checked.
    for (const char* device : {"sda1", "nvme1", "sdb", "../sda", "sda/..", "nvme0/../sda", "", "sg0"}) {
        EXPECT_FALSE(client.report(device)) << device;
    }
    EXPECT_FALSE(client.diagnosticPage("sg0", 0x84, 16)) << "not an enclosure";
}

TEST_F(HelperProgram, BadRequestsAreRefusedAndTheNextCallerIsServed) {
    // An idle span of 1 s has the silent caller below closed long before its own receive timeout
    // of 20 s.
    const auto child = start({"--idle", "1"});
    // Well-formed JSON objects with a wrong type, a value out of range, a missing field or an
    // unknown call. They get an answer with a message, unlike the lines further down that are no
    // objects.
    const std::vector<std::string> refused = {
        R"({"call":"setFan","fan":"0","mode":"manual","rpm":3000})",
        R"({"call":"setFan","fan":0.5,"mode":"manual","rpm":3000})",
        R"({"call":"setFan","fan":true,"mode":"manual","rpm":3000})",
        R"({"call":"setFan","fan":0,"mode":"turbo","rpm":3000})",
        R"({"call":"setFan","fan":0,"mode":"manual","rpm":"fast"})",
        R"({"call":"setFan","fan":0,"mode":"manual"})",
        R"({"call":"setFan","fan":-1,"mode":"manual","rpm":3000})",
        R"({"call":"scsiDiagnostic","device":"sg0","page":134})",
        R"({"call":"smartJSON","device":7})",
        R"({"call":"setLastRank","interfaces":"lo"})",
        R"({"call":"setLastRank","interfaces":["lo/0"]})",
        R"({"call":"setLastRank","interfaces":["no-such-link0"]})",
        R"({"call":"setLastRank","interfaces":["lo","lo","lo","lo","lo","lo","lo","lo","lo","lo","lo","lo","lo","lo","lo","lo","lo"]})",
        R"({"call":"launch"})",
        R"({"fan":0})",
    };
    for (const auto& request : refused) {
        // A fresh connection for each request, so one refusal cannot affect the next.
        const auto answer = exchangeRaw(machine.socket, request + "\n");
        const auto reply = Json::parse(answer.substr(0, answer.find('\n')));
        ASSERT_TRUE(reply) << request << " → " << answer;
        EXPECT_EQ((*reply)["ok"], false) << request;
        EXPECT_TRUE((*reply)["message"].is_string()) << request;
    }
    EXPECT_EQ(machine.enable(), "5") << "nothing was done";

    // Not JSON, or not an object: an error, then the connection is closed even though the caller goes on.
    for (const std::string line : {"fan 0 max", "[1,2]", R"({"call":"setFan","fan":0,"mode":"manual","rpm":NaN})"}) {
        const auto answer = exchangeRaw(machine.socket, line + "\n" + R"({"call":"status"})" "\n", false);
        // The second line is a valid status call. One newline in the answer means that it was not
        // served after the bad line; two would mean that the helper had gone on reading.
        EXPECT_EQ(std::count(answer.begin(), answer.end(), '\n'), 1) << answer;
        EXPECT_NE(answer.find("\"ok\":false"), std::string::npos) << answer;
    }
    // A line past 64 KiB, and a caller that says nothing: closed without a word.
    EXPECT_EQ(exchangeRaw(machine.socket, std::string(70 * 1024, 'x'), false), "");
    EXPECT_EQ(exchangeRaw(machine.socket, "", false), "");
    EXPECT_TRUE(client.status());
}

/// The first line the helper sends on `fd` as JSON; none when it closes first.
std::optional<nlohmann::json> firstLine(int fd) {
    // Reads byte by byte so that nothing after the newline is taken from the socket; later lines
    // stay there for the next call.
    std::string text;
    char byte = 0;
    while (::recv(fd, &byte, 1, 0) == 1 && byte != '\n') text.push_back(byte);
    // The last byte is a newline only when the line is complete. A connection that closes halfway
    // leaves another character there, and the fragment is not parsed.
    return byte == '\n' ? Json::parse(text) : std::nullopt;
}

/// Whether `reply` says the helper is too busy to serve.
bool toldBusy(const std::optional<nlohmann::json>& reply) {
    // The comparison is with an optional, so a reply without "ok" does not count as busy.
    return reply && Json::get<bool>(*reply, "ok") == false &&
           Json::get<std::string>(*reply, "message").value_or("").starts_with("helper busy: ");
}

/// `count` connections of `uid` (a member), each holding on after one status call, until the object goes: how
/// many were served and how many were told the helper is busy.
class HeldConnections {
public:
    // A forked child opens the connections and reports two counts through one pipe, then blocks on
    // the other. The constructor returns when the counts are in, so the connections are already
    // held when the test goes on.
    HeldConnections(const std::filesystem::path& socket, uid_t uid, int count) {
        int report[2];
        EXPECT_EQ(::pipe(report), 0);
        EXPECT_EQ(::pipe(release_), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Groups first and the uid last, because after setuid the process may no longer change
            // its groups. The primary gid is 65533, so membership comes from the supplementary
            // group 65534 alone.
            if (uid != 0 && (::setgroups(1, std::vector<gid_t>{65534}.data()) != 0 || ::setgid(65533) != 0 ||
                             ::setuid(uid) != 0)) {
                ::_exit(100);
            }
            // Keeps the descriptors open; closing one would free its place and let a later
            // connection be served.
            std::vector<UniqueFd> open;
            int counts[2] = {0, 0};
            const std::string status = R"({"call":"status"})" "\n";
            for (int i = 0; i < count; ++i) {
                open.push_back(helperConnection(socket));
                (void)::send(open.back().get(), status.data(), status.size(), MSG_NOSIGNAL);
                // Waiting for the reply before the next connect settles the places one by one, so
                // the counts do not depend on timing.
                const auto reply = firstLine(open.back().get());
                if (reply && reply->contains("version")) ++counts[0];
                if (toldBusy(reply)) ++counts[1];
            }
            (void)!::write(report[1], counts, sizeof counts);
            char go = 0;
            (void)!::read(release_[0], &go, 1);
            ::_exit(0);
        }
        ::close(report[1]);
        // The parent has closed its writing end, so a child that dies early ends the read at once,
        // and -1 stays as a count that matches no expectation.
        int counts[2] = {-1, -1};
        EXPECT_EQ(::read(report[0], counts, sizeof counts), static_cast<ssize_t>(sizeof counts));
        ::close(report[0]);
        served = counts[0];
        busy = counts[1];
    }
    // A copy would release and wait for the same child twice and close the same pipe ends twice.
    HeldConnections(const HeldConnections&) = delete;
    HeldConnections& operator=(const HeldConnections&) = delete;
    // Lets the child go and waits for its end, so its connections are closed by the time the
    // object is gone.
    ~HeldConnections() {
        (void)!::write(release_[1], "g", 1);
        ::waitpid(pid_, nullptr, 0);
        ::close(release_[0]);
        ::close(release_[1]);
    }

    int served = 0;
    int busy = 0;

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
};

TEST_F(HelperProgram, AUserHoldsItsShareOfConnectionsAndOthersAndRootAreStillServed) {
    const auto child = start();
    // The helper is started without options, so the default taken from the header is the limit
    // that it applies.
    const std::size_t share = helper::ServerOptions{}.perUser;
    const HeldConnections held(machine.socket, 65534, 32);
    EXPECT_EQ(held.served, static_cast<int>(share));
    EXPECT_EQ(held.busy, 32 - static_cast<int>(share)) << "told so in a line, not reset";
    EXPECT_TRUE(client.status()) << "root is served";
    const std::string socket = machine.socket.string();
    EXPECT_EQ(test::asUser(4242, {65534}, [socket] { return FanHelperClient({.socket = socket}).status() ? 0 : 1; }), 0)
        << "another member is served";
    // The held connections are still open here, so one more from the same uid is over the share,
    // and the client passes the busy line on as its error.
    const auto busy = test::asNobody({65534}, [socket] {
        const auto answer = FanHelperClient({.socket = socket}).status();
        return !answer && answer.error().message.starts_with("helper busy: ") ? 0 : 1;
    });
    EXPECT_EQ(busy, 0) << "the user beyond its share reads why";
}

TEST_F(HelperProgram, RootBeyondItsOwnShareIsToldTheHelperIsBusy) {
    const auto child = start();
    const std::size_t share = helper::ServerOptions{}.maxConnections;
    {
        // Two connections more than the limit, so exactly two are told busy. The block ends the
        // object, which frees the places before root is asked again.
        const HeldConnections held(machine.socket, 0, static_cast<int>(share) + 2);
        EXPECT_EQ(held.served, static_cast<int>(share));
        EXPECT_EQ(held.busy, 2);
        const std::string socket = machine.socket.string();
        EXPECT_EQ(test::asNobody({65534}, [socket] { return FanHelperClient({.socket = socket}).status() ? 0 : 1; }), 0)
            << "root's connections take nothing of the members' share";
    }
    // The helper may notice the closed connections a little later, so the first calls can still be
    // refused.
    EXPECT_TRUE(test::waitUntil([&] { return client.status().ok(); }, 20s));
}

TEST_F(HelperProgram, AConnectionOfHeartbeatsOnlyIsClosedAfterTheIdleSpan) {
    const auto child = start({"--idle", "1"});
    // Sends the line again and again and returns how long the connection lasted, at most about 4
    // s. A failed send or a missing line means that the helper has closed it.
    const auto heldFor = [&](const std::string& line) {
        const auto fd = helperConnection(machine.socket);
        const auto begun = std::chrono::steady_clock::now();
        const auto until = begun + 4s;
        while (std::chrono::steady_clock::now() < until) {
            if (::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) break;
            pollfd wait{fd.get(), POLLIN, 0};
            // Closing also makes the socket readable, so firstLine() tells a reply from an end.
            // The limit of 200 ms keeps the loop going when no reply comes.
            if (::poll(&wait, 1, 200) > 0) {
                if (!firstLine(fd.get())) break;
            }
        }
        return std::chrono::steady_clock::now() - begun;
    };
    // The idle span is 1 s and the loop runs for 4 s, so a result under 3 s can only come from the
    // helper closing.
    EXPECT_LT(heldFor(R"({"call":"heartbeat"})" "\n"), 3s) << "heartbeats alone do not hold a connection";
    EXPECT_GE(heldFor(R"({"call":"status"})" "\n"), 4s) << "calls do";
}

/// A caller of the connection stream: the helper's answer, then its lines.
class StreamWatcher {
public:
    explicit StreamWatcher(const std::filesystem::path& socket) : fd_(helperConnection(socket)) {
        const std::string request = "{\"call\":\"watchConnections\"}\n";
        if (fd_) (void)::send(fd_.get(), request.data(), request.size(), MSG_NOSIGNAL);
        // The reply to the request is the first line, so it is taken here, before next() can hand
        // out connection lines.
        answer_ = next();
    }
    const std::optional<nlohmann::json>& answer() const { return answer_; }
    /// Why the helper refused the stream; none when it answered ok.
    std::optional<std::string> refused() const {
        // A watcher without an ok reply gives a reason, which tests use to skip where the stream
        // cannot be had.
        if (answer_ && Json::get<bool>(*answer_, "ok") == true) return std::nullopt;
        return answer_ ? Json::get<std::string>(*answer_, "message").value_or("?") : "no answer";
    }
    /// The next line as JSON; none when the helper closed or 20 s passed.
    std::optional<nlohmann::json> next() {
        for (;;) {
            // One receive may bring several lines or part of one. Whole lines are served from the
            // buffer first, and the rest waits in pending_ for more.
            if (const auto end = pending_.find('\n'); end != std::string::npos) {
                auto line = Json::parse(pending_.substr(0, end));
                pending_.erase(0, end + 1);
                return line;
            }
            char chunk[4096];
            const ssize_t got = fd_ ? ::recv(fd_.get(), chunk, sizeof chunk, 0) : -1;
            if (got <= 0) return std::nullopt;
            pending_.append(chunk, static_cast<std::size_t>(got));
        }
    }
    /// The line of the connection to 127.0.0.1 at `port`, passing others by; none when it does not come.
    std::optional<nlohmann::json> to(std::uint16_t port, std::uint16_t refusedPort = 0) {
        // Lines that are passed by are gone for good, so ports have to be asked for in the order
        // in which they were connected to.
        while (auto line = next()) {
            if ((*line)["remote"] != "127.0.0.1") continue;
            // A marker instead of nothing, so a caller can tell a line that should not have come
            // from one that never came.
            if (refusedPort != 0 && (*line)["remotePort"] == refusedPort) return nlohmann::json{{"seen", "refused"}};
            if ((*line)["remotePort"] == port) return line;
        }
        return std::nullopt;
    }

private:
    UniqueFd fd_;
    std::string pending_;
    std::optional<nlohmann::json> answer_;
};

/// Connects to 127.0.0.1 at `port` (nobody listens there) and gives up at once.
void connectRefused(std::uint16_t port) {
    // A refused connect is enough, because the stream tells the start of a connection and not its
    // success. No server is needed.
    const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

TEST_F(HelperProgram, StreamsTheStartOfOutgoingConnectionsToRootAndToEachUserItsOwnOnly) {
    const auto child = start();
    // Root's stream is open before either connect is made, so both lines wait in it until they are
    // read at the end.
    StreamWatcher root(machine.socket);
    ASSERT_TRUE(root.answer());
    if (const auto why = root.refused()) GTEST_SKIP() << "no connection stream here: " << *why;
    test::ClosedPort rootsPort, nobodysPort;
    // Two pipes fix the order: the child's stream opens, root connects, then the child connects.
    // Root's line, if it were sent to the child, would come before the child's own.
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    // A member of the group watches, and sees its own connection but not root's, made while it watched.
    const pid_t watcher = ::fork();
    if (watcher == 0) {
        const bool dropped = ::setgroups(1, std::vector<gid_t>{65534}.data()) == 0 && ::setgid(65533) == 0 &&
                             ::setuid(65534) == 0;
        if (!dropped) ::_exit(100);
        // Opened after the uid is dropped, since the helper has to see uid 65534 as the caller.
        StreamWatcher own(machine.socket);
        if (!own.answer() || (*own.answer())["ok"] != true) ::_exit(3);
        char byte = 'r';
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(go[0], &byte, 1);
        connectRefused(nobodysPort.port());
        // Reading stops at whichever port comes first. As root connected earlier, reaching its own
        // port shows that root's line was left out.
        const auto line = own.to(nobodysPort.port(), rootsPort.port());
        if (!line) ::_exit(4);
        if ((*line).contains("seen")) ::_exit(5);
        ::_exit((*line)["uid"] == 65534 && (*line)["tgid"] == ::getpid() ? 0 : 6);
    }
    char byte = 0;
    // Waits until the child is watching; a connect made before that would prove nothing about what
    // the child may see.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    connectRefused(rootsPort.port());
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    int status = 0;
    ::waitpid(watcher, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << ": 4 the own connection was not told, 5 root's was, 6 with the wrong process";
    for (const int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);

    // Root's port is asked for before the other one because it was connected to first.
    const auto mine = root.to(rootsPort.port());
    ASSERT_TRUE(mine) << "root sees its own connection";
    EXPECT_EQ((*mine)["tgid"], ::getpid());
    EXPECT_EQ((*mine)["uid"], 0);
    EXPECT_GT((*mine)["cookie"].get<std::uint64_t>(), 0u);
    // Seconds since 1970, with 30 s of room for a slow run.
    EXPECT_NEAR((*mine)["time"].get<double>(), Date::now().secondsSince1970, 30);
    const auto theirs = root.to(nobodysPort.port());
    ASSERT_TRUE(theirs) << "and every user's";
    EXPECT_EQ((*theirs)["uid"], 65534);
}

TEST_F(HelperProgram, StreamsOnlyTheConnectsOfTheCallersNetworkNamespace) {
    const auto child = start();
    StreamWatcher watcher(machine.socket);
    ASSERT_TRUE(watcher.answer());
    if (const auto why = watcher.refused()) GTEST_SKIP() << "no connection stream here: " << *why;
    test::ClosedPort elsewhere, here;
    bool entered = false;
    // Linux keeps the network namespace per thread, so the switch ends with this thread and the
    // test itself stays where the watcher is. The join puts the other namespace's connect before
    // the one below.
    std::thread([&] {
        entered = test::OwnNetwork::enter();
        if (entered) connectRefused(elsewhere.port());
    }).join();
    if (!entered) GTEST_SKIP() << "no network namespace of its own here";
    connectRefused(here.port());
    // The connect from elsewhere came first, so its line would be met first and turned into the
    // marker.
    const auto line = watcher.to(here.port(), elsewhere.port());
    ASSERT_TRUE(line) << "its own namespace's connect is told";
    EXPECT_FALSE(line->contains("seen")) << "another namespace's is not";
    std::uint64_t netns = 0;
    socklen_t size = sizeof netns;
    // A socket made by the test's own thread gives the cookie of its namespace, which the line
    // must carry too.
    const UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::getsockopt(probe.get(), SOL_SOCKET, SO_NETNS_COOKIE, &netns, &size), 0);
    EXPECT_EQ(Json::get<std::uint64_t>(*line, "netns"), netns);
}

TEST_F(HelperProgram, AStreamIsHeldNoLongerThanItsSpan) {
    const auto child = start({"--stream-span", "1.5"});
    // Taken before connecting, so the measured time covers the whole life of the stream.
    const auto begun = std::chrono::steady_clock::now();
    StreamWatcher watcher(machine.socket);
    ASSERT_TRUE(watcher.answer());
    if (const auto why = watcher.refused()) GTEST_SKIP() << "no connection stream here: " << *why;
    EXPECT_EQ(Json::get<double>(*watcher.answer(), "span"), 1.5) << "the answer says how long it holds";
    // Reads and drops lines until the helper closes; other connections on the machine may bring
    // some.
    while (watcher.next()) {
    }
    const auto held = std::chrono::steady_clock::now() - begun;
    // The span is 1.5 s, with 100 ms of tolerance below. The upper bound of 5 s is far under the
    // receive timeout of 20 s, so the end must have come from the helper.
    EXPECT_GE(held, 1400ms);
    EXPECT_LT(held, 5s);
}

}  // namespace
