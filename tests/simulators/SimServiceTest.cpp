// SimService: users and the service process read from `ps`, and the restart with real processes and fake tools.
#include "VornaCore/base/Files.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/queue/QueueTicket.h"
#include "VornaCore/simulators/SimService.h"
#include "VornaCore/store/ActionLog.h"
#include "tests/support/FakeTool.h"
#include "tests/support/ShellChild.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>

namespace {

using namespace vorna;
namespace fs = std::filesystem;

const fs::path simulatorFixtures = fs::path(VORNA_FIXTURES_DIR) / "simulators";

std::string serviceFixture(const std::string& name) { return *Files::read(simulatorFixtures / name); }

// By default a running job that counts as a user. "simulator" stands second among the needs, so it
// has to be searched for and not just read from the front.
QueueTicket simulatorTicket(std::string folder, QueueTicket::State state = QueueTicket::State::running,
                            std::optional<std::string> runner = std::nullopt) {
    QueueTicket ticket;
    ticket.label = "Build";
    ticket.folder = std::move(folder);
    ticket.state = state;
    ticket.needs = std::vector<std::string>{"disk", "simulator"};
    ticket.runner = std::move(runner);
    return ticket;
}

TEST(SimService, UsersAreTheBootedSimulatorsTheJobsAndTheApps) {
    const std::map<std::string, std::string> names{{"8A5C1F2E-3B4D-4E6F-9A1B-2C3D4E5F6A7B", "iPhone 15"}};
    auto other = simulatorTicket("/Users/me/Projects/Other");
    // The need is compared with its case: "Simulator" is not "simulator", and this ticket must not
    // show up among the jobs.
    other.needs = std::vector<std::string>{"Simulator"};
    const std::vector<QueueTicket> tickets{
        simulatorTicket("/Users/me/Projects/App"), simulatorTicket(""),
        simulatorTicket("/x", QueueTicket::State::running, "runner-1"), simulatorTicket("/y", QueueTicket::State::waiting),
        other};
    const auto users = SimService::usersIn(serviceFixture("ps-users.txt"), tickets, names);
    // A UDID found in the names is shown by its name, the others stay as they are. The list is
    // sorted, digits before letters.
    EXPECT_EQ(users.devices, (std::vector<std::string>{"0C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F",
                                                       "11111111-2222-3333-4444-555555555555", "iPhone 15"}));
    // Two of five tickets remain, as the one with a runner, the waiting one and the capitalised
    // need drop out. The label follows the folder's last part, or stands alone when the folder is
    // empty.
    EXPECT_EQ(users.jobs, (std::vector<std::string>{"App: Build", "Build"}));
    EXPECT_EQ(users.apps, (std::vector<std::string>{"Claude", "Simulator", "Xcode"}));

    const std::map<std::string, std::string> lowerKeys{{"8a5c1f2e-3b4d-4e6f-9a1b-2c3d4e5f6a7b", "iPhone 15"}};
    EXPECT_EQ(SimService::usersIn(serviceFixture("ps-users.txt"), {}, lowerKeys).devices.back(),
              "8A5C1F2E-3B4D-4E6F-9A1B-2C3D4E5F6A7B")
        << "looked up by the upper-case UDID only";
    // Without a listing the devices and apps are unknown and stay empty, but the jobs come from
    // the tickets and are still reported.
    const auto noListing = SimService::usersIn(std::nullopt, tickets, names);
    EXPECT_TRUE(noListing.devices.empty() && noListing.apps.empty());
    EXPECT_EQ(noListing.jobs.size(), 2u);
    EXPECT_TRUE(SimService::usersIn("", {}, {}).isEmpty());
    // Bytes that are not UTF-8 around a UDID must not keep it from being found.
    EXPECT_EQ(SimService::usersIn("launchd_sim \xff 0C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F\xfe", {}, {}).devices,
              std::vector<std::string>{"0C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F"});
}

TEST(SimService, UsersRunPsWithItsListingArguments) {
    test::TempFolder folder;
    JobQueue::ProcessAccess access;
    // The fake prints the fixture only for exactly these arguments; with others it prints nothing,
    // and the count of three apps fails.
    access.psProgram = test::fakeTool(folder.path(), "ps",
                                      "[ \"$*\" = \"-axo comm=,args=\" ] && cat '" +
                                          (simulatorFixtures / "ps-users.txt").string() + "'");
    EXPECT_EQ(SimService::users({}, {}, access).apps.size(), 3u);
    access.psProgram = "/no/such/ps";
    // A ps that cannot be started gives no users here, not an error.
    EXPECT_TRUE(SimService::users({}, {}, access).isEmpty());
}

TEST(SimService, TheServiceProcessIsTheFirstLineEndingWithItsNameAndAPid) {
    EXPECT_EQ(SimService::serviceProcess(serviceFixture("ps-service.txt")), 4242);
    EXPECT_EQ(SimService::serviceProcess(serviceFixture("ps-service-garbage.txt")), 77);
    // No lines, a pid alone, a name alone, pid 0, and a name cut short. Zero must not pass as a
    // pid, because kill() with 0 signals the caller's whole process group.
    for (const char* listing : {"", "\n\n", "123\n", "com.apple.CoreSimulator.CoreSimulatorService\n",
                                "0 com.apple.CoreSimulator.CoreSimulatorService", "55 com.apple.CoreS\n"}) {
        EXPECT_FALSE(SimService::serviceProcess(listing)) << listing;
    }
}

/// A scratch store with fake `ps` and xcrun, a fixed clock, and sleeps that are recorded (and taken when short).
struct RestartBed {
    // Declared first because members are built in this order and the store path needs the folder.
    test::TempFolder folder;
    fs::path store = folder / "store";
    // The clock stands still, so the times in the health and the action log can be compared
    // exactly.
    Date current{1700000000};
    std::vector<double> sleeps;
    SimService::Restarting restarting;

