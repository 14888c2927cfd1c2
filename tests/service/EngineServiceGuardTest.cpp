// The engine service's tick: files of the first step, the guard's road with ceilings, and the undo at the stop.
#include "VornaCore/assessment/MetricHistory.h"
#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/guard/OverloadGuard.h"
#include "VornaCore/process/ProcessReading.h"
#include "tests/service/ServiceTestKit.h"
#include "tests/support/PidNamespace.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace vorna {
namespace {

using test::ServiceBed;
using test::serviceSnapshot;

/// A child that sleeps, standing for a process AI started.
struct ServiceSleeper : test::ShellChild {
    // The exec makes the shell become sleep under the same pid, so a stop or continue sent to that
    // pid reaches the sleeping process itself and not a shell around it.
    ServiceSleeper() : ShellChild("exec sleep 120") {}
    char state() const { return test::serviceProcessState(pid); }
    // Waits for a state letter as Linux reports it: S is sleeping, T is stopped.
    bool waitFor(char wanted) const { return test::serviceProcessReaches(pid, wanted); }
    ProcessSample sample() const { return test::serviceTask(pid, "sleep"); }
    // Reads the process at the moment of the call, so wait for S first; before that the child may
    // still be the shell.
    ProcessReading reading() const { return test::serviceReading(pid); }
};

/// Critical memory pressure for 16 s, which stops the biggest AI tree of `tasks`.
void stopInDistress(ServiceBed& bed, EngineService& service, const std::vector<ProcessSample>& tasks,
                    const std::map<std::int32_t, ProcessReading>& readings) {
    // Two ticks are needed: the first starts the span of critical pressure and the second, 16 s
    // later, finds it has lasted long enough.
    for (const double at : {0.0, 16.0}) {
        bed.seconds = at;
        auto snapshot = serviceSnapshot(bed, LoadLevel::overloaded);
        snapshot.metrics.memory.pressure = "critical";
        service.tick({.snapshot = snapshot, .tasks = tasks, .readings = &readings});
    }
}

TEST(EngineServiceTick, SavesStatusHistoryAndTraceWithTheLatestExtras) {
    ServiceBed bed;
    EngineService service(bed.options(), bed.queue);
    service.tick({.snapshot = serviceSnapshot(bed)});
    // The extras are read on their own queue: a later tick carries what the read gave.
    ASSERT_TRUE(test::waitUntil([&] {
        // The extras queue changes this counter on another thread, so it is read under the bed's
        // mutex.
        const std::lock_guard lock(bed.extrasMutex);
        return bed.extrasReads > 0;
    }));
    // The counter shows that the read was made, not that its result has reached the service. The
    // pause leaves time for that before the next tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bed.seconds = 2;
    service.tick({.snapshot = serviceSnapshot(bed)});
    const auto status = VornaStore::cachedStatus(1e9, bed.store, bed.start + 2);
    ASSERT_TRUE(status);
    // The status file holds the latest tick alone, while the history below keeps a point for both.
    EXPECT_EQ(status->metrics.timestamp, bed.start + 2);
    ASSERT_TRUE(status->extras);
    EXPECT_EQ(status->extras->noSMART, std::vector<std::string>{"sdz"});
    EXPECT_EQ(VornaStore::loadHistory(bed.store).points().size(), 2u);
    // A missing file becomes an empty text, which is not valid JSON, so this also fails when no
    // trace was saved.
    EXPECT_TRUE(Json::parse(Files::read(bed.store / "trace.json").value_or("")));
}

TEST(EngineServiceTick, OverloadedSamplesDemoteTheTasksAndCeilThem) {
    ServiceBed bed;
    ASSERT_TRUE(bed.suite().setBoolean(OverloadGuard::enabledKey, true));
    // With this text set, the bed refuses ceilings and gives it as the reason; the log must repeat
    // it.
    bed.refuseCeilings = "SET_MEMLIMIT_PROPERTIES: no user manager";
    ServiceSleeper first;
    ServiceSleeper second;
    // Both children must have reached sleep before their samples and readings are taken, so that
    // these describe the processes the guard will act on.
    ASSERT_TRUE(first.waitFor('S'));
    ASSERT_TRUE(second.waitFor('S'));
    const std::vector<ProcessSample> tasks = {first.sample(), second.sample()};
    const std::map<std::int32_t, ProcessReading> readings = {{first.pid, first.reading()}, {second.pid, second.reading()}};

    EngineService service(bed.options(), bed.queue);
    // Three overloaded samples over 6 s bring the guard to slowing, which demotes the tasks.
    for (const double at : {0.0, 3.0, 6.0}) {
        bed.seconds = at;
        service.tick({.snapshot = serviceSnapshot(bed, LoadLevel::overloaded), .tasks = tasks, .readings = &readings});
    }
    // The lower pid comes first whichever child was started first, and three ticks demote each
    // task once.
    EXPECT_EQ(bed.control->demoted, (std::vector<std::int32_t>{std::min(first.pid, second.pid), std::max(first.pid, second.pid)}));
    // At least two, since the test does not fix how often a refused ceiling is tried again.
    ASSERT_GE(bed.ceilings.size(), 2u);
    EXPECT_EQ(bed.ceilings[0].second, 12288);
    EXPECT_EQ(bed.ceilings[1].second, 12288);
    const auto log = OverloadGuard::ceilingLog(bed.store);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.front().find("refused: SET_MEMLIMIT_PROPERTIES: no user manager"), std::string::npos) << log.front();
    const auto saved = OverloadGuard::load(bed.store);
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->slowing);
    // The process is in the record even though its ceiling was refused; confirmed tells the two
    // outcomes apart.
    EXPECT_EQ(saved->limited.at(first.pid).confirmed, false);
    // Two tasks were refused, yet the journal says it once; the details are in the ceiling log.
    EXPECT_EQ(test::journalLines(bed, "guard: memory ceiling refused"), 1);

    // Granted ceilings are logged as set.
    ServiceBed granting;
    // A second bed has its own store and journal, so the refusals above cannot mix with these
    // results.
    ASSERT_TRUE(granting.suite().setBoolean(OverloadGuard::enabledKey, true));
    EngineService other(granting.options(), granting.queue);
    // One tick is enough here: ceilings do not wait for the run of overloaded samples that
    // demotion needs.
    other.tick({.snapshot = serviceSnapshot(granting), .tasks = tasks, .readings = &readings});
    EXPECT_EQ(granting.ceilings, (std::vector<std::pair<std::int32_t, std::int64_t>>{
                                     {std::min(first.pid, second.pid), 12288}, {std::max(first.pid, second.pid), 12288}}));
    const auto granted = OverloadGuard::ceilingLog(granting.store);
    ASSERT_EQ(granted.size(), 2u);
    EXPECT_TRUE(granted[0].ends_with(" 12288 MB set")) << granted[0];
}

