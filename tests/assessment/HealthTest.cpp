// Health: each check's boundaries and texts in three languages, the groups that exclude one another, the order
// of the deductions, the floor of the score, and the stored JSON form.
#include "VornaCore/assessment/Health.h"

#include "VornaCore/assessment/LongCPUWatch.h"
#include "VornaCore/assessment/ZombieReport.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/sampling/SensorReport.h"
#include "VornaCore/sampling/SystemMetrics.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using vorna::Health;
using vorna::LongCPUProcess;
using vorna::SensorReport;
using vorna::SystemMetrics;
using vorna::ZombieReport;

// A binary gigabyte, 1024 * 1024 * 1024 bytes. The free-space boundaries of the disk check are
// counted in this unit.
constexpr std::int64_t GB = 1073741824;

/// Everything an assessment reads, set to an idle, healthy machine.
struct Inputs {
    SystemMetrics metrics;
    int hung = 0;
    // Both reports are optional because a machine may supply neither; resetting one stands for a
    // report that is not there.
    std::optional<SensorReport> sensors;
    std::optional<ZombieReport> zombies;
    std::vector<LongCPUProcess> longCPU;

    // Each value sits well inside its check's limit: load 1.5 where eight cores allow 32, half of
    // the memory used, 100 GB free where 30 is enough, 3 zombies where 20 count, 2 days up where
    // 14 are allowed. A test can therefore change one input and see the effect of that one check.
    Inputs() {
        metrics.cpu.usage = 0.2;
        metrics.cpu.logicalCores = 8;
        metrics.cpu.loadAverage1m = 1.5;
        metrics.memory.totalBytes = 16 * GB;
        metrics.memory.usedBytes = 8 * GB;
        metrics.memory.pressure = "normal";
        metrics.volumes = {{.path = "/", .name = "root", .totalBytes = 500 * GB, .freeBytes = 100 * GB}};
        metrics.thermalState = "nominal";
        // The sensor report has to be created before the battery can be set through it on the next
        // line.
        sensors = SensorReport{.model = "ThinkPad", .uptimeSeconds = 2 * 86400.0};
        sensors->battery = SensorReport::Battery{.percent = 70, .healthPercent = 95};
        zombies = ZombieReport{.count = 3, .parents = {{.pid = 300, .name = "make", .count = 3}}};
    }

    Health assess() const { return Health::assess(metrics, hung, sensors, zombies, longCPU); }
};

// The expected texts and points depend on how many entries the list has, so the name, average and
// minutes here are mere filler.
LongCPUProcess busy(std::int32_t pid) { return {.pid = pid, .name = "cc1plus", .averageCPU = 99, .minutes = 6}; }

Health::Deduction deduction(int points, std::string en, std::string ru, std::string he) {
    return {.points = points, .reason = std::move(en), .reasonRu = std::move(ru), .reasonHe = std::move(he)};
}

// This protects the tables below: if the baseline itself lost points, their rows would find a
// foreign deduction next to the expected one.
TEST(Health, AnIdleHealthyMachineScoresFullMarks) {
    const Health health = Inputs().assess();
    EXPECT_EQ(health.score, 100);
    EXPECT_TRUE(health.deductions.empty());
}

