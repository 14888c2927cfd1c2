// SimHealth's check with fake simulator tools and a moved clock: reuse, misses, failures, hung probes, the lock.
#include "VornaCore/base/FileLock.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/queue/JobProbe.h"
#include "VornaCore/queue/SimHealth.h"
#include "tests/support/FakeTool.h"
#include "tests/support/ShellChild.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

using namespace vorna;
using Outcome = SimHealth::Outcome;
using State = SimHealth::State;

const std::string phone = "8A5C1F2E-3B4D-4E6F-9A1B-2C3D4E5F6A7B";
const std::string pad = "0C1D2E3F-4A5B-4C6D-8E9F-0A1B2C3D4E5F";

// Builds the JSON shape in which simctl lists devices: an object keyed by runtime, each runtime
// with an array of simulators. An empty `udids` still gives a well-formed listing, which means
// "nothing is booted" and not a failed answer.
std::string bootedJson(const std::vector<std::string>& udids) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& udid : udids) list.push_back({{"udid", udid}, {"state", "Booted"}});
    return nlohmann::json{{"devices", {{"com.apple.CoreSimulator.SimRuntime.iOS-17-0", list}}}}.dump();
}

/// A fake xcrun in a scratch store: each call is logged; what "list" and "getenv" do is a shell snippet each.
struct HealthBed {
    test::TempFolder folder;
    // Initialised from `folder`, so it must stay declared after it: members are initialised in the
    // order of their declaration.
    std::filesystem::path store = folder / "store";
    Date current{1700000000};
    // Captures `this`, so a copied bed would go on reading the clock of the bed it was copied
    // from. Tests move time by changing `current`.
    std::function<Date()> now = [this] { return current; };

    std::string tool(const std::string& list, const std::string& getenv = "exit 0") {
        // The call is logged before the snippet runs, so a call that hangs or fails is counted
        // too. The subcommand is "$2" because "$1" is "simctl".
        return test::fakeTool(folder.path(), "xcrun",
                              "echo \"$*\" >> '" + (folder / "calls").string() + "'\ncase \"$2\" in\nlist) " + list +
                                  ";;\ngetenv) " + getenv + ";;\nesac");
    }
    std::string answering(const std::vector<std::string>& booted, const std::string& getenv = "exit 0") {
        // The listing goes through a file, which spares quoting JSON inside the shell script.
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns one.
        EXPECT_TRUE(Files::atomicWrite(folder / "booted.json", bootedJson(booted)));
        return tool("cat '" + (folder / "booted.json").string() + "'", getenv);
    }
    SimHealth::Probing probing(const std::string& tool) const {
        // One second keeps the hanging tools quick to test. The detail still says "15 s", so that
        // text does not follow this value.
        return {.store = store, .tool = tool, .timeout = 1.0};
    }
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        // Before the first call there is no such file; the stream then fails to open and the list
        // is empty, which is how tests see that no tool ran.
        std::ifstream in(folder / "calls");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    SimHealth check(const std::string& tool, std::map<std::string, std::string> devices = {}, bool force = false) {
        return SimHealth::check(devices, force, now, probing(tool));
    }
};

// With exec the sleep takes over the shell's process, so killing that pid ends the sleeper as
// well. Without it the shell could die and leave a sleep behind that holds the output open.
const std::string hang = "exec sleep 30";

