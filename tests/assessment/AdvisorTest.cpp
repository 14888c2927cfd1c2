// Advisor: every level boundary with its three-language reasons, the order of reasons, job counts, build
// threads, heavy lists, advice, impact and the jobs running here.
#include "VornaCore/assessment/Advisor.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/queue/QueueTicket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace {

using namespace vorna;

// Test sizes are in binary units, and the expected texts print the same unit as "GB": 15 * GiB
// shows as "15.0 GB" and 1717986918 bytes as "1.6 GB".
constexpr std::uint64_t GiB = 1073741824;

/// A calm machine: 8 cores (4 performance), 20 % used, 16 GiB of which 8 GiB available and 2 GiB cached,
/// 100 GiB free on "/", nominal heat. Every check passes without a reason.
SystemMetrics calm() {
    SystemMetrics metrics;
    metrics.cpu.usage = 0.2;
    metrics.cpu.logicalCores = 8;
    metrics.cpu.performanceCores = 4;
    metrics.cpu.efficiencyCores = 4;
    metrics.cpu.loadAverage1m = 1.5;
    // Equals 8 cores times the unused 80 %, and rounds to the 6 build threads expected in the
    // advice at ok.
    metrics.cpu.freeCores = 6.4;
    metrics.memory.totalBytes = 16 * GiB;
    metrics.memory.usedBytes = 8 * GiB;
    // memAvailableBytes is left unset, so the record reports these 8 GiB as free memory; tests
    // that need the kernel's figure set it themselves.
    metrics.memory.availableBytes = 8 * GiB;
    metrics.memory.cachedBytes = 2 * GiB;
    metrics.memory.pressure = "normal";
    // "/" stands second on purpose: a lookup that simply took the first volume would see 400 GiB
    // free on "/home" and miss every low-disk case. setFreeGiB relies on this order too.
    metrics.volumes = {{"/home", "home", 500 * std::int64_t(GiB), 400 * std::int64_t(GiB)},
                       {"/", "root", 200 * std::int64_t(GiB), 100 * std::int64_t(GiB)}};
    metrics.thermalState = "nominal";
    return metrics;
}

// Puts the arguments tests vary most first, so hung comes before apps and aiTasks here but after
// them in Advisor::assess. The config is a default VornaConfig; a test that needs its own settings
// must call Advisor::assess directly.
Assessment assess(const SystemMetrics& metrics, const std::vector<std::string>& hung = {},
                  const std::vector<AppGroup>& apps = {}, const std::vector<ProcessSample>& aiTasks = {},
                  std::int64_t slotCeiling = 8, std::int64_t runningJobs = 0) {
    return Advisor::assess(metrics, apps, aiTasks, hung, VornaConfig{}, slotCeiling, runningJobs);
}

// Index 1 is the "/" entry of calm(), so this holds only while that volume list keeps its order
// and has not been cleared or replaced. The cast drops any fraction of a byte, which matters for
// inputs such as 4.99.
void setFreeGiB(SystemMetrics& metrics, double gib) {
    metrics.volumes[1].freeBytes = static_cast<std::int64_t>(gib * static_cast<double>(GiB));
}

// One reason in its four forms. The english text is matched against Assessment::reasons, while
// shortEnglish is matched against reasonsEn, so the two English texts must not be swapped.
struct Wording {
    std::string english, russian, hebrew, shortEnglish;
};

/// The record holds exactly these reasons, entry for entry in all four lists, at this level.
void expectReasons(const Assessment& assessment, LoadLevel level, const std::vector<Wording>& reasons,
                   const std::string& name) {
    // Adds the row name to every failure message below, since many rows share these same
    // expectations.
    SCOPED_TRACE(name);
    EXPECT_EQ(assessment.level, level);
    std::vector<std::string> english, russian, hebrew, shortEnglish;
    for (const auto& reason : reasons) {
        english.push_back(reason.english);
        russian.push_back(reason.russian);
        hebrew.push_back(reason.hebrew);
        shortEnglish.push_back(reason.shortEnglish);
    }
    EXPECT_EQ(assessment.reasons, english);
    EXPECT_EQ(assessment.reasonsRu, russian);
    // The Hebrew and short English lists are optional in the record. An unset optional never
    // equals a vector, not even an empty one, so these two lines also require that both lists are
    // present when there are no reasons.
    EXPECT_EQ(assessment.reasonsHe, hebrew);
    EXPECT_EQ(assessment.reasonsEn, shortEnglish);
}

// One row of a boundary table: a change applied to a calm machine, and the level and single reason
// it must give. An empty reason means the machine must report no reason at all, which goes with
// LoadLevel::ok.
struct Boundary {
    const char* name;
    std::function<void(SystemMetrics&)> change;
    LoadLevel level;
    std::optional<Wording> reason;
};

void runBoundaries(const std::vector<Boundary>& rows) {
    for (const auto& row : rows) {
        // Each row starts from a fresh calm machine, so rows cannot influence one another and the
        // reason found comes from that row's change alone.
        SystemMetrics metrics = calm();
        row.change(metrics);
        std::vector<Wording> expected;
        if (row.reason) expected.push_back(*row.reason);
        expectReasons(assess(metrics), row.level, expected, row.name);
    }
}