TEST(EngineServiceTick, StopContinuesATreeATickStoppedAndGivesTheFansBack) {
    ServiceBed bed;
    ASSERT_TRUE(bed.suite().setBoolean(OverloadGuard::enabledKey, true));
    auto suite = bed.suite();
    // Stored before the service is built, so its first tick sets the fan and the stop has
    // something to give back.
    ASSERT_TRUE(FanChoices::save(suite, {{0, FanPreset::max}}));
    ServiceSleeper child;
    ASSERT_TRUE(child.waitFor('S'));
    auto task = child.sample();
    // Only the sample claims 2 GiB; the sleeping child uses next to nothing, and the guard goes by
    // the sample.
    task.memoryBytes = 2147483648;  // a tree big enough to be stopped
    const std::vector<ProcessSample> tasks = {task};
    const std::map<std::int32_t, ProcessReading> readings = {{child.pid, child.reading()}};

    EngineService service(bed.options(), bed.queue);
    stopInDistress(bed, service, tasks, readings);
    // Checks the process itself, so the stop has really happened and was not just noted by the
    // control.
    ASSERT_TRUE(child.waitFor('T')) << child.state();
    EXPECT_EQ(bed.control->stopped, std::vector<std::int32_t>{child.pid});
    // The one call so far sets the fan to maximum; the stop must add exactly one more.
    ASSERT_EQ(bed.fanCalls.size(), 1u);

    service.stop();
    EXPECT_TRUE(child.waitFor('S')) << child.state();
    // With the tree continued nothing is left to undo, so the record goes too. Left behind, it
    // would tell the next service of a stopped tree that no longer exists.
    EXPECT_FALSE(std::filesystem::exists(bed.store / OverloadGuard::fileName));
    ASSERT_EQ(bed.fanCalls.size(), 2u);
    EXPECT_EQ(bed.fanCalls[1], std::make_tuple(0, std::string("auto"), 0.0));
}

