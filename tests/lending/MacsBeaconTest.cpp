// MacsBeacon: the peers' file written in the store form, read back only while fresh, and the peer's readings.
#include "VornaCore/lending/MacsBeacon.h"

#include "VornaCore/base/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vorna;
using MacsBeacon::Mac;

const Date beaconTime = Date::fromSince1970(1767225600);  // 2026-01-01T00:00:00Z

MacsBeacon::State twoPeers() {
    Mac studio{"A1", "Studio/Desk", true, "busy", {"CPU 90%"}, std::vector<std::string>{"ЦП 90%"}, std::nullopt, 2,
               std::nullopt, 1};
    Mac air{"B2", "Air", false, std::nullopt, {}, std::nullopt, std::nullopt, 0, 3, std::nullopt};
    return {beaconTime, {studio, air}};
}

const std::string goldenBeacon =
    R"({"at":"2026-01-01T00:00:00Z","macs":[{"aiTasks":2,"id":"A1","level":"busy","name":"Studio\/Desk",)"
    R"("queueWaiting":1,"reachable":true,"reasons":["CPU 90%"],"reasonsRu":["ЦП 90%"]},{"aiTasks":0,"id":"B2",)"
    R"("name":"Air","queueRunning":3,"reachable":false,"reasons":[]}]})";

TEST(MacsBeacon, WritesTheStoreFormAndReadsItBack) {
    test::TempFolder store;
    MacsBeacon::write(twoPeers(), MacsBeacon::url(store.path()));
    EXPECT_EQ(Files::read(store / "macs-state.json").value_or(""), goldenBeacon);
    EXPECT_EQ(MacsBeacon::load(beaconTime, MacsBeacon::url(store.path())), twoPeers());
}

TEST(MacsBeacon, OnlyAFreshStateIsReturned) {
    test::TempFolder store;
    const auto file = MacsBeacon::url(store.path());
    MacsBeacon::write(twoPeers(), file);
    const std::pair<double, bool> loads[] = {{119.9, true}, {120, false}, {-5, true}, {-5.1, false}, {0, true}};
    for (const auto& [after, fresh] : loads) {
        EXPECT_EQ(MacsBeacon::load(beaconTime + after, file).has_value(), fresh) << after;
    }
}

TEST(MacsBeacon, AFileThatDoesNotDecodeWholeGivesNothing) {
    const std::string files[] = {
        "",
        "garbage",
        R"({"at":"2026-01-01T00:00:00Z"})",
        R"({"at":1767225600,"macs":[]})",
        R"({"macs":[]})",
        R"({"at":"2026-01-01T00:00:00Z","macs":[{"id":"A","name":"a","reachable":"true","reasons":[],"aiTasks":0}]})",
        R"({"at":"2026-01-01T00:00:00Z","macs":[{"id":"A","name":"a","reachable":true,"aiTasks":0}]})",
        R"({"at":"2026-01-01T00:00:00Z","macs":[{"id":"A","name":"a","reachable":true,"reasons":[],"aiTasks":0,)"
        R"("queueRunning":1.5}]})",
    };
    for (const auto& text : files) {
        test::TempFolder store;
        ASSERT_TRUE(Files::atomicWrite(store / "macs-state.json", text));
        EXPECT_FALSE(MacsBeacon::load(beaconTime, MacsBeacon::url(store.path()))) << text;
    }
    test::TempFolder missing;
    EXPECT_FALSE(MacsBeacon::load(beaconTime, MacsBeacon::url(missing.path())));
    ASSERT_TRUE(Files::atomicWrite(missing / "macs-state.json", R"({"at":"2026-01-01T00:00:00Z","macs":[]})"));
    EXPECT_TRUE(MacsBeacon::load(beaconTime, MacsBeacon::url(missing.path())));
}

TEST(MacsBeacon, OverloadedAndReasonsByLanguage) {
    const std::pair<std::optional<std::string>, bool> levels[] = {
        {std::nullopt, false}, {"critical", true}, {"overloaded", true}, {"busy", false}, {"Critical", false}};
    for (const auto& [level, overloaded] : levels) {
        Mac mac;
        mac.level = level;
        EXPECT_EQ(mac.overloaded(), overloaded) << level.value_or("(absent)");
    }
    Mac mac{"A", "a", true, std::nullopt, {"hot"}, std::nullopt, std::vector<std::string>{"חם"}, 0, {}, {}};
    const std::pair<const char*, std::vector<std::string>> languages[] = {
        {"ru", {"hot"}}, {"de", {"hot"}}, {"he", {"חם"}}, {"", {"hot"}}, {"HE", {"hot"}}};
    for (const auto& [language, expected] : languages) EXPECT_EQ(MacsBeacon::reasons(mac, language), expected) << language;
    mac.reasonsRu = std::vector<std::string>{"жарко"};
    EXPECT_EQ(MacsBeacon::reasons(mac, "ru"), std::vector<std::string>{"жарко"});
}

}  // namespace
