// Assessment: free slots and the record's JSON form in the store.
#include "VornaCore/assessment/Assessment.h"

#include "VornaCore/base/Json.h"

#include <gtest/gtest.h>

namespace {

using namespace vorna;

// Fills all five optional fields as well as the nine required ones, so the tests can remove or
// spoil one key at a time and know that the rest is valid. The Russian and Hebrew texts also take
// non-ASCII characters through the JSON form.
Assessment busyRecord() {
    return Assessment{
        .level = LoadLevel::busy,
        .reasons = {"CPU 70% used"},
        .reasonsRu = {"процессор 70%"},
        .reasonsHe = std::vector<std::string>{"מעבד 70%"},
        .reasonsEn = std::vector<std::string>{"CPU 70%"},
        .recommendedParallelJobs = 2,
        .recommendedBuildThreads = 3,
        .advice = {"Machine is busy: run at most 2 heavy job(s) at a time; prefer sequential builds/tests."},
        .quitCandidates = {AppGroup{.name = "Firefox",
                                    .bundlePath = "/usr/share/applications/firefox.desktop",
                                    .bundleID = "firefox",
                                    .mainPid = 900,
                                    .processCount = 12,
                                    .cpuPercent = 31.5,
                                    .memoryBytes = 2147483648,
                                    .category = ProcessCategory::userApp}},
        .heavyAITasks = {ProcessSample{.pid = 77,
                                       .name = "cc1plus",
                                       .cpuPercent = 99.5,
                                       .memoryBytes = 700000000,
                                       .category = ProcessCategory::aiTask,
                                       .agentPid = 70}},
        .hungProcesses = {"mount.nfs"},
        .admissionSlots = 1,
        .freeCores = 2.5,
        .freeMemoryBytes = 6442450944.5,
    };
}

// The starting number is admissionSlots if present, otherwise the recommended jobs. Running jobs
// are subtracted, and the result does not go below zero.
TEST(Assessment, FreeSlotsTakeAdmissionSlotsElseRecommendedJobsLessRunningOnes) {
    struct Row {
        std::optional<std::int64_t> admissionSlots;
        std::int64_t recommended;
        std::int64_t running;
        std::int64_t expected;
    };
    // In the first row 2 - 3 would be -1 and gives 0. Without admission slots the second gives 4 -
    // 3 = 1. The third shows that a present 0 counts as an answer and does not fall back to the 6
    // recommended jobs. In the fourth 3 - 1 = 2, although one job is recommended.
    const Row rows[] = {
        {2, 4, 3, 0},
        {std::nullopt, 4, 3, 1},
        {0, 6, 0, 0},
        {3, 1, 1, 2},
        {std::nullopt, 2, 2, 0},
        {std::nullopt, 0, 0, 0},
    };
    for (const auto& row : rows) {
        Assessment assessment{.recommendedParallelJobs = row.recommended, .admissionSlots = row.admissionSlots};
        // In the failure message -1 stands for absent admission slots.
        EXPECT_EQ(assessment.freeSlots(row.running), row.expected)
            << row.admissionSlots.value_or(-1) << " " << row.recommended << " " << row.running;
    }
}

TEST(Assessment, JsonKeepsEveryFieldAndRoundTrips) {
    const Assessment record = busyRecord();
    const auto json = record.toJson();
    // Nine required and five optional keys. A field newly written by toJson changes this count and
    // should then be covered by the decoding tests too.
    EXPECT_EQ(json.size(), 14u);
    EXPECT_EQ(json["level"], "busy");
    EXPECT_EQ(json["quitCandidates"][0]["bundleID"], "firefox");
    EXPECT_EQ(json["heavyAITasks"][0]["category"], "ai_task");
    EXPECT_EQ(Assessment::fromJson(json), record);

    // Through the store's text form as well: sorted keys, integers stay integers.
    const auto text = Json::write(json);
    ASSERT_TRUE(text.ok());
    // The two keys stand next to each other only if keys are sorted, and the 1 followed directly
    // by a comma shows that it was not written as 1.0.
    EXPECT_NE(text->find(R"("admissionSlots":1,"advice":)"), std::string::npos) << *text;
    EXPECT_EQ(Assessment::fromJson(*Json::parse(*text)), record);
}

TEST(Assessment, AbsentOptionalsAreLeftOutAndEmptyListsWritten) {
    Assessment record{.level = LoadLevel::ok, .recommendedParallelJobs = 1, .recommendedBuildThreads = 1};
    const auto json = record.toJson();
    // The five optionals are left out entirely rather than written as null, while the lists
    // checked below appear even when empty, because decoding requires them.
    for (const char* key : {"reasonsHe", "reasonsEn", "admissionSlots", "freeCores", "freeMemoryBytes"}) {
        EXPECT_FALSE(json.contains(key)) << key;
    }
    EXPECT_EQ(json["reasons"], nlohmann::json::array());
    EXPECT_EQ(json["hungProcesses"], nlohmann::json::array());
    EXPECT_EQ(Json::write(json).value(),
              R"({"advice":[],"heavyAITasks":[],"hungProcesses":[],"level":"ok","quitCandidates":[],)"
              R"("reasons":[],"reasonsRu":[],"recommendedBuildThreads":1,"recommendedParallelJobs":1})");
    EXPECT_EQ(Assessment::fromJson(json), record);
}

TEST(Assessment, DecodingNeedsTheNineKeysAndRefusesWrongValues) {
    const auto whole = busyRecord().toJson();
    // These are the keys without a fallback: taking away a single one makes the whole record
    // undecodable.
    for (const char* key : {"level", "reasons", "reasonsRu", "recommendedParallelJobs", "recommendedBuildThreads",
                            "advice", "quitCandidates", "heavyAITasks", "hungProcesses"}) {
        auto json = whole;
        json.erase(key);
        EXPECT_FALSE(Assessment::fromJson(json)) << "without " << key;
    }
    for (const char* key : {"reasonsHe", "reasonsEn", "admissionSlots", "freeCores", "freeMemoryBytes"}) {
        auto missing = whole;
        missing.erase(key);
        auto null = whole;
        null[key] = nullptr;
        const auto fromMissing = Assessment::fromJson(missing);
        // Has to stop the test here. If both forms failed to decode, the comparison below would
        // find two empty results equal and pass.
        ASSERT_TRUE(fromMissing) << "without " << key;
        EXPECT_EQ(Assessment::fromJson(null), fromMissing) << "null " << key;
    }
    auto withoutSlots = whole;
    withoutSlots.erase("admissionSlots");
    // The absent value must stay absent. Read as 0 it would mean no free slots, where freeSlots
    // should use the recommended jobs.
    EXPECT_FALSE(Assessment::fromJson(withoutSlots).value().admissionSlots);

    // Covers a level that does not exist, one in the wrong case, a fraction and a string for whole
    // numbers, a boolean for a number, a list with a non-string entry, and a candidate lacking its
    // other fields. Nothing is converted or dropped to save the record.
    const std::pair<const char*, nlohmann::json> wrong[] = {
        {"level", "warning"},
        {"level", "Busy"},
        {"recommendedParallelJobs", 1.5},
        {"admissionSlots", "2"},
        {"freeCores", true},
        {"reasonsHe", {"a", 1}},
        {"quitCandidates", {{{"name", "only a name"}}}},
    };
    for (const auto& [key, value] : wrong) {
        auto json = whole;
        json[key] = value;
        EXPECT_FALSE(Assessment::fromJson(json)) << key << " = " << value.dump();
    }
    auto extra = whole;
    // Unknown keys are ignored, so a record carrying additional fields still decodes to the same
    // value.
    extra["unknown"] = {{"x", 1}};
    EXPECT_EQ(Assessment::fromJson(extra), busyRecord());
}

}  // namespace