/// Acts on real processes, and notes at each stop whether the saved record already names the process.
class ServiceStopWitness final : public ProcessControl {
public:
    explicit ServiceStopWitness(std::filesystem::path store) : store_(std::move(store)) {}
    void stop(std::int32_t pid, std::uint64_t ticks) override {
        // Loaded from disk inside the call and before the real stop, so it shows what a service
        // starting after a crash at this point would find.
        const auto saved = OverloadGuard::load(store_);
        bool named = false;
        // The conditional makes a vector of its own, which the loop keeps alive; with no saved
        // record it is empty and the pid stays unnamed.
        for (const auto& tree : saved ? saved->paused : std::vector<OverloadGuard::Paused>{}) {
            named = named || std::find(tree.pids.begin(), tree.pids.end(), pid) != tree.pids.end();
        }
        // Named can be true only when a record was loaded, so testing it first guards the access
        // to saved. The start ticks must match too, because a pid alone does not identify a
        // process once it can be reused.
        namedAtStop.push_back(named && saved->startTicks && saved->startTicks->at(pid) == ticks);
        live_.stop(pid, ticks);
    }
    // The other calls go straight to the real control, so the guard's actions keep their effect on
    // the child.
    void resume(std::int32_t pid, std::uint64_t ticks) override { live_.resume(pid, ticks); }
    void demote(std::int32_t pid, std::uint64_t ticks) override { live_.demote(pid, ticks); }
    void restore(std::int32_t pid, std::uint64_t ticks) override { live_.restore(pid, ticks); }
    bool canDemoteCpu(std::int32_t pid) const override { return live_.canDemoteCpu(pid); }

    // One entry per stop, in order: true when the record named the process with the right start
    // ticks.
    std::vector<bool> namedAtStop;

private:
    // Must be the folder the service saves to, or no stop would find its record.
    std::filesystem::path store_;
    LinuxProcessControl live_;
};

// A service ended between the stop and the save would leave a stopped tree no record knows: the record names
// it first.
TEST(EngineServiceTick, TheRecordNamesATreeBeforeItIsStopped) {
    ServiceBed bed;
    ASSERT_TRUE(bed.suite().setBoolean(OverloadGuard::enabledKey, true));
    ServiceSleeper child;
    ASSERT_TRUE(child.waitFor('S'));
    auto task = child.sample();
    task.memoryBytes = 2147483648;
    const std::vector<ProcessSample> tasks = {task};
    const std::map<std::int32_t, ProcessReading> readings = {{child.pid, child.reading()}};
    auto options = bed.options();
    // Shared with the service, so the test can still read the notes after the ticks. It replaces
    // the bed's own control.
    const auto witness = std::make_shared<ServiceStopWitness>(bed.store);
    options.control = witness;
    EngineService service(options, bed.queue);
    stopInDistress(bed, service, tasks, readings);
    ASSERT_TRUE(child.waitFor('T')) << child.state();
    // Exactly one stop was made, and the record was already on disk when it came.
    EXPECT_EQ(witness->namedAtStop, std::vector<bool>{true});
    service.stop();
    EXPECT_TRUE(child.waitFor('S')) << child.state();
}

