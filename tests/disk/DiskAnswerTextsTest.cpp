// The disk_usage answer for agents says what is true on this system: the space outside the measured folders has no
// folder of its own, and folders not measured were not allowed or could not be read.
#include "VornaCore/compact/Compact.h"
#include "VornaCore/disk/DiskAdvice.h"
#include "VornaCore/disk/DiskUsage.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorna {
namespace {

// Builds a report by hand, runs the advice over it and turns both into the JSON answer, then
// checks the wording an agent would read. Advice is computed before the conversion because the
// answer takes it from the report. The entry for unmeasured space must appear with a null path
// both among the scanned children and in the advice, and the two kinds of lock must give different
// reasons.
TEST(DiskAnswerTexts, TheUnmeasuredSpaceHasNoPathAndLocksSayWhy) {
    test::TempFolder store;
    constexpr std::int64_t gib = 1'073'741'824;
    DiskUsage::Report report;
    // The numbers agree with each other: 500 GiB less 300 GiB is the root's 200 GiB, which the
    // children make up as 176 + 24, the two locked folders having size 0.
    report.volume = {"/", "root", 500 * gib, 300 * gib, 0, true, true, "ext4"};
    report.root = {"root", "/", 200 * gib, 2, {}, std::nullopt, true, 0};
    report.root.children = {{"Linux, system and not counted", "/System", 176 * gib, 0, {}, std::nullopt, false, 0},
                            {"h", "/h", 24 * gib, 2, {}, std::nullopt, true, 0},
                            {"Documents", "/h/Documents", 0, 1, {}, DiskUsage::Lock::privacy, true, 0},
                            {"closed", "/closed", 0, 1, {}, DiskUsage::Lock::noAccess, true, 0}};
    report.advice = DiskUsage::advise(report, "/h", 30, DiskUsage::KindPlaces{});
    const Compact::Context context{store.path(), Date::fromSince1970(1'750'000'000), {}};
    const auto json = Compact::diskReport(report, 3, {"/h", {}, {}}, context);

    const auto& children = json.at("scanned").at("children");
    // Asserted, not expected, because the checks below index into the list. The order of the
    // children is that of the report.
    ASSERT_EQ(children.size(), 4u) << json.dump();
    EXPECT_TRUE(children[0].at("path").is_null()) << children[0].dump();
    EXPECT_EQ(children[0].at("what"), "Linux, swap, other users and the folders not counted");
    EXPECT_EQ(children[2].at("not_counted"), "the owner has not allowed it");
    EXPECT_EQ(children[3].at("not_counted"), "could not be read");

    // Without this flag the loop would pass even if the advice had no entry for the unmeasured
    // space at all.
    bool advised = false;
    for (const auto& entry : json.at("advice")) {
        if (entry.at("what") != "Linux, swap, other users and the folders not counted") continue;
        advised = true;
        EXPECT_TRUE(entry.at("path").is_null()) << entry.dump();
    }
    EXPECT_TRUE(advised) << json.at("advice").dump();
    // The search runs over the whole serialized answer, so these words are caught in any field,
    // including the "/System" path the report itself carries.
    const auto text = json.dump();
    for (const char* word : {"Full Disk Access", "Time Machine", "/System"}) {
        EXPECT_EQ(text.find(word), std::string::npos) << word;
    }
}

}  // namespace
}  // namespace vorna