TEST(SimHealthCheck, MissesFailuresAndAnswersMoveTheState) {
    HealthBed bed;
    const auto hung = bed.tool(hang);
    auto health = bed.check(hung);
    // One missed answer is counted but does not change the state; the second in a row does.
    EXPECT_EQ(health.state, State::ok);
    EXPECT_EQ(health.misses, 1);
    EXPECT_EQ(health.detail, "simctl list gave no answer in 15 s");
    EXPECT_FALSE(health.probePID) << "a probe reaped after its kill is no hung process";
    // 30 s is beyond the 20 s in which a check is reused, so the next unforced check probes again.
    bed.current += 30;
    health = bed.check(hung);
    EXPECT_EQ(health.state, State::notResponding);
    // The start is the time of the second miss, when the state changed, and not that of the first.
    EXPECT_EQ(health.since, bed.current);
    EXPECT_TRUE(health.believedDown(bed.current + 599));

    bed.current += 30;
    health = bed.check(bed.tool("exit 1"));
    // A tool that exits with an error did answer, so this is "unavailable" and the run of misses
    // goes back to 0.
    EXPECT_EQ(health.state, State::unavailable);
    EXPECT_EQ(health.detail, "simctl exit 1");
    EXPECT_EQ(health.misses, 0);
    EXPECT_EQ(health.since, bed.current);

    // 1,000 bytes whose character "é" straddles byte 300: the cut leaves its first byte, read as U+FFFD.
    bed.current += 30;
    // The space and 298 x fill 299 bytes, so \xC3 is byte 300 and \xA9 byte 301; 299 + 2 + 699 =
    // 1000. The expected detail also lacks the leading space and shows the order: cut to 300
    // first, then trim. Trimming first would leave 298 + 2 = 300 bytes and keep the "é" whole.
    const std::string noisy = " " + std::string(298, 'x') + "\xC3\xA9" + std::string(699, 'y');
    ASSERT_EQ(noisy.size(), 1000u);
    ASSERT_TRUE(Files::atomicWrite(bed.folder / "noise", noisy));
    // What the tool writes to stderr becomes the detail; the silent failure before it got "simctl
    // exit 1" instead.
    health = bed.check(bed.tool("cat '" + (bed.folder / "noise").string() + "' >&2; exit 2"));
    EXPECT_EQ(health.detail, std::string(298, 'x') + "\xEF\xBF\xBD");
    EXPECT_EQ(health.since, bed.current - 30) << "unavailable keeps its start";

    bed.current += 30;
    health = bed.check(bed.answering({}));
    // A good answer clears the start, the misses and the detail, so what is left equals a new
    // record with just its check time set. The same record must have reached the store.
    EXPECT_EQ(health, (SimHealth{.checked = bed.current}));
    EXPECT_EQ(SimHealth::load(bed.store), health);
}

TEST(SimHealthCheck, AFreshCheckIsReusedUntilTwentySecondsOrAnUncheckedSimulator) {
    HealthBed bed;
    const auto tool = bed.answering({phone});
    bed.check(tool, {{phone, "iPhone 15"}});
    // One call for the list and one "getenv" for the booted phone.
    ASSERT_EQ(bed.calls().size(), 2u);
    bed.current += 19;
    bed.check(tool, {{phone, "iPhone 15"}});
    EXPECT_EQ(bed.calls().size(), 2u) << "19 s: reused";
    // The unknown iPad rules out reuse although the record is 19 s old. It is not in the list of
    // booted simulators, so the new calls are the list and the phone's "getenv": 2 + 2 = 4.
    bed.check(tool, {{phone, "iPhone 15"}, {pad, "iPad"}});
    EXPECT_EQ(bed.calls().size(), 4u) << "a simulator without an entry is probed";
    // The last probe was at 19 s, so the record is now exactly 20 s old, which is no longer fresh.
    bed.current += 20;
    bed.check(tool);
    // No device was asked for, so just the list is added: 4 + 1 = 5.
    EXPECT_EQ(bed.calls().size(), 5u) << "20 s: probed";
}

TEST(SimHealthCheck, DevicesAreProbedWhileBootedAndDroppedOnceNot) {
    HealthBed bed;
    const auto hangingDevice = bed.answering({phone, pad}, hang);
    const std::map<std::string, std::string> devices{{phone, "iPhone 15"}, {pad, "iPad"}};
    // The list answers while "getenv" hangs, so this is the first miss for both simulators; the
    // second check, 30 s later, takes them down.
    bed.check(hangingDevice, devices, true);
    bed.current += 30;
    auto health = bed.check(hangingDevice, devices, true);
    ASSERT_TRUE(health.deviceDown(phone));
    EXPECT_EQ(health.deviceDown(phone)->since, bed.current);
    EXPECT_FALSE(health.devices.at(phone).probePID) << "timed out but reaped";
    EXPECT_TRUE(health.deviceDown(pad));
    // Hung simulators are counted by themselves: the service answered its list and stays "ok".
    EXPECT_EQ(health.state, State::ok);

    bed.current += 30;
    // Now the iPad alone is booted and its "getenv" exits with 0, so a single answer ends its down
    // state and clears its misses.
    health = bed.check(bed.answering({pad}), devices, true);
    EXPECT_FALSE(health.devices.contains(phone)) << "no longer booted: dropped even while down";
    EXPECT_FALSE(health.deviceDown(pad));
    EXPECT_EQ(health.devices.at(pad).misses, 0);

    bed.current += 30;
    health = bed.check(bed.tool("exit 1"), devices, true);
    // A failed list says nothing about what is booted, so no simulator may be dropped because of
    // it.
    EXPECT_TRUE(health.devices.contains(pad)) << "a failed list leaves the devices as they were";
}

