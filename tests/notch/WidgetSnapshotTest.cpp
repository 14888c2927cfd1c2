// WidgetSnapshot: the summary made from a snapshot (disk order, apps, main link, missing readings), its exact file
// text, what loads, where the file lies and the modes of what is written.
#include "VornaCore/notch/WidgetSnapshot.h"

#include "VornaCore/assessment/VornaSnapshot.h"
#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vorna {
namespace {

namespace fs = std::filesystem;

// Builds VornaSnapshot values by hand and checks the WidgetSnapshot made from them, in memory, as
// JSON and as a file. The helpers make volumes, links and app groups with simple numbers;
// widgetFull joins them, and a test changes its own copy before making the summary. Data runs from
// the snapshot through the constructor to toJson and save, and comes back through fromJson and
// load, which give no summary at all when a required part is missing or wrong.
SystemMetrics::Volume widgetVolume(std::string path, std::string name) {
    SystemMetrics::Volume volume;
    volume.path = std::move(path);
    volume.name = std::move(name);
    volume.totalBytes = 1000;
    volume.freeBytes = 250;
    return volume;
}

NetworkConnection widgetLink(std::string name, bool primary) {
    NetworkConnection link;
    // Copied before the next line moves from name; the other way round bsdName could end up empty.
    link.bsdName = name;
    link.name = std::move(name);
    link.kind = NetworkConnection::Kind::ethernet;
    link.primary = primary;
    return link;
}

// The load grows with i, so App 2 has 3.0 percent and 2,000,000 bytes. A list built in rising
// order therefore has its heaviest app last.
AppGroup widgetGroup(int i, ProcessCategory category = ProcessCategory::userApp) {
    AppGroup group;
    group.name = "App " + std::to_string(i);
    group.bundlePath = "/usr/share/applications/app" + std::to_string(i) + ".desktop";
    group.cpuPercent = 1.5 * i;
    group.memoryBytes = 1'000'000U * static_cast<unsigned>(i);
    group.category = category;
    return group;
}

/// A snapshot with every reading the summary takes.
VornaSnapshot widgetFull() {
    VornaSnapshot snapshot;
    snapshot.metrics.timestamp = Date::fromSince1970(1'699'956'000.5);
    // 0.375, like the half second above and the 61.5 degrees below, is exact in binary, so the
    // golden text has no rounding digits.
    snapshot.metrics.cpu.usage = 0.375;
    // 16 GiB, with 8 GiB used: both need more than 32 bits, so a narrowed field would show up as a
    // wrong number.
    snapshot.metrics.memory.totalBytes = 17'179'869'184U;
    snapshot.metrics.memory.usedBytes = 8'589'934'592U;
    snapshot.metrics.memory.swapUsedBytes = 1024;
    snapshot.metrics.memory.pressure = "warning";
    // The root is neither first nor last, so the tests can tell moving it to the front from
    // keeping the order or reversing it.
    snapshot.metrics.volumes = {widgetVolume("/media/backup", "backup"), widgetVolume("/", "root"),
                                widgetVolume("/data", "data")};
    snapshot.assessment.level = LoadLevel::busy;
    snapshot.assessment.recommendedParallelJobs = 3;
    Health health;
    health.score = 87;
    snapshot.health = health;
    SensorReport sensors;
    sensors.cpuCelsius = 61.5;
    // The first link is not primary and two later ones are, so taking the first link, or the last
    // primary, would give the wrong answer.
    sensors.connections = std::vector<NetworkConnection>{widgetLink("eth0", false), widgetLink("wlan0", true),
                                                         widgetLink("tun0", true)};
    snapshot.sensors = sensors;
    snapshot.apps = {widgetGroup(1, ProcessCategory::aiAgent), widgetGroup(2, ProcessCategory::aiTask)};
    return snapshot;
}

std::vector<std::string> widgetDiskNames(const WidgetSnapshot& summary) {
    std::vector<std::string> names;
    for (const auto& disk : summary.disks) names.push_back(disk.name + (disk.external ? "+" : ""));
    return names;
}

TEST(WidgetSnapshot, DisksPutTheBootVolumeFirst) {
    VornaSnapshot snapshot = widgetFull();
    EXPECT_EQ(widgetDiskNames(WidgetSnapshot(snapshot)), (std::vector<std::string>{"root", "backup+", "data+"}));
    // Being external follows from the place in the summary, not from the path: /media/a counts as
    // internal here because it comes first when no root volume exists.
    snapshot.metrics.volumes = {widgetVolume("/media/a", "a"), widgetVolume("/media/b", "b")};
    EXPECT_EQ(widgetDiskNames(WidgetSnapshot(snapshot)), (std::vector<std::string>{"a", "b+"})) << "no root volume";
    snapshot.metrics.volumes.clear();
    EXPECT_TRUE(WidgetSnapshot(snapshot).disks.empty());
    // The order is name, free bytes, total bytes, external; free comes before total, unlike in
    // widgetVolume.
    EXPECT_EQ(WidgetSnapshot(widgetFull()).disks.front(), (WidgetSnapshot::Disk{"root", 250, 1000, false}));
}

TEST(WidgetSnapshot, AppsAreTheFirstFourAndOnlyAgentsCountAsAI) {
    VornaSnapshot snapshot = widgetFull();
    const WidgetSnapshot two(snapshot);
    ASSERT_EQ(two.apps.size(), 2U);
    EXPECT_EQ(two.apps[0], (WidgetSnapshot::App{"App 1", "/usr/share/applications/app1.desktop", 1.5, 1'000'000, true}));
    EXPECT_FALSE(two.apps[1].ai) << "an AI task";
    snapshot.apps.clear();
    // App 0 to App 3 are the lightest of the ten and still the ones kept: the summary takes the
    // first four in the order given and does not sort. No name gets a "!", since aiInfra is not an
    // agent.
    for (int i = 0; i < 10; ++i) snapshot.apps.push_back(widgetGroup(i, ProcessCategory::aiInfra));
    std::vector<std::string> names;
    for (const auto& app : WidgetSnapshot(snapshot).apps) names.push_back(app.name + (app.ai ? "!" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"App 0", "App 1", "App 2", "App 3"}));
    snapshot.apps.resize(3);
    EXPECT_EQ(WidgetSnapshot(snapshot).apps.size(), 3U);
}

TEST(WidgetSnapshot, TheMainLinkIsTheFirstPrimary) {
    VornaSnapshot snapshot = widgetFull();
    EXPECT_EQ(WidgetSnapshot(snapshot).network->bsdName, "wlan0");
    snapshot.sensors->connections = std::vector<NetworkConnection>{widgetLink("eth0", false), widgetLink("eth1", false)};
    EXPECT_EQ(WidgetSnapshot(snapshot).network->bsdName, "eth0") << "none primary";
    // An empty list of links and a list that was never read both mean no network.
    snapshot.sensors->connections = std::vector<NetworkConnection>{};
    EXPECT_EQ(WidgetSnapshot(snapshot).network, std::nullopt);
    snapshot.sensors->connections.reset();
    EXPECT_EQ(WidgetSnapshot(snapshot).network, std::nullopt);
}

TEST(WidgetSnapshot, MissingReadingsLeaveTheirKeysOut) {
    VornaSnapshot snapshot = widgetFull();
    snapshot.health.reset();
    snapshot.sensors.reset();
    // A missing reading leaves no key behind, not a null, and reading the result back gives an
    // empty optional again.
    const auto json = WidgetSnapshot(snapshot).toJson();
    for (const char* key : {"health", "cpuCelsius", "network"}) EXPECT_FALSE(json.contains(key)) << key;
    const auto back = WidgetSnapshot::fromJson(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->health, std::nullopt);
    EXPECT_EQ(back->cpuCelsius, std::nullopt);
    EXPECT_EQ(back->network, std::nullopt);
}

TEST(WidgetSnapshot, TheFileMatchesItsGoldenTextAndReadsBack) {
    const WidgetSnapshot summary(widgetFull());
    const auto text = Json::write(summary.toJson());
    ASSERT_TRUE(text);
    const auto golden = Files::read(fs::path(VORNA_FIXTURES_DIR) / "notch" / "widget.json");
    ASSERT_TRUE(golden);
    // The comparison is byte for byte, so a change in key order, spacing or number format also
    // needs a new golden file.
    EXPECT_EQ(*text, *golden);
    const auto back = WidgetSnapshot::fromJson(*Json::parse(*golden));
    ASSERT_TRUE(back);
    // Comparing the rewritten text shows that reading and writing again loses nothing the file
    // holds.
    EXPECT_EQ(Json::write(back->toJson()).value(), *text);
}

TEST(WidgetSnapshot, WhatLoads) {
    // The base for the cases below. It is shown to load first, and without and with each change
    // one key in a copy, so a refusal can only come from that change.
    auto json = WidgetSnapshot(widgetFull()).toJson();
    json["unknown"] = {{"nested", true}};
    // Null is accepted for an optional reading, although toJson leaves the key out instead of
    // writing null.
    json["health"] = nullptr;
    EXPECT_TRUE(WidgetSnapshot::fromJson(json)) << "an unknown key and a null optional";
    const auto without = [&](const char* key) {
        auto copy = json;
        copy.erase(key);
        return copy;
    };
    const auto with = [&](const char* key, nlohmann::json value) {
        auto copy = json;
        copy[key] = std::move(value);
        return copy;
    };
    // Required keys may not be absent, and a value of the wrong kind is refused even where the key
    // is optional: health may be null but not "87". A fault inside a nested disk or network
    // refuses the whole summary.
    const std::pair<const char*, nlohmann::json> bad[] = {
        {"no jobs", without("jobs")},
        {"no disks", without("disks")},
        {"a level of another name", with("level", "calm")},
        {"a date in seconds", with("date", 1'699'956'000)},
        {"health as text", with("health", "87")},
        {"a network without its kind", with("network", {{"bsdName", "x"}, {"name", "x"}})},
        {"a disk without external", with("disks", {{{"name", "a"}, {"freeBytes", 1}, {"totalBytes", 2}}})},
        {"apps as an object", with("apps", nlohmann::json::object())},
        {"negative memory", with("memoryUsed", -1)},
        {"an array", nlohmann::json::array({json})},
    };
    for (const auto& [what, value] : bad) EXPECT_FALSE(WidgetSnapshot::fromJson(value)) << what;
}

TEST(WidgetSnapshot, Places) {
    test::TempFolder data;
    EXPECT_EQ(WidgetSnapshot::url("group.x", data.path()), data / "group.x" / "widget.json");
    // The group becomes one folder name below the data folder, so an empty name, a slash, "." and
    // ".." give no place; ".." would lead out of the data folder. The length 3 keeps the NUL in
    // the last name.
    for (const std::string_view group : {std::string_view(""), std::string_view("a/b"), std::string_view(".."),
                                         std::string_view("."), std::string_view("a\0b", 3)}) {
        EXPECT_EQ(WidgetSnapshot::url(group, data.path()), std::nullopt) << group;
    }
    EXPECT_EQ(WidgetSnapshot::url("group.x", std::nullopt), std::nullopt);

    test::TempFolder config;
    Defaults suite("com.okrat.VelmoVorna", config.path());
    // Nothing is stored in the new suite yet, so the default group is used until the key is set.
    EXPECT_EQ(WidgetSnapshot::appGroup(suite), WidgetSnapshot::defaultAppGroup);
    ASSERT_TRUE(suite.setString(WidgetSnapshot::appGroupKey, "other.group"));
    EXPECT_EQ(WidgetSnapshot::appGroup(suite), "other.group");
}

TEST(WidgetSnapshot, SaveIsPrivateAndReplacesTheLastSummary) {
    test::TempFolder data;
    // The group's folder is not there yet; save creates it, which is why its mode is checked
    // below.
    const fs::path file = *WidgetSnapshot::url(WidgetSnapshot::defaultAppGroup, data.path());
    EXPECT_EQ(WidgetSnapshot::load(file), std::nullopt) << "missing";
    WidgetSnapshot summary(widgetFull());
    // An empty umask hides nothing, so 0600 and 0700 must come from save itself. It is restored
    // before any ASSERT can return.
    const mode_t previous = ::umask(0);
    const Status first = summary.save(file);
    ::umask(previous);
    ASSERT_TRUE(first) << first.error().message;
    summary.jobs = 7;
    ASSERT_TRUE(summary.save(file));
    EXPECT_EQ(WidgetSnapshot::load(file)->jobs, 7);
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600U);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700U);

    // The same summary again leaves the file as it is: no new file replaces it.
    const auto written = Files::identity(file);
    ASSERT_TRUE(written);
    ASSERT_TRUE(summary.save(file));
    EXPECT_EQ(Files::identity(file), written);
    summary.jobs = 8;
    ASSERT_TRUE(summary.save(file));
    // Changed content goes into a new file that takes the place of the old one, so the identity
    // differs.
    EXPECT_NE(Files::identity(file), written);
    EXPECT_EQ(WidgetSnapshot::load(file)->jobs, 8);

    // The last text is valid JSON with a good date but lacks the other required keys, so it gives
    // no summary, not a partly filled one.
    for (const std::string_view text : {"", "not json", "[]", R"({"date":"2023-11-14T10:00:00Z"})"}) {
        ASSERT_TRUE(Files::atomicWrite(file, text));
        EXPECT_EQ(WidgetSnapshot::load(file), std::nullopt) << text;
    }
    // This summary equals the last one saved, yet it must be written: whether to skip depends on
    // what the file holds now, not on what was saved before.
    ASSERT_TRUE(summary.save(file)) << "a bad file is replaced";
    EXPECT_TRUE(WidgetSnapshot::load(file));
}

}  // namespace
}  // namespace vorna
