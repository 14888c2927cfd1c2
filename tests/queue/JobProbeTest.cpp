// JobProbe: state tables, guarded kills on real processes, samples over fixture trees, simulator use and `end`.
#include "VornaCore/queue/JobProbe.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/ProcFs.h"
#include "tests/queue/FakeProcTree.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/ShellChild.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <set>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace vorna;
using Pids = std::unordered_set<std::int32_t>;

// A killed process stays in /proc as a zombie until its parent reaps it, so the presence of an
// entry is not enough; states Z and X count as gone.
bool probeAlive(std::int32_t pid) {
    const auto stat = ProcFs::readStat(pid);
    return stat && stat->state != 'Z' && stat->state != 'X';
}

/// The ids below `root` on the live system, waiting until `count` have appeared.
std::vector<std::int32_t> probeTree(std::int32_t root, std::size_t count) {
    std::vector<std::int32_t> tree;
    test::waitUntil([&] {
        // The parent table is read anew on each try, as the shell may not have forked yet. When
        // the wait runs out, the last walk is returned, so callers must check its size themselves.
        tree = JobQueue::processTree(root, JobQueue::parentTable());
        return tree.size() >= count;
    });
    return tree;
}

TEST(JobProbeTables, StateTableMarksOnlyTheStopState) {
    test::FakeProcTree tree;
    const char states[] = {'T', 't', 'S', 'R', 'Z', 'I'};
    for (int k = 0; k < 6; ++k) tree.process(10 + k, "p", states[k], 1);
    const auto table = JobProbe::stateTable(tree.access());
    // The zombie keeps its place in this table, although its start time reads as 0 elsewhere.
    ASSERT_EQ(table.size(), 6u);
    // Index 0 is 'T', the stop by a signal. The lower-case 't' is a stop by a tracer and must not
    // count as a pause.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(table.at(10 + k).stopped, k == 0) << states[k];
    EXPECT_EQ(table.at(12).parent, 1);
}

TEST(JobProbeTables, AChildStoppedWithSigstopShowsStoppedOnTheRealProc) {
    test::ShellChild child("while :; do sleep 1; done");
    // Waiting until the child leads its own process group makes sure that the stop does not land
    // in the middle of its set-up.
    ASSERT_TRUE(test::waitUntil([&] { return ::getpgid(child.pid) == child.pid; }));
    ::kill(child.pid, SIGSTOP);
    // The state may change a little after the signal is sent, so the table is read again until it
    // shows the stop.
    EXPECT_TRUE(test::waitUntil([&] {
        const auto table = JobProbe::stateTable();
        const auto found = table.find(child.pid);
        return found != table.end() && found->second.stopped && found->second.parent == ::getpid();
    }));
}

TEST(JobProbeStarts, StartTimesKeepTheFirstEntryAndZeroForTheUnreadable) {
    test::FakeProcTree tree;
    tree.process(30, "a", 'S', 1, 100);
    tree.process(31, "z", 'Z', 1, 100);
    // 30 is asked for twice and gives one entry. 31 is a zombie and 32 has no entry in the tree;
    // both stay in the result with 0 instead of being left out, so a caller sees that they were
    // asked for.
    const auto starts = JobProbe::startTimes({30, 31, 32, 30}, tree.access());
    EXPECT_EQ(starts, (JobQueue::StartTimes{{30, ProcFs::startStamp(1700000000, 100)}, {31, 0}, {32, 0}}));
}

