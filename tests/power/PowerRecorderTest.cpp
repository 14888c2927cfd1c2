// PowerRecorder: who records by default, one writer per folder across processes, and the sample it builds.
#include "VornaCore/sampler/PowerRecorder.h"

#include "VornaCore/power/PowerReading.h"
#include "VornaCore/sampling/SensorReport.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace vorna;
namespace fs = std::filesystem;

// Checks a recorder in three ways: whether an installation records by default, how a lock leaves a
// folder to one process, and which watts, gaps and saves follow from a series of reports. Each
// record call is handed its own wall date and uptime, so the tests move time forward by argument.
// The lock test forks and orders the two processes with a pair of pipes. The last test keeps one
// recorder through all its steps, so the order of its records decides what the buckets hold.
const Date recorderNoon = Date::fromSince1970(1767268800);

TEST(PowerRecorder, WantedTable) {
    const fs::path root = "/fixture/lib/okrat";
    const fs::path home = "/home/user/Applications";
    struct Case {
        const char* name;
        PowerRecorder::Installation installation;
        bool wanted;
    };
    // Folders match by whole path component: /fixture/lib/okratX/A.app starts with the text of the
    // root /fixture/lib/okrat yet is not inside it, and /fixture/usrx fails against /fixture/usr
    // in the same way. In the elsewhere rows the text 1 turns recording on, while true and a 1
    // after a space leave it off.
    const Case cases[] = {
        {"bundle in the app root", {.bundle = root / "Velmo Day.app", .appRoots = {root, home}, .executable = "/x"}, true},
        {"bundle in the home root", {.bundle = home / "Velmo Day.app", .appRoots = {root, home}, .executable = "/x"}, true},
        {"bundle elsewhere", {.bundle = "/tmp/Velmo Day.app", .appRoots = {root, home}, .executable = "/x"}, false},
        {"a root's name is no folder prefix", {.bundle = "/fixture/lib/okratX/A.app", .appRoots = {root}}, false},
        {"executable under the prefix", {.executable = "/fixture/usr/bin/rureredo", .installPrefix = "/fixture/usr"}, true},
        {"executable beside the prefix", {.executable = "/fixture/usrx/bin/rureredo", .installPrefix = "/fixture/usr"}, false},
        {"elsewhere with 1", {.executable = "/build/rureredo", .installPrefix = "/fixture/usr", .recordVariable = "1"}, true},
        {"elsewhere with true", {.executable = "/build/rureredo", .recordVariable = "true"}, false},
        {"elsewhere with ' 1'", {.executable = "/build/rureredo", .recordVariable = " 1"}, false},
        {"elsewhere unset", {.executable = "/build/rureredo"}, false},
    };
    for (const auto& each : cases) EXPECT_EQ(PowerRecorder::wantedBy(each.installation), each.wanted) << each.name;

    test::TempFolder folder;
    // The second argument is the wanted decision. With false, history() stays empty even after a
    // record, so a caller must test it before use.
    PowerRecorder never(folder.path(), false, {.readMeter = [] { return std::nullopt; }});
    never.record(SensorReport{.systemWatts = 10}, recorderNoon, 100);
    EXPECT_FALSE(never.history());
    EXPECT_TRUE(fs::is_empty(folder.path())) << "a recorder that is not wanted never touches the disk";
}

/// A recorder on `folder` with a meter that always reads 200 W, measured.
PowerRecorder::Sources recorderSources(const fs::path& sysRoot = "/nonexistent") {
    // Uptime and clock are fixed because the tests hand time to record themselves. The default
    // root has no power supply folder, so a test that wants a charger passes its own root.
    return {.readMeter = [] { return UPSMeter::Reading{.watts = 200, .measured = true}; },
            .uptime = [] { return 0.0; },
            .clock = [] { return recorderNoon; },
            .root = sysRoot.string()};
}