TEST(SimHealthCheck, WithoutTheToolTheServiceIsUnavailableNeverDown) {
    HealthBed bed;
    // A tool that cannot be started is no missed answer: nothing hung, so the misses stay at 0.
    const auto health = bed.check("/no/such/xcrun");
    EXPECT_EQ(health.state, State::unavailable);
    EXPECT_EQ(health.detail, "cannot start /no/such/xcrun");
    EXPECT_EQ(health.misses, 0);
    EXPECT_FALSE(health.believedDown(bed.current));
}

TEST(SimHealthCheck, GoldenFileInTheKeyOrderOfTheRecord) {
    HealthBed bed;
    bed.check(bed.answering({phone}), {{phone, "iPhone 15"}}, true);
    // The half second shows how times are written: 1700000000 + 30.5 + 30 gives 1700000060.5,
    // while a whole number of seconds has no decimal point.
    bed.current += 30.5;
    bed.check(bed.tool(hang), {}, true);
    bed.current += 30;
    bed.check(bed.tool(hang), {}, true);
    // Compared byte for byte, so both key order and number format are fixed. The phone's entry
    // comes from the first check, since the two hung lists leave devices alone, and unset values
    // such as "probePID" are not written at all.
    EXPECT_EQ(*Files::read(bed.store / "sim-health.json"),
              R"({"state":"notResponding","since":1700000060.5,"checked":1700000060.5,"misses":2,)"
              R"("detail":"simctl list gave no answer in 15 s","devices":{")" +
                  phone + R"(":{"name":"iPhone 15","misses":0,"down":false,"checked":1700000000}}})");
}

/// A record naming a hung list probe.
struct HungRow {
    std::string name;
    // The stamp and the pid are functions because the two processes exist only once the test runs.
    std::function<std::optional<std::uint64_t>(pid_t live, pid_t zombie)> start;
    std::function<std::int32_t(pid_t live, pid_t zombie)> pid;
    double ahead = 0;  ///< seconds the clock is ahead of the real one
    // True when the recorded probe does not count as still hung, so that the check goes on to run
    // the tool.
    bool toolRuns = true;
};

TEST(SimHealthCheck, AHungProbeStillRunningHoldsBackAnUnforcedProbe) {
    test::ShellChild live("exec sleep 30");
    test::ShellChild zombie("exit 0");
    ASSERT_TRUE(test::waitUntil([&] { return JobProbe::startTime(live.pid) != 0; }));
    // A child that has exited but has not been waited for stays a zombie: its pid and start stamp
    // can still be read, though nothing runs any more.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto stat = ProcFs::readStat(zombie.pid);
        return stat && stat->state == 'Z';
    }));
    const auto trueStart = [](pid_t sleeper, pid_t) { return JobProbe::startTime(sleeper); };
    const auto livePid = [](pid_t sleeper, pid_t) { return sleeper; };
    // Just the first row holds the probe back: a live process, its matching start stamp, and an
    // age within 600 s. Each other row spoils one of these; the stamp guards against a pid that
    // now belongs to another process.
    const HungRow rows[] = {
        {"its true stamp", trueStart, livePid, 0, false},
        {"another stamp", [](pid_t sleeper, pid_t) { return JobProbe::startTime(sleeper) + 10000; }, livePid},
        {"stamp 0", [](pid_t, pid_t) { return 0; }, livePid},
        {"no stamp", [](pid_t, pid_t) { return std::nullopt; }, livePid},
        {"a zombie", [](pid_t, pid_t dead) { return ProcFs::startStamp(*ProcFs::bootTime(), ProcFs::readStat(dead)->startTicks); },
         [](pid_t, pid_t dead) { return dead; }},
        {"older than 600 s", trueStart, livePid, 601},
        {"pid 0", trueStart, [](pid_t, pid_t) { return 0; }},
    };
    for (const auto& row : rows) {
        HealthBed bed;
        // These probes are real processes with real start times, so the bed takes the real clock
        // in place of its fixed one. Moving it 601 s ahead makes the sleeper look too old.
        bed.current = Date::now() + row.ahead;
        // The check time is left at its default in the distant past, so the 20 s reuse cannot be
        // what stops the tool.
        const SimHealth recorded{.probePID = row.pid(live.pid, zombie.pid), .probeStart = row.start(live.pid, zombie.pid)};
        ASSERT_TRUE(recorded.save(bed.store));
        const auto health = bed.check(bed.answering({}));
        EXPECT_EQ(bed.calls().size(), row.toolRuns ? 1u : 0u) << row.name;
        // Holding back counts as one more miss and keeps the recorded pid, though no tool was run.
        EXPECT_EQ(health.misses, row.toolRuns ? 0 : 1) << row.name;
        EXPECT_EQ(health.probePID.has_value(), !row.toolRuns) << row.name;
        EXPECT_EQ(bed.check(bed.answering({}), {}, true).misses, 0) << row.name << ": a forced check probes";
    }
    ::kill(live.pid, SIGKILL);
}

