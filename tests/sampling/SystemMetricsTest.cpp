// SystemMetrics: readings and metrics from fixture trees, counter resets, clusters, volumes and the JSON form.
#include "VornaCore/sampling/CoreClusters.h"
#include "VornaCore/sampling/SystemMetrics.h"
#include "VornaCore/sampling/ThermalState.h"
#include "VornaCore/sampling/Volumes.h"

#include "tests/sampling/SamplingFixtures.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

using namespace vorna;
using test::samplingFixtures;
// The kernel's "kB" in /proc/meminfo means 1024 bytes, so the expected byte counts are the file's
// figures times this.
constexpr std::uint64_t kib = 1024;

/// Sources over a fixture tree with fixed clocks and every mount point 1000 bytes large, 400 free.
SystemSources sourcesAt(const std::string& tree, double uptime = 500) {
    // Each clock and the capacity query is replaced by a fixed function, so that only the files of
    // the tree decide the results. The capacity ignores its path, which lets mount points that do
    // not exist on the test machine still have a size.
    SystemSources sources;
    sources.root = samplingFixtures + tree;
    sources.uptime = [uptime] { return uptime; };
    sources.now = [] { return Date::fromSince1970(1'700'000'000); };
    sources.capacity = [](const std::string&) { return VolumeCapacity{1000, 400}; };
    return sources;
}

SystemReading reading(std::uint64_t busy, std::uint64_t total, std::vector<SystemReading::CoreTicks> cores = {},
                      double time = 0, std::optional<std::uint64_t> swapOuts = 0) {
    SystemReading result;
    result.busyTicks = busy;
    result.totalTicks = total;
    // User and system ticks follow from the busy ones by integer division, so odd results are cut:
    // 350 busy ticks give 175 user and 87 system ticks. The shares expected in later tests build
    // on this.
    result.userTicks = busy / 2;
    result.systemTicks = busy / 4;
    result.cores = std::move(cores);
    result.time = time;
    result.swapOuts = swapOuts;
    return result;
}

void writeMetricsFile(const std::filesystem::path& path, const std::string& text) {
    // The parent folders are made on demand, so tests can write files of a tree in any order.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(SystemReading, SumsTheAggregateLineAndListsEveryProcessor) {
    const SystemReading now = SystemReading::now(sourcesAt("metrics-laptop", 812.5));
    // busy = user + nice + system + irq + softirq + steal; guest is already inside user.
    EXPECT_EQ(now.busyTicks, 828u + 80 + 400 + 40 + 40 + 80);
    // The remaining 6400 + 160 are the idle and I/O wait ticks, which belong to the total only.
    // That makes 1468 busy of 8028 ticks.
    EXPECT_EQ(now.totalTicks, now.busyTicks + 6400 + 160);
    // User time includes nice time, 828 + 80. System time below includes both kinds of interrupt
    // time, 400 + 40 + 40, while steal counts as busy but belongs to neither.
    EXPECT_EQ(now.userTicks, 908u);
    EXPECT_EQ(now.systemTicks, 480u);
    ASSERT_EQ(now.cores.size(), 8u);
    EXPECT_EQ(now.cores[0], (SystemReading::CoreTicks{180, 1000}));
    EXPECT_EQ(now.cores[7], (SystemReading::CoreTicks{187, 1007}));
    EXPECT_EQ(now.swapOuts, 3400u);
    EXPECT_EQ(now.time, 812.5);
}

TEST(SystemReading, PutsEfficiencyProcessorsFirst) {
    // Each processor of the fixtures has its own busy count, so the list of busy counts reveals
    // the order of the processors.
    const auto busyOrder = [](const std::string& tree) {
        std::vector<std::uint64_t> order;
        for (const auto& core : SystemReading::now(sourcesAt(tree)).cores) order.push_back(core.busy);
        return order;
    };
    // cpuN is busy 10 × (N + 1).
    EXPECT_EQ(busyOrder("metrics-hybrid"), (std::vector<std::uint64_t>{50, 60, 10, 20, 30, 40}));
    EXPECT_EQ(busyOrder("metrics-arm"), (std::vector<std::uint64_t>{30, 40, 10, 20}));

    EXPECT_EQ(ProcessorLayout::read(samplingFixtures + "metrics-hybrid"), (ProcessorLayout{6, {4, 5}}));
    // The performance count comes first in the pair, the reverse of the order in which the
    // processors themselves are listed.
    EXPECT_EQ(CoreClusters::of(samplingFixtures + "metrics-hybrid"), (CoreClusters{4, 2}));
    EXPECT_EQ(CoreClusters::of(samplingFixtures + "metrics-arm"), (CoreClusters{2, 2}));
    EXPECT_EQ(CoreClusters::of(samplingFixtures + "metrics-laptop"), (CoreClusters{8, 0}));
}

TEST(SystemReading, GarbageGivesAnEmptyReading) {
    const SystemReading now = SystemReading::now(sourcesAt("metrics-garbage", 3));
    // The swap counter must be absent and not 0. A 0 would make the next good reading look like a
    // burst of swapping since boot.
    EXPECT_EQ(now, reading(0, 0, {}, 3, std::nullopt));
    EXPECT_EQ(SystemReading::now(sourcesAt("no-such-tree", 3)), reading(0, 0, {}, 3, std::nullopt));
}

TEST(SystemMetrics, ReadsTheLaptopTree) {
    const auto sources = sourcesAt("metrics-laptop");
    // The differences are chosen for easy shares: 250 busy of 1000 ticks, 1 of 4 on the single
    // listed processor, 400 pages swapped out, and 2 seconds.
    const SystemReading earlier = reading(100, 1000, {{0, 0}}, 10, 3000);
    const SystemReading later = reading(350, 2000, {{1, 4}}, 12, 3400);
    const SystemMetrics metrics = SystemMetrics::between(earlier, later, sources);

    EXPECT_EQ(metrics.timestamp, Date::fromSince1970(1'700'000'000));
    EXPECT_DOUBLE_EQ(metrics.sampleSeconds, 2);
    EXPECT_DOUBLE_EQ(metrics.cpu.usage, 0.25);
    EXPECT_EQ(metrics.cpu.logicalCores, 8);
    // The idle share of all processors: 8 × (1 − 0.25) = 6.
    EXPECT_DOUBLE_EQ(metrics.cpu.freeCores, 6);
    EXPECT_EQ(metrics.cpu.performanceCores, 8);
    EXPECT_EQ(metrics.cpu.efficiencyCores, 0);
    EXPECT_DOUBLE_EQ(*metrics.cpu.user, 0.125);
    // The helper's integer division shows here: 350 / 4 is cut to 87 and 100 / 4 is 25, so 62 of
    // 1000 ticks remain.
    EXPECT_DOUBLE_EQ(*metrics.cpu.system, 0.062);
    // The shares come from the two readings and not from the tree, hence one entry although the
    // machine has 8 processors.
    EXPECT_EQ(metrics.cpu.cores, std::vector<double>{0.25});
    EXPECT_EQ(metrics.cpu.loadAverage1m, 2.5);
    EXPECT_EQ(metrics.cpu.loadAverage5m, 1.75);
    EXPECT_EQ(metrics.cpu.loadAverage15m, 1.25);

    SystemMetrics::Memory memory;
    memory.totalBytes = 16'000'000 * kib;
    memory.appBytes = (4'000'000 + 500'000) * kib;             // anonymous + shared memory
    memory.wiredBytes = (400'000 + 30'000 + 70'000) * kib;     // unreclaimable slab + stacks + page tables
    memory.compressedBytes = 250'000 * kib;                    // zswap
    // Shared memory is part of the kernel's cached figure but was already counted with the
    // applications above, so it is taken off here to avoid counting it twice.
    memory.cachedBytes = (5'000'000 - 500'000 + 300'000 + 600'000) * kib;
    memory.usedBytes = memory.appBytes + memory.wiredBytes + memory.compressedBytes;
    // Used memory adds up to 5,250,000 KiB, so 10,750,000 KiB are left by this sum. The kernel's
    // own estimate of 9,000,000 is kept in a field of its own and the two need not agree.
    memory.availableBytes = memory.totalBytes - memory.usedBytes;
    memory.memAvailableBytes = 9'000'000 * kib;  // the kernel's own figure, never the cache added to it
    memory.pressure = "warning";  // some avg10 = 12.5, full avg10 = 4
    memory.swapTotalBytes = 8'000'000 * kib;
    memory.swapUsedBytes = 1'000'000 * kib;
    // From 3000 to 3400 within 2 seconds makes 200 a second.
    memory.swapOutsPerSecond = 200;
    EXPECT_EQ(metrics.memory, memory);

    EXPECT_EQ(metrics.thermalState, "serious");
    EXPECT_TRUE(metrics.lowPowerMode);
    ASSERT_FALSE(metrics.volumes.empty());
    EXPECT_EQ(metrics.bootVolume()->name, "Fedora");
}

TEST(SystemMetrics, SameReadingTwice) {
    // Two equal readings make every difference zero, ticks and time alike, so each division has to
    // be guarded.
    const SystemReading same = reading(500, 4000, {{100, 1000}, {200, 1000}}, 42, 7);
    const SystemMetrics metrics = SystemMetrics::between(same, same, sourcesAt("metrics-laptop"));
    EXPECT_EQ(metrics.cpu.usage, 0);
    // The overall usage falls back to 0, but the user and system shares are left empty, which
    // keeps "not measured" apart from "idle".
    EXPECT_FALSE(metrics.cpu.user);
    EXPECT_FALSE(metrics.cpu.system);
    EXPECT_EQ(metrics.cpu.cores, (std::vector<double>{0, 0}));
    // The interval is raised to a thousandth of a second, so a rate per second never divides by
    // zero.
    EXPECT_DOUBLE_EQ(metrics.sampleSeconds, 0.001);
    EXPECT_EQ(metrics.memory.swapOutsPerSecond, 0);
    EXPECT_EQ(metrics.cpu.freeCores, 8);
}

TEST(SystemMetrics, ProcessorSharesAreClampedAndMatched) {
    const auto sources = sourcesAt("metrics-laptop");
    // More busy than total ticks: 1, never more.
    auto metrics = SystemMetrics::between(reading(0, 1000, {{0, 100}}), reading(900, 1500, {{90, 150}}), sources);
    EXPECT_EQ(metrics.cpu.usage, 1);
    EXPECT_EQ(metrics.cpu.cores, std::vector<double>{1});
    // Lists of different lengths, or an empty earlier list: no per-processor shares, the rest as usual.
    metrics = SystemMetrics::between(reading(0, 1000, {{0, 100}}), reading(100, 2000, {{1, 2}, {3, 4}}), sources);
    EXPECT_FALSE(metrics.cpu.cores);
    EXPECT_DOUBLE_EQ(metrics.cpu.usage, 0.1);
    metrics = SystemMetrics::between(reading(0, 1000), reading(100, 2000, {{1, 2}}), sources);
    EXPECT_FALSE(metrics.cpu.cores);
}

// A plain subtraction of unsigned counters would wrap to a huge number when the later value is
// smaller, so each of these cases has to end in 0 or in no value.
TEST(SystemMetrics, CountersThatGoBackwardsCountAsNoChange) {
    const auto sources = sourcesAt("metrics-laptop");
    struct Case {
        const char* what;
        SystemReading earlier;
        SystemReading later;
    };
    // In the second case the differences are positive, 4000 of 8500 ticks, yet the usage must be
    // 0: an earlier total of 0 marks a failed reading and not a start at boot. In the same way a
    // missing swap count gives no 900 pages in one second.
    const Case cases[] = {
        // A processor's counters restart when it comes back online; the totals shrink with it.
        {"reset", reading(5000, 9000, {{4000, 8000}}, 0, 10), reading(4000, 8500, {{10, 20}}, 1, 2)},
        {"earlier read failed", reading(0, 0, {}, 0, std::nullopt), reading(4000, 8500, {{10, 20}}, 1, 900)},
        {"later read failed", reading(4000, 8500, {{10, 20}}, 0, 900), reading(0, 0, {}, 1, std::nullopt)},
    };
    for (const auto& [what, earlier, later] : cases) {
        SCOPED_TRACE(what);
        const auto metrics = SystemMetrics::between(earlier, later, sources);
        EXPECT_EQ(metrics.cpu.usage, 0);
        EXPECT_FALSE(metrics.cpu.user);
        EXPECT_EQ(metrics.memory.swapOutsPerSecond, 0);
        // The two cases with a failed reading have lists of different length and so no shares.
        // Only the reset has one entry on each side, and its negative difference gives 0.
        if (metrics.cpu.cores) {
            EXPECT_EQ(metrics.cpu.cores, std::vector<double>{0});
        }
    }
}

TEST(SystemMetrics, ContainerWithoutPressureStallInformation) {
    const auto sources = sourcesAt("metrics-vm");
    const auto metrics = SystemMetrics::between(SystemReading::now(sources), SystemReading::now(sources), sources);
    // Used memory above the total is cut to it: nothing is available.
    EXPECT_EQ(metrics.memory.totalBytes, 1000 * kib);
    // The stored parts may add up to more than the machine has, but the used figure may not, since
    // available memory is total minus used and would otherwise fall below zero.
    EXPECT_EQ(metrics.memory.usedBytes, 1000 * kib);
    EXPECT_EQ(metrics.memory.availableBytes, 0u);
    EXPECT_EQ(metrics.memory.pressure, "warning");  // 5 % available
    EXPECT_EQ(metrics.memory.swapTotalBytes, 0u);
    EXPECT_EQ(metrics.thermalState, "unknown");
    EXPECT_FALSE(metrics.lowPowerMode);
    // No processor list in sysfs: the processors in /proc/stat are the online ones.
    EXPECT_EQ(metrics.cpu.logicalCores, 2);
    EXPECT_EQ(metrics.cpu.performanceCores, 2);
}

TEST(SystemMetrics, GarbageGivesFallbacksNeverACrash) {
    const auto sources = sourcesAt("metrics-garbage");
    const auto metrics = SystemMetrics::between(SystemReading::now(sources), SystemReading::now(sources), sources);
    EXPECT_EQ(metrics.cpu.usage, 0);
    // At least one processor is reported even when none can be found, so code that divides by the
    // count has no zero to meet.
    EXPECT_EQ(metrics.cpu.logicalCores, 1);
    EXPECT_EQ(metrics.cpu.loadAverage1m, 0);
    EXPECT_EQ(metrics.memory, SystemMetrics::Memory{});
    EXPECT_EQ(metrics.thermalState, "unknown");
    EXPECT_FALSE(metrics.lowPowerMode);
    // With no usable mount table the root folder is still listed, so there is a volume to show.
    ASSERT_EQ(metrics.volumes.size(), 1u);
    EXPECT_EQ(metrics.volumes[0].path, "/");
}

TEST(MemoryPressure, FromStallInformationElseFromHeadroom) {
    struct Case {
        // The content of the kernel's pressure file; without a value the file is not written, as
        // on a kernel that does not offer it.
        std::optional<std::string> psi;
        const char* available;
        const char* expected;
    };
    // A 10-second average counts from the exact value on: 10.00 of "some" is a warning while 9.99
    // is not. The third case has 900 of 1000 kB available and is still critical. Without the
    // pressure file the available share decides: 100 of 1000 is normal, 99 a warning, 29 critical.
    const Case cases[] = {
        {"some avg10=9.99 avg60=0 avg300=0 total=1\nfull avg10=9.99 avg60=0 avg300=0 total=1\n", "10", "normal"},
        {"some avg10=10.00 avg60=0 avg300=0 total=1\nfull avg10=0.00 avg60=0 avg300=0 total=1\n", "10", "warning"},
        {"some avg10=30.00 avg60=0 avg300=0 total=1\nfull avg10=10.00 avg60=0 avg300=0 total=1\n", "900", "critical"},
        {"some avg10=0.00 avg60=0 avg300=0 total=1\n", "10", "normal"},  // PSI wins over little headroom
        {std::nullopt, "100", "normal"},
        {std::nullopt, "99", "warning"},
        {std::nullopt, "29", "critical"},
    };
    for (const auto& [psi, available, expected] : cases) {
        SCOPED_TRACE(expected);
        test::TempFolder root;
        // With a total of 1000 kB the available figure reads directly as thousandths of the
        // memory.
        writeMetricsFile(root / "proc/meminfo", std::string("MemTotal: 1000 kB\nMemAvailable: ") + available + " kB\n");
        if (psi) writeMetricsFile(root / "proc/pressure/memory", *psi);
        SystemSources sources = sourcesAt("metrics-vm");
        // Only the root changes; the fixed clocks and the capacity function stay in use.
        sources.root = root.path();
        EXPECT_EQ(SystemMetrics::between(reading(0, 1), reading(0, 1), sources).memory.pressure, expected);
    }
}

TEST(ThermalState, WorstZoneAgainstItsTripPoints) {
    struct Zone {
        // Temperatures are thousandths of a degree Celsius, as in sysfs, so "45000" is 45 °C.
        const char* temp;
        // Pairs of trip type and trip temperature, written below as the numbered files of the
        // zone.
        std::vector<std::pair<const char*, const char*>> trips;
        // The default lets the table name a mode only in the case that needs another one.
        const char* mode = "enabled";
    };
    struct Case {
        const char* expected;
        std::vector<Zone> zones;
    };
    // A trip counts as reached at its exact temperature. Of several active trips the highest
    // decides: 60000 has passed 50000 but not 70000 and stays nominal. Among zones the worst one
    // wins, so a cool zone does not hide a hot one. A disabled zone is ignored, which leaves the
    // last case without any reading.
    const Case cases[] = {
        {"unknown", {}},
        {"nominal", {{"45000", {}}}},
        {"nominal", {{"60000", {{"active", "70000"}, {"active", "50000"}}}}},  // only the lower fan stage
        {"fair", {{"70000", {{"active", "70000"}, {"active", "50000"}}}}},
        {"serious", {{"95000", {{"passive", "95000"}, {"critical", "105000"}}}}},
        {"critical", {{"40000", {}}, {"100000", {{"hot", "100000"}}}}},
        {"nominal", {{"50000", {{"passive", "0"}, {"critical", "-273000"}}}}},  // unused trips
        {"unknown", {{"99000", {{"critical", "90000"}}, "disabled"}}},
    };
    for (const auto& [expected, zones] : cases) {
        SCOPED_TRACE(expected);
        test::TempFolder root;
        // The folder is made even when the case has no zones, so "unknown" is tested with an empty
        // folder.
        std::filesystem::create_directories(root / "sys/class/thermal");
        for (std::size_t z = 0; z < zones.size(); ++z) {
            const auto folder = root / "sys/class/thermal" / ("thermal_zone" + std::to_string(z));
            writeMetricsFile(folder / "temp", zones[z].temp);
            writeMetricsFile(folder / "mode", zones[z].mode);
            for (std::size_t t = 0; t < zones[z].trips.size(); ++t) {
                writeMetricsFile(folder / ("trip_point_" + std::to_string(t) + "_type"), zones[z].trips[t].first);
                writeMetricsFile(folder / ("trip_point_" + std::to_string(t) + "_temp"), zones[z].trips[t].second);
            }
        }
        EXPECT_EQ(ThermalState::read(root.path()), expected);
    }
}

TEST(Volumes, KeepsLocalWritableVolumesWithLabels) {
    // An unanswered probe drops the volume: /srv/shared is missing from the expected list although
    // the capacity is the only thing wrong with it here.
    const auto probe = [](const std::string& path) -> std::optional<VolumeCapacity> {
        if (path == "/srv/shared") return std::nullopt;  // cannot be asked
        return VolumeCapacity{1000, 400};
    };
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& volume : Volumes::mounted(samplingFixtures + "metrics-laptop", probe)) {
        found.emplace_back(volume.path, volume.name);
        EXPECT_EQ(volume.totalBytes, 1000);
        EXPECT_EQ(volume.freeBytes, 400);
    }
    // Gone: proc, sysfs, tmpfs, squashfs, NFS, the read-only disk, the second mount of /home's tree, and a
    // tmpfs and a disk read-only in its superblock, both mounted without a source.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"/", "Fedora"}, {"/boot/efi", "EFI"}, {"/home", "Home"}, {"/home/alice/My Disk", "USB Stick"}, {"/data", "data"},
    };
    EXPECT_EQ(found, expected);
}

TEST(Volumes, MergesBtrfsBindMountsAndDropsEmptyOnes) {
    const auto probe = [](const std::string& path) -> std::optional<VolumeCapacity> {
        // A file system with a total size of 0 cannot hold anything, so /mnt/empty must be missing
        // from the result.
        return VolumeCapacity{path == "/mnt/empty" ? 0 : 5000, 100};
    };
    std::vector<std::string> paths;
    for (const auto& volume : Volumes::mounted(samplingFixtures + "metrics-btrfs", probe)) {
        paths.push_back(volume.path);
        // The subvolumes share one file system and therefore one label; they are told apart by
        // path alone.
        EXPECT_EQ(volume.name, "fedora");
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/", "/home", "/.snapshots"}));
}

TEST(Volumes, RootIsKeptWhateverItIs) {
    // The mounted file /etc/hosts gives no capacity, which leaves the root as the only volume.
    const auto volumes = Volumes::mounted(samplingFixtures + "metrics-vm", [](const std::string& path) {
        return path == "/etc/hosts" ? std::nullopt : std::optional(VolumeCapacity{8000, 3000});
    });
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0], (SystemMetrics::Volume{"/", "/", 8000, 3000}));
    // A folder is a volume; a file mounted into a container is not.
    EXPECT_TRUE(Volumes::statCapacity("/"));
    EXPECT_FALSE(Volumes::statCapacity("/proc/self/stat"));
}

TEST(CoreClusters, FromLevels) {
    using Levels = std::vector<CoreClusters::Level>;
    // The result holds the performance count first, then the efficiency count; the second argument
    // is the number of logical processors the two must add up to.
    EXPECT_EQ(CoreClusters::from(Levels{{"Performance", 8}, {"Efficiency", 4}}, 12), (CoreClusters{8, 4}));
    // Four efficiency processors cannot fit into a machine with one, so the count is cut and one
    // performance processor remains.
    EXPECT_EQ(CoreClusters::from(Levels{{"Efficiency", 4}}, 1), (CoreClusters{1, 0}));
    EXPECT_EQ(CoreClusters::from(Levels{}, 16), (CoreClusters{16, 0}));
    // Level names are matched with their case. The unknown name is ignored, and all 8 processors
    // count as performance ones.
    EXPECT_EQ(CoreClusters::from(Levels{{"efficiency", 4}}, 8), (CoreClusters{8, 0}));
}

TEST(CoreClusters, ParsesKernelCpuLists) {
    // Ranges include both ends, and the newline that the kernel puts at the end of the file is
    // accepted.
    EXPECT_EQ(parseCpuList("0-3,8,10-11\n"), (std::vector<int>{0, 1, 2, 3, 8, 10, 11}));
    // Empty text is a valid list without processors, unlike the malformed texts below, which give
    // no value.
    EXPECT_EQ(parseCpuList(""), std::vector<int>{});
    EXPECT_FALSE(parseCpuList("3-1"));
    // The range is well formed but far too large; refusing it keeps a damaged file from filling
    // memory with numbers.
    EXPECT_FALSE(parseCpuList("0-99999999"));
    EXPECT_FALSE(parseCpuList("1,,2"));
}

TEST(SystemMetricsCPU, MeansOverProcessorGroups) {
    SystemMetrics::CPU cpu;
    cpu.efficiencyCores = 2;
    // The first two entries belong to the efficiency group, as the count above says, and the rest
    // to the performance group: means of 0.3 and 0.8.
    cpu.cores = std::vector<double>{0.2, 0.4, 0.9, 0.7};
    EXPECT_DOUBLE_EQ(*cpu.efficiencyUsage(), 0.3);
    EXPECT_DOUBLE_EQ(*cpu.performanceUsage(), 0.8);
    // The end of the range is not included: entries 1 and 2 give (0.4 + 0.9) / 2 = 0.65. An empty
    // range has no mean, and a range outside the list is refused, not shortened.
    EXPECT_DOUBLE_EQ(*cpu.meanUsage(1, 3), 0.65);
    EXPECT_FALSE(cpu.meanUsage(2, 2));
    EXPECT_FALSE(cpu.meanUsage(-1, 2));
    EXPECT_FALSE(cpu.meanUsage(0, 5));

    cpu.efficiencyCores = 0;
    EXPECT_FALSE(cpu.efficiencyUsage());
    // Without efficiency processors the performance group is the whole list: 2.2 / 4 = 0.55.
    EXPECT_DOUBLE_EQ(*cpu.performanceUsage(), 0.55);
    cpu.efficiencyCores = 4;
    // All four entries are now efficiency ones, so the performance group is empty and has no mean.
    EXPECT_FALSE(cpu.performanceUsage());
    cpu.cores.reset();
    EXPECT_FALSE(cpu.efficiencyUsage());
    EXPECT_FALSE(cpu.performanceUsage());
}

TEST(SystemMetrics, BootVolume) {
    SystemMetrics metrics;
    EXPECT_FALSE(metrics.bootVolume());
    metrics.volumes = {{"/data", "data", 1, 1}, {"/", "root", 2, 2}};
    // The volume at "/" is chosen wherever it stands in the list; only without it does the first
    // volume take its place, as the last check shows.
    EXPECT_EQ(metrics.bootVolume()->name, "root");
    metrics.volumes.pop_back();
    EXPECT_EQ(metrics.bootVolume()->name, "data");
}

TEST(SystemMetricsJson, RoundTripAndRequiredKeys) {
    const auto metrics = SystemMetrics::between(reading(100, 1000, {{1, 2}}, 1, 0),
                                                reading(350, 2000, {{2, 4}}, 3, 10), sourcesAt("metrics-laptop"));
    const auto json = metrics.toJson();
    // The fixed clock of 1,700,000,000 seconds, written in UTC. It has no fraction, so the text
    // form loses nothing and the round trip below can compare for equality.
    EXPECT_EQ(json["timestamp"], "2023-11-14T22:13:20Z");
    EXPECT_EQ(SystemMetrics::fromJson(json), metrics);
    for (const char* key : {"timestamp", "sampleSeconds", "cpu", "memory", "volumes", "thermalState", "lowPowerMode"}) {
        // Each key is taken from a fresh copy, so exactly one is missing at a time.
        auto missing = json;
        missing.erase(key);
        EXPECT_FALSE(SystemMetrics::fromJson(missing)) << key;
    }
    auto memory = json["memory"];
    memory["totalBytes"] = "lots";
    EXPECT_FALSE(SystemMetrics::Memory::fromJson(memory));
}

TEST(SystemMetricsJson, CPUOptionalFields) {
    // All required fields and none of the optional ones: the processor list, the user and system
    // shares and the 15-minute load are left out.
    const nlohmann::json bare = {{"usage", 0.5}, {"logicalCores", 4}, {"performanceCores", 4}, {"efficiencyCores", 0},
                                 {"loadAverage1m", 1.0}, {"loadAverage5m", 2.0}, {"freeCores", 2.0}};
    const auto cpu = SystemMetrics::CPU::fromJson(bare);
    ASSERT_TRUE(cpu);
    EXPECT_FALSE(cpu->cores || cpu->user || cpu->system || cpu->loadAverage15m);
    EXPECT_EQ(cpu->toJson(), bare);  // absent fields are left out, never null

    auto withoutFree = bare;
    withoutFree.erase("freeCores");
    EXPECT_FALSE(SystemMetrics::CPU::fromJson(withoutFree));
    auto wrongCores = bare;
    wrongCores["cores"] = "many";
    // An optional field may be absent, but with the wrong type it makes the whole object invalid
    // instead of being skipped.
    EXPECT_FALSE(SystemMetrics::CPU::fromJson(wrongCores));
}

TEST(SystemMetricsLive, TwoReadingsOneSecondApart) {
    const SystemReading first = SystemReading::now();
    // Kernel ticks are coarse, commonly a hundredth of a second, so the readings need some
    // distance for the totals to grow.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const SystemReading second = SystemReading::now();
    const SystemMetrics metrics = SystemMetrics::between(first, second);

    EXPECT_GT(second.totalTicks, first.totalTicks);
    // The tolerance is wide because a busy machine may wake the thread late.
    EXPECT_NEAR(metrics.sampleSeconds, 1.0, 0.5);
    EXPECT_GE(metrics.cpu.usage, 0);
    EXPECT_LE(metrics.cpu.usage, 1);
    EXPECT_GE(metrics.cpu.logicalCores, 1);
    EXPECT_EQ(metrics.cpu.performanceCores + metrics.cpu.efficiencyCores, metrics.cpu.logicalCores);
    ASSERT_TRUE(metrics.cpu.cores);
    EXPECT_EQ(static_cast<std::int64_t>(metrics.cpu.cores->size()), metrics.cpu.logicalCores);
    for (const double core : *metrics.cpu.cores) {
        EXPECT_GE(core, 0);
        EXPECT_LE(core, 1);
    }
    EXPECT_GE(metrics.cpu.freeCores, 0);
    EXPECT_LE(metrics.cpu.freeCores, static_cast<double>(metrics.cpu.logicalCores));
    EXPECT_GT(metrics.memory.totalBytes, 0u);
    EXPECT_LE(metrics.memory.usedBytes, metrics.memory.totalBytes);
    // Used and available must add up to the total exactly, since one is derived from the other.
    EXPECT_EQ(metrics.memory.usedBytes + metrics.memory.availableBytes, metrics.memory.totalBytes);
    EXPECT_LE(metrics.memory.swapUsedBytes, metrics.memory.swapTotalBytes);
    EXPECT_GE(metrics.memory.swapOutsPerSecond, 0);
    // A generous bound that no real machine should reach; its use is to catch a wrapped unsigned
    // difference, which would be near 1.8 × 10^19.
    EXPECT_LT(metrics.memory.swapOutsPerSecond, 1e7);
    ASSERT_TRUE(metrics.bootVolume());
    EXPECT_GT(metrics.bootVolume()->totalBytes, 0);
    EXPECT_LE(metrics.bootVolume()->freeBytes, metrics.bootVolume()->totalBytes);
    EXPECT_TRUE(metrics.memory.pressure == "normal" || metrics.memory.pressure == "warning" ||
                metrics.memory.pressure == "critical");
    // The difference of two dates is in seconds; the timestamp must come from the current clock,
    // give or take 5.
    EXPECT_NEAR(metrics.timestamp - Date::now(), 0, 5);
}

}  // namespace
