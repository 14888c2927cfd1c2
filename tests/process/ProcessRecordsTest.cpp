// Process records: category texts, who may stop a task, disk rates, and the exact, strict JSON of samples and
// app groups.
#include "VornaCore/process/AppGroup.h"
#include "VornaCore/process/ProcessCategory.h"
#include "VornaCore/process/ProcessSample.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using vorna::AppGroup;
using vorna::ProcessCategory;
using vorna::ProcessSample;
namespace Json = vorna::Json;

// Sets the eight optional fields as well as the nine required ones. The arguments hold Cyrillic,
// guillemets and an ellipsis, so the golden text also fixes how non-ASCII characters are written.
const ProcessSample fullSample{
    .pid = 4242,
    .ppid = 4100,
    .name = "node",
    .path = "/usr/bin/node",
    .arguments = "node /opt/claude-code/cli.js --print «Привет, мир»…",
    .cpuPercent = 137.5,
    .memoryBytes = 734003200,
    .category = ProcessCategory::aiTask,
    .appName = "Code",
    .realBytes = 512000000,
    .privateBytes = 402653184,
    .diskReadPerSec = 1024.5,
    .diskWritePerSec = 0.25,
    .bundleID = "code",
    .agentPid = 4000,
    .orphaned = false,
    .readyThreads = 3,
};

// Fields not named here keep their defaults: empty path and arguments, zero figures, not orphaned,
// and no value in the optionals. The layout test below spells the same record out in JSON.
const ProcessSample minimalSample{
    .pid = 1,
    .ppid = 0,
    .name = "systemd",
    .category = ProcessCategory::system,
};

// The memoryBytes value is 2 to the power 31, one more than a signed 32-bit integer holds, so a
// narrower type anywhere on the way would change it.
const AppGroup fullGroup{
    .name = "Visual Studio Code",
    .bundlePath = "/usr/share/applications/code.desktop",
    .bundleID = "code",
    .mainPid = 5120,
    .processCount = 14,
    .cpuPercent = 42.3,
    .memoryBytes = 2147483648,
    .category = ProcessCategory::userApp,
    .realBytes = 1610612736,
    .privateBytes = 1073741824,
    .diskPerSec = 2048.75,
};

// The largest 64-bit count, 18446744073709551615, has no exact double: passing through one would
// round it up to 2 to the power 64. It must be written and read as an integer.
const AppGroup minimalGroup{
    .name = "Claude",
    .bundlePath = "/usr/share/applications/claude.desktop",
    .mainPid = 0,
    .processCount = 3,
    .cpuPercent = 12,
    .memoryBytes = std::numeric_limits<std::uint64_t>::max(),
    .category = ProcessCategory::aiAgent,
};

/// The golden text of a fixture file (a final line feed an editor may add is not part of it).
std::string golden(const std::string& name) {
    auto text = vorna::Files::read(std::filesystem::path(VORNA_FIXTURES_DIR) / "process" / name);
    // A fatal assertion can't be used in a function that returns a value, so the failure is
    // recorded here and the next line returns empty text.
    EXPECT_TRUE(text) << name;
    if (!text) return {};
    // Just one line feed is dropped; a second one would stay and fail the comparison. The
    // emptiness test comes first because back() needs at least one character.
    if (!text->empty() && text->back() == '\n') text->pop_back();
    return *text;
}

// A failed write is recorded as a test failure and gives empty text, so the caller's comparison
// still runs without reading a missing result.
std::string storeText(const json& value) {
    auto written = Json::write(value);
    EXPECT_TRUE(written.ok());
    return written.ok() ? *written : std::string();
}

TEST(ProcessCategory, RawValuesAreExact) {
    // Each row is checked in both directions, as plain text and as a JSON string, so changing a
    // text on one side alone fails.
    const std::pair<ProcessCategory, const char*> cases[] = {
        {ProcessCategory::aiAgent, "ai_agent"}, {ProcessCategory::aiInfra, "ai_infra"},
        {ProcessCategory::aiTask, "ai_task"},   {ProcessCategory::userApp, "user_app"},
        {ProcessCategory::system, "system"},
    };
    for (const auto& [category, raw] : cases) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(vorna::rawValue(category), raw);
        EXPECT_EQ(vorna::processCategoryFromRawValue(raw), category);
        EXPECT_EQ(vorna::toJson(category), json(raw));
        EXPECT_EQ(vorna::processCategoryFromJson(json(raw)), category);
    }
    // Near misses: the case name, capitals, a hyphen, a trailing space and nothing. Matching
    // neither folds case nor trims.
    for (const char* other : {"userApp", "USER_APP", "Ai_Task", "ai-task", "ai_task ", ""}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(vorna::processCategoryFromRawValue(other));
        EXPECT_FALSE(vorna::processCategoryFromJson(json(other)));
    }
    // A number is not taken as the position of a category, and null is not a category either.
    EXPECT_FALSE(vorna::processCategoryFromJson(json(2)));
    EXPECT_FALSE(vorna::processCategoryFromJson(json()));
}