TEST(SimHealthCheck, AStuckDeviceProbeIsRecordedAndEndsTheWalk) {
    test::ShellChild stuck("exec sleep 30");
    ASSERT_TRUE(test::waitUntil([&] { return JobProbe::startTime(stuck.pid) != 0; }));
    HealthBed bed;
    std::vector<std::vector<std::string>> runs;
    // This path is not started, because `run` below takes the place of running a tool.
    auto probing = bed.probing("/fake/xcrun");
    probing.run = [&](const std::string&, const std::vector<std::string>& arguments, double) {
        runs.push_back(arguments);
        if (arguments.at(1) == "list") return Bounded::Result{.status = 0, .output = bootedJson({phone, pad}), .pid = 9};
        // Stuck stands for a probe still there after its kill. Its pid is that of the real
        // sleeper, so that a true start stamp can be recorded for it.
        return Bounded::Result{.timedOut = true, .stuck = true, .pid = stuck.pid};
    };
    const auto health = SimHealth::check({{phone, "iPhone 15"}, {pad, "iPad"}}, false, bed.now, probing);
    ASSERT_EQ(runs.size(), 2u) << "the walk ends at the stuck probe";
    // Which simulator comes first is taken from the call itself, so the test does not depend on
    // the order of the walk.
    const std::string first = runs[1].at(2);
    EXPECT_EQ(runs[1], (std::vector<std::string>{"simctl", "getenv", first, "HOME"}));
    // The other simulator was not reached, so it gets no entry at all, neither a miss nor an "ok".
    EXPECT_EQ(health.devices.size(), 1u);
    EXPECT_EQ(health.devices.at(first).probePID, stuck.pid);
    EXPECT_EQ(health.devices.at(first).probeStart, JobProbe::startTime(stuck.pid));

    bed.current += 30;
    runs.clear();
    const auto again = SimHealth::check({{first, "x"}}, false, bed.now, probing);
    // The one run is the list. The device's hung probe still runs, which counts as its second miss
    // and takes it down.
    EXPECT_EQ(runs.size(), 1u) << "the hung device probe is not run again";
    EXPECT_EQ(again.devices.at(first).misses, 2);
    EXPECT_TRUE(again.devices.at(first).down);
}

TEST(SimHealthCheck, AnotherProcessHoldingTheProbeLockIsWaitedForOnlyWhenForced) {
    HealthBed bed;
    const auto tool = bed.answering({});
    // The default check time makes this record stale, so an unforced check would probe if the lock
    // were free.
    SimHealth saved{.state = State::unavailable, .detail = "saved"};
    ASSERT_TRUE(saved.save(bed.store));
    int taken[2];
    int release[2];
    ASSERT_EQ(::pipe(taken), 0);
    ASSERT_EQ(::pipe(release), 0);
    // The lock is held by a real second process, with one pipe to tell that it is taken and one to
    // ask for its release.
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        auto lock = FileLock::acquire(bed.store / "sim-probe");
        char byte = 1;
        // The child reports the lock, then blocks until the parent writes. It leaves through _exit
        // so that no destructor runs in it: the bed's would delete the folder the parent still
        // uses.
        if (!lock || ::write(taken[1], &byte, 1) != 1 || ::read(release[0], &byte, 1) != 1) ::_exit(1);
        ::_exit(0);
    }
    char byte = 0;
    // Waiting for this byte makes sure that the lock is taken before the checks below begin.
    ASSERT_EQ(::read(taken[0], &byte, 1), 1);
    EXPECT_EQ(bed.check(tool), saved);
    EXPECT_TRUE(bed.calls().empty());

    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        (void)!::write(release[1], &byte, 1);
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(bed.check(tool, {}, true).state, State::ok);
    // The releaser's 400 ms may begin before `started` is read, so the bound is a little lower.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    EXPECT_EQ(bed.calls().size(), 1u);
    releaser.join();
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_EQ(status, 0);
    for (const int fd : {taken[0], taken[1], release[0], release[1]}) ::close(fd);
}

