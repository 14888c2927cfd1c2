// Tests of the downloaded simulator images over a fixture asset root: which images are offered in which item,
// and their removal through fake osascript scripts.
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/cleanup/CleanupImages.h"
#include "tests/cleanup/CleanupFixture.h"
#include "tests/support/FakeTool.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::setModifiedTree;
using test::cleanupNow;

// Image folders built under a fixture asset root are followed through their whole handling: read
// from disk into records, split by the registered runtimes into installed and spare, turned into
// items with a Terminal command, and removed through osascript. The reading and removal tests work
// on real folders, while the split test uses invented records, since splitting looks only at their
// fields. Tests choose the answers of xcrun and osascript by replacing the paths in the fixture's
// context before the call.
const std::string imageHash(40, 'a');

// The base is built first, so home and context are ready when the asset folder is made and set as
// the images root.
struct ImageRoot : test::CleanupHome {
    std::string root = folder("AssetsV2");
    ImageRoot() { context.imagesRoot = root; }

    /// An image folder with a disk image and properties naming `build` (none when empty).
    std::string image(const std::string& platform, char hashDigit, const std::string& build, bool diskImage = true,
                      const std::string& plist = {}) const {
        // A valid image path has three parts: the root, a folder named for the platform, and 40
        // hash digits followed by ".asset".
        const std::string path = root + "/com_apple_MobileAsset_" + platform + "SimulatorRuntime/" +
                                 std::string(40, hashDigit) + ".asset";
        // The Restore folder is made even without a disk image, so that such an image differs from
        // a good one in the missing file alone.
        fs::create_directories(path + "/AssetData/Restore");
        if (diskImage) std::ofstream(path + "/AssetData/Restore/x.dmg") << "d";
        std::string properties = plist;
        // Properties passed by the caller are written unchanged, which lets a test supply damaged
        // ones. Otherwise an empty build leaves out the Build key altogether.
        if (properties.empty()) {
            properties = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>MobileAssetProperties</key><dict>" +
                         (build.empty() ? std::string() : "<key>Build</key><string>" + build + "</string>") +
                         "<key>SimulatorVersion</key><string>18.2</string></dict></dict></plist>";
        }
        std::ofstream(path + "/Info.plist") << properties;
        return path;
    }
};

TEST(CleanupImages, Reading) {
    ImageRoot fixture;
    const std::string ready = fixture.image("iOS", 'a', "22C150");
    const std::string other = fixture.image("AppleTVOS", 'b', "22K154");
    const std::string unknown = fixture.image("Gizmo", 'c', "1A1");
    // Four images to drop: one without a disk image, one without a build, one with text that is no
    // property list, and one that has a binary list's header but no proper content.
    fixture.image("iOS", 'd', "22C151", false);
    fixture.image("iOS", 'e', "");
    fixture.image("iOS", 'f', "", true, "garbage");
    fixture.image("iOS", '0', "", true, "bplist00\x01\x02");
    fs::create_directories(fixture.root + "/com_apple_MobileAsset_iOSSimulatorRuntime/" + std::string(40, 'A') +
                           ".asset/AssetData/Restore");
    // Two hours is the age that the expectation on the modification time reads back.
    setModifiedTree(fixture.root, cleanupNow - 7200);
    const auto images = Cleanup::downloadedImages(fixture.root, cleanupNow);
    std::vector<std::string> paths;
    for (const auto& image : images) paths.push_back(image.path + " " + image.platform + " " + image.build);
    // The order is by path, where capitals sort before small letters: AppleTVOS, Gizmo, iOS.
    // AppleTVOS is reported as tvOS, and an unknown platform keeps its own name.
    EXPECT_EQ(paths, (std::vector<std::string>{other + " tvOS 22K154", unknown + " Gizmo 1A1", ready + " iOS 22C150"}));
    EXPECT_EQ(images[2].version, "18.2");
    EXPECT_EQ(images[2].modified, cleanupNow - 7200);

    // The check goes by the exact text of the path: capital hash digits, a trailing slash or an
    // added quote fail it. The paths later stand between single quotes in a shell command, which a
    // quote in the name would end early.
    EXPECT_FALSE(Cleanup::isDownloadedImage(
        fixture.root + "/com_apple_MobileAsset_iOSSimulatorRuntime/" + std::string(40, 'A') + ".asset", fixture.root));
    EXPECT_FALSE(Cleanup::isDownloadedImage(ready + "/", fixture.root));
    EXPECT_FALSE(Cleanup::isDownloadedImage(ready + "'", fixture.root));
    EXPECT_TRUE(Cleanup::isDownloadedImage(ready, fixture.root));
}

