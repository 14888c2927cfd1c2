// Tests of OverloadGuard: the "guard.json" form both ways, loading, and the advice paragraph for agents.
#include "VornaCore/guard/OverloadGuard.h"

#include "VornaCore/base/Json.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace vorna {
namespace {

nlohmann::json guardMinimalJson() {
    // The keys a fresh record writes. Optional fields are left out while unset, so adding one here
    // would break the comparison with toJson.
    return nlohmann::json::parse(
        R"({"slowing":false,"demoted":[],"paused":[],"cooldowns":[],"ceilingMB":0,"limited":[],"aiDevices":[]})");
}

// No two dates are alike, so one read back into the wrong field breaks the equality. Two of them
// have fractions, which a conversion to whole seconds would lose.
OverloadGuard guardFull() {
    OverloadGuard guard;
    guard.slowing = true;
    guard.slowingSince = Date::fromSince2001(700000000.25);
    guard.releasingSince = Date::fromSince2001(700000100);
    guard.lastRelease = Date::fromSince2001(700000200);
    guard.releasedCount = 3;
    guard.demotedAt = std::map<std::int32_t, Date>{{12, Date::fromSince2001(700000001.5)}};
    guard.holdOffUntil = Date::fromSince2001(700000300);
    guard.demoted = {12, 7};
    guard.paused = {{4242, "node", {4242, 4243}, 5368709120, Date::fromSince2001(700000050)}};
    guard.hotSince = Date::fromSince2001(1);
    guard.calmSince = Date::fromSince2001(2);
    guard.deadlySince = Date::fromSince2001(3);
    guard.safeSince = Date::fromSince2001(4);
    guard.lastPause = Date::fromSince2001(5);
    guard.cooldowns = {{501, Date::fromSince2001(3600)}};
    guard.boosted = std::set<std::int32_t>{88};
    guard.ceilingMB = 12288;
    guard.guestCeilingMB = 4096;
    guard.limited = {{77, {"node", 1024, true, false, 8192, 900}}};
    guard.aiDevices = {"A-B"};
    guard.turnUDIDs = std::map<std::int32_t, std::vector<std::string>>{{99, {"A-B"}}};
    guard.turnDevices = std::map<std::int32_t, std::vector<std::int32_t>>{{99, {100, 101}}};
    // Covers each pid paused or demoted above: 4242, 4243, 7 and 12.
    guard.startTicks = std::map<std::int32_t, std::uint64_t>{{4242, 90001}, {4243, 90002}, {7, 12}, {12, 15}};
    return guard;
}

void guardWriteFile(const std::filesystem::path& file, const std::string& text) {
    // The unnamed stream closes at the end of the statement, so the text is written out before the
    // next load. Opening it empties the old file first, which lets a test write the same file
    // repeatedly.
    std::ofstream(file, std::ios::binary) << text;
}

TEST(OverloadGuardCoder, EveryFieldRoundTrips) {
    const auto guard = guardFull();
    const auto json = guard.toJson();
    EXPECT_EQ(OverloadGuard::fromJson(json), guard);
    // A map with pid keys becomes one flat array, key and value in turn, as the keys of a JSON
    // object can only be strings. The date is written as its seconds since 2001.
    EXPECT_EQ(json.at("cooldowns"), nlohmann::json::parse("[501, 3600]"));
    EXPECT_EQ(json.at("slowingSince"), 700000000.25);
    EXPECT_EQ(json.at("limited")[0], 77);
}

TEST(OverloadGuardCoder, MinimalFileReadsAsFreshRecord) {
    EXPECT_EQ(OverloadGuard::fromJson(guardMinimalJson()), OverloadGuard());
    const auto fresh = OverloadGuard().toJson();
    EXPECT_EQ(fresh, guardMinimalJson());
}

TEST(OverloadGuardCoder, ADamagedFieldCostsThatFieldAlone) {
    const auto full = guardFull();
    struct Case {
        const char* key;
        const char* value;  ///< nullptr: the key is missing
        std::function<void(OverloadGuard&)> expect;
    };
    // Two patterns show: demoted, aiDevices and paused lose only their bad elements, whereas the
    // pid maps cooldowns, limited, turnDevices and startTicks go as a whole. From [12, "7", 7.5,
    // -3] the string and the fraction drop out, and -3 stays. An optional field ends up unset, the
    // others at the value of a fresh record.
    const std::vector<Case> cases = {
        {"slowing", nullptr, [](OverloadGuard& guard) { guard.slowing = false; }},
        {"cooldowns", "{}", [](OverloadGuard& guard) { guard.cooldowns.clear(); }},
        {"cooldowns", "[501]", [](OverloadGuard& guard) { guard.cooldowns.clear(); }},
        {"cooldowns", R"(["501", 3600])", [](OverloadGuard& guard) { guard.cooldowns.clear(); }},
        {"ceilingMB", "1.5", [](OverloadGuard& guard) { guard.ceilingMB = 0; }},
        {"limited", R"([77, {"name": "x"}])", [](OverloadGuard& guard) { guard.limited.clear(); }},
        {"slowingSince", R"("yesterday")", [](OverloadGuard& guard) { guard.slowingSince.reset(); }},
        {"demoted", R"([12, "7", 7.5, -3])", [](OverloadGuard& guard) { guard.demoted = {12, -3}; }},
        {"demoted", "{}", [](OverloadGuard& guard) { guard.demoted.clear(); }},
        {"aiDevices", R"(["A-B", 5])", [](OverloadGuard&) {}},
        // Each stopped tree on its own: one without "since" goes, the others stay.
        {"paused",
         R"([{"root": 1, "name": "x", "pids": [1], "bytes": 0},
             {"root": 4242, "name": "node", "pids": [4242, 4243], "bytes": 5368709120, "since": 700000050}])",
         [](OverloadGuard&) {}},
        {"paused", R"({"root": 4242})", [](OverloadGuard& guard) { guard.paused.clear(); }},
        {"turnDevices", "[99]", [](OverloadGuard& guard) { guard.turnDevices.reset(); }},
        {"startTicks", R"([4242, -1])", [](OverloadGuard& guard) { guard.startTicks.reset(); }},
    };
    for (const auto& [key, value, expect] : cases) {
        // Each case starts from the full record again, so damage that spilled over into a
        // neighbouring field would show as a difference there.
        auto json = full.toJson();
        if (value) {
            json[key] = nlohmann::json::parse(value);
        } else {
            json.erase(key);
        }
        auto expected = full;
        expect(expected);
        EXPECT_EQ(OverloadGuard::fromJson(json), expected) << key << " " << (value ? value : "missing");
    }
    auto unknown = guardMinimalJson();
    // Neither an unknown key nor a null in an optional field counts as damage.
    unknown["somethingNew"] = 1;
    unknown["hotSince"] = nullptr;
    EXPECT_EQ(OverloadGuard::fromJson(unknown), OverloadGuard());
    EXPECT_EQ(OverloadGuard::fromJson(nlohmann::json::object()), OverloadGuard());
    // Only an object is a record. Other valid JSON gives no value at all, which differs from the
    // fresh record that an empty object gives.
    for (const char* notARecord : {"[1, 2]", "\"guard\"", "null", "3"}) {
        EXPECT_FALSE(OverloadGuard::fromJson(nlohmann::json::parse(notARecord))) << notARecord;
    }
}