TEST(JobProbeStarts, KillsOnlyTheRecordedProcessAndAZombieCountsAsGone) {
    // exec replaces the shell, so the child's id is that of sleep itself and no second process is
    // left behind by the kill.
    test::ShellChild sleeper("exec sleep 60");
    ASSERT_TRUE(test::waitUntil([&] { return JobProbe::startTime(sleeper.pid) != 0; }));
    const std::uint64_t stamp = JobProbe::startTime(sleeper.pid);

    // Stamps are in microseconds, so this one is 10 ms later, one tick at 100 ticks a second. It
    // plays the part of another process that was given the same id.
    const JobQueue::StartTimes other{{sleeper.pid, stamp + 10000}};
    EXPECT_FALSE(JobProbe::anyStill(other));
    JobProbe::killIfStill(other);
    EXPECT_FALSE(JobProbe::anyStill({{sleeper.pid, 0}}));
    // 0 means that no start time is known and so matches nothing. The pause that follows gives a
    // wrongly sent kill time to show before the process is checked.
    JobProbe::killIfStill({{sleeper.pid, 0}});
    ::usleep(100000);
    EXPECT_TRUE(probeAlive(sleeper.pid)) << "a different start stamp or 0 spares the process";

    const JobQueue::StartTimes same{{sleeper.pid, stamp}};
    EXPECT_TRUE(JobProbe::anyStill(same));
    JobProbe::killIfStill(same);
    // The killed child is still unreaped here, which the two zombie checks below rely on; reaped()
    // must therefore come last.
    ASSERT_TRUE(test::waitUntil([&] { return !probeAlive(sleeper.pid); }));
    EXPECT_EQ(JobProbe::startTime(sleeper.pid), 0u) << "a zombie reads 0";
    EXPECT_FALSE(JobProbe::anyStill(same));
    EXPECT_TRUE(sleeper.reaped());
}

TEST(JobProbeFiles, SizesOnlyRegularFiles) {
    test::TempFolder folder;
    ASSERT_TRUE(Files::atomicWrite(folder.path() / "out", "12345"));
    const int file = ::open((folder.path() / "out").c_str(), O_RDONLY | O_CLOEXEC);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const int directory = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(JobProbe::fileSize(file), std::optional<std::uint64_t>(5));
    // Only regular files have a size that tells how much was written. Pipes, folders and invalid
    // descriptors give no value, which is not the same as a size of 0.
    EXPECT_FALSE(JobProbe::fileSize(pipe[0]));
    EXPECT_FALSE(JobProbe::fileSize(directory));
    EXPECT_FALSE(JobProbe::fileSize(-1));
    ::close(directory);
    ::close(pipe[1]);
    ::close(pipe[0]);

    const double uptime = 42;
    test::FakeProcTree tree;
    tree.process(40, "job", 'S', 1);
    auto access = tree.access();
    access.uptime = [&] { return uptime; };
    // No descriptors at all leave the output unknown, so that it cannot be taken for an output of
    // 0 bytes.
    EXPECT_FALSE(JobProbe::sample(40, {}, Pids{}, folder.path(), access).first.outputBytes);
    ASSERT_EQ(::pipe(pipe), 0);
    // A descriptor without a size adds 0 but still makes the output known.
    EXPECT_EQ(JobProbe::sample(40, {pipe[0]}, Pids{}, folder.path(), access).first.outputBytes,
              std::optional<std::uint64_t>(0));
    // The pipe adds 0 and the file 5 for each time it is listed: 0 + 5 + 5 = 10. Equal descriptors
    // are not merged.
    EXPECT_EQ(JobProbe::sample(40, {pipe[0], file, file}, Pids{}, folder.path(), access).first.outputBytes,
              std::optional<std::uint64_t>(10));
    ::close(pipe[0]);
    ::close(pipe[1]);
    ::close(file);
    ::close(file);
    EXPECT_FALSE(JobProbe::fileSize(file)) << "a closed descriptor";
}