// The limits are strict: above 0.6 is busy, above 0.85 overloaded, and critical needs both usage
// above 0.95 and load above twice the cores. With 8 cores a load of 16 is not enough, so 96 % at
// load 16 stays overloaded. Loads here stay at 30 or less, under the 32 where waiting processes
// would become a topic of their own.
TEST(Advisor, ProcessorBoundaries) {
    // The inner lambda captures by value because it is stored in the row and runs after this call
    // has returned; references to usage and load would dangle by then. The other factories in
    // these tests do the same.
    const auto cpu = [](double usage, double load) {
        return [=](SystemMetrics& metrics) {
            metrics.cpu.usage = usage;
            metrics.cpu.loadAverage1m = load;
        };
    };
    const Wording saturated{"CPU saturated: 97% used, load 30.0 on 8 cores", "процессор забит: 97%",
                            "המעבד עמוס לגמרי: 97%", "CPU full: 97%"};
    // The level is taken from the raw usage and only the text is rounded: 0.85 and 0.8500001 both
    // print 85%, yet one is busy and the other overloaded. The value 0.625 gives 62.5, printed as
    // 63; rounding half to even would print 62.
    runBoundaries({
        {"saturated", cpu(0.97, 30), LoadLevel::critical, saturated},
        {"saturated with little load", cpu(0.97, 12), LoadLevel::overloaded,
         Wording{"CPU 97% used", "процессор 97%", "מעבד 97%", "CPU 97%"}},
        {"load exactly twice the cores", cpu(0.96, 16), LoadLevel::overloaded,
         Wording{"CPU 96% used", "процессор 96%", "מעבד 96%", "CPU 96%"}},
        {"usage exactly 0.95", cpu(0.95, 30), LoadLevel::overloaded,
         Wording{"CPU 95% used", "процессор 95%", "מעבד 95%", "CPU 95%"}},
        {"usage exactly 0.85", cpu(0.85, 1), LoadLevel::busy,
         Wording{"CPU 85% used", "процессор 85%", "מעבד 85%", "CPU 85%"}},
        {"just above 0.85", cpu(0.8500001, 1), LoadLevel::overloaded,
         Wording{"CPU 85% used", "процессор 85%", "מעבד 85%", "CPU 85%"}},
        {"usage exactly 0.6", cpu(0.6, 1), LoadLevel::ok, std::nullopt},
        {"just above 0.6", cpu(0.6000001, 1), LoadLevel::busy,
         Wording{"CPU 60% used", "процессор 60%", "מעבד 60%", "CPU 60%"}},
        {"half a percent rounds away from zero", cpu(0.625, 1), LoadLevel::busy,
         Wording{"CPU 63% used", "процессор 63%", "מעבד 63%", "CPU 63%"}},
    });
}

// A pressure warning or critical state replaces the used-memory reason, so 90 % used under
// "warning" yields one reason, not two. With normal pressure, usage must be strictly above 85 % to
// count.
TEST(Advisor, MemoryBoundaries) {
    const auto memory = [](std::string pressure, std::uint64_t used, std::uint64_t available) {
        return [=](SystemMetrics& metrics) {
            // With a total of 100 GiB the used GiB read directly as percent, and one extra byte is
            // enough to step over the 85 % limit while the text still says 85%.
            metrics.memory.totalBytes = 100 * GiB;
            metrics.memory.pressure = pressure;
            metrics.memory.usedBytes = used;
            metrics.memory.availableBytes = available;
        };
    };
    runBoundaries({
        {"pressure critical", memory("critical", 10 * GiB, 90 * GiB), LoadLevel::critical,
         Wording{"memory pressure critical", "критическая нехватка памяти", "מחסור קריטי בזיכרון",
                 "memory very short"}},
        {"pressure warning with 90 % used gives only the warning", memory("warning", 90 * GiB, 10 * GiB),
         LoadLevel::overloaded,
         Wording{"memory pressure warning", "не хватает памяти", "חסר זיכרון", "memory short"}},
        {"exactly 85 % used", memory("normal", 85 * GiB, 15 * GiB), LoadLevel::ok, std::nullopt},
        {"just above 85 % used", memory("normal", 85 * GiB + 1, 15 * GiB), LoadLevel::busy,
         Wording{"memory 85% used, 15.0 GB available", "память занята на 85%", "הזיכרון תפוס ב-85%",
                 "memory 85% used"}},
        {"an unknown pressure text counts as normal", memory("Warning", 90 * GiB, 1717986918), LoadLevel::busy,
         Wording{"memory 90% used, 1.6 GB available", "память занята на 90%", "הזיכרון תפוס ב-90%",
                 "memory 90% used"}},
        {"no total memory counts as one byte", [](SystemMetrics& metrics) {
             // Treating a zero total as one byte avoids dividing by zero: 0 used of 1 is a share
             // of 0, which gives no reason.
             metrics.memory.totalBytes = 0;
             metrics.memory.usedBytes = 0;
         }, LoadLevel::ok, std::nullopt},
    });
}