TEST(CleanupImages, Split) {
    ImageRoot fixture;
    // Ages are in seconds before cleanupNow. Platform and version are the same throughout, so the
    // build, the path and the age decide the split.
    const auto image = [](const std::string& path, const std::string& build, double age) {
        return Cleanup::DownloadedImage{path, "iOS", build, "18.2", cleanupNow - age};
    };
    const std::vector<Cleanup::DownloadedImage> images = {
        image("/r/fresh", "B1", 1800), image("/r/ready", "B2", 7200), image("/r/booting", "B3", 7200),
        image("/r/runs-from", "B4", 7200), image("/r/nobody", "B5", 7200)};
    // Each entry holds a build, the path the runtime runs from (empty when unknown) and its state.
    const std::vector<Cleanup::RegisteredRuntime> registered = {
        {"B1", "", "Ready"}, {"B2", "/elsewhere", "Ready"}, {"B3", "", "Mounting"}, {"B4", "/r/runs-from/x", "Ready"}};
    // "fresh" is only 30 minutes old and is left out although its runtime is ready. "runs-from" is
    // left out because its runtime lives inside the image folder. "booting" has a runtime that is
    // not yet Ready, so it counts as spare, like "nobody", which has no runtime.
    const auto split = Cleanup::splitImages(images, registered, cleanupNow);
    ASSERT_EQ(split.installed.size(), 1U);
    EXPECT_EQ(split.installed[0].path, "/r/ready");
    ASSERT_EQ(split.spare.size(), 2U);
    EXPECT_EQ(split.spare[0].path, "/r/booting");
    EXPECT_EQ(split.spare[1].path, "/r/nobody");

    // A running xcodebuild does not hide the items; the reason is put in their skipped field.
    const auto items = Cleanup::imageItems({"xcodebuild"}, cleanupNow, fixture.context, images, registered);
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items[0].id, "simulator-images-installed");
    EXPECT_EQ(items[0].title, "Downloaded simulator images, already installed: iOS 18.2 (B2)");
    EXPECT_EQ(items[0].command, "sudo rm -rf -- '/r/ready'");
    EXPECT_EQ(items[0].skipped, "xcodebuild is running");
    EXPECT_EQ(items[1].paths, (std::vector<std::string>{"/r/booting", "/r/nobody"}));
    EXPECT_EQ(items[1].title, "Downloaded simulator images, not installed: iOS 18.2 (B3), iOS 18.2 (B5)");

    // An unreadable runtime list offers nothing.
    fixture.context.tools.xcrun = test::fakeTool(fixture.folder("bin"), "xcrun", "echo '[1]'");
    EXPECT_TRUE(Cleanup::imageItems({}, cleanupNow, fixture.context, images).empty());
    // A value that is not an object makes the whole list unreadable, whereas an entry whose build
    // has the wrong type is merely dropped from it.
    EXPECT_FALSE(Cleanup::parseRegisteredRuntimes("{\"a\": 1}"));
    EXPECT_EQ(Cleanup::parseRegisteredRuntimes(R"({"a": {"build": "B", "state": "Ready"}, "b": {"build": 3}})"),
              (std::vector<Cleanup::RegisteredRuntime>{{"B", "", "Ready"}}));
}

TEST(CleanupImages, Removal) {
    ImageRoot fixture;
    const std::string first = fixture.image("iOS", 'a', "B1");
    const std::string second = fixture.image("watchOS", 'b', "B2");
    // This folder is never made; the form of its name alone must get it refused.
    const std::string capitals =
        fixture.root + "/com_apple_MobileAsset_iOSSimulatorRuntime/" + std::string(40, 'A') + ".asset";
    const std::string record = fixture.at("osascript-args");
    const std::string bin = fixture.folder("bin");
    const std::string sudo = "sudo rm -rf -- '" + first + "' '" + second + "'";

    // The script ends each argument with a NUL, so the recording shows where one ends and the next
    // begins. It reports success but removes nothing.
    fixture.context.tools.osascript =
        test::fakeTool(bin, "records", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " + record + "; exit 0");
    auto lines = Cleanup::removeImages({capitals, first, second}, fixture.context);
    // One refused path does not stop the others. Success from the tool is not taken at its word:
    // the folders are checked afterwards, and the line names the first one still there with a
    // command for both.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         capitals + ": refused (not a downloaded simulator image)",
                         first + ": still there (Linux protects it) \u2014 in Terminal: " + sudo}));
    std::ifstream recorded(record, std::ios::binary);
    const std::string arguments((std::istreambuf_iterator<char>(recorded)), std::istreambuf_iterator<char>());
    // The paths travel as separate arguments after a fixed script, not inside its text, and the
    // refused one is absent. The NULs are built as one-character strings because the literal "\0"
    // would convert to an empty string.
    EXPECT_EQ(arguments, "-e" + std::string(1, '\0') + std::string(Cleanup::removeImagesScript) + std::string(1, '\0') +
                             first + std::string(1, '\0') + second + std::string(1, '\0'));

    const std::string failing = test::fakeTool(bin, "cancel", "exit 1");
    fixture.context.tools.osascript = failing;
    lines = Cleanup::removeImages({first, second}, fixture.context);
    // A failed run gives a single line for the whole call, not one for each path.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_TRUE(lines[0].starts_with(failing + " -e on run argv")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" failed (1) \u2014 in Terminal: " + sudo)) << lines[0];

    fixture.context.tools.osascript = bin + "/absent";
    lines = Cleanup::removeImages({first}, fixture.context);
    EXPECT_EQ(lines, std::vector<std::string>{bin + "/absent did not start \u2014 in Terminal: sudo rm -rf -- '" +
                                              first + "'"});

    // "shift 2" drops "-e" and the script, which leaves the paths to remove.
    fixture.context.tools.osascript =
        test::fakeTool(bin, "removes", "shift 2; for a in \"$@\"; do rm -rf -- \"$a\"; done");
    EXPECT_TRUE(Cleanup::removeImages({first, second}, fixture.context).empty());
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(Cleanup::removeImages({}, fixture.context).empty());
}

}  // namespace
}  // namespace vorna