TEST(JobProbeSample, SumsTheTreesTimesAndDiskBytes) {
    test::FakeProcTree tree;
    // The last four figures are user and system ticks, first the process's own and then those of
    // its reaped children. All four count: 200 for the root and 10 for the child.
    tree.process(50, "root", 'S', 1, 500, 100, 50, 20, 30);
    tree.process(51, "child", 'S', 50, 500, 7, 3, 0, 0);
    // Its parent is 1, so it is outside the tree; its large figures would spoil both sums if it
    // were included.
    tree.process(52, "stranger", 'S', 1, 500, 999, 999, 999, 999);
    // rchar also covers reads that never reached the disk and is left out. The sum is 4096 + 1000
    // + 10 + 5 = 5111.
    tree.write("50/io", "rchar: 1\nread_bytes: 4096\nwrite_bytes: 1000\n");
    tree.write("51/io", "read_bytes: 10\nwrite_bytes: 5\n");
    tree.write("52/io", "read_bytes: 99999\nwrite_bytes: 99999\n");
    auto access = tree.access();
    access.uptime = [] { return 77.5; };
    test::TempFolder store;
    const auto [sample, pids] = JobProbe::sample(50, {}, Pids{}, store.path(), access);
    EXPECT_EQ(std::set<std::int32_t>(pids.begin(), pids.end()), (std::set<std::int32_t>{50, 51}));
    EXPECT_EQ(pids.front(), 50);
    // 210 ticks at 100 a second would be 2.1 s; the system's own rate is used because it may
    // differ.
    EXPECT_EQ(sample.cpuNanos, std::uint64_t{210} * 1'000'000'000 / ProcFs::ticksPerSecond());
    EXPECT_EQ(sample.diskBytes, 5111u);
    EXPECT_EQ(sample.uptime, 77.5);
    EXPECT_FALSE(sample.stopped);
}

/// "guard.json" in the guard's own form: dates as seconds since 2001, maps as arrays of key and value.
void writeProbeGuard(const std::filesystem::path& store, const std::string& paused, const std::string& turnDevices = "") {
    // The object stays open here so that the optional key can follow; the closing brace is added
    // on writing.
    std::string text = R"({"slowing": false, "demoted": [], "cooldowns": [], "ceilingMB": 0, "limited": [],
        "aiDevices": [], "paused": [)" + paused + "]";
    // An empty argument leaves the key out altogether, so the cases without it also cover a guard
    // file that has no such entry.
    if (!turnDevices.empty()) text += R"(, "turnDevices": )" + turnDevices;
    ASSERT_TRUE(Files::atomicWrite(store / "guard.json", text + "}"));
}

// One element of the "paused" list. The ids are given as JSON text, such as "[62]"; the other
// fields only complete the entry.
std::string probePaused(int root, const std::string& pids) {
    return R"({"root": )" + std::to_string(root) + R"(, "name": "x", "pids": )" + pids +
           R"(, "bytes": 1, "since": 1})";
}

TEST(JobProbeSample, TheStoppedFlagFollowsItsCasesInOrder) {
    test::FakeProcTree tree;
    // The job 61 runs below its holder 60 and has the stopped tool 62 below it. 70, 80 and 81 are
    // outside that chain, so they count only through another rule.
    tree.process(60, "holder", 'S', 1);
    tree.process(61, "job", 'S', 60);
    tree.process(62, "tool", 'T', 61);
    tree.process(70, "other", 'T', 1);
    tree.process(80, "simulator", 'T', 1);
    tree.process(81, "running simulator", 'S', 1);
    const auto access = tree.access();
    test::TempFolder store;

    // Two things are needed together: the paused id belongs to the job's tree, and /proc shows it
    // as stopped. The next two lines each take one of them away.
    EXPECT_TRUE(JobProbe::sample(61, {}, Pids{62}, store.path(), access).first.stopped) << "a paused, stopped process";
    EXPECT_FALSE(JobProbe::sample(61, {}, Pids{61}, store.path(), access).first.stopped) << "paused but running";
    EXPECT_FALSE(JobProbe::sample(61, {}, Pids{70}, store.path(), access).first.stopped) << "paused elsewhere";

    writeProbeGuard(store.path(), probePaused(62, "[62]"));
    // Without a given set, the paused ids are read from the store. A given set, even an empty one,
    // takes the file's place, as the next line shows.
    EXPECT_TRUE(JobProbe::sample(61, {}, std::nullopt, store.path(), access).first.stopped) << "from guard.json";
    EXPECT_FALSE(JobProbe::sample(61, {}, Pids{}, store.path(), access).first.stopped) << "given empty: file unread";

    auto broken = access;
    // With no readable /proc neither the tree nor the states can be checked, so a recorded pause
    // is enough, even that of 70. With the real tree the same file gives false, as 70 is
    // elsewhere.
    broken.root = (tree.folder.path() / "none").string();
    writeProbeGuard(store.path(), probePaused(70, "[70]"));
    EXPECT_TRUE(JobProbe::sample(61, {}, std::nullopt, store.path(), broken).first.stopped) << "no /proc, a pause";
    EXPECT_FALSE(JobProbe::sample(61, {}, Pids{}, store.path(), broken).first.stopped);
    EXPECT_FALSE(JobProbe::sample(61, {}, std::nullopt, store.path(), access).first.stopped) << "paused elsewhere";

    // The turn belongs to 60, the job's parent, and lists simulators 80 and 81. 80 is outside the
    // job's tree, but it is paused and stopped, so the job counts as stopped. 81 fails because it
    // runs, and the turn of 99 is not this job's.
    writeProbeGuard(store.path(), probePaused(80, "[80]"), "[60, [80, 81]]");
    EXPECT_TRUE(JobProbe::sample(61, {}, std::nullopt, store.path(), access).first.stopped) << "the turn's simulator";
    writeProbeGuard(store.path(), probePaused(81, "[81]"), "[60, [80, 81]]");
    EXPECT_FALSE(JobProbe::sample(61, {}, std::nullopt, store.path(), access).first.stopped) << "not stopped";
    writeProbeGuard(store.path(), probePaused(80, "[80]"), "[99, [80]]");
    EXPECT_FALSE(JobProbe::sample(61, {}, std::nullopt, store.path(), access).first.stopped) << "another turn";

    // The unreadable /proc is used on purpose: there any pause that was read would give true, so
    // false shows that a file with broken text or a wrong type yields no pause.
    for (const char* garbage : {"not json", R"({"paused": "x"})"}) {
        ASSERT_TRUE(Files::atomicWrite(store.path() / "guard.json", garbage));
        EXPECT_FALSE(JobProbe::sample(61, {}, std::nullopt, store.path(), broken).first.stopped) << garbage;
    }
}