// Above 500 pages per second is overloaded and above 50 is busy, with both limits exclusive.
// Unlike the processor percentage, the printed rate is cut, not rounded: 501.9 shows as 501 and
// 50.9 as 50.
TEST(Advisor, SwapBoundaries) {
    const auto swap = [](double pages) {
        return [=](SystemMetrics& metrics) { metrics.memory.swapOutsPerSecond = pages; };
    };
    runBoundaries({
        {"heavy", swap(501.9), LoadLevel::overloaded,
         Wording{"swapping heavily (501 pages/s)", "активная запись в своп", "כתיבה רבה להחלפה",
                 "memory written to disk a lot"}},
        {"exactly 500", swap(500), LoadLevel::busy,
         Wording{"swapping (500 pages/s)", "запись в своп", "כתיבה להחלפה", "memory written to disk"}},
        {"just above 50", swap(50.9), LoadLevel::busy,
         Wording{"swapping (50 pages/s)", "запись в своп", "כתיבה להחלפה", "memory written to disk"}},
        {"exactly 50", swap(50), LoadLevel::ok, std::nullopt},
    });
}

TEST(Advisor, ThermalBoundaries) {
    // The state is compared as exact, case-sensitive text. Anything other than "critical",
    // "serious" or "fair" gives no reason, which is why "Critical" ends up at ok.
    const auto heat = [](std::string state) { return [=](SystemMetrics& metrics) { metrics.thermalState = state; }; };
    runBoundaries({
        {"critical", heat("critical"), LoadLevel::critical,
         Wording{"thermal state critical, CPU is throttled", "перегрев, частота сильно снижена",
                 "התחממות יתר, התדר הורד מאוד", "overheating, CPU slowed a lot"}},
        {"serious", heat("serious"), LoadLevel::overloaded,
         Wording{"thermal state serious, CPU is throttled", "горячий, частота снижена", "חם, התדר הורד",
                 "hot, CPU slowed"}},
        {"fair", heat("fair"), LoadLevel::busy, Wording{"thermal state fair", "тёплый", "חמים", "warm"}},
        {"nominal", heat("nominal"), LoadLevel::ok, std::nullopt},
        {"unknown", heat("unknown"), LoadLevel::ok, std::nullopt},
        {"other case", heat("Critical"), LoadLevel::ok, std::nullopt},
    });
}

// A load above four times the cores is reported as waiting processes, at 8 cores above 32. Usage
// of 0.5 stays under the processor's own limit, so this reason appears alone. When the processor
// is saturated the high load is already explained, and only the saturation reason is given.
TEST(Advisor, WaitingProcessBoundaries) {
    // The load is cut to a whole number in the text, so 40.9 reads as 40 processes, while the
    // saturation text keeps one decimal.
    const auto load = [](double usage, double load1m) {
        return [=](SystemMetrics& metrics) {
            metrics.cpu.usage = usage;
            metrics.cpu.loadAverage1m = load1m;
        };
    };
    runBoundaries({
        {"many waiting", load(0.5, 40.9), LoadLevel::busy,
         Wording{"load average 40 on 8 cores: many processes waiting (often hung I/O)",
                 "очередь 40 процессов на 8 ядер", "תור של 40 תהליכים על 8 ליבות", "40 processes waiting for 8 cores"}},
        {"exactly four times the cores", load(0.5, 32), LoadLevel::ok, std::nullopt},
        {"saturated processor explains the load", load(0.96, 40), LoadLevel::critical,
         Wording{"CPU saturated: 96% used, load 40.0 on 8 cores", "процессор забит: 96%", "המעבד עמוס לגמרי: 96%",
                 "CPU full: 96%"}},
    });
}

// Free space below 5 GiB is critical, below 15 overloaded and below 30 busy; a value exactly on a
// limit falls in the milder level. The long English text rounds to one decimal while the other
// three cut to whole GB, so 4.99 GiB reads as "5.0 GB" in one and 4 in the rest.
TEST(Advisor, BootDiskBoundaries) {
    const auto disk = [](double gib) { return [=](SystemMetrics& metrics) { setFreeGiB(metrics, gib); }; };
    runBoundaries({
        {"4.99 GiB", disk(4.99), LoadLevel::critical,
         Wording{"boot disk almost full: 5.0 GB free", "диск почти заполнен: 4 ГБ", "הדיסק כמעט מלא: 4 ג״ב",
                 "disk almost full: 4 GB"}},
        {"exactly 5 GiB", disk(5), LoadLevel::overloaded,
         Wording{"boot disk low: 5.0 GB free", "мало места на диске: 5 ГБ", "מעט מקום בדיסק: 5 ג״ב",
                 "little disk space: 5 GB"}},
        {"14.99 GiB", disk(14.99), LoadLevel::overloaded,
         Wording{"boot disk low: 15.0 GB free", "мало места на диске: 14 ГБ", "מעט מקום בדיסק: 14 ג״ב",
                 "little disk space: 14 GB"}},
        {"exactly 15 GiB", disk(15), LoadLevel::busy,
         Wording{"boot disk 15.0 GB free", "на диске 15 ГБ", "בדיסק נותרו 15 ג״ב", "15 GB free on disk"}},
        {"29.99 GiB", disk(29.99), LoadLevel::busy,
         Wording{"boot disk 30.0 GB free", "на диске 29 ГБ", "בדיסק נותרו 29 ג״ב", "29 GB free on disk"}},
        {"exactly 30 GiB", disk(30), LoadLevel::ok, std::nullopt},
        {"no volume at all counts as full", [](SystemMetrics& metrics) { metrics.volumes.clear(); },
         LoadLevel::critical,
         Wording{"boot disk almost full: 0.0 GB free", "диск почти заполнен: 0 ГБ", "הדיסק כמעט מלא: 0 ג״ב",
                 "disk almost full: 0 GB"}},
        {"without \"/\" the first volume counts", [](SystemMetrics& metrics) {
             // With no "/" entry the first volume stands in for the boot disk, so its 10 GiB free
             // gives overloaded. With an empty list the free space counts as 0, which is critical.
             metrics.volumes = {{"/data", "data", 100 * std::int64_t(GiB), 10 * std::int64_t(GiB)}};
         }, LoadLevel::overloaded,
         Wording{"boot disk low: 10.0 GB free", "мало места на диске: 10 ГБ", "מעט מקום בדיסק: 10 ג״ב",
                 "little disk space: 10 GB"}},
    });
}

