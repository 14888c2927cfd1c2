// AppGroups: bundles and desktop apps added up, plain processes left out, order, choice, identifiers.
#include "VornaCore/sampler/AppGroups.h"

#include "VornaCore/base/Files.h"
#include "tests/sampling/SamplesWorld.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace {

using namespace vorna;
using namespace vorna::test;
using Category = ProcessCategory;
namespace fs = std::filesystem;

const std::string browser = (appsFixture / "Browser.app").string();
const std::string flat = (appsFixture / "Flat.app").string();
const std::string noId = (appsFixture / "NoId.app").string();
const std::string firefox = (identityFixture / "flatpak/applications/org.mozilla.firefox.desktop").string();
const std::string calculator = (identityFixture / "home/applications/org.gnome.Calculator.desktop").string();

struct Member {
    ProcessReading reading;
    Category category = Category::userApp;
    std::optional<std::string> appName;
    double cpu = 0;
    std::uint64_t memory = 0;
    std::optional<std::uint64_t> realBytes;
    std::optional<std::uint64_t> privateBytes;
    std::optional<double> diskRead;
};

/// In impact order, as the sampler hands them over: a browser with helpers in nested bundles, a Flatpak and a
/// desktop app with a helper, two bundles of equal weight, an agent's bundle, and processes that belong to no
/// group.
std::vector<Member> members() {
    return {
        {reading(510, 1, "Browser", browser + "/Contents/MacOS/Browser"), Category::userApp, "Browser", 1.2, 100,
         1000, 500},
        {reading(505, 510, "Browser Helper",
                 browser + "/Contents/Frameworks/Browser Helper.app/Contents/MacOS/Browser Helper"),
         Category::userApp, "Browser", 2.3, 100, 1000, 500, 100},
        {reading(903, 1, "claude", "/opt/claude.app/Contents/MacOS/claude"), Category::aiAgent, "claude", 2.0},
        {reading(100, 1, "firefox", "/app/lib/firefox/firefox"), Category::userApp, "Firefox", 1.0},
        {reading(506, 510, "Browser Helper (GPU)",
                 browser + "/Contents/Frameworks/Browser Helper (GPU).app/Contents/MacOS/Browser Helper (GPU)"),
         Category::userApp, "Browser", 0, 100, 1000, std::nullopt},
        {reading(508, 510, "crashpad", browser + "/Contents/MacOS/crashpad"), Category::userApp, "Browser", 0.1, 100,
         1000, 500},
        {reading(400, 1, "gnome-calculator", "/usr/bin/gnome-calculator"), Category::userApp, "My Calculator", 0,
         1000},
        {reading(410, 400, "search-provider", "/usr/libexec/gnome-calculator-search-provider", "", 400),
         Category::userApp, "My Calculator", 0, 1000},
        {reading(601, 1, "flat", flat + "/bin/flat"), Category::userApp, "Flat", 0, 250, 300, 100},
        {reading(701, 1, "noid-helper", noId + "/Contents/Resources/helper"), Category::userApp, "NoId", 0, 250},
        {reading(602, 601, "flat-worker", flat + "/bin/flat-worker"), Category::userApp, "Flat", 0, 250, 300},
        {reading(700, 1, "NoId", noId + "/Contents/MacOS/NoId"), Category::aiAgent, "NoId", 0, 250},
        // No bundle; a system process and an AI task inside a bundle; a sample whose reading is gone.
        {reading(967, 1, "tool", "/opt/homebrew/bin/tool"), Category::userApp, std::nullopt, 50, 9'000},
        {reading(968, 1, "sysext", browser + "/Contents/MacOS/sysext"), Category::system, "Browser", 50, 9'000},
        {reading(969, 903, "make", browser + "/Contents/MacOS/make"), Category::aiTask, "Browser", 50, 9'000},
        {reading(999, 1, "gone", flat + "/bin/gone"), Category::userApp, "Flat", 50, 9'000},
    };
}

AppGroup expected(std::string name, std::string bundlePath, std::optional<std::string> bundleID,
                  std::int32_t mainPid, std::int64_t count, double cpu, std::uint64_t memory, Category category,
                  std::optional<std::uint64_t> realBytes = {}, std::optional<std::uint64_t> privateBytes = {},
                  std::optional<double> diskPerSec = {}) {
    return {std::move(name), std::move(bundlePath), std::move(bundleID), mainPid, count, cpu, memory, category,
            realBytes, privateBytes, diskPerSec};
}

TEST(AppGroups, AddsUpBundlesAndDesktopAppsInAppOrder) {
    std::vector<ProcessSample> samples;
    std::map<std::int32_t, ProcessReading> readings;
    for (const Member& member : members()) {
        ProcessSample one = sample(member.reading.pid, member.cpu, member.memory, member.category);
        one.path = member.reading.path;
        one.appName = member.appName;
        one.realBytes = member.realBytes;
        one.privateBytes = member.privateBytes;
        if (member.diskRead) {
            one.diskReadPerSec = *member.diskRead;
            one.diskWritePerSec = 50;
        }
        samples.push_back(one);
        if (member.reading.pid != 999) readings.emplace(member.reading.pid, member.reading);
    }
    // Of the flat bundle only 601 was measured; 506's measurement gave nothing but counts.
    const std::unordered_set<std::int32_t> measured = {510, 505, 506, 508, 601};
    BundleIdentifiers identifiers;

    const auto groups = AppGroups::group(samples, readings, measured, fixtureContext(), identifiers);

    const std::vector<AppGroup> want = {
        expected("Browser", browser, "com.example.Browser", 508, 4, 3.6, 400, Category::userApp, 4000, 1500, 150.0),
        expected("Claude Code", "/opt/claude.app", std::nullopt, 903, 1, 2.0, 0, Category::aiAgent),
        expected("Firefox", firefox, "org.mozilla.firefox", 100, 1, 1.0, 0, Category::userApp),
        expected("My Calculator", calculator, "org.gnome.Calculator", 400, 2, 0, 2000, Category::userApp),
        // Equal weight: the order in which the bundles first appeared. Only one of two was measured, so no
        // private total; no process runs from the bundle's own executables folder, so no main process.
        expected("Flat", flat, "org.example.Flat", 0, 2, 0, 500, Category::userApp, 600),
        // An agent in the bundle makes the group an agent; the identifier is not a string, and the bundle's
        // own "Info.plist" is no fallback for a readable "Contents/Info.plist".
        expected("NoId", noId, std::nullopt, 700, 2, 0, 500, Category::aiAgent),
    };
    ASSERT_EQ(groups.size(), want.size());
    for (std::size_t index = 0; index < want.size(); ++index) {
        EXPECT_EQ(groups[index].toJson().dump(), want[index].toJson().dump()) << index;
    }
    EXPECT_TRUE(AppGroups::group({}, readings, measured, fixtureContext(), identifiers).empty());
}

/// Groups in app order named by place (1-based); each measure set only where a case gives it.
std::vector<AppGroup> placed(std::size_t count) {
    std::vector<AppGroup> groups(count);
    for (std::size_t index = 0; index < count; ++index) {
        groups[index].name = std::to_string(index + 1);
        groups[index].bundlePath = "/Applications/" + groups[index].name + ".app";
    }
    return groups;
}

std::vector<std::string> places(const std::vector<AppGroup>& groups) {
    std::vector<std::string> names;
    for (const auto& group : groups) names.push_back(group.name);
    return names;
}

std::vector<std::string> placeRange(std::size_t first, std::size_t last) {
    std::vector<std::string> names;
    for (std::size_t place = first; place <= last; ++place) names.push_back(std::to_string(place));
    return names;
}

TEST(AppGroups, ChoosesTheLeadersAndTheLargestByEachMeasure) {
    // 25 groups, the 23rd busiest on disk and in no other top eight: places 1-20 and 23.
    auto groups = placed(25);
    for (std::size_t index = 0; index < 25; ++index) {
        groups[index].cpuPercent = 30.0 - static_cast<double>(index);
        groups[index].memoryBytes = 1'000 - index;
    }
    groups[22].diskPerSec = 9;
    groups[3].diskPerSec = 1;
    auto want = placeRange(1, 20);
    want.push_back("23");
    EXPECT_EQ(places(AppGroups::choose(groups)), want);

    // 100 groups whose five top eights lie beyond the first 20 and apart: 60, still in app order. Ten equal
    // disk rates give their first eight; zero measures never count.
    groups = placed(100);
    for (std::size_t place = 21; place <= 28; ++place) groups[place - 1].cpuPercent = static_cast<double>(place);
    for (std::size_t place = 29; place <= 36; ++place) groups[place - 1].memoryBytes = place;
    for (std::size_t place = 37; place <= 44; ++place) groups[place - 1].realBytes = place;
    for (std::size_t place = 45; place <= 52; ++place) groups[place - 1].privateBytes = place;
    for (std::size_t place = 53; place <= 62; ++place) groups[place - 1].diskPerSec = 5;
    for (std::size_t place = 63; place <= 100; ++place) groups[place - 1].realBytes = 0;
    EXPECT_EQ(places(AppGroups::choose(groups)), placeRange(1, 60));

    EXPECT_EQ(places(AppGroups::choose(placed(3))), placeRange(1, 3));
    EXPECT_TRUE(AppGroups::choose({}).empty());
}

TEST(BundleIdentifiers, ReadsEachBundleOnceAndKeepsAbsence) {
    BundleIdentifiers identifiers;
    EXPECT_EQ(identifiers.of(browser), "com.example.Browser");
    EXPECT_EQ(identifiers.of(flat), "org.example.Flat");  // a "Contents/Info.plist" that is no property list
    EXPECT_EQ(identifiers.of(noId), std::nullopt);

    TempFolder folder;
    const fs::path bundle = folder / "Later.app";
    const auto write = [&](const std::string& identifier) {
        ASSERT_TRUE(Files::atomicWrite(bundle / "Contents/Info.plist",
                                       "<plist><dict><key>CFBundleIdentifier</key><string>" + identifier +
                                           "</string></dict></plist>",
                                       0644));
    };
    EXPECT_EQ(identifiers.of(bundle.string()), std::nullopt);
    write("org.example.Later");
    EXPECT_EQ(identifiers.of(bundle.string()), std::nullopt);  // the absence is kept

    const fs::path other = folder / "Other.app";
    ASSERT_TRUE(Files::atomicWrite(other / "Info.plist",
                                   "<plist><dict><key>CFBundleIdentifier</key><string>one</string></dict></plist>",
                                   0644));
    EXPECT_EQ(identifiers.of(other.string()), "one");
    fs::remove_all(other);
    EXPECT_EQ(identifiers.of(other.string()), "one");  // the first identifier seen stays
    EXPECT_EQ(BundleIdentifiers().of(bundle.string()), "org.example.Later");
}

}  // namespace
