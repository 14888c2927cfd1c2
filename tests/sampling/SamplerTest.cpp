// Sampler: the steps over made-up readings (rates, selections, caps, ties, lineage, hung marks, budget), zombies
// counted from the table's own pass, the pause of a measurement, and a busy child process seen through the live
// /proc.
#include "VornaCore/sampler/Sampler.h"

#include "VornaCore/assessment/Advisor.h"
#include "VornaCore/assessment/StatusFiles.h"
#include "VornaCore/assessment/ZombieReport.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/process/AppIdentity.h"
#include "VornaCore/process/ProcessTable.h"
#include "VornaCore/sampling/BundleIdentifiers.h"
#include "VornaCore/sampling/InterfaceTable.h"
#include "tests/sampling/SamplingFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <thread>

namespace {

using namespace vorna;
using test::samplingFixtures;
namespace fs = std::filesystem;

constexpr std::uint32_t owner = 1000;
constexpr std::uint64_t startedAt = 1'700'000'100;
constexpr std::uint64_t nanosPerPercent = 10'000'000;  // one percent of a processor for one second
/// One made-up process: what the test sets, the rest as a details read would leave it.
ProcessReading process(std::int32_t pid, std::int32_t ppid, std::string name, std::string path = {}) {
    ProcessReading reading;
    reading.pid = pid;
    reading.ppid = ppid;
    reading.uid = owner;
    reading.name = std::move(name);
    reading.path = std::move(path);
    reading.startTime = startedAt;
    reading.responsiblePid = pid;
    reading.cpuNanos = 0;
    reading.footprintBytes = 0;
    reading.diskReadBytes = 0;
    reading.diskWriteBytes = 0;
    return reading;
}

/// A machine of made-up processes over fixture trees, with clocks the test moves and a private store.
struct FakeMachine {
    test::TempFolder folder;
    std::map<std::int32_t, ProcessReading> processes;
    std::map<std::string, std::string> hung;
    std::map<std::int32_t, std::uint64_t> privateBytes;
    std::vector<std::int32_t> measured;  ///< pids whose private memory was read, in order
    double uptime = 100;
    InterfaceCache interfaces{[] { return false; }};
    std::unique_ptr<Sensors::Context> sensors;
    std::unique_ptr<ProcessTable> table;
    BundleIdentifiers identifiers;
    VornaConfig config;

    FakeMachine() {
        Sensors::Sources sensorSources;
        sensorSources.root = samplingFixtures + "sensors-vm";
        sensorSources.uptime = [this] { return uptime; };
        sensorSources.openSMC = [] { return std::optional<SMC>(); };
        sensorSources.powerReading = [] { return std::optional<PowerReading>(); };
        sensorSources.network.addresses = [] { return std::optional(std::vector<InterfaceAddress>{}); };
        sensorSources.network.primaryInterfaceName = [] { return std::optional<std::string>(); };
        sensorSources.network.wifiReading = [] { return std::optional<Network::WiFiReading>(); };
        sensorSources.network.interfaceCache = &interfaces;
        sensors = std::make_unique<Sensors::Context>(std::move(sensorSources));

        ProcessTable::Options options;
        options.root = (folder / "no-proc").string();
        options.callerUid = owner;
        options.store = store();
        table = std::make_unique<ProcessTable>(std::move(options));
        config.agentCommands = {"claude"};
    }

    fs::path store() const { return folder / "store"; }