    RestartBed() {
        // A tool that takes longer than this one second counts as a miss, so a hanging fake costs
        // a test little time.
        restarting.probing = {.store = store, .tool = xcrun("cat '" + (folder / "booted.json").string() + "'"),
                              .timeout = 1.0};
        EXPECT_TRUE(Files::atomicWrite(folder / "booted.json", R"({"devices":{}})"));
        // Both functions keep a pointer to this object, so a bed must stay where it was built and
        // not be copied or moved.
        restarting.now = [this] { return current; };
        restarting.sleep = [this](double seconds) {
            sleeps.push_back(seconds);
            // The short waits are really taken, since a signalled process needs time to end. The
            // wait of 30 s is only recorded.
            if (seconds < 1) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        };
        ps("");
    }
    std::string xcrun(const std::string& list) {
        // Each run first appends a line to "calls" and then does its work, so a run that fails or
        // hangs is counted too.
        return test::fakeTool(folder.path(), "xcrun", "echo \"$*\" >> '" + (folder / "calls").string() + "'\n" + list);
    }
    void ps(const std::string& listing) {
        // The script reads this file on every run, so a test can change the listing at any time
        // before the restart.
        EXPECT_TRUE(Files::atomicWrite(folder / "listing", listing));
        restarting.access.psProgram =
            test::fakeTool(folder.path(), "ps", "[ \"$*\" = \"-xo pid=,comm=\" ] && cat '" + (folder / "listing").string() + "'");
    }
    /// A process started through a link named as the service, so the kernel names it by the first 15 bytes.
    std::unique_ptr<test::ShellChild> service(const std::string& program, const std::string& arguments) {
        const fs::path link = folder / std::string(SimService::serviceName);
        fs::create_symlink(program, link);
        // With exec the program replaces the shell and keeps its pid, so child->pid is the service
        // itself.
        auto child = std::make_unique<test::ShellChild>("exec '" + link.string() + "' " + arguments);
        // Until the exec is done the kernel still shows the shell's name, and a restart would then
        // leave the process alone as not being the service.
        EXPECT_TRUE(test::waitUntil([&] {
            const auto stat = ProcFs::readStat(child->pid);
            return stat && stat->name == "com.apple.CoreS";
        }));
        ps(std::to_string(child->pid) + " " + std::string(SimService::serviceName) + "\n");
        return child;
    }
    std::size_t probes() const {
        std::ifstream in(folder / "calls");
        // If the tool has never run, the file does not exist and the count stays 0.
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);) ++count;
        return count;
    }
    std::vector<VornaStore::Action> actions() const { return VornaStore::recentActions(10, store); }
};

