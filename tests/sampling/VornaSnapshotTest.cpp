// VornaSnapshot: the stored form: required and optional keys, null, unknown keys, typed extras, store round trip.
#include "VornaCore/assessment/VornaSnapshot.h"

#include "VornaCore/base/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace vorna;
using nlohmann::json;

/// Every field present, with a date that has a fraction of a second and texts that hold slashes.
VornaSnapshot full() {
    VornaSnapshot snapshot;
    // The .75 is there to show the rounding: the store keeps whole seconds.
    snapshot.metrics.timestamp = Date::fromSince1970(1'765'000'000.75);
    snapshot.metrics.sampleSeconds = 1.02;
    snapshot.metrics.cpu = {.usage = 0.25, .logicalCores = 8, .performanceCores = 8, .loadAverage15m = 0.5};
    snapshot.metrics.memory = {.totalBytes = 16'000'000'000, .usedBytes = 4'000'000'000};
    snapshot.metrics.volumes = {{.path = "/", .name = "root", .totalBytes = 500, .freeBytes = 100}};
    snapshot.assessment.level = LoadLevel::busy;
    snapshot.assessment.reasons = {"CPU 80%"};
    snapshot.assessment.reasonsRu = {"процессор 80%"};
    snapshot.assessment.recommendedParallelJobs = 1;
    snapshot.assessment.admissionSlots = 1;
    // The same record goes into both the process list and the AI task list, so both are checked
    // with the optional path, category and agentPid filled in. The second process leaves these at
    // their defaults.
    const ProcessSample task{.pid = 4242, .ppid = 4100, .name = "node", .path = "/usr/bin/node", .cpuPercent = 99.5,
                             .memoryBytes = 1000, .category = ProcessCategory::aiTask, .agentPid = 4100};
    snapshot.processes = {task, {.pid = 7, .name = "kworker", .memoryBytes = 10}};
    snapshot.apps = {{.name = "Code", .bundlePath = "/usr/share/applications/code.desktop", .bundleID = "code",
                      .mainPid = 300, .processCount = 3, .cpuPercent = 12.5, .memoryBytes = 3000,
                      .category = ProcessCategory::userApp, .realBytes = 4000}};
    snapshot.aiTasks = {task};
    snapshot.sensors = SensorReport{.model = "XPS 13", .chip = "Intel", .osVersion = "Debian 12", .uptimeSeconds = 60};
    snapshot.health = Health{.score = 95, .deductions = {{.points = 5, .reason = "CPU 80%", .reasonRu = "процессор 80%",
                                                          .reasonHe = "מעבד 80%"}}};
    snapshot.zombies = ZombieReport{.count = 2, .parents = {{.pid = 300, .name = "make", .count = 2}}};
    snapshot.longCPU = std::vector<LongCPUProcess>{
        {.pid = 4242, .name = "node", .category = ProcessCategory::aiTask, .averageCPU = 99.5, .minutes = 6}};
    // The arguments go by position. The drive list is present but empty, which differs from the
    // std::nullopt entries, and the address has a date on a whole second, so rounding cannot
    // change it.
    snapshot.extras = MonitorExtras(std::vector<DriveHealth>{}, std::nullopt, std::nullopt,
                                    PublicAddress{.ip = "203.0.113.7", .date = Date::fromSince1970(1700000000)},
                                    std::nullopt, std::vector<std::string>{"WD Elements"});
    return snapshot;
}

/// The snapshot after the store coder wrote it and read it back.
std::optional<VornaSnapshot> throughStore(const VornaSnapshot& snapshot) {
    // Going through text, not just a json value, brings in what the writer does to dates and
    // numbers. A failed write is reported here and, like a failed parse or decode, gives
    // std::nullopt.
    const auto text = Json::write(snapshot.toJson());
    EXPECT_TRUE(text.ok());
    if (!text) return std::nullopt;
    const auto value = Json::parse(*text);
    return value ? VornaSnapshot::fromJson(*value) : std::nullopt;
}

TEST(VornaSnapshot, AllTenFieldsSurviveTheStoreCoderWithDatesToTheWholeSecond) {
    const VornaSnapshot original = full();
    const auto back = throughStore(original);
    ASSERT_TRUE(back);
    SystemMetrics metrics = original.metrics;
    // 1765000000.75 comes back as 1765000000. The expected copy is rounded down the same way, so
    // the metrics can still be compared as a whole.
    metrics.timestamp = Date::fromSince1970(std::floor(metrics.timestamp.secondsSince1970));
    EXPECT_EQ(back->metrics, metrics);
    EXPECT_EQ(back->assessment, original.assessment);
    EXPECT_EQ(back->processes, original.processes);
    EXPECT_EQ(back->apps, original.apps);
    EXPECT_EQ(back->aiTasks, original.aiTasks);
    EXPECT_EQ(back->sensors, original.sensors);
    EXPECT_EQ(back->health, original.health);
    EXPECT_EQ(back->zombies, original.zombies);
    EXPECT_EQ(back->longCPU, original.longCPU);
    ASSERT_TRUE(back->extras);
    // Extras are compared by their JSON form, so a difference that the stored form does not show
    // would pass here.
    EXPECT_EQ(back->extras->toJson(), original.extras->toJson());
}

// An absent optional must leave no key at all, not a null. The decoder would accept null as well,
// so the round trip alone could not tell the two apart; the check on the keys does.
TEST(VornaSnapshot, AbsentOptionalsAreLeftOutAndReadBackAbsent) {
    VornaSnapshot snapshot = full();
    snapshot.sensors.reset();
    snapshot.health.reset();
    snapshot.zombies.reset();
    snapshot.longCPU.reset();
    snapshot.extras.reset();
    const json encoded = snapshot.toJson();
    for (const char* key : {"sensors", "health", "zombies", "longCPU", "extras"}) {
        EXPECT_FALSE(encoded.contains(key)) << key;
    }
    const auto back = VornaSnapshot::fromJson(encoded);
    ASSERT_TRUE(back);
    // One optional that came back with a value makes the whole expression true and fails the test.
    EXPECT_FALSE(back->sensors || back->health || back->zombies || back->longCPU || back->extras);
    EXPECT_EQ(back->processes, snapshot.processes);
}

// An empty list and an absent one are different values. If the empty list were left out of the
// JSON, it would read back as std::nullopt, which does not equal an empty vector.
TEST(VornaSnapshot, AnEmptyLongCPUListIsWrittenAsAList) {
    VornaSnapshot snapshot = full();
    snapshot.longCPU = std::vector<LongCPUProcess>{};
    EXPECT_EQ(snapshot.toJson()["longCPU"], json::array());
    EXPECT_EQ(throughStore(snapshot)->longCPU, std::vector<LongCPUProcess>{});
}

// Null stands for absent only where the key is optional: null health decodes, null processes does
// not. A field that is present but malformed refuses the whole snapshot, even when it is optional
// itself or sits deep in a list, as with the app that lost its name.
TEST(VornaSnapshot, DecodingTakesNullAndUnknownKeysButNoBrokenField) {
    struct Row {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(json&);
        bool decodes;
    };
    const Row rows[] = {
        {"null health reads as absent", [](json& j) { j["health"] = nullptr; }, true},
        {"null extras reads as absent", [](json& j) { j["extras"] = nullptr; }, true},
        {"an unknown key is ignored", [](json& j) { j["uptimeOfTheMoon"] = 42; }, true},
        {"no aiTasks", [](json& j) { j.erase("aiTasks"); }, false},
        {"no metrics", [](json& j) { j.erase("metrics"); }, false},
        {"null processes", [](json& j) { j["processes"] = nullptr; }, false},
        {"an app without its name", [](json& j) { j["apps"][0].erase("name"); }, false},
        {"health of the wrong type", [](json& j) { j["health"] = "fine"; }, false},
        {"a zombie report without its count", [](json& j) { j["zombies"].erase("count"); }, false},
        {"a long-CPU entry that is no record", [](json& j) { j["longCPU"] = json::array({1}); }, false},
        {"extras that are no object", [](json& j) { j["extras"] = json::array(); }, false},
        {"extras whose latency is no object", [](json& j) { j["extras"]["latency"] = 12.5; }, false},
    };
    for (const Row& row : rows) {
        // Encoded afresh for each row, so one row's damage does not carry over into the next.
        json encoded = full().toJson();
        row.change(encoded);
        // Only whether decoding succeeds is compared; the decoded values are covered by the round
        // trip tests.
        EXPECT_EQ(VornaSnapshot::fromJson(encoded).has_value(), row.decodes) << row.name;
    }
}

}  // namespace