// Some limits are exclusive: a load of four per core, 85 % of memory used, 50 and 500 swap-outs
// per second and 14 days up are still within the milder side. Others start at the value itself: 20
// zombies already count. Battery health of 80 and 30 GB free cost nothing, while 79 and 29.9 do.
// Moving a comparison between "more than" and "at least" breaks one of these rows.
TEST(Health, EachCheckFiresOnlyPastItsBoundaryWithItsTexts) {
    struct Row {
        const char* name;
        // Applied to a fresh Inputs for each row, so changes do not add up from row to row.
        std::function<void(Inputs&)> change;
        // No value means that the change must not cost anything.
        std::optional<Health::Deduction> expected;
    };
    // Usage costs half a point for each percent above 60, rounded: 0.605 gives 0.25 and so
    // nothing, 0.61 gives 0.5 and so 1, 0.734 gives 6.7 and so 7, and 1.0 gives 20. The load text
    // cuts its number, so 32.9 reads as 32 although the fraction is what took it over the limit.
    const Row rows[] = {
        {"usage 0.605 rounds to no points", [](Inputs& in) { in.metrics.cpu.usage = 0.605; }, std::nullopt},
        {"usage 0.61", [](Inputs& in) { in.metrics.cpu.usage = 0.61; },
         deduction(1, "CPU 61%", "процессор 61%", "מעבד 61%")},
        {"usage 0.7", [](Inputs& in) { in.metrics.cpu.usage = 0.7; },
         deduction(5, "CPU 70%", "процессор 70%", "מעבד 70%")},
        {"usage 0.734", [](Inputs& in) { in.metrics.cpu.usage = 0.734; },
         deduction(7, "CPU 73%", "процессор 73%", "מעבד 73%")},
        {"usage 1.0", [](Inputs& in) { in.metrics.cpu.usage = 1.0; },
         deduction(20, "CPU 100%", "процессор 100%", "מעבד 100%")},
        {"load exactly four per core", [](Inputs& in) { in.metrics.cpu.loadAverage1m = 32; }, std::nullopt},
        {"load above four per core", [](Inputs& in) { in.metrics.cpu.loadAverage1m = 32.9; },
         deduction(10, "32 processes waiting", "очередь 32 процессов", "תור של 32 תהליכים")},
        {"no cores known counts as one",
         [](Inputs& in) {
             // With the core count unknown, one core is assumed and the limit becomes 4. Without
             // that the limit would be 0 and the slightest load would cost points.
             in.metrics.cpu.logicalCores = 0;
             in.metrics.cpu.loadAverage1m = 4.5;
         },
         deduction(10, "4 processes waiting", "очередь 4 процессов", "תור של 4 תהליכים")},
        {"pressure critical", [](Inputs& in) { in.metrics.memory.pressure = "critical"; },
         deduction(30, "memory very short", "критическая нехватка памяти", "מחסור קריטי בזיכרון")},
        {"pressure warning", [](Inputs& in) { in.metrics.memory.pressure = "warning"; },
         deduction(15, "memory short", "не хватает памяти", "חסר זיכרון")},
        {"pressure warning hides the used share",
         [](Inputs& in) {
             // The pressure and the used share describe the same shortage, so just one of them may
             // cost points. This share alone would cost 5, as a later row shows, but the warning
             // takes its place.
             in.metrics.memory.pressure = "warning";
             in.metrics.memory.usedBytes = in.metrics.memory.totalBytes / 10 * 9;
         },
         deduction(15, "memory short", "не хватает памяти", "חסר זיכרון")},
        {"an unknown pressure text is normal", [](Inputs& in) { in.metrics.memory.pressure = "elevated"; },
         std::nullopt},
        {"exactly 85 % used",
         [](Inputs& in) {
             // The total is 20 GB here because 85 % of it is exactly 17 GB, which puts the share
             // right on the limit.
             in.metrics.memory.totalBytes = 20 * GB;
             in.metrics.memory.usedBytes = 17 * GB;
         },
         std::nullopt},
        {"90 % used", [](Inputs& in) { in.metrics.memory.usedBytes = in.metrics.memory.totalBytes / 10 * 9; },
         deduction(5, "memory 90% used", "память занята на 90%", "הזיכרון תפוס ב-90%")},
        {"no total memory counts as one byte",
         [](Inputs& in) {
             // The share divides by the total, so a total of zero is raised to one byte. 0 / 1 is
             // 0 % and costs nothing.
             in.metrics.memory.totalBytes = 0;
             in.metrics.memory.usedBytes = 0;
         },
         std::nullopt},
        {"swap 50 per second", [](Inputs& in) { in.metrics.memory.swapOutsPerSecond = 50; }, std::nullopt},
        {"swap 51 per second", [](Inputs& in) { in.metrics.memory.swapOutsPerSecond = 51; },
         deduction(5, "memory written to disk", "запись в своп", "כתיבה להחלפה")},
        {"swap 500 per second", [](Inputs& in) { in.metrics.memory.swapOutsPerSecond = 500; },
         deduction(5, "memory written to disk", "запись в своп", "כתיבה להחלפה")},
        {"swap 500.5 per second", [](Inputs& in) { in.metrics.memory.swapOutsPerSecond = 500.5; },
         deduction(10, "memory written to disk a lot", "активная запись в своп", "כתיבה רבה להחלפה")},
        {"4.99 GB free", [](Inputs& in) { in.metrics.volumes[0].freeBytes = 499 * GB / 100; },
         deduction(30, "disk almost full", "диск почти заполнен", "הדיסק כמעט מלא")},
        {"5 GB free", [](Inputs& in) { in.metrics.volumes[0].freeBytes = 5 * GB; },
         deduction(20, "disk low", "мало места на диске", "מעט מקום בדיסק")},
        {"15 GB free", [](Inputs& in) { in.metrics.volumes[0].freeBytes = 15 * GB; },
         deduction(10, "disk 15 GB free", "на диске 15 ГБ", "בדיסק נותרו 15 ג״ב")},
        {"29.9 GB free is cut to 29", [](Inputs& in) { in.metrics.volumes[0].freeBytes = 299 * GB / 10; },
         deduction(10, "disk 29 GB free", "на диске 29 ГБ", "בדיסק נותרו 29 ג״ב")},
        {"30 GB free", [](Inputs& in) { in.metrics.volumes[0].freeBytes = 30 * GB; }, std::nullopt},
        {"no volume at all", [](Inputs& in) { in.metrics.volumes.clear(); },
         deduction(30, "disk almost full", "диск почти заполнен", "הדיסק כמעט מלא")},
        {"the root volume wins over the first",
         [](Inputs& in) { in.metrics.volumes.insert(in.metrics.volumes.begin(), {.path = "/data", .freeBytes = GB}); },
         std::nullopt},
        {"without a root volume the first counts",
         [](Inputs& in) { in.metrics.volumes = {{.path = "/data", .freeBytes = 2 * GB}, {.path = "/home"}}; },
         deduction(30, "disk almost full", "диск почти заполнен", "הדיסק כמעט מלא")},
        {"critical heat", [](Inputs& in) { in.metrics.thermalState = "critical"; },
         deduction(25, "overheating", "перегрев", "התחממות יתר")},
        {"serious heat", [](Inputs& in) { in.metrics.thermalState = "serious"; },
         deduction(15, "hot, throttled", "горячий, частота снижена", "חם, התדר הורד")},
        {"fair heat", [](Inputs& in) { in.metrics.thermalState = "fair"; }, deduction(5, "warm", "тёплый", "חמים")},
        {"an unknown thermal state is nominal", [](Inputs& in) { in.metrics.thermalState = "unknown"; },
         std::nullopt},
        {"one hung process", [](Inputs& in) { in.hung = 1; },
         deduction(5, "1 hung processes", "зависших процессов: 1", "תהליכים תקועים: 1")},
        {"four hung processes are capped", [](Inputs& in) { in.hung = 4; },
         deduction(15, "4 hung processes", "зависших процессов: 4", "תהליכים תקועים: 4")},
        {"one long busy process", [](Inputs& in) { in.longCPU = {busy(10)}; },
         deduction(5, "processes busy for minutes: 1", "долго грузят процессор: 1", "מעמיסים על המעבד זמן רב: 1")},
        {"three long busy processes are capped", [](Inputs& in) { in.longCPU = {busy(10), busy(11), busy(12)}; },
         deduction(10, "processes busy for minutes: 3", "долго грузят процессор: 3", "מעמיסים על המעבד זמן רב: 3")},
        {"19 zombies", [](Inputs& in) { in.zombies->count = 19; }, std::nullopt},
        {"20 zombies, counted beyond the listed parents", [](Inputs& in) { in.zombies->count = 20; },
         deduction(5, "20 zombie processes", "процессов-зомби: 20", "תהליכי זומבי: 20")},
        {"no zombie report", [](Inputs& in) { in.zombies.reset(); }, std::nullopt},
        {"battery health 79", [](Inputs& in) { in.sensors->battery->healthPercent = 79; },
         deduction(5, "battery health 79%", "батарея изношена: 79%", "הסוללה שחוקה: 79%")},
        {"battery health 80", [](Inputs& in) { in.sensors->battery->healthPercent = 80; }, std::nullopt},
        {"battery health unknown", [](Inputs& in) { in.sensors->battery->healthPercent.reset(); }, std::nullopt},
        {"no battery", [](Inputs& in) { in.sensors->battery.reset(); }, std::nullopt},
        {"up exactly two weeks", [](Inputs& in) { in.sensors->uptimeSeconds = 1209600; }, std::nullopt},
        {"up 1300000 seconds", [](Inputs& in) { in.sensors->uptimeSeconds = 1300000; },
         deduction(3, "up 15 days, a restart helps", "без перезагрузки 15 дн.", "ללא הפעלה מחדש 15 ימים")},
    };
    // Disk rows step through the tiers: 4.99 GB costs 30, 5 GB costs 20, 15 GB costs 10 and 30 GB
    // nothing. An empty volume list is judged like a full disk, not skipped. Hung processes cost 5
    // each up to 15, and long busy ones 5 each up to 10, so four of the first give 15 and three of
    // the second give 10.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Inputs inputs;
        row.change(inputs);
        const Health health = inputs.assess();
        if (row.expected) {
            // Exactly one deduction shows that the change did not set off a second check too. The
            // ASSERT also stops the test before an empty list is indexed.
            ASSERT_EQ(health.deductions.size(), 1u);
            // Compares points and all three languages at once. For the uptime row, 1300000 / 86400
            // is 15.05, which the texts give as 15 days.
            EXPECT_EQ(health.deductions[0], *row.expected);
            EXPECT_EQ(health.score, 100 - row.expected->points);
        } else {
            EXPECT_TRUE(health.deductions.empty());
            EXPECT_EQ(health.score, 100);
        }
    }
}

