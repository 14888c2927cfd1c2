// QuitPlan, QuitWatch and Simulators: live and ended children, zombies, fake simulator devices (sleeping copies
// under a ".../CoreSimulator/Devices/<id>/" tree) and fake simulator control tools.
#include "VornaCore/assessment/QuitPlan.h"
#include "VornaCore/assessment/QuitWatch.h"
#include "VornaCore/assessment/Simulators.h"

#include "VornaCore/base/ProcFs.h"
#include "VornaCore/process/ProcessTable.h"
#include "tests/support/FakeTool.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <limits>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Checks how a quit is planned, how the end of a process is noticed, and how simulator processes
// are found and stopped. Real children from quitSpawn stand in for apps; the test is their parent,
// so a killed one stays a zombie until waitpid reaps it. Simulator devices are copies of sleep
// that count because of their path, seen through a ProcessTable, and the control tool is a shell
// script. Bounds on elapsed time catch a wait that returns too early or hangs.
extern char** environ;

namespace {

using namespace vorna;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts `program` by its path, without a PATH search, and returns the pid, or -1 when the spawn
// fails. The caller has to waitpid the child, or it stays a zombie once it ends.
pid_t quitSpawn(const std::string& program, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    // `argv` points into these strings, so the loop takes references and the vector must not
    // change until the spawn has returned.
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// A zombie keeps its stat entry until it is reaped; after that there is no stat and the answer is
// false, as for a live process.
bool quitIsZombie(pid_t pid) {
    const auto stat = ProcFs::readStat(pid);
    return stat && stat->state == 'Z';
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }


TEST(QuitPlan, OnlyTheSimulatorAppsExactPathShutsSimulatorsDown) {
    const std::string simulator = "/Applications/Xcode.app/Contents/Developer/Applications/Simulator.app";
    EXPECT_EQ(QuitPlans::forBundle(simulator), QuitPlan::shutDownSimulators);
    EXPECT_EQ(QuitPlans::forBundle(simulator + "/"), QuitPlan::terminateApp);
    EXPECT_EQ(QuitPlans::forBundle("/Applications/Safari.app"), QuitPlan::terminateApp);
}

TEST(QuitWatch, IsAliveTellsLiveProcessesFromEndedOnes) {
    // To kill(), 0 and -1 address groups of processes, so neither may pass for a live pid.
    EXPECT_FALSE(QuitWatch::isAlive(0));
    EXPECT_FALSE(QuitWatch::isAlive(-1));
    EXPECT_TRUE(QuitWatch::isAlive(1));
    const pid_t sleeper = quitSpawn("/bin/sleep", {"30"});
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(QuitWatch::isAlive(sleeper));
    ::kill(sleeper, SIGKILL);
    // The signal takes effect at some later moment; without this wait isAlive could still see the
    // sleeper running.
    ASSERT_TRUE(test::waitUntil([&] { return quitIsZombie(sleeper); }));
    EXPECT_FALSE(QuitWatch::isAlive(sleeper));  // ended, not yet reaped
    EXPECT_TRUE(QuitWatch::waitExit(sleeper, 0));
    ::waitpid(sleeper, nullptr, 0);
    EXPECT_FALSE(QuitWatch::isAlive(sleeper));
    EXPECT_TRUE(QuitWatch::waitExit(sleeper, 0));
    EXPECT_TRUE(QuitWatch::waitExit(0, 5));
}

TEST(QuitWatch, WaitExitReturnsWhenTheProcessEndsOrAtTheDeadline) {
    const pid_t exiting = quitSpawn("/bin/sleep", {"1"});
    ASSERT_GT(exiting, 0);
    auto start = Clock::now();
    EXPECT_TRUE(QuitWatch::waitExit(exiting, QuitWatch::grace));
    // The clock starts after the spawn, so a little of the child's one second may already be gone:
    // hence 0.9 and not 1.0.
    EXPECT_GE(secondsSince(start), 0.9);
    EXPECT_LT(secondsSince(start), 3.0);
    ::waitpid(exiting, nullptr, 0);

    const pid_t staying = quitSpawn("/bin/sleep", {"30"});
    ASSERT_GT(staying, 0);
    start = Clock::now();
    EXPECT_FALSE(QuitWatch::waitExit(staying, 1.0));
    EXPECT_GE(secondsSince(start), 1.0);
    EXPECT_LT(secondsSince(start), 3.0);
    ::kill(staying, SIGKILL);
    ::waitpid(staying, nullptr, 0);
}

TEST(Simulators, DevicePidsAreTheUsersCoreSimulatorProcessesAscending) {
    std::map<std::int32_t, ProcessReading> table;
    // Pids 12 and 30 remain: 13 has another uid, and in 14 "CoreSimulatorish" merely begins like
    // the folder name.
    table[30] = {.pid = 30, .uid = 501, .path = "/Users/a/Library/Developer/CoreSimulator/Devices/X/launchd_sim"};
    table[12] = {.pid = 12, .uid = 501, .path = "/x/CoreSimulator/app"};
    table[13] = {.pid = 13, .uid = 0, .path = "/x/CoreSimulator/app"};
    table[14] = {.pid = 14, .uid = 501, .path = "/usr/bin/CoreSimulatorish"};
    EXPECT_EQ(Simulators::devicePids(table, 501), (std::vector<std::int32_t>{12, 30}));
    EXPECT_TRUE(Simulators::devicePids({}, 501).empty());
}

TEST(Simulators, ForceStopDevicesKillsLaunchdSimFirstAndCountsWhatIsLeft) {
    const test::TempFolder folder;
    ProcessTable::Options options;
    options.store = folder / "store";
    ProcessTable table(options);
    const auto uid = static_cast<std::uint32_t>(::getuid());
    std::vector<int> order;
    // Notes the pid before passing the signal on unchanged, so `order` shows the sequence of
    // attempts while the processes really die.
    const Simulators::Sender recording = [&](int pid, std::uint64_t ticks, int signal) {
        order.push_back(pid);
        return ProcessSignal::send(pid, ticks, signal);
    };

    ProcessTable::Options emptyOptions;
    // A root that does not exist gives an empty table, and with nothing to stop the call must not
    // use up its 5 seconds.
    emptyOptions.root = (folder / "no-proc").string();
    emptyOptions.store = folder / "store";
    ProcessTable empty(emptyOptions);
    const auto start = Clock::now();
    EXPECT_EQ(Simulators::forceStopDevices(5, empty, uid, recording), (Simulators::StopCount{0, 0}));
    EXPECT_LT(secondsSince(start), 0.5);

    std::vector<pid_t> launchers;
    std::vector<pid_t> apps;
    for (const char* device : {"AAAA-1", "BBBB-2"}) {
        const fs::path bin = folder / "CoreSimulator" / "Devices" / device / "data";
        fs::create_directories(bin);
        // A copy and not a symlink: the kernel reports the resolved executable, so a link would
        // show the path of the real sleep.
        fs::copy_file("/bin/sleep", bin / "launchd_sim");
        fs::copy_file("/bin/sleep", bin / "SpringBoard");
        // The app starts before its launcher and so normally has the lower pid; plain ascending
        // order would then fail the check below.
        apps.push_back(quitSpawn((bin / "SpringBoard").string(), {"60"}));
        launchers.push_back(quitSpawn((bin / "launchd_sim").string(), {"60"}));
    }
    for (const pid_t pid : launchers) ASSERT_GT(pid, 0);
    for (const pid_t pid : apps) ASSERT_GT(pid, 0);
    ASSERT_TRUE(test::waitUntil([&] { return Simulators::devicePids(table.read(2.0), uid).size() == 4; }));

    EXPECT_EQ(Simulators::forceStopDevices(5, table, uid, recording), (Simulators::StopCount{4, 0}));
    ASSERT_EQ(order.size(), 4u);
    std::sort(launchers.begin(), launchers.end());
    std::sort(apps.begin(), apps.end());
    // With launchers 101 and 103 and apps 100 and 102, the expected order is 101, 103, 100, 102.
    EXPECT_EQ(std::vector<int>(order.begin(), order.begin() + 2), std::vector<int>(launchers.begin(), launchers.end()));
    EXPECT_EQ(std::vector<int>(order.begin() + 2, order.end()), std::vector<int>(apps.begin(), apps.end()));
    for (const pid_t pid : order) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
}

TEST(Simulators, ShutDownAllReportsDoneFailureHangAndAbsentTool) {
    const test::TempFolder folder;
    const auto run = [&](const std::string& name, const std::string& body, double timeout) {
        return Simulators::shutDownAll(timeout, test::fakeTool(folder.path(), name, body));
    };
    using Answer = std::pair<bool, std::string>;
    EXPECT_EQ(run("ok", R"([ "$*" = "simctl shutdown all" ] || exit 9; echo fine >&2)", 30),
              (Answer{true, "simctl shutdown all: done"}));
    // One mebibyte is more than a pipe holds by default, so a tool whose output is not taken up
    // would block.
    EXPECT_EQ(run("big", "head -c 1048576 /dev/zero | tr '\\0' x", 30), (Answer{true, "simctl shutdown all: done"}));
    // The blanks around the text are trimmed and the 300 letters are cut to 200.
    EXPECT_EQ(run("fail", "printf '  '; printf 'e%.0s' $(seq 300) >&2; echo; exit 1", 30),
              (Answer{false, "simctl shutdown all failed: " + std::string(200, 'e')}));
    // Octal 377 cannot occur in UTF-8 and comes back as U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(run("bad", R"(printf 'bad \377 byte\n'; exit 2)", 30),
              (Answer{false, "simctl shutdown all failed: bad \xEF\xBF\xBD byte"}));
    EXPECT_EQ(Simulators::shutDownAll(30, (folder / "missing").string()),
              (Answer{false, "xcrun not available: No such file or directory"}));

    const fs::path record = folder / "grandchild";
    const auto start = Clock::now();
    // The script's background sleep would outlive a kill of the shell alone, so its pid is
    // recorded and checked below. The limit of 2.9 s applies in full, but the message drops the
    // fraction and says 2.
    EXPECT_EQ(run("hang", "sleep 60 & echo $! > '" + record.string() + "'; wait", 2.9),
              (Answer{false, "simctl shutdown all did not finish in 2 s; a restart frees a hung simulator"}));
    EXPECT_GE(secondsSince(start), 2.8);
    EXPECT_LT(secondsSince(start), 8.0);
    int grandchild = 0;
    std::ifstream(record) >> grandchild;
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(test::waitUntil([&] { return !QuitWatch::isAlive(grandchild); }));
    // A timeout far beyond what a clock duration can hold must still let a quick tool succeed;
    // NaN, below, counts as 0 s.
    EXPECT_TRUE(run("quick", "exit 0", 1e300).first);
    EXPECT_EQ(run("nan", "exec sleep 60", std::numeric_limits<double>::quiet_NaN()).second,
              "simctl shutdown all did not finish in 0 s; a restart frees a hung simulator");
}

}  // namespace