TEST(PowerRecorder, OneWriterAcrossProcesses) {
    test::TempFolder folder;
    int toChild[2];
    int toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    // Both pipes exist before the fork, so parent and child share their ends and can order their
    // steps by bytes instead of delays.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        {
            // The inner block destroys the recorder before _exit, which runs no destructors of
            // locals.
            PowerRecorder first(folder.path(), true, recorderSources());
            first.record(SensorReport{.systemWatts = 10}, recorderNoon, 100);
            const char held = first.history() ? 'y' : 'n';
            (void)!::write(toParent[1], &held, 1);
            // The child blocks here with its recorder alive, which keeps the lock held while the
            // parent makes its checks.
            char go;
            (void)!::read(toChild[0], &go, 1);
        }
        // _exit stops the child from running on into the parent's assertions and from destroying
        // its copy of folder, which names the directory the parent still uses.
        _exit(0);
    }
    char held = 0;
    // Waiting for this byte makes sure the child has recorded first; otherwise second could win
    // the lock.
    ASSERT_EQ(::read(toParent[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');
    struct stat lock {};
    ASSERT_EQ(stat((folder / "writer.lock").c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 0777, 0600u);

    // A recorder that is refused the lock still accepts records. It has no history yet, but it
    // tries again later.
    PowerRecorder second(folder.path(), true, recorderSources());
    second.record(SensorReport{.systemWatts = 10}, recorderNoon, 100);
    second.record(SensorReport{.systemWatts = 10}, recorderNoon + 30, 130);
    EXPECT_FALSE(second.history()) << "the first process holds the lock";

    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    int status = 0;
    // Once waitpid returns, the child has exited and its lock is gone, so the next record can take
    // it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    second.record(SensorReport{.systemWatts = 10}, recorderNoon + 60, 160);
    ASSERT_TRUE(second.history()) << "taken over at the next record";
    second.record(SensorReport{.systemWatts = 10}, recorderNoon + 90, 190);
    // The records at +60 s and +90 s fall into the same five minutes, hence one bucket.
    EXPECT_EQ(second.history()->buckets(recorderNoon, recorderNoon + 300).size(), 1u);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST(PowerRecorder, SampleFromTheReport) {
    test::TempFolder folder;
    // A charger that reports 60 W beside the machine's battery.
    const fs::path sys = folder / "sys/class/power_supply";
    fs::create_directories(sys / "BAT0");
    fs::create_directories(sys / "AC");
    const auto put = [](const fs::path& file, const char* text) { std::ofstream(file) << text; };
    put(sys / "BAT0/type", "Battery\n");
    put(sys / "BAT0/present", "1\n");
    put(sys / "AC/type", "Mains\n");
    put(sys / "AC/online", "1\n");
    // sysfs counts in microvolts and microamperes: 20 V times 3 A gives the 60 W.
    put(sys / "AC/voltage_now", "20000000\n");
    put(sys / "AC/current_now", "3000000\n");

    PowerRecorder recorder(folder / "power", true, recorderSources(folder.path()));
    const PowerReading ups{.kind = PowerReading::Kind::ups, .name = "UPS", .percent = 100};
    // The meter warms up for 10 s of uptime with a UPS present, reads on its queue, then holds 200 W.
    SensorReport withUps{.systemWatts = 10, .ups = ups};
    // Starting a day early keeps the warm-up samples out of the buckets from noon on, which the
    // later checks count.
    Date wall = recorderNoon - 86400;
    double uptime = 0;
    // The meter is read on another queue, so no fixed number of records is sure to suffice. Each
    // try moves wall date and uptime on by 20 s until 200 W shows up in the newest bucket.
    ASSERT_TRUE(test::waitUntil([&] {
        recorder.record(withUps, wall += 20, uptime += 20);
        const auto recorded = recorder.history()->buckets(recorderNoon - 86400, recorderNoon);
        return !recorded.empty() && recorded.back().ups && recorded.back().ups->maxW == 200;
    }));
    // 4320 tries of 20 s would fill the day and reach noon, so the wait must have ended sooner.
    ASSERT_LT(wall, recorderNoon);
    SensorReport noUps{.systemWatts = 10};
    recorder.record(noUps, recorderNoon, 100);
    recorder.record(noUps, recorderNoon + 30, 130);
    const auto buckets = recorder.history()->buckets(recorderNoon, recorderNoon + 300);
    ASSERT_EQ(buckets.size(), 1u);
    EXPECT_FALSE(buckets[0].ups) << "no UPS in the report: no UPS watts, whatever the meter holds";
    EXPECT_FALSE(buckets[0].charger) << "no battery in the report: no charger";
    EXPECT_FALSE(buckets[0].onBattery);

    // The charger files have not changed since the last check; the battery in the report is what
    // lets the charger's watts in.
    SensorReport withBattery{.systemWatts = 10, .battery = SensorReport::Battery{.percent = 50}};
    recorder.record(withBattery, recorderNoon + 60, 160);
    const auto charged = recorder.history()->buckets(recorderNoon, recorderNoon + 300);
    ASSERT_TRUE(charged[0].charger);

    recorder.record(std::nullopt, recorderNoon + 90, 190);
    // A record without a report adds no sample, yet it moves the last wall date and uptime
    // forward.
    EXPECT_EQ(recorder.history()->last(), (PowerHistory::Last{recorderNoon + 90, 190}));
    recorder.record(withBattery, recorderNoon + 120, 220);
    // From noon to +120 s is 120 s of wall time, but just 90 s count as covered, since the record
    // at +90 s had no report.
    EXPECT_DOUBLE_EQ(recorder.history()->buckets(recorderNoon, recorderNoon + 300)[0].covered, 90)
        << "the absent report broke the chain";
    recorder.record(withBattery, recorderNoon + 150, 250);
    EXPECT_FALSE(recorder.history()->dirty().empty()) << "30 s after the last save";
    // The save was 30 s old at +150 s and not yet due; at 60 s it is.
    recorder.record(std::nullopt, recorderNoon + 180, 280);
    EXPECT_TRUE(recorder.history()->dirty().empty()) << "an absent report still makes the due save";
    recorder.record(withBattery, recorderNoon + 210, 310);
    // Only 30 s have passed since the save at +180 s, so the argument true is needed to write
    // before the next one is due.
    recorder.save(true);
    EXPECT_TRUE(recorder.history()->dirty().empty());
}

}  // namespace