TEST(Health, WithoutSensorsNeitherBatteryNorUptimeIsJudged) {
    Inputs inputs;
    inputs.sensors->battery->healthPercent = 50;
    inputs.sensors->uptimeSeconds = 90 * 86400.0;
    // Both values must cost points first; otherwise the clean result after the reset would prove
    // nothing about the missing sensors.
    EXPECT_EQ(inputs.assess().deductions.size(), 2u);
    inputs.sensors.reset();
    // Comparing the whole Health also shows that the deduction list is empty, not just that the
    // score is full.
    EXPECT_EQ(inputs.assess(), (Health{.score = 100}));
}

// The disk problem costs 30 and moves to the front, while load and swap cost 10 each and stay in
// the order in which they were checked. The sort therefore has to be stable. The score is 100 - 30
// - 10 - 10 = 50.
TEST(Health, LargestPointsComeFirstAndEqualPointsKeepTheOrderOfTheChecks) {
    Inputs inputs;
    inputs.metrics.cpu.loadAverage1m = 40;
    inputs.metrics.memory.swapOutsPerSecond = 600;
    inputs.metrics.volumes[0].freeBytes = GB;
    const Health health = inputs.assess();
    ASSERT_EQ(health.deductions.size(), 3u);
    EXPECT_EQ(health.deductions[0].reason, "disk almost full");
    EXPECT_EQ(health.deductions[1].reason, "40 processes waiting");
    EXPECT_EQ(health.deductions[2].reason, "memory written to disk a lot");
    EXPECT_EQ(health.score, 50);
}

