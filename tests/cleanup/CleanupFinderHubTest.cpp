// Tests of the finders' hub over a fixture home and temporary folder, with fake brew, xcrun and osascript
// scripts and an images root holding one asset.
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/cleanup/CleanupFinderHub.h"
#include "tests/cleanup/CleanupFixture.h"
#include "tests/support/FakeTool.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::setModified;
using test::setModifiedTree;
using test::cleanupNow;
using test::cleanupDay;


// Comparing ids alone checks which items exist and their order in one step, apart from sizes and
// paths.
std::vector<std::string> hubIDs(const std::vector<Cleanup::Item>& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id);
    return ids;
}

TEST(CleanupFinderHub, ItemsInOrder) {
    test::CleanupHome fixture;
    // Sixty days is past the age limits for temporary files, logs and downloads, so one date
    // serves all three.
    const Date old = cleanupNow - 60 * cleanupDay;
    fixture.context.temporary = fixture.folder("tmp");
    fixture.file("tmp/old-entry");
    fixture.file("Library/Logs/old.log");
    fixture.file("Downloads/movie.crdownload");
    fixture.folder("Library/Developer/Xcode/iOS DeviceSupport/16.4");
    fixture.folder("Library/Developer/Xcode/iOS DeviceSupport/17.4");
    fixture.folder("Library/Developer/Xcode/iOS DeviceSupport/17.5");
    fixture.folder(".cache/tool/1.0");
    fixture.folder(".cache/tool/2.0");
    const std::string asset = fixture.at("AssetsV2/com_apple_MobileAsset_iOSSimulatorRuntime/" +
                                         std::string(40, 'a') + ".asset");
    // The build "B1" in this asset's Info.plist is the same as that of runtime A in the JSON
    // below.
    fixture.file("AssetsV2/com_apple_MobileAsset_iOSSimulatorRuntime/" + std::string(40, 'a') +
                 ".asset/AssetData/Restore/x.dmg");
    fixture.file("AssetsV2/com_apple_MobileAsset_iOSSimulatorRuntime/" + std::string(40, 'a') + ".asset/Info.plist",
                 "<plist><dict><key>MobileAssetProperties</key><dict><key>Build</key><string>B1</string></dict>"
                 "</dict></plist>");
    fixture.context.imagesRoot = fixture.at("AssetsV2");
    // Dates are set after the last file is made, since each new file would refresh the folder that
    // holds it.
    setModifiedTree(fixture.home, old);

    // The tools and their JSON lie beside the home folder, so they don't mix with the files the
    // finders look through.
    const std::string bin = fixture.folder("../bin");
    // Both runtimes are for the same platform and deletable, so only A is old: 17.0 against 17.4.
    // Its sizeBytes of 5 becomes the item's size.
    std::ofstream(fixture.at("../runtimes.json"))
        << R"({"A": {"version": "17.0", "platformIdentifier": "x.iphonesimulator", "deletable": true, "sizeBytes": 5,
                    "build": "B1", "state": "Ready"},
              "B": {"version": "17.4", "platformIdentifier": "x.iphonesimulator", "deletable": true}})";
    // The script answers one exact argument list with the runtimes and any other with an empty
    // object, so other queries still get valid JSON.
    fixture.context.tools.xcrun = test::fakeTool(
        bin, "xcrun", "case \"$*\" in\n'simctl runtime list -j') cat " + fixture.at("../runtimes.json") +
                          ";;\n*) echo '{}';;\nesac");
    // The output names one path and a file count but no size, which is why the item's bytes are
    // expected to be 0.
    fixture.context.tools.brew = {test::fakeTool(bin, "brew", "echo 'Would remove: /c/wget/1 (3 files)'")};
    fixture.context.tools.osascript = test::fakeTool(bin, "osascript", "exit 0");

    // The checks below pick items by position, so a change to the hub's order has to be followed
    // in those indexes too.
    const auto items = Cleanup::finderItems({}, {}, true, cleanupNow, fixture.context);
    EXPECT_EQ(hubIDs(items), (std::vector<std::string>{"temp-files", "old-logs", "partial-downloads", "homebrew-old",
                                                       "device-support", "old-simulator-runtimes", "old-tool-versions",
                                                       "simulator-images-installed"}));
    EXPECT_EQ(items[3].bytes, 0);
    EXPECT_EQ(items[5].paths, std::vector<std::string>{"iOS 17.0 \u00B7 A"});
    EXPECT_EQ(items[5].bytes, 5);
    // The item names the whole .asset folder, not the disk image inside it.
    EXPECT_EQ(items[7].paths, std::vector<std::string>{asset});
    EXPECT_FALSE(items[0].bytes);

    // Without consent there are no partial downloads; an emptied finder adds no item.
    fs::remove_all(fixture.at("Library/Developer"));
    // Removing the Developer folder takes away "device-support", and the missing consent takes
    // away "partial-downloads". The Homebrew item therefore moves from index 3 to 2.
    const auto withoutConsent = Cleanup::finderItems({"brew"}, {}, false, cleanupNow, fixture.context);
    EXPECT_EQ(hubIDs(withoutConsent),
              (std::vector<std::string>{"temp-files", "old-logs", "homebrew-old", "old-simulator-runtimes",
                                        "old-tool-versions", "simulator-images-installed"}));
    // A running brew does not hide the item; it stays in the list with the reason it is skipped.
    EXPECT_EQ(withoutConsent[2].skipped, "brew is running");

    // No result at all means that runFound does not handle this item, here the logs. An empty
    // list, as for the temporary files next, means that it ran without errors.
    EXPECT_FALSE(Cleanup::runFound(items[1], fixture.context));
    const auto tempErrors = Cleanup::runFound(items[0], fixture.context);
    // This has to be an assertion, as the next line reads the value.
    ASSERT_TRUE(tempErrors);
    EXPECT_TRUE(tempErrors->empty());
    EXPECT_FALSE(fs::exists(fixture.at("tmp/old-entry")));
    // The fake brew ends with status 0, so the run reports no errors.
    EXPECT_EQ(Cleanup::runFound(items[3], fixture.context), std::vector<std::string>{});
}

}  // namespace
}  // namespace vorna
