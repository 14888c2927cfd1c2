// DiskUsage::sample: the golden store form, and the tree, advice and growth it must hold.
#include "VornaCore/disk/DiskSample.h"

#include "VornaCore/base/Files.h"
#include "VornaCore/base/Json.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace vorna {
namespace {

// Pins the built-in sample report twice over. The first test compares its serialized text with a
// golden file, and the second checks the report in memory, so a failure there points at the entry
// that differs. Both build the report from the same home and the same fixed date, which keeps
// every path and time in it reproducible. A deliberate change to the sample has to be made in the
// golden file and in the literal lists below together.
const Date sampleNow = Date::fromSince1970(1781000000);
const std::string sampleHome = "/home/owner";
// The LL suffix makes the product 64-bit, so multiples such as 135 GiB stay far from overflow.
constexpr std::int64_t sampleTestGiB = 1024LL * 1024 * 1024;

TEST(DiskSample, GoldenStoreForm) {
    const auto golden = Files::read(std::filesystem::path(VORNA_FIXTURES_DIR) / "disk" / "sample-report.json");
    ASSERT_TRUE(golden);
    const auto written = Json::write(DiskUsage::sample(sampleHome, sampleNow).toJson());
    ASSERT_TRUE(written);
    // The golden file ends with a newline that the writer does not emit, so one is added here. The
    // comparison is of raw text: key order, spacing and number form count as well as values.
    EXPECT_EQ(*written + "\n", *golden);
}

std::vector<std::string> sampleChildren(const DiskUsage::Node& node) {
    std::vector<std::string> paths;
    for (const auto& child : node.children) paths.push_back(child.path);
    return paths;
}

TEST(DiskSample, TreeAdviceAndGrowth) {
    const auto report = DiskUsage::sample(sampleHome, sampleNow);
    const std::string h = sampleHome;
    EXPECT_EQ(report.root.name, "Macintosh HD");
    EXPECT_EQ(report.root.bytes, report.volume.totalBytes - report.volume.freeBytes);
    // Comparing whole vectors fixes the order and the count of the children too. The remainder
    // comes first and home second, which is what the indexes 0 and 1 below rely on.
    EXPECT_EQ(sampleChildren(report.root), (std::vector<std::string>{"/System", h, "/Applications"}));
    EXPECT_EQ(report.root.children[0].name, "Linux, system and not counted");
    EXPECT_FALSE(report.root.children[0].isFolder);
    const auto& library = report.root.children[1].children[0];
    EXPECT_EQ(sampleChildren(library),
              (std::vector<std::string>{h + "/Library/Developer", h + "/Library/Application Support", h + "/Library/Caches",
                                        h + "/Library/Logs", h + "/Library/Containers", h + "/Library/Mobile Documents"}));
    // Index 1 is Application Support in the list just checked.
    EXPECT_EQ(sampleChildren(library.children[1]),
              (std::vector<std::string>{h + "/Library/Application Support/Google", h + "/Library/Application Support/Slack",
                                        h + "/Library/Application Support/MobileSync"}));

    struct Entry {
        std::string path;
        std::int64_t bytes;
        std::string what;
    };
    const std::int64_t g = sampleTestGiB;
    const std::int64_t m = 1024 * 1024;
    // The order is not by size alone. Sizes fall from 9 GiB to 400 MiB, start again at 22 GiB and
    // fall to 900 MiB, then start again at 135 GiB, so a small row can stand before a much larger
    // one.
    const std::vector<Entry> advice = {
        {h + "/Library/Developer/Xcode/DerivedData", 9 * g, "Xcode build data"},
        {h + "/Library/Caches", 7 * g, "Cache"},
        {h + "/Library/Developer/Xcode/iOS DeviceSupport", 6 * g, "iOS device symbols"},
        {h + "/Library/Logs", 400 * m, "Logs"},
        {h + "/Library/Developer/CoreSimulator/Devices", 22 * g, "Simulator devices"},
        {h + "/Movies", 12 * g, "Your files"},
        {"/Applications/Xcode.app", 12 * g, "App"},
        {h + "/Downloads", 9 * g, "Downloads"},
        {"/Applications/Final Cut Pro.app", 6 * g, "App"},
        {h + "/Library/Developer/Xcode/Archives", 3 * g, "Xcode archives"},
        {"/Applications/Logic Pro.app", 3 * g, "App"},
        {h + "/Music", 2 * g, "Your files"},
        {"/Applications/Keynote.app", 900 * m, "App"},
        {"/System", 135 * g, "Linux, swap, other users and the folders not counted"},
        {h + "/Pictures/Photos Library.photoslibrary", 38 * g, "Photos library"},
        {h + "/Library/Application Support/Google", 4 * g, "App data"},
        {h + "/Library/Application Support/Slack", 3 * g, "App data"},
    };
    // The loop indexes both lists by the same number, so a different count has to end the test
    // here.
    ASSERT_EQ(report.advice.size(), advice.size());
    for (std::size_t index = 0; index < advice.size(); ++index) {
        EXPECT_EQ(report.advice[index].path, advice[index].path) << index;
        EXPECT_EQ(report.advice[index].bytes, advice[index].bytes) << index;
        EXPECT_EQ(report.advice[index].kind.what, advice[index].what) << index;
    }
    // Rows 6 and 13 of the table are Xcode.app and /System; moving a row means changing these
    // indexes.
    EXPECT_EQ(report.advice[6].kind.action, DiskUsage::Action::uninstall("/Applications/Xcode.app"));
    EXPECT_EQ(report.advice[13].name, "Linux, system and not counted");

    // Reduced to path and growth so that one comparison covers the content, the order (largest
    // growth first) and the absence of extra entries.
    std::vector<std::pair<std::string, std::int64_t>> recent;
    for (const auto& change : report.recent) recent.emplace_back(change.path, change.bytes);
    EXPECT_EQ(recent, (std::vector<std::pair<std::string, std::int64_t>>{
                          {h + "/Library/Developer/Xcode/DerivedData", 4 * g},
                          {h + "/Library/Developer/CoreSimulator/Devices", 3 * g},
                          {h + "/Downloads", 2400 * m},
                          {h + "/Library/Caches", g},
                          {h + "/Movies", 600 * m}}));
    // The sample shows growth without naming a baseline date, so a reader of a report cannot infer
    // one from the other.
    EXPECT_FALSE(report.recentSince);
    EXPECT_EQ(report.skipped.size(), 3u);
}

}  // namespace
}  // namespace vorna