TEST(OverloadGuardLoad, ReadsTheStoreFileAndSkipsBadOnes) {
    test::TempFolder store;
    // A missing file is not a damaged one: load gives nothing in both cases, and damagedOnDisk is
    // what tells them apart.
    EXPECT_FALSE(OverloadGuard::load(store.path()));
    EXPECT_FALSE(OverloadGuard::damagedOnDisk(store.path()));
    const auto file = store.path() / OverloadGuard::fileName;
    for (const char* bad : {"", "{\"slowing\":tr", "[1,2]"}) {
        guardWriteFile(file, bad);
        EXPECT_FALSE(OverloadGuard::load(store.path())) << bad;
        EXPECT_TRUE(OverloadGuard::damagedOnDisk(store.path())) << bad;
    }
    // An empty object is enough for a valid record, unlike the empty file above.
    guardWriteFile(file, "{}");
    EXPECT_EQ(OverloadGuard::load(store.path()), OverloadGuard());
    guardWriteFile(file, guardFull().toJson().dump());
    EXPECT_EQ(OverloadGuard::load(store.path()), guardFull());
    EXPECT_FALSE(OverloadGuard::damagedOnDisk(store.path()));
}

TEST(OverloadGuardLoad, PidsInTheTextOfADamagedRecord) {
    struct Case {
        const char* text;
        const char* key;
        std::vector<std::int32_t> pids;
    };
    // These texts are not whole JSON documents, so the pids are picked out of the raw text. Each
    // list under the key counts, which gives 5, 6, 7 and 9 from two lists. A list ends at the
    // first element that is not a whole 32-bit number: 6.5 does not yield 6, and the 7 behind it
    // is lost. A list without its closing bracket keeps what it has. The key must match up to its
    // quotes, so demotedAt is not taken for demoted.
    for (const auto& [text, key, pids] : std::initializer_list<Case>{
             {R"({"paused":[{"root":5,"pids":[5, 6 ,7],"since":1},{"pids" : [ 9 ]}],"demoted":[3,4],"slowing":tr)", "pids",
              {5, 6, 7, 9}},
             {R"({"paused":[{"root":5,"pids":[5, 6 ,7],"since":1}],"demoted":[3,4],"demotedAt":[3,1)", "demoted", {3, 4}},
             {R"("pids":[5,"6",7])", "pids", {5}},
             {R"("pids":[5,6.5,7])", "pids", {5}},
             {R"("pids":[5,99999999999])", "pids", {5}},
             {R"("pids":[5,6)", "pids", {5, 6}},
             {R"("pids":5,"pids"[1],"pids":[])", "pids", {}},
             {R"("pidsx":[1],"xpids":[2])", "pids", {}},
             {"", "pids", {}},
         }) {
        EXPECT_EQ(OverloadGuard::pidsInText(text, key), pids) << text;
    }
}