TEST(Health, EverythingWrongFloorsTheScoreAtZeroAndListsEveryDeduction) {
    Inputs inputs;
    inputs.metrics.cpu.usage = 1.0;
    inputs.metrics.cpu.loadAverage1m = 64;
    inputs.metrics.memory.pressure = "critical";
    // Swapping is judged apart from the pressure: unlike the used share, it still costs its 10
    // points next to a critical pressure.
    inputs.metrics.memory.swapOutsPerSecond = 900;
    // No volume counts as no free space and brings the full 30 points.
    inputs.metrics.volumes.clear();
    inputs.metrics.thermalState = "critical";
    inputs.hung = 7;
    inputs.longCPU = {busy(1), busy(2), busy(3), busy(4)};
    inputs.zombies->count = 50;
    inputs.sensors->battery->healthPercent = 61;
    inputs.sensors->uptimeSeconds = 40 * 86400.0;
    const Health health = inputs.assess();
    // The deductions add up to 163, so plain subtraction would give -63. The score stops at 0, yet
    // the list stays complete, so the reader still sees each cause.
    EXPECT_EQ(health.score, 0);
    // Points and English reasons are enough to pin down the order; the other languages are
    // compared in the table test.
    std::vector<std::pair<int, std::string>> listed;
    int total = 0;
    for (const auto& deduction : health.deductions) {
        listed.emplace_back(deduction.points, deduction.reason);
        total += deduction.points;
    }
    EXPECT_EQ(total, 163);
    // Where points are equal, the order shows which check runs first: memory before disk, load
    // before swap before long busy processes, zombies before battery.
    const std::vector<std::pair<int, std::string>> expected = {
        {30, "memory very short"},
        {30, "disk almost full"},
        {25, "overheating"},
        {20, "CPU 100%"},
        {15, "7 hung processes"},
        {10, "64 processes waiting"},
        {10, "memory written to disk a lot"},
        {10, "processes busy for minutes: 4"},
        {5, "50 zombie processes"},
        {5, "battery health 61%"},
        {3, "up 40 days, a restart helps"},
    };
    EXPECT_EQ(listed, expected);
}