// Shared by the hung-process test and the advice-order test. Both compare the whole text, so a
// change of wording in the Advisor needs a change here.
const std::string simulatorAdvice =
    "The iOS Simulator looks hung (its processes are stuck in the kernel), which slows the whole machine: do not "
    "boot simulators or run UI tests; ask the owner to quit Simulator or run `xcrun simctl shutdown all` (if that "
    "hangs too, a restart fixes it).";

// Matches only the beginning of an advice, so a test can ask whether a kind of advice is present
// without spelling out the app names and numbers that follow.
bool hasAdvice(const Assessment& assessment, std::string_view start) {
    return std::any_of(assessment.advice.begin(), assessment.advice.end(),
                       [&](const std::string& advice) { return advice.starts_with(start); });
}

// Reason and advice follow different rules. The reason needs at least three hung processes,
// whereas a single simulator process is enough for the simulator advice, even at level ok. That
// advice replaces the general one, which needs three.
TEST(Advisor, HungProcessesAndTheSimulator) {
    struct Row {
        std::vector<std::string> hung;
        std::optional<Wording> reason;
        std::optional<std::string> advice;
    };
    // Names are matched case-sensitively: launchd_sim and simdiskimaged count as simulator
    // processes, while sim_helper, simdiskimaged2 and Launchd_SIM do not. The row with seven names
    // shows that the reason counts them all but the advice lists only the first six.
    const Row rows[] = {
        {{"launchd_sim", "mount.nfs"}, std::nullopt, simulatorAdvice},
        {{"mount.nfs", "ls", "du"},
         Wording{"3 processes hung in the kernel", "3 процессов зависли", "3 תהליכים תקועים", "3 processes hung"},
         "Processes hung in the kernel: mount.nfs, ls, du. Usually a stuck disk image or network volume; avoid "
         "touching it."},
        {{"mount.nfs", "ls", "simdiskimaged"},
         Wording{"3 processes hung in the kernel (iOS Simulator)", "3 процессов зависли (iOS Simulator)",
                 "3 תהליכים תקועים (iOS Simulator)", "3 processes hung (iOS Simulator)"},
         simulatorAdvice},
        {{"a", "b", "c", "d", "e", "f", "g"},
         Wording{"7 processes hung in the kernel", "7 процессов зависли", "7 תהליכים תקועים", "7 processes hung"},
         "Processes hung in the kernel: a, b, c, d, e, f. Usually a stuck disk image or network volume; avoid "
         "touching it."},
        {{"sim_helper", "simdiskimaged2", "Launchd_SIM"},
         Wording{"3 processes hung in the kernel", "3 процессов зависли", "3 תהליכים תקועים", "3 processes hung"},
         "Processes hung in the kernel: sim_helper, simdiskimaged2, Launchd_SIM. Usually a stuck disk image or "
         "network volume; avoid touching it."},
        {{"mount.nfs", "ls"}, std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto assessment = assess(calm(), row.hung);
        // Rows have no name of their own, so the printed list of hung processes identifies a
        // failing row.
        const std::string name = ::testing::PrintToString(row.hung);
        std::vector<Wording> reasons;
        if (row.reason) reasons.push_back(*row.reason);
        expectReasons(assessment, row.reason ? LoadLevel::overloaded : LoadLevel::ok, reasons, name);
        // The record keeps the complete list in its given order, even when it is too short for a
        // reason or longer than the advice prints.
        EXPECT_EQ(assessment.hungProcesses, row.hung) << name;
        // The first advice is the one for the level and is covered elsewhere, so it is skipped.
        // This relies on there being at least one advice at every level.
        std::vector<std::string> advice(assessment.advice.begin() + 1, assessment.advice.end());
        EXPECT_EQ(advice, row.advice ? std::vector<std::string>{*row.advice} : std::vector<std::string>{}) << name;
    }
}

TEST(Advisor, ReasonsAreOrderedByLevelAndKeepTheirCheckOrderWithinOne) {
    SystemMetrics metrics = calm();
    metrics.cpu.usage = 0.7;               // 1c busy
    metrics.memory.swapOutsPerSecond = 80;  // 3b busy
    metrics.thermalState = "serious";      // 4b overloaded
    setFreeGiB(metrics, 4);                // 7a critical, added last
    // Three names are the smallest number that gives a hung-process reason; two would leave only
    // four reasons.
    const auto assessment = assess(metrics, {"a", "b", "c"});  // 6 overloaded
    // The checks run in the order processor, swap, heat, hung, disk, but the record lists critical
    // first, then overloaded, then busy. Within a level the check order must survive: heat before
    // hung processes, processor before swap. An unstable sort could break this, and all four
    // language lists have to move together.
    expectReasons(assessment, LoadLevel::critical,
                  {
                      {"boot disk almost full: 4.0 GB free", "диск почти заполнен: 4 ГБ", "הדיסק כמעט מלא: 4 ג״ב",
                       "disk almost full: 4 GB"},
                      {"thermal state serious, CPU is throttled", "горячий, частота снижена", "חם, התדר הורד",
                       "hot, CPU slowed"},
                      {"3 processes hung in the kernel", "3 процессов зависли", "3 תהליכים תקועים",
                       "3 processes hung"},
                      {"CPU 70% used", "процессор 70%", "מעבד 70%", "CPU 70%"},
                      {"swapping (80 pages/s)", "запись в своп", "כתיבה להחלפה", "memory written to disk"},
                  },
                  "five reasons");
}

// The job count is the smallest of several limits, then adjusted by level: ok and busy give at
// least one, overloaded at most one and critical none. Build threads follow the free cores, lie
// between 1 and the number of logical cores, and shrink as more jobs run.
TEST(Advisor, ParallelJobsAndBuildThreads) {
    struct Row {
        const char* name;
        std::function<void(SystemMetrics&)> change;
        std::int64_t slotCeiling;
        std::int64_t runningJobs;
        std::int64_t jobs;
        std::int64_t threads;
    };
    // 10 cores (10 performance), 7.9 free cores, 10 GiB available (no MemAvailable: the headroom stands for it).
    const auto base = [](SystemMetrics& metrics) {
        metrics.cpu.logicalCores = 10;
        metrics.cpu.performanceCores = 10;
        metrics.cpu.efficiencyCores = 0;
        metrics.cpu.freeCores = 7.9;
        metrics.memory.availableBytes = 10 * GiB;
        metrics.memory.cachedBytes = 4 * GiB;
    };
    // The row's own change runs after base, so it can override any value base has set, such as
    // freeCores.
    const auto with = [base](std::function<void(SystemMetrics&)> more) {
        return [base, more](SystemMetrics& metrics) {
            base(metrics);
            more(metrics);
        };
    };
    const auto efficiency = [](double use) {
        return [use](SystemMetrics& metrics) {
            metrics.cpu.efficiencyCores = 2;
            // The efficiency cores are the first efficiencyCores entries of the per-core list.
            // Only those two carry the tested use; taking the last two, or averaging all four,
            // would stay below 0.85 and miss the limit.
            metrics.cpu.cores = std::vector<double>{use, use, 0.1, 0.1};
        };
    };
    // Running jobs lower the threads but not the job count: with none running it is 3 jobs and 8
    // threads, with three running 3 and 3, with forty 3 and 1. Free cores of 6.5 give 7 threads,
    // where rounding half to even would give 6. Free cores that are negative or not a number still
    // leave one job and one thread at ok.
    const Row rows[] = {
        {"min(10, 3, 4, 8)", base, 8, 0, 3, 8},
        {"efficiency cores at 0.9", with(efficiency(0.9)), 8, 0, 1, 8},
        {"efficiency cores at exactly 0.85", with(efficiency(0.85)), 8, 0, 1, 8},
        {"efficiency cores at 0.84", with(efficiency(0.84)), 8, 0, 3, 8},
        {"efficiency use unknown without the per-core list",
         with([](SystemMetrics& metrics) { metrics.cpu.efficiencyCores = 2; }), 8, 0, 3, 8},
        {"no performance cores count as one", with([](SystemMetrics& metrics) { metrics.cpu.performanceCores = 0; }),
         8, 0, 1, 8},
        {"a slot ceiling of 0 counts as one", base, 0, 0, 1, 8},
        {"memory for two jobs: the kernel's available memory, the cache not added",
         with([](SystemMetrics& metrics) { metrics.memory.memAvailableBytes = 5 * GiB + GiB / 2; }), 8, 0, 2, 8},
        {"three jobs running share the cores", base, 8, 3, 3, 3},
        {"free cores round half away from zero", with([](SystemMetrics& metrics) { metrics.cpu.freeCores = 6.5; }),
         8, 0, 3, 7},
        {"free cores below a half", with([](SystemMetrics& metrics) { metrics.cpu.freeCores = 2.4; }), 8, 0, 1, 2},
        {"no free cores at ok still gives one job", with([](SystemMetrics& metrics) { metrics.cpu.freeCores = 0; }),
         8, 0, 1, 1},
        {"negative free cores", with([](SystemMetrics& metrics) { metrics.cpu.freeCores = -3; }), 8, 0, 1, 1},
        {"overloaded without free cores allows none", with([](SystemMetrics& metrics) {
             metrics.thermalState = "serious";
             metrics.cpu.freeCores = -3;
         }), 8, 0, 0, 1},
        {"more jobs running than cores", base, 8, 40, 3, 1},
        {"busy keeps the count", with([](SystemMetrics& metrics) { metrics.thermalState = "fair"; }), 8, 0, 3, 8},
        {"overloaded allows one", with([](SystemMetrics& metrics) { metrics.thermalState = "serious"; }), 8, 0, 1, 8},
        {"critical allows none and one thread",
         with([](SystemMetrics& metrics) { metrics.memory.pressure = "critical"; }), 8, 0, 0, 1},
        {"free cores not a number", with([](SystemMetrics& metrics) {
             metrics.cpu.freeCores = std::numeric_limits<double>::quiet_NaN();
         }), 8, 0, 1, 1},
        {"free cores infinite", with([](SystemMetrics& metrics) {
             metrics.cpu.freeCores = std::numeric_limits<double>::infinity();
         }), 8, 0, 4, 10},
    };
    for (const auto& row : rows) {
        SystemMetrics metrics = calm();
        row.change(metrics);
        const auto assessment = assess(metrics, {}, {}, {}, row.slotCeiling, row.runningJobs);
        EXPECT_EQ(assessment.recommendedParallelJobs, row.jobs) << row.name;
        EXPECT_EQ(assessment.recommendedBuildThreads, row.threads) << row.name;
    }
}

// The bundle path is the same for every app, so only name, bundle id, processor use, memory and
// category can make a difference in these tests. By default the app belongs to the owner and has
// no bundle id.
AppGroup app(std::string name, double cpuPercent, std::uint64_t bytes,
             ProcessCategory category = ProcessCategory::userApp, std::optional<std::string> bundleID = {}) {
    return AppGroup{.name = std::move(name),
                    .bundlePath = "/usr/share/applications/x.desktop",
                    .bundleID = std::move(bundleID),
                    .cpuPercent = cpuPercent,
                    .memoryBytes = bytes,
                    .category = category};
}

// All tasks share one name, so the tests tell them apart by pid.
ProcessSample task(std::int32_t pid, double cpuPercent, std::uint64_t bytes) {
    return ProcessSample{.pid = pid, .name = "task", .cpuPercent = cpuPercent, .memoryBytes = bytes,
                         .category = ProcessCategory::aiTask};
}

std::vector<std::string> names(const std::vector<AppGroup>& apps) {
    std::vector<std::string> result;
    for (const auto& group : apps) result.push_back(group.name);
    return result;
}

// An owner's app is heavy from 25 % processor use or from 1 GiB of memory; either alone is enough
// and both limits are inclusive. System and AI apps are left out however heavy they are, and the
// candidates keep the order of the input.
TEST(Advisor, QuitCandidatesAreTheOwnersHeavyAppsNotNeverSuggested) {
    VornaConfig config;
    // The exclusion compares bundle ids exactly, including case: org.kde.konsole is dropped while
    // org.kde.Konsole stays. An app without a bundle id cannot match and stays a candidate.
    config.neverSuggest = {"org.kde.konsole"};
    const std::vector<AppGroup> apps = {
        app("Konsole", 30, 0, ProcessCategory::userApp, "org.kde.konsole"),
        app("Konsole lookalike", 30, 0, ProcessCategory::userApp, "org.kde.Konsole"),
        app("Just below a GiB", 10, 1073741823),
        app("One GiB", 10, 1073741824),
        app("Exactly 25 %", 25, 0),
        app("Below 25 %", 24.9, 0),
        app("System", 90, 4 * GiB, ProcessCategory::system),
        app("AI app", 90, 4 * GiB, ProcessCategory::aiAgent),
        app("No bundle id", 40, 0),
    };
    // Calls the Advisor directly because the assess helper always uses a default config.
    const auto assessment = Advisor::assess(calm(), apps, {}, {}, config, 8, 0);
    EXPECT_EQ(names(assessment.quitCandidates),
              (std::vector<std::string>{"Konsole lookalike", "One GiB", "Exactly 25 %", "No bundle id"}));
}

TEST(Advisor, KeepsEightCandidatesAndTenHeavyTasksAndNamesFiveAppsWhenBusy) {
    std::vector<AppGroup> apps;
    for (int index = 0; index < 10; ++index) apps.push_back(app("App" + std::to_string(index), 30, 512 * 1048576));
    // The next three values test how the advice prints numbers: 1610612736 bytes switch to "1.5
    // GB", 1048575 bytes are cut to "0 MB", and 25.04 % is shown as "25.0%".
    apps[1].memoryBytes = 1610612736;  // 1.5 GiB
    apps[2].memoryBytes = 1048575;     // just below 1 MB
    apps[3].cpuPercent = 25.04;
    // AI tasks count as heavy from 25 % processor use or 512 MiB, which is 536870912 bytes. Pid 1
    // is just under both limits and is dropped; pid 2 qualifies by processor and pid 3 by memory
    // alone.
    std::vector<ProcessSample> tasks = {task(1, 24.9, 536870911), task(2, 25, 0), task(3, 0, 536870912)};
    for (int pid = 10; pid < 22; ++pid) tasks.push_back(task(pid, 50, 0));

    SystemMetrics metrics = calm();
    // A fair thermal state makes the machine busy without touching the processor and memory
    // figures, so the job count in the advice stays at calm's 3.
    metrics.thermalState = "fair";
    const auto busy = Advisor::assess(metrics, apps, tasks, {}, VornaConfig{}, 8, 0);
    // The first eight of ten equally eligible apps are kept in input order, not sorted by use:
    // App1 with its larger memory does not move ahead of App0.
    EXPECT_EQ(busy.quitCandidates, std::vector<AppGroup>(apps.begin(), apps.begin() + 8));
    // Stops the test here on a wrong size, since the lines below would otherwise read past the
    // end.
    ASSERT_EQ(busy.heavyAITasks.size(), 10u);
    EXPECT_EQ(busy.heavyAITasks[0].pid, 2);
    EXPECT_EQ(busy.heavyAITasks[1].pid, 3);
    // The ten kept tasks are pids 2 and 3 followed by 10 to 17; pids 18 to 21 fall beyond the
    // limit.
    EXPECT_EQ(busy.heavyAITasks[9].pid, 17);
    EXPECT_EQ(busy.advice,
              (std::vector<std::string>{
                  "Machine is busy: run at most 3 heavy job(s) at a time; prefer sequential builds/tests.",
                  "Heavy apps of the owner (not AI): App0 (30.0% CPU, 512 MB), App1 (30.0% CPU, 1.5 GB), "
                  "App2 (30.0% CPU, 0 MB), App3 (25.0% CPU, 512 MB), App4 (30.0% CPU, 512 MB). You may propose "
                  "quitting them with suggest_quit_apps; never kill them yourself.",
              }));

    // At ok the candidates are still listed but not advised.
    const auto calmRecord = Advisor::assess(calm(), apps, tasks, {}, VornaConfig{}, 8, 0);
    EXPECT_EQ(calmRecord.quitCandidates.size(), 8u);
    EXPECT_FALSE(hasAdvice(calmRecord, "Heavy apps"));
}

// The thermal state alone drives each level, so the other figures stay calm and the numbers in the
// texts are predictable: 3 jobs, and 6 threads from 6.4 free cores.
TEST(Advisor, AdviceForEachLevelAndInItsOrder) {
    struct Row {
        const char* name;
        std::function<void(SystemMetrics&)> change;
        std::string first;
    };
    const Row rows[] = {
        {"ok", [](SystemMetrics&) {}, "Capacity available: up to 3 heavy job(s) in parallel, 6 build thread(s)."},
        {"busy", [](SystemMetrics& metrics) { metrics.thermalState = "fair"; },
         "Machine is busy: run at most 3 heavy job(s) at a time; prefer sequential builds/tests."},
        {"overloaded", [](SystemMetrics& metrics) { metrics.thermalState = "serious"; },
         "Machine is overloaded: do not start parallel builds, simulators or sub-agents; finish or stop running "
         "work first, or call wait_for_capacity."},
        {"critical", [](SystemMetrics& metrics) { metrics.thermalState = "critical"; },
         "Machine is critically loaded: start nothing heavy. Stop your own stale/runaway processes "
         "(kill_ai_process) and wait (wait_for_capacity)."},
    };
    for (const auto& row : rows) {
        SystemMetrics metrics = calm();
        row.change(metrics);
        const auto assessment = assess(metrics);
        // Comparing the whole list also proves that no further advice is added when nothing else
        // is wrong.
        EXPECT_EQ(assessment.advice, std::vector<std::string>{row.first}) << row.name;
    }

    SystemMetrics metrics = calm();
    metrics.thermalState = "fair";
    metrics.lowPowerMode = true;
    // Just under the 30 GiB limit: enough for the disk advice while the level stays busy, so the
    // first advice is still the busy one.
    setFreeGiB(metrics, 29.5);
    // One hung simulator process adds its advice without adding a reason. The expected order is
    // level, heavy apps, disk, hung processes, power saver.
    const auto assessment = assess(metrics, {"x_sim"}, {app("Heavy", 99, 0)});
    EXPECT_EQ(assessment.advice,
              (std::vector<std::string>{
                  "Machine is busy: run at most 3 heavy job(s) at a time; prefer sequential builds/tests.",
                  "Heavy apps of the owner (not AI): Heavy (99.0% CPU, 0 MB). You may propose quitting them with "
                  "suggest_quit_apps; never kill them yourself.",
                  "Disk is low: tell the owner; avoid large downloads/builds; call disk_usage (grew_recently: what "
                  "took the space lately; advice: what can safely go) and cleanup_preview, then ask with "
                  "suggest_cleanup; never delete files yourself.",
                  simulatorAdvice,
                  "The power-saver platform profile is on: CPU is slower than usual.",
              }));
}

// The kernel's MemAvailable already holds the page cache it can drop: nothing of the cache is added twice, and
// the jobs the memory allows follow it.
TEST(Advisor, FreeMemoryIsTheKernelsAvailableMemoryAlone) {
    auto metrics = calm();
    // availableBytes is still 8 GiB here, so a result of 3 GiB shows that the kernel's figure
    // takes precedence. Adding the cache would give 15 GiB.
    metrics.memory.memAvailableBytes = 3 * GiB;
    metrics.memory.cachedBytes = 12 * GiB;
    const auto assessment = assess(metrics, {});
    EXPECT_EQ(assessment.freeMemoryBytes, 3.0 * static_cast<double>(GiB));
    EXPECT_LT(assessment.recommendedParallelJobs, assess(calm(), {}).recommendedParallelJobs);
}

TEST(Advisor, RecordCarriesFreeCapacityAndLeavesSlotsToTheSmoother) {
    const auto assessment = assess(calm(), {"a"});
    EXPECT_EQ(assessment.freeCores, 6.4);
    EXPECT_EQ(assessment.freeMemoryBytes, 8.0 * static_cast<double>(GiB));
    // The Advisor must leave the slots unset rather than fill in a number, so that a reader can
    // tell they have not been decided yet.
    EXPECT_FALSE(assessment.admissionSlots);
    // A calm machine must carry empty lists, not missing ones; an unset optional would fail this
    // comparison.
    EXPECT_EQ(assessment.reasonsHe, std::vector<std::string>{});
    EXPECT_EQ(assessment.reasonsEn, std::vector<std::string>{});
    EXPECT_EQ(assessment.hungProcesses, std::vector<std::string>{"a"});

    SystemMetrics odd = calm();
    odd.cpu.freeCores = std::numeric_limits<double>::quiet_NaN();
    odd.cpu.usage = std::numeric_limits<double>::quiet_NaN();
    odd.cpu.loadAverage1m = std::numeric_limits<double>::infinity();
    const auto guarded = assess(odd);
    // A free-core value that is not a number is left out of the record instead of being passed on.
    EXPECT_FALSE(guarded.freeCores);
    // A usage that is not a number meets no threshold: no processor reason, here no reason at all.
    EXPECT_EQ(guarded.level, LoadLevel::ok);
    EXPECT_EQ(guarded.reasons, std::vector<std::string>{});
    // JSON has no notation for NaN or infinity, so this checks that such measurements do not make
    // the record impossible to write.
    EXPECT_TRUE(Json::write(guarded.toJson()).ok());
}

// Checks relations that must hold between the fields of one record, not exact texts, over 4 x 3 x
// 4 x 4 x 3 = 576 combinations of usage, pressure, disk, heat and free cores.
TEST(Advisor, InvariantsHoldOverAGridOfMachines) {
    for (const double usage : {0.1, 0.7, 0.9, 0.99}) {
        for (const char* pressure : {"normal", "warning", "critical"}) {
            for (const double disk : {2.0, 10.0, 20.0, 50.0}) {
                for (const char* heat : {"nominal", "fair", "serious", "critical"}) {
                    for (const double freeCores : {0.0, 1.0, 6.0}) {
                        SystemMetrics metrics = calm();
                        metrics.cpu.usage = usage;
                        // Ties load to usage: 0.99 gives 29.7, above twice the 8 cores, so the
                        // processor counts as saturated there. No value reaches 32, so the
                        // waiting-process reason stays out of the grid.
                        metrics.cpu.loadAverage1m = usage * 30;
                        metrics.cpu.freeCores = freeCores;
                        metrics.memory.pressure = pressure;
                        metrics.thermalState = heat;
                        setFreeGiB(metrics, disk);
                        const auto assessment = assess(metrics, {"a", "b", "c"});
                        const auto count = assessment.reasons.size();
                        // The lists are read side by side, entry by entry, so a reason missing in
                        // one language would shift all later ones. value() throws if a list is
                        // unset, which also fails the test.
                        ASSERT_EQ(assessment.reasonsRu.size(), count);
                        ASSERT_EQ(assessment.reasonsHe.value().size(), count);
                        ASSERT_EQ(assessment.reasonsEn.value().size(), count);
                        // Works in both directions: a level above ok must be explained by at least
                        // one reason, and a reason must raise the level above ok.
                        EXPECT_EQ(assessment.level == LoadLevel::ok, count == 0);
                        const auto jobs = assessment.recommendedParallelJobs;
                        switch (assessment.level) {
                        case LoadLevel::critical: EXPECT_EQ(jobs, 0); break;
                        // Zero is allowed as well as one, because an overloaded machine without
                        // free cores is advised to start nothing.
                        case LoadLevel::overloaded: EXPECT_LE(jobs, 1); break;
                        default: EXPECT_GE(jobs, 1); break;
                        }
                        EXPECT_GE(assessment.recommendedBuildThreads, 1);
                    }
                }
            }
        }
    }
}

// The sum is a plain weight and is not capped at 1. Processor percent counts one core as 100, so
// 200 % on 8 cores is 200 / 100 / 8 = 0.25, and 4 of 16 GiB adds another 0.25.
TEST(Advisor, ImpactIsTheProcessorShareOfAllCoresPlusTheMemoryShare) {
    SystemMetrics metrics = calm();
    EXPECT_DOUBLE_EQ(Advisor::impact(200, 4 * GiB, metrics), 0.25 + 0.25);
    metrics.cpu.logicalCores = 0;
    EXPECT_DOUBLE_EQ(Advisor::impact(50, 0, metrics), 0.5);
    // Zero or negative core counts are treated as one core and a zero memory total as one byte, so
    // no division by zero occurs: 100 % gives 1.0 and 3 bytes give 3.0.
    metrics.cpu.logicalCores = -2;
    metrics.memory.totalBytes = 0;
    EXPECT_DOUBLE_EQ(Advisor::impact(100, 3, metrics), 1.0 + 3.0);
}

// Holder and label are the same for every ticket, so only the state and the runner can affect the
// count.
QueueTicket ticket(std::string id, QueueTicket::State state, std::optional<std::string> runner = {}) {
    return QueueTicket{.id = std::move(id), .holder = 100, .label = "build", .state = state, .runner = runner};
}

TEST(Advisor, JobsRunningHereCountRunningTicketsWithoutARunner) {
    using State = QueueTicket::State;
    EXPECT_EQ(jobsRunningHere({}), 0);
    // Both conditions must hold: the state is running and no runner is set. Of the five tickets
    // only local-1 and local-2 pass; "remote" runs but has a runner, and the other two are still
    // waiting.
    EXPECT_EQ(jobsRunningHere({
                  ticket("local-1", State::running),
                  ticket("remote", State::running, "R-1"),
                  ticket("waiting", State::waiting),
                  ticket("waiting-remote", State::waiting, "R-2"),
                  ticket("local-2", State::running),
              }),
              2);
}

}  // namespace
