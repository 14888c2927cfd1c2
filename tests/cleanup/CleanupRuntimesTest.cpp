// Tests of the old simulator runtimes: the runtime list's reading, the choice of old runtimes, and the fake
// simulator tool's list and deletion.
#include "VornaCore/base/Json.h"
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/cleanup/CleanupRuntimes.h"
#include "tests/cleanup/CleanupFixture.h"
#include "tests/support/FakeTool.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>

namespace vorna {
namespace {

using test::cleanupNow;
using test::cleanupDay;

/// A runtime list entry of the iPhone simulator platform.
nlohmann::json runtimeEntry(const std::string& version, const std::string& runtime = "rt") {
    // The entry is deletable and has no "lastUsedAt", so by default only its version and the other
    // entries decide whether it is offered.
    return {{"version", version},           {"runtimeIdentifier", runtime},
            {"platformIdentifier", "com.apple.platform.iphonesimulator"},
            {"deletable", true},            {"sizeBytes", 1000}};
}

// The labels keep the order of the list, so the comparisons below check the order of the offer
// too.
std::vector<std::string> runtimeLabels(const std::vector<Cleanup::Runtime>& runtimes) {
    std::vector<std::string> labels;
    for (const auto& runtime : runtimes) labels.push_back(runtime.label);
    return labels;
}

TEST(CleanupRuntimes, OldRuntimes) {
    // Times are counted back from the fixed `cleanupNow`, so the results do not depend on the day
    // the test runs.
    const auto used = [](double daysAgo) { return Json::isoText(cleanupNow - daysAgo * cleanupDay); };
    struct Case {
        std::string name;
        nlohmann::json list;
        std::set<std::string> inUse;
        std::vector<std::string> offered;
    };
    // The key of an entry is its id and ends up in the label. C has the newest version and is
    // kept, which leaves A and B on offer.
    auto base = nlohmann::json{{"A", runtimeEntry("17.0", "a")}, {"B", runtimeEntry("17.2", "b")},
                               {"C", runtimeEntry("17.4", "c")}};
    auto yesterday = base;
    yesterday["A"]["lastUsedAt"] = used(1);
    auto longAgo = base;
    // A use 40 days ago still protects a runtime, just as one of yesterday does.
    longAgo["A"]["lastUsedAt"] = used(40);
    auto fraction = base;
    // A time with a fraction of a second is not read as a date, so A counts as having no last use
    // and is offered.
    fraction["A"]["lastUsedAt"] = "2027-01-15T08:00:00.5Z";
    auto fixed = base;
    fixed["B"]["deletable"] = false;
    auto noVersion = base;
    // Without a version C drops out. B is then the newest and is kept, so A alone is offered.
    noVersion["C"].erase("version");
    auto watch = base;
    watch["W"] = runtimeEntry("10.0", "w");
    watch["W"]["platformIdentifier"] = "com.apple.platform.watchsimulator";
    // Even 400 days without use do not put this one on offer, as it is the newest of its own
    // platform.
    watch["W"]["lastUsedAt"] = used(400);
    auto family = base;
    // This has the lowest version of all, yet it is not offered: its identifier goes on past the
    // version with a device.
    family["F"] = runtimeEntry("16.0", "com.apple.CoreSimulator.SimRuntime.iOS-16-0-iPhone15-2");
    // The last case compares versions part by part as numbers: 10 is above 9, so 17.10 is kept and
    // 17.9 offered. As text the order would be reversed.
    const std::vector<Case> cases = {
        {"three", base, {}, {"iOS 17.0 \u00B7 A", "iOS 17.2 \u00B7 B"}},
        {"used yesterday", yesterday, {}, {"iOS 17.2 \u00B7 B"}},
        {"used 40 days ago", longAgo, {}, {"iOS 17.2 \u00B7 B"}},
        {"a fraction is no date", fraction, {}, {"iOS 17.0 \u00B7 A", "iOS 17.2 \u00B7 B"}},
        {"a device", base, {"a"}, {"iOS 17.2 \u00B7 B"}},
        {"not deletable", fixed, {}, {"iOS 17.0 \u00B7 A"}},
        {"no version", noVersion, {}, {"iOS 17.0 \u00B7 A"}},
        {"lone watchOS", watch, {}, {"iOS 17.0 \u00B7 A", "iOS 17.2 \u00B7 B"}},
        {"device family", family, {}, {"iOS 17.0 \u00B7 A", "iOS 17.2 \u00B7 B"}},
        {"17.10 against 17.9",
         nlohmann::json{{"X", runtimeEntry("17.10")}, {"Y", runtimeEntry("17.9")}}, {}, {"iOS 17.9 \u00B7 Y"}},
    };
    for (const auto& item : cases) {
        const auto runtimes = Cleanup::readRuntimeList(item.list.dump());
        EXPECT_EQ(runtimeLabels(Cleanup::pickOldRuntimes(runtimes, item.inUse, cleanupNow)), item.offered)
            << item.name;
    }
}

TEST(CleanupRuntimes, BadInput) {
    EXPECT_TRUE(Cleanup::readRuntimeList("[]").empty());
    // One value that is not an object empties the whole list. A would be readable by itself, as a
    // version is enough for the entries below.
    EXPECT_TRUE(Cleanup::readRuntimeList("{\"A\": {\"version\": \"1.0\"}, \"B\": 3}").empty());
    EXPECT_TRUE(Cleanup::readRuntimeList("{\"A\": ").empty());
    // A size that cannot be used does not cost the entry its place. 12.9 is cut to 12, while
    // numbers too large for 64 signed bits and text become 0.
    const auto sizes = Cleanup::readRuntimeList(
        R"({"A": {"version": "1", "sizeBytes": 12.9}, "B": {"version": "1", "sizeBytes": 1e30},
            "C": {"version": "1", "sizeBytes": 18446744073709551615}, "D": {"version": "1", "sizeBytes": "5"},
            "E": {"version": "1", "identifier": "E-ID", "platformIdentifier": "plain"}})");
    ASSERT_EQ(sizes.size(), 5U);
    EXPECT_EQ(sizes[0].bytes, 12);
    EXPECT_EQ(sizes[1].bytes, 0);
    EXPECT_EQ(sizes[2].bytes, 0);
    EXPECT_EQ(sizes[3].bytes, 0);
    // An "identifier" field takes precedence over the key "E" as the id.
    EXPECT_EQ(sizes[4].id, "E-ID");
    EXPECT_EQ(sizes[4].platform, "plain");
    // A missing "deletable" counts as false, so such a runtime is not offered.
    EXPECT_FALSE(sizes[4].deletable);