// A tree stopped by an earlier service whose pid now belongs to a job its user stopped with Ctrl-Z: the new
// service forgets the tree and leaves the job stopped, in a pid namespace where the pid can be made to come back.
TEST(EngineServiceTick, ATreeWhosePidCameBackIsForgottenNotContinued) {
    // Problems inside the namespace are returned as text instead of asserted; an empty text means
    // success.
    test::expectInPidNamespace([]() -> std::string {
        ServiceBed bed;
        if (!bed.suite().setBoolean(OverloadGuard::enabledKey, true)) return "the guard could not be switched on";
        // If the exec fails, the child must leave at once, or it would run on through the rest of
        // the test as a second copy.
        const auto sleeper = [] {
            ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
            ::_exit(127);
        };
        const pid_t first = ::fork();
        if (first == 0) sleeper();
        test::waitUntil([&] { return test::serviceProcessState(first) == 'S'; });
        // Built by hand to look like what an earlier service left: one stopped tree, paused 700 s
        // before this bed's start.
        OverloadGuard guard;
        guard.slowing = true;
        guard.paused = {{first, "sleep", {first}, 2147483648, bed.start - 700}};
        // Read while the process is still alive; once it has been killed and waited for, its stat
        // entry is gone.
        guard.startTicks = OverloadGuard::StartTicks{{first, ProcFs::readStat(first).value().startTicks}};
        ::kill(first, SIGKILL);
        ::waitpid(first, nullptr, 0);
        // The wait above has freed the pid. Start times count in clock ticks, usually 10 ms long,
        // so 30 ms make sure that the next process under this pid has a different one.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const pid_t job = test::forkAtPid(first, sleeper);
        if (job != first) return "pid " + std::to_string(first) + " did not come back";
        ::kill(job, SIGSTOP);
        if (!test::serviceProcessReaches(job, 'T')) return "the user's job did not stop";
        // Saved before the service is built, so the service meets it as a record from an earlier
        // run.
        guard.save(bed.store);

        EngineService service(bed.options(), bed.queue);
        const std::vector<ProcessSample> tasks = {test::serviceTask(job, "sleep")};
        const std::map<std::int32_t, ProcessReading> readings = {{job, test::serviceReading(job)}};
        // The job is reported as a task under the recorded pid, so only its start ticks show that
        // it is not the process the record means.
        service.tick({.snapshot = serviceSnapshot(bed), .tasks = tasks, .readings = &readings});
        // A continue sent by mistake gets time to show in the process state before it is checked.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Failures are collected rather than returned at once, so the stopped job is still killed
        // and waited for below.
        std::string failure;
        if (test::serviceProcessState(job) != 'T') failure += "the service continued the user's job; ";
        // Both outcomes are right: no record at all, or one that no longer holds a stopped tree.
        const auto saved = OverloadGuard::load(bed.store);
        if (saved && !saved->paused.empty()) failure += "the service still holds the tree that ended; ";
        ::kill(job, SIGKILL);
        ::waitpid(job, nullptr, 0);
        return failure;
    });
}

// The journal says when the record could not be read, where it is kept and what was continued.
TEST(EngineServiceTick, AnUnreadableRecordIsKeptAsideAndSaidInTheJournal) {
    ServiceBed bed;
    // No service has run in this bed yet, so the folder has to be made before the damaged record
    // can be put there.
    std::filesystem::create_directories(bed.store);
    // Cut off in the middle of a list, as JSON that ends too early, so it cannot be parsed.
    ASSERT_TRUE(Files::atomicWrite(bed.store / OverloadGuard::fileName, "{\"slowing\":true,\"paused\":[{\"pids\":[1"));
    EngineService service(bed.options(), bed.queue);
    service.tick({.snapshot = serviceSnapshot(bed)});
    // Only the start of the line is compared, because the copy's name goes on after "damaged-".
    EXPECT_EQ(test::journalLines(bed, "guard: The guard's record (guard.json) could not be read: it is kept as "
                                      "guard.json.damaged-"),
              1)
        << (bed.journal.empty() ? "" : bed.journal.front());
    // The journal's promise is checked on disk: one copy was kept, so the unreadable text is not
    // lost.
    EXPECT_EQ(OverloadGuard::damagedCopies(bed.store).size(), 1u);
}

}  // namespace
}  // namespace vorna