TEST(SimHealthCheck, ABrokenFileReadsAsNoRecordAndTheNextCheckWritesAGoodOne) {
    const char* const broken[] = {
        "not json",
        "[]",
        R"({"checked":1,"misses":0,"devices":{}})",
        R"({"state":"ok","checked":"x","misses":0,"devices":{}})",
        R"({"state":"hung","checked":1,"misses":0,"devices":{}})",
        R"({"state":"ok","checked":1,"misses":0,"devices":{},"probePID":4294967296})",
        R"({"state":"ok","checked":1,"misses":0,"devices":{},"probeStart":-1})",
        R"({"state":"ok","checked":1,"misses":0,"devices":[]})",
    };
    for (const char* text : broken) {
        HealthBed bed;
        ASSERT_TRUE(Files::atomicWrite(bed.store / "sim-health.json", text));
        EXPECT_FALSE(SimHealth::load(bed.store)) << text;
        bed.check(bed.answering({}));
        // With the broken record ignored there is nothing to reuse: the check probes and writes
        // over the file.
        EXPECT_EQ(SimHealth::load(bed.store), (SimHealth{.checked = bed.current})) << text;
    }
}

TEST(SimHealthCheck, BootedUdidsComeOnlyFromTheListShape) {
    const std::pair<std::string, std::set<std::string>> rows[] = {
        {bootedJson({phone, pad}), {phone, pad}},
        {R"({"devices":{"a":[{"udid":"X"},{"udid":7},{"name":"n"}],"b":[]}})", {"X"}},
        {"not json", {}},
        {"[]", {}},
        {R"({"devices":[]})", {}},
        {R"({"devices":{"a":{"udid":"X"}}})", {}},
        {R"({"devices":{"a":["X"]}})", {}},
        {R"({"other":{}})", {}},
        {"", {}},
    };
    // In the second row the entries without a string "udid" are skipped one by one and "X" is
    // kept. The listings of a wrong shape give an empty set and do not throw.
    for (const auto& [listing, expected] : rows) EXPECT_EQ(SimHealth::bootedUdids(listing), expected) << listing;
    std::string huge = R"({"devices":{"a":[)";
    for (int i = 0; i < 200000; ++i) huge += R"({"udid":"U)" + std::to_string(i) + R"(","pad":"xxxxxxxxxx"},)";
    huge += R"({"udid":"last"}]}})";
    EXPECT_EQ(SimHealth::bootedUdids(huge).size(), 200001u);
    // Dropping the last three characters takes away "]}}" and leaves the JSON unfinished. Such a
    // listing yields nothing, not the 200001 simulators that stand whole before the cut.
    EXPECT_TRUE(SimHealth::bootedUdids(huge.substr(0, huge.size() - 3)).empty());
}

// A store that cannot hold the probe lock checks nothing and says so (the empty record would read "ok"); a record
// that cannot be saved was checked but is not kept, and says that.
TEST(SimHealthCheck, TellsWhenNothingWasCheckedOrNothingKept) {
    HealthBed bed;
    const auto tool = bed.answering({});
    // No directory can be made beneath a plain file, whatever rights the test runs with.
    std::ofstream(bed.folder / "file") << "x";
    auto beneathAFile = bed.probing(tool);
    beneathAFile.store = bed.folder / "file" / "store";
    for (const bool force : {false, true}) {
        const auto checked = SimHealth::checkTelling({}, force, bed.now, beneathAFile);
        ASSERT_TRUE(checked.unchecked) << force;
        EXPECT_FALSE(checked.unsaved) << force;
        EXPECT_EQ(checked.record, SimHealth());
    }
    EXPECT_TRUE(bed.calls().empty());

    // A directory where the record belongs keeps the file from being written, while the store
    // itself can still hold the lock. So the probe runs and only the saving fails.
    std::filesystem::create_directories(bed.store / "sim-health.json");
    const auto checked = SimHealth::checkTelling({}, true, bed.now, bed.probing(tool));
    EXPECT_FALSE(checked.unchecked);
    ASSERT_TRUE(checked.unsaved);
    EXPECT_EQ(checked.record.checked, bed.current);
    EXPECT_EQ(bed.calls().size(), 1u);

    std::filesystem::remove(bed.store / "sim-health.json");
    const auto kept = SimHealth::checkTelling({}, true, bed.now, bed.probing(tool));
    EXPECT_FALSE(kept.unchecked);
    EXPECT_FALSE(kept.unsaved);
}

}  // namespace