TEST(JobProbeSample, GuestJobsHoldTheirPausedIds) {
    test::FakeProcTree tree;
    tree.process(61, "job", 'S', 60);
    tree.process(62, "tool", 'T', 61);
    test::TempFolder store;
    // The entry carries this test's own id, so it names a live process. The store has no
    // guard.json, so the pause of 62 can only come from this file.
    ASSERT_TRUE(Files::atomicWrite(store.path() / "guest-jobs.json",
                                   R"([{"pid": )" + std::to_string(::getpid()) +
                                       R"(, "host": "h", "label": "l", "started": 1, "paused": [62]}])"));
    EXPECT_TRUE(JobProbe::sample(61, {}, std::nullopt, store.path(), tree.access()).first.stopped);
}

// The commands and arguments are what the fake ps prints for its first and second run; the counts
// tell how far the lookup went before it had its answer.
struct ProbeSimulatorCase {
    const char* name;
    std::string commands;
    std::string arguments;
    bool uses;
    int namesAsked;
    int psRuns;
    std::map<std::string, std::string> devices;
};

TEST(JobProbeSimulators, AsksForNamesOnlyWhenTheArgumentsMayNameADevice) {
    const std::string udid = "0A1B2C3D-0000-1111-2222-333344445555";
    // The first run looks for a simulator tool by the last part of the path, with spaces around it
    // ignored. Without a tool it ends there, after one run. With one, a second run reads the
    // arguments, and the names are fetched only if these hold a name or a UDID: "simctl list" has
    // neither, so it uses simulators but asks for nothing. Bytes that are no valid UTF-8 must not
    // hide a match.
    const ProbeSimulatorCase cases[] = {
        {"xcodebuild with a name", "/bin/sh\n/usr/bin/xcodebuild\n",
         "sh -c x\nxcodebuild test -destination platform=iOS Simulator,name=iPhone 15\n", true, 1, 2,
         {{udid, "iPhone 15"}}},
        {"simctl without devices", "  simctl  \n", "xcrun simctl list\n", true, 0, 2, {}},
        {"no tool", "make\nsh\n", "", false, 0, 1, {}},
        {"by UDID", "xctest", "xctest " + udid + "\n", true, 1, 2, {{udid, "iPhone 15"}}},
        {"no output", "", "", false, 0, 1, {}},
        {"invalid UTF-8, no final line feed", "\xff\xfe\n/usr/bin/xctest", "xctest \xff" + udid, true, 1, 2,
         {{udid, "iPhone 15"}}},
    };
    for (const auto& entry : cases) {
        // A new folder for each case keeps the log to the runs of that case.
        test::TempFolder folder;
        const auto log = folder.path() / "log";
        ASSERT_TRUE(Files::atomicWrite(folder.path() / "comm", entry.commands));
        ASSERT_TRUE(Files::atomicWrite(folder.path() / "args", entry.arguments));
        test::ScopedVariable logVariable("PS_FAKE_LOG", log.string());
        test::ScopedVariable commVariable("PS_FAKE_COMM", (folder.path() / "comm").string());
        test::ScopedVariable argsVariable("PS_FAKE_ARGS", (folder.path() / "args").string());
        JobQueue::ProcessAccess access;
        access.psProgram = test::fakeProgram("ps-logged");
        int asked = 0;
        const auto answer = JobProbe::simulatorUse(
            {5, 6},
            [&] {
                ++asked;
                return std::map<std::string, std::string>{{udid, "iPhone 15"}};
            },
            access);
        EXPECT_EQ(answer, (JobProbe::SimulatorUsage{entry.uses, entry.devices})) << entry.name;
        EXPECT_EQ(asked, entry.namesAsked) << entry.name;
        const auto logged = Files::read(log).value_or("");
        // The log has one line for each run, so counting line feeds counts the runs.
        EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), entry.psRuns) << entry.name;
        EXPECT_TRUE(logged.starts_with("-o comm= -p 5,6\n")) << entry.name;
    }
    JobQueue::ProcessAccess missing;
    missing.psProgram = "/nonexistent/ps";
    // A ps that cannot start gives the default answer, and so does an empty list of ids.
    EXPECT_EQ(JobProbe::simulatorUse({5}, {}, missing), JobProbe::SimulatorUsage{});
    EXPECT_EQ(JobProbe::simulatorUse({}, {}, missing), JobProbe::SimulatorUsage{});
}

