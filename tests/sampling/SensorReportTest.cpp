// SensorReport: the stored JSON form: absent optionals left out, required keys enforced, nested records.
#include "VornaCore/sampling/SensorReport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

namespace {

using namespace vorna;

// Sets four fields and leaves the rest at their defaults. The other tests use it as the smallest
// valid report, and comparing a decoded report with it also shows that missing optionals came back
// empty.
SensorReport bare() {
    return {
        .model = "XPS 13 9310", .chip = "Intel", .osVersion = "Debian GNU/Linux 12 (bookworm)", .uptimeSeconds = 120};
}

// Gathers the keys into a set, so a comparison ignores their order and fails on a missing key as
// well as on an extra one.
std::set<std::string> keysOf(const nlohmann::json& json) {
    std::set<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.insert(key);
    return keys;
}

TEST(SensorReport, AbsentOptionalsAreLeftOutButListsAreAlwaysWritten) {
    const auto json = bare().toJson();
    EXPECT_EQ(keysOf(json), (std::set<std::string>{"model", "chip", "osVersion", "uptimeSeconds", "temperatures",
                                                   "fans", "hasFans", "networkInBytesPerSec", "networkOutBytesPerSec",
                                                   "diskReadBytesPerSec", "diskWriteBytesPerSec"}));
    EXPECT_EQ(json["temperatures"], nlohmann::json::array());
    EXPECT_EQ(json["fans"], nlohmann::json::array());
    // The way back must turn each absent key into an empty optional again, not into zero.
    EXPECT_EQ(SensorReport::fromJson(json), bare());
}

TEST(SensorReport, AFullReportRoundTrips) {
    SensorReport report = bare();
    report.cpuCelsius = 61.5;
    report.cpuMaxCelsius = 70;
    report.gpuCelsius = 51;
    report.socMaxCelsius = 70;
    report.temperatures = {{"coretemp Core 0", 58}, {"nvme Composite", 41.9}};
    report.fans = {{.id = 0, .rpm = 2400, .minRPM = 0, .maxRPM = 5000, .targetRPM = 2500, .manual = false}};
    report.hasFans = true;
    report.systemWatts = 18.25;
    report.gpuPercent = 12;
    report.battery = SensorReport::Battery{.percent = 87,
                                           .charging = true,
                                           .onAC = true,
                                           .minutesLeft = 90,
                                           .cycleCount = 123,
                                           .healthPercent = 96,
                                           .celsius = 30.5,
                                           .adapterWatts = 65};
    report.ups = PowerReading{.kind = PowerReading::Kind::ups, .name = "Eaton", .percent = 100};
    report.networkInBytesPerSec = 1500;
    report.networkOutBytesPerSec = 300;
    // The list itself is optional: an empty list and no list are different values.
    report.connections = std::vector<NetworkConnection>{{.bsdName = "wlan0",
                                                         .name = "wlan0",
                                                         .kind = NetworkConnection::Kind::wifi,
                                                         .primary = true,
                                                         .inBytesPerSec = 1500}};
    report.diskReadBytesPerSec = 4096;
    report.diskWriteBytesPerSec = 8192;

    const auto json = report.toJson();
    // The kind is stored as a word, so reordering the enumerators does not change what stored
    // reports mean.
    EXPECT_EQ(json["ups"]["kind"], "ups");
    EXPECT_EQ(json["battery"]["adapterWatts"], 65);
    // The rates are nonzero and the optionals filled, so a value lost in either direction no
    // longer matches.
    EXPECT_EQ(SensorReport::fromJson(json), report);
}

TEST(SensorReport, DecodingNeedsTheRequiredKeysAndTypes) {
    const auto valid = bare().toJson();
    for (const char* key :
         {"model", "chip", "osVersion", "uptimeSeconds", "temperatures", "fans", "hasFans", "networkInBytesPerSec",
          "networkOutBytesPerSec", "diskReadBytesPerSec", "diskWriteBytesPerSec"}) {
        // A fresh copy each round keeps exactly one key missing, so a failure belongs to the key
        // printed with it.
        auto json = valid;
        json.erase(key);
        EXPECT_FALSE(SensorReport::fromJson(json)) << key;
    }
    // Changes one key in a copy of the valid form. Indexing a JSON object inserts a key it does
    // not have, so the same helper can also add optional and unknown keys.
    const auto decoded = [&](const char* key, nlohmann::json value) {
        auto json = valid;
        json[key] = std::move(value);
        return SensorReport::fromJson(json);
    };
    EXPECT_FALSE(decoded("hasFans", 1));
    // An optional of the wrong type fails the whole report; it is not treated as absent.
    EXPECT_FALSE(decoded("gpuPercent", "high"));
    // One list entry without its temperature is enough to refuse the report.
    EXPECT_FALSE(decoded("temperatures", nlohmann::json::array({{{"name", "x"}}})));
    // The nested battery lacks "onAC", and its failure carries up to the report.
    EXPECT_FALSE(decoded("battery", {{"percent", 50}, {"charging", false}}));
    // Null counts as absent, and the unknown key below is ignored, so both still decode to the
    // bare report.
    EXPECT_EQ(decoded("cpuCelsius", nullptr), bare());
    EXPECT_EQ(decoded("somethingNew", 1), bare());
    EXPECT_FALSE(bare().connections);  // a stored report without links decodes without them
}

TEST(SensorReport, ABatteryNeedsOnlyItsThreeRequiredKeys) {
    const auto battery =
        SensorReport::Battery::fromJson(nlohmann::json::parse(R"({"percent":40,"charging":false,"onAC":true})"));
    EXPECT_EQ(battery, (SensorReport::Battery{.percent = 40, .charging = false, .onAC = true}));
    // The two flags are written even when false, while the unset optionals leave no key behind.
    EXPECT_EQ(SensorReport::Battery{.percent = 40}.toJson(),
              nlohmann::json::parse(R"({"percent":40,"charging":false,"onAC":false})"));
    EXPECT_FALSE(SensorReport::Battery::fromJson(
        nlohmann::json::parse(R"({"percent":40,"charging":false,"onAC":true,"celsius":"warm"})")));
}

}  // namespace