    // Only a runtime with at least one device is in use. The list of "b" is empty and "c" is no
    // list; unlike above, the odd entry does not spoil the rest.
    EXPECT_EQ(Cleanup::runtimesInUse(R"({"devices": {"a": [{}], "b": [], "c": {}}})"), std::set<std::string>{"a"});
    EXPECT_TRUE(Cleanup::runtimesInUse(R"({"devices": []})").empty());
    EXPECT_TRUE(Cleanup::runtimesInUse("garbage").empty());
}

TEST(CleanupRuntimes, FakeSimulatorTool) {
    test::CleanupHome fixture;
    const std::string record = fixture.at("calls");
    const nlohmann::json list = {{"ABC", runtimeEntry("17.2", "b")}, {"NEW", runtimeEntry("17.4", "c")}};
    std::ofstream(fixture.at("list.json")) << list.dump();
    // The script logs each call and picks its answer by the whole command line. Deleting "BAD"
    // exits with 4, and a command without a case, such as deleting "ABC", succeeds in silence.
    fixture.context.tools.xcrun = test::fakeTool(
        fixture.folder("bin"), "xcrun",
        "echo \"$*\" >> " + record + "\ncase \"$*\" in\n'simctl runtime list -j') cat " + fixture.at("list.json") +
            ";;\n'simctl list devices -j') echo '{\"devices\": {}}';;\n'simctl runtime delete BAD') exit 4;;\nesac");
    const auto old = Cleanup::oldRuntimes(cleanupNow, fixture.context);
    ASSERT_EQ(old.size(), 1U);
    EXPECT_EQ(old[0], (Cleanup::Runtime{"ABC", "iOS 17.2 \u00B7 ABC", 1000}));

    // Both forms are accepted: from a label the id after the dot is used, and "BAD" is taken as it
    // stands. The error holds the full command and its exit status.
    const auto errors = Cleanup::deleteRuntimes({"iOS 17.2 \u00B7 ABC", "BAD"}, fixture.context);
    EXPECT_EQ(errors, std::vector<std::string>{fixture.context.tools.xcrun + " simctl runtime delete BAD failed (4)"});
    std::ifstream calls(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(calls, line);) lines.push_back(line);
    // The whole log is compared, so an additional call or a changed order would fail as well.
    EXPECT_EQ(lines, (std::vector<std::string>{"simctl runtime list -j", "simctl list devices -j",
                                               "simctl runtime delete ABC", "simctl runtime delete BAD"}));

    // A tool that is not installed gives an empty list, not an error.
    fixture.context.tools.xcrun = fixture.at("bin/absent");
    EXPECT_TRUE(Cleanup::oldRuntimes(cleanupNow, fixture.context).empty());
}

}  // namespace
}  // namespace vorna