TEST(JobProbeEnd, KillsAChildStartedDuringTheGrace) {
    test::TempFolder folder;
    const auto late = folder.path() / "late";
    // The root ignores SIGTERM and starts a second child during the grace.
    test::ShellChild root("trap '' TERM; sleep 60 & sleep 0.5; sleep 60 & echo $! > " + late.string() + "; wait");
    // Two ids are the shell and its first sleep, so the tree is known to be up before it is ended.
    const auto before = probeTree(root.pid, 2);
    ASSERT_GE(before.size(), 2u);
    // The second child starts after about 0.5 s, well within the 2 s grace. A list of ids taken
    // only at the start would miss it, so the tree has to be read again after the grace.
    JobProbe::end(root.pid, 2.0);
    int lateChild = 0;
    // Reading the id proves that the late child really started; otherwise the test would pass
    // without trying its case.
    ASSERT_TRUE(std::ifstream(late) >> lateChild);
    EXPECT_TRUE(test::waitUntil([&] { return !probeAlive(lateChild); }));
    EXPECT_TRUE(root.reaped());
    for (const auto pid : before) EXPECT_TRUE(test::waitUntil([&] { return !probeAlive(pid); })) << pid;

    std::vector<std::int32_t> sent;
    JobQueue::ProcessAccess recorder;
    // The recorder stands in for real signals, which would be disastrous here: to kill(), 0 means
    // the caller's own process group, a negative id another group, and 1 is init.
    recorder.send = [&](std::int32_t pid, int, std::optional<std::uint64_t>) { sent.push_back(pid); };
    JobProbe::end(0, 0, recorder);
    JobProbe::end(1, 0, recorder);
    // The stamps are not 0, so it is the ids themselves that must be refused.
    JobProbe::killIfStill({{0, 1}, {1, 1}, {-3, 1}}, recorder);
    EXPECT_TRUE(sent.empty());
}

TEST(JobProbeEnd, GracesThatAreNoFiniteNumberOfAtLeastZeroAreNone) {
    const auto started = std::chrono::steady_clock::now();
    // Infinity would otherwise sleep without end. The limit of 5 s is for all four calls together
    // and leaves room for a slow machine.
    for (const double grace : {std::nan(""), HUGE_VAL, -HUGE_VAL, -1.0}) JobProbe::sleepFor(grace);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