TEST(ProcessSample, OnlyAITasksAreKillableAndOnlyByTheirOwnAgentUnlessOrphaned) {
    struct Row {
        ProcessCategory category;
        bool orphaned;
        std::optional<std::int32_t> agentPid;
        std::optional<std::int32_t> asker;
        bool killable;
    };
    // The first three rows show that an orphaned task may be stopped by anyone, even when it names
    // agent 10 and 77 asks. A task that isn't orphaned needs an agent and an asker that are equal.
    // The row with neither matters: two empty optionals compare equal in C++, so a bare comparison
    // would wrongly allow it. In the last four rows the category refuses, whatever the pids or the
    // orphaned flag say.
    const Row rows[] = {
        {ProcessCategory::aiTask, true, std::nullopt, 77, true},
        {ProcessCategory::aiTask, true, std::nullopt, std::nullopt, true},
        {ProcessCategory::aiTask, true, 10, 77, true},
        {ProcessCategory::aiTask, false, 10, 10, true},
        {ProcessCategory::aiTask, false, 10, 77, false},
        {ProcessCategory::aiTask, false, 10, std::nullopt, false},
        {ProcessCategory::aiTask, false, std::nullopt, 10, false},
        {ProcessCategory::aiTask, false, std::nullopt, std::nullopt, false},
        {ProcessCategory::aiAgent, true, 10, 10, false},
        {ProcessCategory::aiInfra, false, 10, 10, false},
        {ProcessCategory::userApp, true, std::nullopt, std::nullopt, false},
        {ProcessCategory::system, false, 10, 10, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(vorna::rawValue(row.category)) + (row.orphaned ? " orphaned" : "") + " agent " +
                     (row.agentPid ? std::to_string(*row.agentPid) : "-") + " asker " +
                     (row.asker ? std::to_string(*row.asker) : "-"));
        // A new copy for each row, so nothing set for one row reaches the next.
        ProcessSample sample = minimalSample;
        sample.category = row.category;
        sample.orphaned = row.orphaned;
        sample.agentPid = row.agentPid;
        EXPECT_EQ(sample.killable(row.asker), row.killable);
    }
}

TEST(ProcessSample, DiskIOAddsTheRatesCountingAbsentOnesAsZero) {
    // The rates have exact binary forms, so the sums can be compared with plain equality: 1000 +
    // 250.5 is exactly 1250.5.
    ProcessSample sample = minimalSample;
    EXPECT_EQ(sample.diskIO(), 0);
    sample.diskReadPerSec = 1000;
    EXPECT_EQ(sample.diskIO(), 1000);
    sample.diskWritePerSec = 250.5;
    EXPECT_EQ(sample.diskIO(), 1250.5);
    // Leaves the write rate alone, so each side has been absent once while the other was present.
    sample.diskReadPerSec.reset();
    EXPECT_EQ(sample.diskIO(), 250.5);
}

TEST(ProcessRecords, WriteTheirGoldenTextAndReadItBack) {
    // The record is read back from the golden text, not from what was just written, so a writer
    // and a reader that share a mistake can't agree with each other. A failed ASSERT leaves only
    // this lambda, and the remaining fixtures are still checked.
    const auto check = [](const std::string& fixture, const json& written, const auto& record) {
        SCOPED_TRACE(fixture);
        const std::string text = golden(fixture);
        EXPECT_EQ(storeText(written), text);
        const auto parsed = Json::parse(text);
        ASSERT_TRUE(parsed);
        using Record = std::decay_t<decltype(record)>;
        EXPECT_EQ(Record::fromJson(*parsed), record);
    };
    check("sample-full.json", fullSample.toJson(), fullSample);
    check("sample-minimal.json", minimalSample.toJson(), minimalSample);
    check("app-group-full.json", fullGroup.toJson(), fullGroup);
    check("app-group-minimal.json", minimalGroup.toJson(), minimalGroup);
    // Absent optionals leave their keys out rather than writing null.
    EXPECT_EQ(minimalSample.toJson().size(), 9u);
    // Seven required keys; bundleID, realBytes, privateBytes and diskPerSec are left out.
    EXPECT_EQ(minimalGroup.toJson().size(), 7u);
}

/// One change to a record's valid JSON and whether the record must still read.
struct Edit {
    // Shown in the trace when the edit fails. The pointer is not owned, so it must outlive the
    // edit; the callers pass literals.
    const char* what;
    std::function<void(json&)> apply;
    bool reads;
};

// For required keys only, since the result is fixed as "must not read". The key also serves as the
// description.
Edit without(const char* key) {
    return {key, [key](json& object) { object.erase(key); }, false};
}
// Assigning through the key replaces a value or adds a missing one, so this also builds the
// unknown-key edits. The lambda holds its own copy of the value, because it runs after this
// function has returned.
Edit setting(const char* what, const char* key, json value, bool reads) {
    return {what, [key, value](json& object) { object[key] = value; }, reads};
}