bool reapedBy(pid_t pid, int signal) {
    int status = 0;
    // waitpid gives 0 while the child runs and its pid once it has ended. That works a single
    // time, as the child is gone afterwards, so call this once for each process.
    const bool reaped = test::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    return reaped && WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

TEST(SimService, RestartEndsTheServiceLogsItResetsTheHealthAndChecks) {
    RestartBed bed;
    // A bad state with four misses is stored first; the fresh health expected below shows that the
    // restart cleared it.
    const SimHealth hung{.state = SimHealth::State::notResponding, .misses = 4, .probePID = 99, .probeStart = 5};
    ASSERT_TRUE(hung.save(bed.store));
    auto service = bed.service("/bin/sleep", "30");
    const auto health = SimService::restart("owner", bed.restarting);
    // The child is collected only now. During the restart it was ended but still listed as a
    // zombie, and the restart must take that as gone rather than wait on for SIGKILL.
    EXPECT_TRUE(reapedBy(service->pid, SIGTERM));
    // The collected pid may be given to another process, so the child object forgets it; the
    // number is kept for the log entry.
    const int pid = std::exchange(service->pid, -1);
    EXPECT_EQ(health, (SimHealth{.checked = bed.current}));
    EXPECT_EQ(bed.probes(), 1u);
    // Fewer than 50 waits means the service was seen to end before the five seconds were up.
    EXPECT_LT(bed.sleeps.size(), 50u);
    EXPECT_EQ(std::count(bed.sleeps.begin(), bed.sleeps.end(), 30.0), 0) << "a clean answer needs no second check";
    EXPECT_EQ(bed.actions(), (std::vector<VornaStore::Action>{{.date = bed.current,
                                                               .actor = "owner",
                                                               .kind = "simulators_restarted",
                                                               .pid = pid,
                                                               .name = "com.apple.CoreSimulator.CoreSimulatorService",
                                                               .detail = "simulator service restarted"}}));
}

TEST(SimService, AServiceIgnoringSigtermGetsSigkillAfterFiveSeconds) {
    RestartBed bed;
    auto service = bed.service("/usr/bin/perl", "-e '$SIG{TERM} = \"IGNORE\"; sleep 60'");
    // The name shows at exec, before perl ignores SIGTERM: wait for the kernel's mask of ignored signals.
    ASSERT_TRUE(test::waitUntil([&] {
        std::ifstream status("/proc/" + std::to_string(service->pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            // The mask is hexadecimal with signal n at bit n - 1. SIGTERM is 15, so 0x4000 shifted
            // right by 14 leaves 1.
            if (line.starts_with("SigIgn:")) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
        }
        return false;
    }));
    const auto started = std::chrono::steady_clock::now();
    SimService::restart("owner", bed.restarting);
    // Half a second of slack below the five; the point is that SIGKILL does not come early.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4500));
    // 50 waits over about five seconds, roughly 0.1 s each. There is no 30 s wait among them, as
    // the first check is clean.
    EXPECT_EQ(bed.sleeps.size(), 50u);
    EXPECT_TRUE(reapedBy(service->pid, SIGKILL));
    service->pid = -1;
    EXPECT_EQ(bed.actions().size(), 1u);
}

TEST(SimService, AListedProcessOfAnotherNameIsLeftAlone) {
    RestartBed bed;
    // The listing gives this pid the service's name, but the kernel calls it "sleep". The restart
    // goes by the kernel's name, so a wrong or outdated listing does not end a stranger's process.
    test::ShellChild other("exec sleep 30");
    ASSERT_TRUE(test::waitUntil([&] {
        const auto stat = ProcFs::readStat(other.pid);
        return stat && stat->name == "sleep";
    }));
    bed.ps(std::to_string(other.pid) + " " + std::string(SimService::serviceName) + "\n");
    SimService::restart("owner", bed.restarting);
    // Zero from waitpid means the child exists and has not ended.
    EXPECT_EQ(::waitpid(other.pid, nullptr, WNOHANG), 0) << "still running";
    EXPECT_TRUE(bed.actions().empty());
    // The health is checked even though no process was ended.
    EXPECT_EQ(bed.probes(), 1u);
}

TEST(SimService, WithoutAServiceAnUncleanFirstCheckIsFollowedBySecondOneThirtySecondsLater) {
    struct Row {
        std::string name;
        std::string list;
        std::size_t probes;
        std::vector<double> sleeps;
        SimHealth::State state;
        std::int64_t misses;
    };
    // "exit 1" is a tool that answers with failure, which adds no misses. The sleeping tool runs
    // past the one-second limit in both checks, so its misses reach 2.
    const Row rows[] = {
        {"clean answer", "echo '{}'", 1, {}, SimHealth::State::ok, 0},
        {"unavailable", "exit 1", 2, {30}, SimHealth::State::unavailable, 0},
        {"one miss", "exec sleep 30", 2, {30}, SimHealth::State::notResponding, 2},
    };
    for (const auto& row : rows) {
        RestartBed bed;
        bed.restarting.probing.tool = bed.xcrun(row.list);
        const auto health = SimService::restart("owner", bed.restarting);
        EXPECT_EQ(bed.probes(), row.probes) << row.name;
        // The whole list is compared: with no service there are no short waits, only the 30 s
        // before a second check.
        EXPECT_EQ(bed.sleeps, row.sleeps) << row.name;
        EXPECT_EQ(health.state, row.state) << row.name;
        EXPECT_EQ(health.misses, row.misses) << row.name;
        EXPECT_TRUE(bed.actions().empty()) << row.name;
        // The health returned is also the one stored, so the next reader sees the second check's
        // result.
        EXPECT_EQ(SimHealth::load(bed.store), health) << row.name;
    }
}

}  // namespace