    Sampler::Sources sources() {
        Sampler::Sources sources;
        sources.table = table.get();
        sources.readProcesses = [this](double) { return processes; };
        sources.hungMarks = [this] { return hung; };
        sources.privateBytes = [this](std::int32_t pid) -> std::optional<std::uint64_t> {
            measured.push_back(pid);
            const auto found = privateBytes.find(pid);
            if (found == privateBytes.end()) return std::nullopt;
            return found->second;
        };
        sources.system.root = samplingFixtures + "metrics-laptop";
        sources.system.uptime = [this] { return uptime; };
        sources.system.now = [this] { return Date::fromSince1970(1'765'000'000 + uptime); };
        sources.system.capacity = [](const std::string&) { return VolumeCapacity{1000, 400}; };
        sources.sensors = sensors.get();
        sources.store = store();
        sources.defaultsFolder = folder / "defaults";
        AppIdentity::Roots roots;
        roots.procRoot = (folder / "no-proc").string();
        sources.classifier = {owner, std::make_shared<AppIdentity>(roots, [] { return Date{1'000'000}; }),
                              table.get()};
        sources.selfPid = 999'999;
        sources.bundleIdentifiers = &identifiers;
        return sources;
    }

    void add(ProcessReading reading) { processes.insert_or_assign(reading.pid, std::move(reading)); }

    /// Moves the clocks on by a second, in which every process used `percent[pid]` of a processor.
    void advance(const std::map<std::int32_t, double>& percent, const std::map<std::int32_t, std::uint64_t>& read) {
        uptime += 1;
        for (auto& [pid, reading] : processes) {
            if (const auto found = percent.find(pid); found != percent.end()) {
                *reading.cpuNanos += static_cast<std::uint64_t>(std::llround(found->second * nanosPerPercent));
            }
            if (const auto found = read.find(pid); found != read.end()) *reading.diskReadBytes += found->second;
        }
    }
};

std::vector<std::int32_t> samplerPids(const std::vector<ProcessSample>& samples) {
    std::vector<std::int32_t> pids;
    for (const auto& sample : samples) pids.push_back(sample.pid);
    return pids;
}

/// The first `count` pids of `processes` by `measure`, larger first, ties in pid order.
template <class Measure>
std::vector<std::int32_t> topBy(const std::map<std::int32_t, ProcessReading>& processes, std::size_t count,
                                Measure measure) {
    std::vector<std::pair<double, std::int32_t>> ranked;
    for (const auto& [pid, reading] : processes) ranked.emplace_back(measure(reading), pid);
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::int32_t> pids;
    for (std::size_t index = 0; index < ranked.size() && pids.size() < count; ++index) {
        if (ranked[index].first > 0) pids.push_back(ranked[index].second);
    }
    return pids;
}

/// Groups of one process each, made so that every way of being chosen picks different groups:
/// - 20 leaders (pids 1000-1019) lead the app order through processor and memory together;
/// - 8 apps each beat every leader at processor (2000s), memory (3000s), resident memory (4000s), private memory
///   (5000s) and disk rate (6000s), and 5 quiet apps (7000s) win nothing;
/// - the agent "claude" (100) runs 50 AI tasks (200-249) of rising weight, two of which also read the disk.
struct Crowd : FakeMachine {
    std::map<std::int32_t, double> percent;
    std::map<std::int32_t, std::uint64_t> reads;

    static std::string app(std::int32_t pid) {
        const std::string name = "App" + std::to_string(pid);
        return "/opt/" + name + ".app/Contents/MacOS/" + name;
    }

    void addApp(std::int32_t pid, double cpu, std::uint64_t memory, std::optional<std::uint64_t> resident = {}) {
        ProcessReading reading = process(pid, 1, "App" + std::to_string(pid), app(pid));
        reading.footprintBytes = memory;
        reading.residentBytes = resident;
        add(reading);
        if (cpu > 0) percent[pid] = cpu;
    }

    Crowd() {
        for (int i = 0; i < 20; ++i) {
            // Memory falls and processor rises with the pid, so the memory and processor top lists take
            // leaders from opposite ends.
            addApp(1000 + i, 70 + i, 3'900'000'000 - i * 1'000'000ULL);
        }
        for (int i = 0; i < 8; ++i) {
            addApp(2000 + i, 100 + i, 0);
            addApp(3000 + i, 0, 4'000'000'000 + i);
            addApp(4000 + i, 0, 0, 10'000'000'000 + i);
            addApp(5000 + i, 0, 0, 1000);
            privateBytes[5000 + i] = 5'000'000'000 + i;
            addApp(6000 + i, 0, 0);
            reads[6000 + i] = 1'000'000 + i;
        }
        for (int i = 0; i < 5; ++i) addApp(7000 + i, 0, 0);

        add(process(100, 1, "claude"));
        for (int i = 0; i < 50; ++i) {
            ProcessReading task = process(200 + i, 100, "cc1plus");
            task.footprintBytes = 1'000'000 + i * 1000ULL;
            add(task);
            percent[200 + i] = 1;
        }
        reads[200] = 10;
        reads[201] = 20;
    }
};

TEST(Sampler, TheFirstSampleHasNoRatesAndNoSmoothing) {
    Crowd machine;
    Sampler sampler(machine.config, 10, machine.sources());
    const VornaSnapshot first = sampler.sample();

    EXPECT_EQ(sampler.lastSamples().size(), machine.processes.size());
    for (const auto& sample : sampler.lastSamples()) {
        EXPECT_EQ(sample.cpuPercent, 0) << sample.pid;
        EXPECT_FALSE(sample.diskReadPerSec || sample.diskWritePerSec) << sample.pid;
    }
    EXPECT_FALSE(first.assessment.admissionSlots);
    ASSERT_TRUE(first.longCPU);
    EXPECT_TRUE(first.longCPU->empty());
    EXPECT_TRUE(first.sensors && first.health && first.zombies);
    EXPECT_FALSE(first.extras);
    EXPECT_EQ(first.metrics.memory.totalBytes, 16'000'000ULL * 1024);
    EXPECT_EQ(sampler.lastReadings(), machine.processes);
}

TEST(Sampler, TheSnapshotCarriesEachTopListAndCapsTasksAndApps) {
    Crowd machine;
    Sampler sampler(machine.config, 10, machine.sources());
    (void)sampler.sample();
    machine.advance(machine.percent, machine.reads);
    const VornaSnapshot snapshot = sampler.sample();

    // Processor shares over the one-second interval.
    const auto& samples = sampler.lastSamples();
    const auto find = [&](std::int32_t pid) {
        return *std::find_if(samples.begin(), samples.end(), [&](const auto& s) { return s.pid == pid; });
    };
    EXPECT_EQ(find(2003).cpuPercent, 103);
    EXPECT_EQ(find(6002).diskReadPerSec, 1'000'002);
    ASSERT_TRUE(snapshot.assessment.admissionSlots);

    // Every process sample, in impact order.
    ASSERT_EQ(samples.size(), machine.processes.size());
    for (std::size_t index = 1; index < samples.size(); ++index) {
        EXPECT_GE(Advisor::impact(samples[index - 1].cpuPercent, samples[index - 1].memoryBytes, snapshot.metrics),
                  Advisor::impact(samples[index].cpuPercent, samples[index].memoryBytes, snapshot.metrics));
    }

    // Processes: the memory top 15, the processor top 15 and the disk top 10, which here overlap nowhere.
    const auto memoryTop = topBy(machine.processes, 15, [](const auto& r) { return double(*r.footprintBytes); });
    const auto cpuTop = topBy(machine.processes, 15, [&](const auto& r) {
        return machine.percent.contains(r.pid) ? machine.percent.at(r.pid) : 0.0;
    });
    const auto diskTop = topBy(machine.processes, 10, [&](const auto& r) {
        return machine.reads.contains(r.pid) ? double(machine.reads.at(r.pid)) : 0.0;
    });
    std::set<std::int32_t> expected(memoryTop.begin(), memoryTop.end());
    expected.insert(cpuTop.begin(), cpuTop.end());
    expected.insert(diskTop.begin(), diskTop.end());
    ASSERT_EQ(expected.size(), 40u);
    const auto chosen = samplerPids(snapshot.processes);
    EXPECT_EQ(std::set<std::int32_t>(chosen.begin(), chosen.end()), expected);
    std::vector<std::int32_t> inImpactOrder;
    for (const auto& sample : samples) {
        if (expected.contains(sample.pid)) inImpactOrder.push_back(sample.pid);
    }
    EXPECT_EQ(chosen, inImpactOrder);

    // AI tasks: the 40 weightiest of the 50, heaviest first.
    std::vector<std::int32_t> tasks;
    for (int pid = 249; pid >= 210; --pid) tasks.push_back(pid);
    EXPECT_EQ(samplerPids(snapshot.aiTasks), tasks);

    // Apps: 65 groups; the snapshot takes the 20 leaders and 8 per measure, not the quiet ones, in app order.
    EXPECT_EQ(sampler.lastApps().size(), 65u);
    ASSERT_EQ(snapshot.apps.size(), 60u);
    std::set<std::string> leaders;
    for (std::size_t index = 0; index < 20; ++index) leaders.insert(sampler.lastApps()[index].bundlePath);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(leaders.contains("/opt/App" + std::to_string(1000 + i) + ".app"));
    std::vector<std::string> appOrder;
    for (const auto& group : sampler.lastApps()) appOrder.push_back(group.bundlePath);
    std::vector<std::ptrdiff_t> places;
    for (const auto& group : snapshot.apps) {
        EXPECT_FALSE(group.bundlePath.starts_with("/opt/App70")) << group.bundlePath;
        places.push_back(std::find(appOrder.begin(), appOrder.end(), group.bundlePath) - appOrder.begin());
    }
    EXPECT_TRUE(std::is_sorted(places.begin(), places.end()));
    EXPECT_LT(places.back(), static_cast<std::ptrdiff_t>(appOrder.size()));
    const auto privateApp = std::find_if(snapshot.apps.begin(), snapshot.apps.end(),
                                         [](const auto& g) { return g.bundlePath == "/opt/App5003.app"; });
    ASSERT_NE(privateApp, snapshot.apps.end());
    EXPECT_EQ(privateApp->privateBytes, 5'000'000'003ULL);
}

TEST(Sampler, EqualProcessesKeepTheirPidOrder) {
    FakeMachine machine;
    std::map<std::int32_t, double> percent;
    for (int pid = 31; pid <= 60; ++pid) {
        ProcessReading reading = process(pid, 1, "worker", "/opt/worker");
        reading.footprintBytes = 50'000'000;
        machine.add(reading);
        percent[pid] = 25;
    }
    Sampler sampler(machine.config, 0, machine.sources());
    (void)sampler.sample();
    machine.advance(percent, {});
    const VornaSnapshot snapshot = sampler.sample();

    std::vector<std::int32_t> first15;
    for (int pid = 31; pid <= 45; ++pid) first15.push_back(pid);
    EXPECT_EQ(samplerPids(snapshot.processes), first15);
    std::vector<std::int32_t> all;
    for (int pid = 31; pid <= 60; ++pid) all.push_back(pid);
    EXPECT_EQ(samplerPids(sampler.lastSamples()), all);
}

TEST(Sampler, TheLineageIsSavedOnlyWhenItChanges) {
    FakeMachine machine;
    machine.add(process(100, 1, "claude"));
    machine.add(process(101, 100, "cargo"));
    machine.add(process(102, 101, "rustc"));
    Sampler sampler(machine.config, 0, machine.sources());
    const fs::path file = machine.store() / "lineage.json";

    (void)sampler.sample();
    const VornaStore::Lineage lineage{{"101:1700000100", 100}, {"102:1700000100", 100}};
    EXPECT_EQ(VornaStore::loadLineage(machine.store()), lineage);

    // The same map in another layout: an unchanged lineage leaves the file as it is.
    ASSERT_TRUE(Files::atomicWrite(file, "{ \"102:1700000100\": 100, \"101:1700000100\": 100 }").ok());
    (void)sampler.sample();
    EXPECT_EQ(Files::read(file), "{ \"102:1700000100\": 100, \"101:1700000100\": 100 }");

    machine.processes.erase(102);
    (void)sampler.sample();
    EXPECT_EQ(VornaStore::loadLineage(machine.store()), (VornaStore::Lineage{{"101:1700000100", 100}}));
}

TEST(Sampler, HungProcessesAreNamedInOrderAndNeverMeasured) {
    FakeMachine machine;
    for (int pid = 10; pid < 14; ++pid) {
        ProcessReading reading = process(pid, 1, "p" + std::to_string(pid), "/opt/p");
        reading.footprintBytes = 1'000'000 * pid;
        reading.residentBytes = 1'000'000 * pid;
        machine.add(reading);
    }
    machine.hung = {{"13:1700000100", "zeta"}, {"12:1700000100", "alpha"}, {"x:1", "mu"}};
    Sampler sampler(machine.config, 0, machine.sources());
    const VornaSnapshot snapshot = sampler.sample();

    EXPECT_EQ(snapshot.assessment.hungProcesses, (std::vector<std::string>{"alpha", "mu", "zeta"}));
    EXPECT_EQ(machine.measured, (std::vector<std::int32_t>{10, 11}));
}

TEST(Sampler, ABudgetOfZeroFromTheNextSampleOnMeasuresOnlyTheLargest) {
    FakeMachine machine;
    for (int pid = 10; pid < 30; ++pid) {
        ProcessReading reading = process(pid, 1, "App", "/opt/App" + std::to_string(pid) + ".app/Contents/MacOS/App");
        reading.footprintBytes = 1'000'000 * pid;
        reading.residentBytes = 1'000'000 * pid;
        machine.add(reading);
    }
    Sampler sampler(machine.config, 10, machine.sources());
    (void)sampler.sample();
    EXPECT_EQ(machine.measured.size(), 20u);

    sampler.setPrivateBudget(0);
    EXPECT_EQ(sampler.privateBudget(), 0);
    machine.measured.clear();
    machine.uptime += 60;
    (void)sampler.sample();
    std::vector<std::int32_t> largest;
    for (int pid = 20; pid < 30; ++pid) largest.push_back(pid);
    EXPECT_EQ(machine.measured, largest);
}

TEST(Sampler, ZombiesAreCountedInTheTablesPassWhenItReadsTheSameProc) {
    FakeMachine machine;
    const std::string zombieTree = VORNA_FIXTURES_DIR "/assessment/zombies";
    const std::string laptopTree = samplingFixtures + "metrics-laptop";
    ProcessTable::Options options;
    options.root = zombieTree;
    options.callerUid = owner;
    options.store = machine.store();
    ProcessTable table(std::move(options));
    const ZombieReport inTable = ZombieReport::read(zombieTree);
    const ZombieReport onLaptop = ZombieReport::read(laptopTree);
    ASSERT_NE(inTable, onLaptop);

    // The zombies are always those below the system root, whether the table's pass could serve or not.
    for (const auto& [systemRoot, expected] : {std::pair{zombieTree, inTable}, std::pair{laptopTree, onLaptop}}) {
        SCOPED_TRACE(systemRoot);
        Sampler::Sources sources = machine.sources();
        sources.table = &table;
        sources.readProcesses = nullptr;
        sources.system.root = systemRoot;
        Sampler sampler(machine.config, 0, sources);
        EXPECT_EQ(sampler.sample().zombies, expected);
    }
}

/// The pause `Sampler::measure` made between its two table reads for `seconds`.
double pauseOfMeasure(double seconds) {
    FakeMachine machine;
    machine.add(process(10, 1, "p"));
    std::vector<double> reads;
    Sampler::Sources sources = machine.sources();
    sources.readProcesses = [&](double) {
        reads.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count());
        return machine.processes;
    };
    const VornaSnapshot snapshot = Sampler::measure(seconds, machine.config, sources);
    EXPECT_FALSE(snapshot.extras);
    EXPECT_EQ(reads.size(), 2u);
    return reads.size() == 2 ? reads[1] - reads[0] : -1;
}

TEST(Sampler, MeasureWaitsAtLeastATenthAndNeverForEver) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    for (const double seconds : {0.0, -5.0, std::nan(""), infinity, -infinity}) {
        const double pause = pauseOfMeasure(seconds);
        EXPECT_GE(pause, 0.1) << seconds;
        EXPECT_LT(pause, 5.0) << seconds;
    }
    EXPECT_GE(pauseOfMeasure(0.3), 0.3);
}

/// A child process that keeps one processor busy until it is killed and reaped.
class SpinningChild {
public:
    SpinningChild() {
        pid_ = ::fork();
        if (pid_ == 0) {
            volatile unsigned long spins = 0;
            for (;;) spins = spins + 1;
        }
    }
    ~SpinningChild() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    SpinningChild(const SpinningChild&) = delete;
    SpinningChild& operator=(const SpinningChild&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

TEST(Sampler, ASpinningChildShowsOverHalfAProcessorThroughTheLiveTable) {
    test::TempFolder folder;
    ProcessTable::Options options;
    options.store = folder / "store";
    ProcessTable table(std::move(options));
    SpinningChild child;
    ASSERT_GT(child.pid(), 0);

    Sampler::Sources sources;
    sources.table = &table;
    sources.store = folder / "store";
    sources.defaultsFolder = folder / "defaults";
    Sampler sampler(VornaConfig::builtIn(), 0, std::move(sources));
    (void)sampler.sample();
    // The child spins on one processor; on a machine busy with other tests it may get less than half of one
    // for a few seconds, but not for ten in a row.
    double best = 0;
    for (int interval = 0; interval < 10 && best <= 50; ++interval) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        (void)sampler.sample();
        const auto& samples = sampler.lastSamples();
        const auto found =
            std::find_if(samples.begin(), samples.end(), [&](const auto& s) { return s.pid == child.pid(); });
        ASSERT_NE(found, samples.end());
        EXPECT_EQ(found->ppid, ::getpid());
        best = std::max(best, found->cpuPercent);
    }
    EXPECT_GT(best, 50);
}

/// A child that sleeps on a pipe and, told through it, renames itself "claude" ("n") or execs `/bin/sleep 300`
/// ("x"), making only calls that are safe in the child of a program with threads.
class ChangingChild {
public:
    ChangingChild() {
        int orders[2];
        if (::pipe(orders) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(orders[1]);
            char order;
            while (::read(orders[0], &order, 1) == 1) {
                if (order == 'n') ::prctl(PR_SET_NAME, "claude");
                if (order == 'x') ::execl("/bin/sleep", "/bin/sleep", "300", static_cast<char*>(nullptr));
            }
            ::_exit(0);
        }
        ::close(orders[0]);
        orders_ = orders[1];
    }
    ~ChangingChild() {
        ::close(orders_);
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ChangingChild(const ChangingChild&) = delete;
    ChangingChild& operator=(const ChangingChild&) = delete;

    pid_t pid() const { return pid_; }

    /// Carries out `order` and waits until the child sleeps under `name`.
    bool tell(char order, const std::string& name) {
        if (::write(orders_, &order, 1) != 1) return false;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const auto stat = ProcFs::readStat(pid_);
            if (stat && stat->name == name && stat->state == 'S') return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    int orders_ = -1;
};

// Pid and start time stay through a rename and an exec, and an idle process's stat counters may not move at all:
// the samples must still show the new name, program and category at once, however much the table keeps.
TEST(Sampler, AChildThatRenamesItselfOrExecsIsSampledAfresh) {
    test::TempFolder folder;
    ProcessTable::Options options;
    options.store = folder / "store";
    ProcessTable table(std::move(options));
    ChangingChild child;
    ASSERT_GT(child.pid(), 0);
    const std::string ownName = ProcFs::readStat(::getpid())->name;
    ASSERT_TRUE(child.tell('-', ownName));

    Sampler::Sources sources;
    sources.table = &table;
    sources.store = folder / "store";
    sources.defaultsFolder = folder / "defaults";
    Sampler sampler(VornaConfig::builtIn(), 0, std::move(sources));
    const auto sampleOfChild = [&] {
        (void)sampler.sample();
        const auto& samples = sampler.lastSamples();
        const auto found =
            std::find_if(samples.begin(), samples.end(), [&](const auto& s) { return s.pid == child.pid(); });
        return found == samples.end() ? ProcessSample{} : *found;
    };

    const ProcessSample before = sampleOfChild();
    ASSERT_EQ(before.pid, child.pid());
    EXPECT_EQ(before.path, fs::read_symlink("/proc/self/exe").string());
    EXPECT_NE(before.category, ProcessCategory::aiAgent);
    EXPECT_EQ(sampleOfChild().name, before.name);

    ASSERT_TRUE(child.tell('n', "claude"));
    const ProcessSample renamed = sampleOfChild();
    EXPECT_EQ(renamed.name, "claude");
    EXPECT_EQ(renamed.path, before.path);
    EXPECT_EQ(renamed.category, ProcessCategory::aiAgent);

    ASSERT_TRUE(child.tell('x', "sleep"));
    const ProcessSample other = sampleOfChild();
    EXPECT_EQ(other.name, "sleep");
    EXPECT_EQ(other.path, fs::canonical("/bin/sleep").string());
    EXPECT_EQ(other.arguments, "/bin/sleep 300");
    EXPECT_EQ(other.category, ProcessCategory::system);
    EXPECT_EQ(sampleOfChild().arguments, other.arguments);
}

}  // namespace