template <class Record>
void expectStrict(const json& valid, const std::vector<Edit>& edits) {
    // The unedited record has to read first; otherwise each edit expected to fail would pass for
    // the wrong reason.
    ASSERT_TRUE(Record::fromJson(valid));
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        // Each edit starts from the valid record, so a refusal comes from that edit alone.
        json changed = valid;
        edit.apply(changed);
        EXPECT_EQ(Record::fromJson(changed).has_value(), edit.reads);
    }
    // A valid record wrapped in a list is still refused, as is null: the top level must be the
    // object itself.
    EXPECT_FALSE(Record::fromJson(json::array({valid})));
    EXPECT_FALSE(Record::fromJson(json()));
}

TEST(ProcessSample, DecodingIsStrict) {
    // Numbers are judged by value, not by spelling: 4242.0 is a whole pid and reads, while 42.5
    // doesn't. 2147483648 is one past the largest signed 32-bit pid. Null means absent, so it is
    // fine for the optional appName and agentPid but refused for the required orphaned flag. An
    // optional key that is present with a wrong type refuses the whole record instead of being
    // dropped.
    expectStrict<ProcessSample>(
        fullSample.toJson(),
        {
            without("pid"), without("ppid"), without("name"), without("path"), without("arguments"),
            without("cpuPercent"), without("memoryBytes"), without("category"), without("orphaned"),
            setting("pid as text", "pid", "4242", false),
            setting("pid beyond 32 bits", "pid", 2147483648LL, false),
            setting("pid as a fraction", "pid", 42.5, false),
            setting("name as number", "name", 7, false),
            setting("cpuPercent as text", "cpuPercent", "12.5", false),
            setting("negative memoryBytes", "memoryBytes", -1, false),
            setting("category in capitals", "category", "AI_TASK", false),
            setting("category as case name", "category", "aiTask", false),
            setting("orphaned as number", "orphaned", 1, false),
            setting("null orphaned", "orphaned", nullptr, false),
            setting("agentPid as text", "agentPid", "4000", false),
            setting("negative realBytes", "realBytes", -5, false),
            setting("readyThreads as a fraction", "readyThreads", 2.5, false),
            setting("null appName", "appName", nullptr, true),
            setting("null agentPid", "agentPid", nullptr, true),
            setting("unknown key", "threads", json::array({1, 2}), true),
            setting("whole number written as a fraction", "pid", 4242.0, true),
            setting("integral cpuPercent", "cpuPercent", 3, true),
        });
}

TEST(AppGroup, DecodingIsStrict) {
    // 1.9e19 is above the 64-bit limit of about 1.845e19, so it must be refused, not wrapped or
    // clamped.
    expectStrict<AppGroup>(fullGroup.toJson(),
                           {
                               without("name"), without("bundlePath"), without("mainPid"), without("processCount"),
                               without("cpuPercent"), without("memoryBytes"), without("category"),
                               setting("bundlePath as number", "bundlePath", 1, false),
                               setting("processCount as text", "processCount", "14", false),
                               setting("memoryBytes beyond 64 bits", "memoryBytes", 1.9e19, false),
                               setting("unknown category", "category", "app", false),
                               setting("bundleID as list", "bundleID", json::array({"code"}), false),
                               setting("diskPerSec as text", "diskPerSec", "1", false),
                               setting("null privateBytes", "privateBytes", nullptr, true),
                               setting("null diskPerSec", "diskPerSec", nullptr, true),
                               setting("unknown key", "icon", "code.png", true),
                           });
}

TEST(ProcessRecords, ReadTheSameFromAnyLayoutOfTheText) {
    // Keys in another order, extra spacing, an unknown nested object and a null optional all give
    // the same record as the compact golden text.
    const auto sample = Json::parse(R"({
        "ppid": 0, "pid": 1, "orphaned": false, "name": "systemd", "path": "", "arguments": "",
        "memoryBytes": 0, "cpuPercent": 0, "category": "system", "appName": null, "extra": {"a": 1}
    })");
    ASSERT_TRUE(sample);
    EXPECT_EQ(ProcessSample::fromJson(*sample), minimalSample);
    // The count 3.0 reads as 3, and the largest 64-bit integer must come through the parser
    // without losing a digit.
    const auto group = Json::parse(R"({"category":"ai_agent","processCount":3.0,"name":"Claude",
        "bundlePath":"/usr/share/applications/claude.desktop","mainPid":0,"cpuPercent":12,
        "memoryBytes":18446744073709551615,"bundleID":null})");
    ASSERT_TRUE(group);
    EXPECT_EQ(AppGroup::fromJson(*group), minimalGroup);
}

}  // namespace