TEST(OverloadGuardAdvice, ExampleParagraph) {
    OverloadGuard guard;
    guard.ceilingMB = 12288;
    guard.slowing = true;
    guard.demoted = {1, 2, 3};
    guard.paused = {{4242, "node", {4242}, 5368709120, Date()}};
    // 12288 MB / 1024 gives 12 GB, 5368709120 bytes / 1048576 give 5120 MB, and the 3 is the size
    // of demoted. The last sentence belongs to the pause: the text for slowing alone goes without
    // it.
    EXPECT_EQ(guard.agentAdvice(),
              "Every process started by AI has a memory ceiling of 12 GB set by the owner in Velmo Brisko: Linux "
              "ends a process over it (killed, SIGKILL); keep jobs smaller or ask the owner to raise it; Velmo "
              "Brisko runs AI processes at background priority while the machine is overloaded (3 now); paused node "
              "(pid 4242 and its children, 5120 MB) until memory recovers, at most 10 min. Start nothing heavy. A "
              "paused command is not hung: it continues by itself.");
    EXPECT_TRUE(guard.isActing());
}

TEST(OverloadGuardAdvice, CeilingsAlone) {
    OverloadGuard ceiling;
    ceiling.ceilingMB = 4096;
    ceiling.limited = {{5, {"x", 1, {}, {}, {}, {}}}};
    EXPECT_EQ(ceiling.agentAdvice(),
              "Every process started by AI has a memory ceiling of 4 GB set by the owner in Velmo Brisko: Linux ends "
              "a process over it (killed, SIGKILL); keep jobs smaller or ask the owner to raise it.");
    // A ceiling with its limited processes is worth advice but is not acting, as nothing is slowed
    // or paused.
    EXPECT_FALSE(ceiling.isActing());

    OverloadGuard guest;
    guest.guestCeilingMB = 4096;
    // The guest ceiling alone yields no text for agents.
    EXPECT_FALSE(guest.agentAdvice());
    EXPECT_FALSE(OverloadGuard().agentAdvice());

    OverloadGuard slowNothing;
    // Slowing is told even while demoted is empty, with a count of 0.
    slowNothing.slowing = true;
    EXPECT_EQ(slowNothing.agentAdvice(),
              "Velmo Brisko runs AI processes at background priority while the machine is overloaded (0 now). "
              "Start nothing heavy.");
}

}  // namespace
}  // namespace vorna