// The second deduction has no Hebrew reason, and its key is missing from the text instead of being
// null. Keys come out in alphabetical order and the Cyrillic and Hebrew letters are written as
// they are, not as escapes, so the stored text can be compared directly.
TEST(Health, StoredFormHasTheFieldNamesAndLeavesOutAnAbsentHebrewReason) {
    const Health health{.score = 67,
                        .deductions = {deduction(30, "disk almost full", "диск почти заполнен", "הדיסק כמעט מלא"),
                                       {.points = 3, .reason = "up 15 days, a restart helps",
                                        .reasonRu = "без перезагрузки 15 дн."}}};
    const auto text = vorna::Json::write(health.toJson());
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text,
              R"({"deductions":[{"points":30,"reason":"disk almost full","reasonHe":"הדיסק כמעט מלא",)"
              R"("reasonRu":"диск почти заполнен"},{"points":3,"reason":"up 15 days, a restart helps",)"
              R"("reasonRu":"без перезагрузки 15 дн."}],"score":67})");
    EXPECT_EQ(Health::fromJson(*vorna::Json::parse(*text)), health);
    // An empty list of deductions is valid input, whereas a missing list is refused, as the next
    // test shows.
    EXPECT_EQ(Health::fromJson(json{{"score", 100}, {"deductions", json::array()}}), (Health{.score = 100}));
}

TEST(Health, DecodingIsStrictAboutRequiredKeysAndTypes) {
    // nlohmann::json turns a brace list into an object when each element is a pair that starts
    // with a text, and into an array otherwise. The extra pair of braces is what makes
    // "deductions" an array with one object.
    const json valid = {{"score", 85},
                        {"deductions", {{{"points", 15}, {"reason", "memory short"}, {"reasonRu", "не хватает памяти"}}}}};
    // The untouched value must decode, or the broken copies below could fail for some unrelated
    // reason.
    ASSERT_TRUE(Health::fromJson(valid));

    auto nullHebrew = valid;
    // A null Hebrew reason reads the same as an absent one.
    nullHebrew["deductions"][0]["reasonHe"] = nullptr;
    EXPECT_EQ(Health::fromJson(nullHebrew), Health::fromJson(valid));

    // Each entry spoils one thing. Values are not converted: the text "85" is no score and 1.5 is
    // not cut to 1 point. An optional key is still checked when present, so a reasonHe of 7
    // refuses the whole record, and a single bad deduction does so too.
    const std::function<void(json&)> breakages[] = {
        [](json& j) { j.erase("score"); },
        [](json& j) { j.erase("deductions"); },
        [](json& j) { j["score"] = "85"; },
        [](json& j) { j["deductions"] = json::object(); },
        [](json& j) { j["deductions"][0].erase("points"); },
        [](json& j) { j["deductions"][0].erase("reason"); },
        [](json& j) { j["deductions"][0].erase("reasonRu"); },
        [](json& j) { j["deductions"][0]["points"] = 1.5; },
        [](json& j) { j["deductions"][0]["reasonHe"] = 7; },
    };
    for (std::size_t index = 0; index < std::size(breakages); ++index) {
        SCOPED_TRACE(index);
        // A new copy each time, so that one breakage cannot hide behind an earlier one.
        json broken = valid;
        breakages[index](broken);
        EXPECT_FALSE(Health::fromJson(broken));
    }
}

}  // namespace
