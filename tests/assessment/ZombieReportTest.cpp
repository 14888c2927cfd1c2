// ZombieReport: zombies counted per parent from fixture /proc trees (names with spaces and parentheses, a
// parent that is gone, damaged lines), the three largest parents, the same from the process table's stat lines,
// and the stored JSON form.
#include "VornaCore/assessment/ZombieReport.h"

#include "VornaCore/base/Json.h"
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/process/ProcessTable.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>

namespace {

using nlohmann::json;
using vorna::ZombieReport;

std::string fixtureRoot(const char* tree) {
    return (std::filesystem::path(VORNA_FIXTURES_DIR) / "assessment" / tree).string();
}

TEST(ZombieReport, CountsEveryZombieAndNamesTheThreeParentsHoldingMost) {
    // Parents hold 4, 3, 3, 2 and 1 zombies; one of the parents with 3 has gone. A sleeping process whose name
    // reads like the end of a zombie's stat line and a damaged zombie line are not counted.
    const ZombieReport report = ZombieReport::read(fixtureRoot("zombies"));
    EXPECT_EQ(report.count, 13);
    const std::vector<ZombieReport::Parent> expected = {
        {.pid = 300, .name = "make (build)", .count = 4},
        {.pid = 200, .name = "node server.js", .count = 3},
        {.pid = 999, .name = "?", .count = 3},
    };
    EXPECT_EQ(report.parents, expected);
}

TEST(ZombieReport, NoZombiesOrNoProcessListGiveAnEmptyReport) {
    const vorna::test::TempFolder empty;
    for (const std::string& root : {fixtureRoot("calm"), empty.path().string()}) {
        SCOPED_TRACE(root);
        EXPECT_EQ(ZombieReport::read(root), (ZombieReport{.count = 0, .parents = {}}));
    }
}

TEST(ZombieReport, TheProcessTablesStatLinesGiveTheSameReport) {
    // The fixture processes have no "status", so the table leaves every one out of its readings: their stat
    // lines must still reach the report.
    const vorna::test::TempFolder store;
    for (const std::string& root : {fixtureRoot("zombies"), fixtureRoot("calm")}) {
        SCOPED_TRACE(root);
        vorna::ProcessTable::Options options;
        options.root = root;
        options.store = store.path();
        vorna::ProcessTable table(options);
        std::vector<vorna::ProcFs::Stat> stats{{.pid = 5, .state = 'Z', .ppid = 77}};  // replaced by the read
        (void)table.read(2.0, stats);
        EXPECT_EQ(ZombieReport::of(stats), ZombieReport::read(root));
    }
    EXPECT_EQ(ZombieReport::of({}), ZombieReport{});
}

TEST(ZombieReport, StoredFormHasTheFieldNamesAndRoundTrips) {
    const ZombieReport report{.count = 5,
                              .parents = {{.pid = 300, .name = "make (build)", .count = 4},
                                          {.pid = 999, .name = "?", .count = 1}}};
    const auto text = vorna::Json::write(report.toJson());
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, R"j({"count":5,"parents":[{"count":4,"name":"make (build)","pid":300},)j"
                     R"j({"count":1,"name":"?","pid":999}]})j");
    EXPECT_EQ(ZombieReport::fromJson(*vorna::Json::parse(*text)), report);
    EXPECT_EQ(ZombieReport::fromJson(json{{"count", 0}, {"parents", json::array()}}), ZombieReport{});
}

TEST(ZombieReport, DecodingIsStrictAboutKeysAndTypes) {
    const json valid = {{"count", 2}, {"parents", {{{"pid", 10}, {"name", "bash"}, {"count", 2}}}}};
    ASSERT_TRUE(ZombieReport::fromJson(valid));
    const std::function<void(json&)> breakages[] = {
        [](json& j) { j.erase("count"); },
        [](json& j) { j.erase("parents"); },
        [](json& j) { j["parents"] = nullptr; },
        [](json& j) { j["parents"][0].erase("pid"); },
        [](json& j) { j["parents"][0].erase("name"); },
        [](json& j) { j["parents"][0].erase("count"); },
        [](json& j) { j["parents"][0]["pid"] = 4294967296; },
        [](json& j) { j["parents"][0]["name"] = json::array(); },
    };
    for (std::size_t index = 0; index < std::size(breakages); ++index) {
        SCOPED_TRACE(index);
        json broken = valid;
        breakages[index](broken);
        EXPECT_FALSE(ZombieReport::fromJson(broken));
    }
}

}  // namespace
