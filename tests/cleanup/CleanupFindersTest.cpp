// Tests of the preview's own finders over fixture homes: idle project build folders, old installers and the
// folders of unavailable simulators (with fake simulator tools).
#include "VornaCore/base/Json.h"
#include "VornaCore/cleanup/CleanupFinders.h"
#include "VornaCore/cleanup/CleanupRemoval.h"
#include "VornaCore/cleanup/CleanupSafety.h"
#include "VornaCore/cleanup/CleanupTargets.h"
#include "VornaCore/store/VornaConfig.h"
#include "tests/cleanup/CleanupFixture.h"
#include "tests/support/FakeTool.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace vorna {
namespace {

namespace fs = std::filesystem;
using test::setModified;
using test::setModifiedTree;
using test::cleanupNow;
using test::cleanupDay;


// Fixture homes are filled with files, dated against the fixed cleanupNow, and each finder's
// answer is compared with an exact list of paths. The finders get home, tools and configuration
// through a Cleanup::Context, so a test points them elsewhere by changing that context. Order
// matters in the dated tests: files and links come first, then setModifiedTree for the common age,
// then setModified for the exceptions, because later writes would refresh the times. The last test
// carries a finder's paths on into the JSON form and the removal, to show that both accept the
// same bytes.
TEST(CleanupFinders, ProjectBuildFolders) {
    test::CleanupHome fixture;
    // Thirty days is well past the idle limit, which the "touched" (6 days) and "week" (7 days)
    // projects pin down below.
    const Date old = cleanupNow - 30 * cleanupDay;
    // Each project: its folder below ~/Projects and whether its build folder is offered.
    struct Project {
        std::string folder;
        std::vector<std::string> files;  // made inside the project folder
        bool offered;
    };
    // A project needs both a manifest and its build folder. The paths also fix the search limits:
    // level5 is the fifth folder below the root and is still found, level6 is one too deep, and
    // nothing is offered inside a bundle such as App.xcodeproj, a hidden folder, Pods or another
    // node_modules.
    const std::vector<Project> projects = {
        {"modules-only", {"node_modules/x"}, false},
        {"manifest-only", {"package.json"}, false},
        {"idle", {"package.json", "node_modules/left-pad/index.js"}, true},
        {"swift", {"Package.swift", ".build/debug/x"}, true},
        {"1/2/3/4/level5", {"package.json", "node_modules/x"}, true},
        {"1/2/3/4/5/level6", {"package.json", "node_modules/x"}, false},
        {"App.xcodeproj/inside", {"package.json", "node_modules/x"}, false},
        {".hidden/inside", {"package.json", "node_modules/x"}, false},
        {"Pods/inside", {"package.json", "node_modules/x"}, false},
        {"idle/node_modules/nested", {"package.json", "node_modules/x"}, false},
        {"touched", {"package.json", "node_modules/x"}, false},
        {"week", {"package.json", "node_modules/x"}, true},
    };
    for (const auto& project : projects) {
        for (const auto& file : project.files) fixture.file("Projects/" + project.folder + "/" + file);
    }
    // The ".." puts this project beside home in the temporary folder, so it can be reached from
    // Projects only through the link made below.
    fixture.file("../elsewhere-project/package.json");
    fixture.file("../elsewhere-project/node_modules/x");
    fs::create_directory_symlink(fixture.temp / "elsewhere-project", fixture.at("Projects/linked"));
    // Dating comes after the last file is made. The walk does not follow folder links, so the
    // linked project needs a call of its own.
    setModifiedTree(fixture.home, old);
    setModifiedTree((fixture.temp / "elsewhere-project").string(), old);
    // Only the manifest is recent here; node_modules keeps its 30 days. One file changed 6 days
    // ago is enough to keep the project from being offered.
    setModified(fixture.at("Projects/touched/package.json"), cleanupNow - 6 * cleanupDay);
    // Exactly 7 days counts as idle, so the limit is inclusive.
    setModifiedTree(fixture.at("Projects/week"), cleanupNow - 7 * cleanupDay);

    std::vector<std::string> expected;
    for (const auto& project : projects) {
        if (!project.offered) continue;
        const bool swift = project.folder == "swift";
        // The offered path is the build folder, not the project: .build for the Swift package and
        // node_modules for the rest.
        expected.push_back(fixture.at("Projects/" + project.folder + (swift ? "/.build" : "/node_modules")));
    }
    // The finder returns sorted paths, while the table above is in reading order.
    std::sort(expected.begin(), expected.end());
    // One root is given in three spellings, with a tilde, absolute and with a trailing slash, and
    // each folder must still appear once.
    EXPECT_EQ(Cleanup::projectBuildFolders({"~/Projects", fixture.at("Projects"), fixture.at("Projects/")}, cleanupNow,
                                           fixture.context),
              expected);
    const auto fromHome = Cleanup::projectBuildFolders({"~"}, cleanupNow, fixture.context);
    EXPECT_TRUE(fromHome.empty());  // home itself fails the safety test
    // Roots that must find nothing: empty, relative, holding a NUL, another user's home, a link,
    // and a folder outside home. The explicit length 12 keeps the NUL and the "x" after it;
    // without it the string would end at "~/Projects", a valid root.
    EXPECT_TRUE(Cleanup::projectBuildFolders({"", "Projects", std::string("~/Projects\0x", 12), "~other/x",
                                              fixture.at("Projects/linked"), "/usr/lib"},
                                             cleanupNow, fixture.context)
                    .empty());
}

TEST(CleanupFinders, ProjectRootsToSearch) {
    test::CleanupHome fixture;
    VornaConfig config;
    // Counts roots by their absolute prefix, so a root in Documents written with a tilde would not
    // be counted.
    const auto documentsRoots = [&](const std::vector<std::string>& roots) {
        return std::count_if(roots.begin(), roots.end(),
                             [&](const auto& root) { return root.starts_with(fixture.at("Documents/")); });
    };
    // Without consent to the user folders the defaults shrink to six roots, none of them in
    // Documents.
    const auto withoutConsent = Cleanup::projectRootsToSearch(config, false, fixture.context);
    EXPECT_EQ(withoutConsent.size(), 6u);
    EXPECT_EQ(documentsRoots(withoutConsent), 0);
    const auto withConsent = Cleanup::projectRootsToSearch(config, true, fixture.context);
    EXPECT_EQ(withConsent, Cleanup::defaultProjectRoots(fixture.context));
    EXPECT_EQ(documentsRoots(withConsent), 3);
    // A list that is present but empty means "search nothing"; it does not fall back to the
    // defaults.
    config.projectRoots = std::vector<std::string>{};
    EXPECT_TRUE(Cleanup::projectRootsToSearch(config, true, fixture.context).empty());
    config.projectRoots = std::vector<std::string>{"~/work", "~/Desktop/p", fixture.at("Downloads")};
    // The consent filter also applies to roots the owner configured, and it recognises a user
    // folder written with a tilde or as an absolute path. The root that stays keeps its spelling
    // and is not expanded.
    EXPECT_EQ(Cleanup::projectRootsToSearch(config, false, fixture.context), std::vector<std::string>{"~/work"});
    EXPECT_EQ(Cleanup::projectRootsToSearch(config, true, fixture.context), *config.projectRoots);
}

TEST(CleanupFinders, OldInstallers) {
    test::CleanupHome fixture;
    // The download folder is named by this file, so the finder must look in "Загрузки" and ignore
    // the English "Downloads".
    fixture.file("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n");
    // The fixture's own context was built without this configuration folder, so the test needs a
    // second one.
    const auto context = Cleanup::Context::forHome(fixture.home, fixture.at("config"));
    const Date twoDays = cleanupNow - 2 * cleanupDay;
    // The names cover upper and mixed case, a bare ".dmg" that has no extension, an unrelated
    // type, a file one folder too deep, and a file in the unused English folder.
    for (const char* name : {"Загрузки/tool.dmg", "Загрузки/x.DMG", "Загрузки/.dmg", "Загрузки/notes.txt",
                             "Загрузки/new.pkg", "Загрузки/sub/deep.dmg", "Desktop/setup.Pkg", "Desktop/a.xip",
                             "Downloads/english-folder.dmg"}) {
        fixture.file(name);
    }
    // A folder with an installer extension is offered like a file, while the link made next is
    // not, although its target is.
    fixture.folder("Загрузки/a.iso");
    fs::create_symlink(fixture.at("Загрузки/tool.dmg"), fixture.at("Загрузки/link.dmg"));
    setModifiedTree(fixture.home, twoDays);
    // At 23 hours this package is too recent; the other entries are two days old.
    setModified(fixture.at("Загрузки/new.pkg"), cleanupNow - 23 * 3600);
    // The order is by bytes, so "Desktop" comes before the Cyrillic folder name.
    EXPECT_EQ(Cleanup::oldInstallers(cleanupNow, context),
              (std::vector<std::string>{fixture.at("Desktop/a.xip"), fixture.at("Desktop/setup.Pkg"),
                                        fixture.at("Загрузки/a.iso"), fixture.at("Загрузки/tool.dmg"),
                                        fixture.at("Загрузки/x.DMG")}));
    // With "now" moved on by a day, new.pkg is 47 hours old and joins a.iso, tool.dmg and x.DMG,
    // which makes four. This call reads a single folder, so the Desktop files are not counted.
    EXPECT_EQ(Cleanup::installerFiles(fixture.at("Загрузки"), cleanupNow + cleanupDay, context).size(), 4u);
}

// The extension is what follows the last dot, with its case kept. A leading dot starts a hidden
// name rather than an extension, and a final dot gives an empty one.
TEST(CleanupFinders, NameExtensions) {
    EXPECT_EQ(Cleanup::nameExtension("x.DMG"), "DMG");
    EXPECT_EQ(Cleanup::nameExtension(".dmg"), "");
    EXPECT_EQ(Cleanup::nameExtension("a.tar.gz"), "gz");
    EXPECT_EQ(Cleanup::nameExtension("plain"), "");
    EXPECT_EQ(Cleanup::nameExtension("ends."), "");
}

TEST(CleanupFinders, UnavailableSimulatorsFromFakeTools) {
    test::CleanupHome fixture;
    const std::string devices = fixture.folder("Library/Developer/CoreSimulator/Devices");
    // U1 is the one listed device that exists on disk; U2 is listed below but never made.
    fixture.folder("Library/Developer/CoreSimulator/Devices/U1/data");
    // One usable entry stands among entries to drop: a missing folder, a path outside the devices
    // folder, a number, an empty path, the root and an entry without a path. The bad ones must not
    // spoil the good one.
    const std::string listing =
        R"({"devices":{"com.apple.CoreSimulator.SimRuntime.iOS-15-0":[{"dataPath":")" + devices +
        R"(/U1/data","name":"iPhone"},{"dataPath":")" + devices +
        R"(/U2/data"}],"com.apple.CoreSimulator.SimRuntime.iOS-14-0":[{"dataPath":"/usr/lib/data"},)" +
        R"({"dataPath":7},{"dataPath":""},{"dataPath":"/"},{"name":"no path"}]}})";
    fixture.file("listing.json", listing);
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> found;
    };
    // "fails" prints the same valid listing as "valid" but exits with 1, so output from a failed
    // tool must be thrown away. The shape cases are valid JSON with the wrong type at one level.
    const std::vector<Case> cases = {
        {"valid", "cat " + fixture.at("listing.json"), {devices + "/U1"}},
        {"not-json", "echo 'no devices'", {}},
        {"devices-not-object", R"(echo '{"devices":[]}')", {}},
        {"runtime-not-list", R"(echo '{"devices":{"r":{"dataPath":"/x"}}}')", {}},
        {"fails", "cat " + fixture.at("listing.json") + "; exit 1", {}},
        {"absent", "", {}},
    };
    test::TempFolder tools;
    for (const Case& c : cases) {
        auto context = fixture.context;
        // An empty body stands for a tool that does not exist, so the path is left without a file.
        context.tools.xcrun = c.body.empty() ? (tools / "absent").string() : test::fakeTool(tools.path(), c.name, c.body);
        EXPECT_EQ(Cleanup::unavailableSimulatorFolders(context), c.found) << c.name;
    }
    // The arguments the tool is given, and no run at all without the devices folder.
    auto context = fixture.context;
    // The script appends, so a second run would add a second line to the file.
    context.tools.xcrun = test::fakeTool(tools.path(), "records", "echo \"$@\" >> " + fixture.at("calls"));
    (void)Cleanup::unavailableSimulatorFolders(context);
    fs::remove_all(devices);
    (void)Cleanup::unavailableSimulatorFolders(context);
    std::ifstream calls(fixture.at("calls"));
    std::string all((std::istreambuf_iterator<char>(calls)), {});
    // A single line shows both things: the first call ran the tool with these arguments, and the
    // call after the folder was removed did not run it.
    EXPECT_EQ(all, "simctl list devices unavailable -j\n");
}

TEST(CleanupFinders, SimulatorListingOfOddShapes) {
    EXPECT_TRUE(Cleanup::simulatorDeviceFolders("").empty());
    // Deeply nested, unfinished JSON must give an empty result and not bring the process down.
    EXPECT_TRUE(Cleanup::simulatorDeviceFolders(std::string(100'000, '[')).empty());
    // The byte 0xFF cannot occur in UTF-8, so the listing is not valid JSON text.
    EXPECT_TRUE(Cleanup::simulatorDeviceFolders("{\"devices\":{\"r\":[{\"dataPath\":\"/h/\xff/data\"}]}}").empty());
    // Trailing slashes are ignored before the last part is dropped: "/h/a/data//" gives "/h/a".
    // The folder need not exist at this stage.
    EXPECT_EQ(Cleanup::simulatorDeviceFolders(R"({"devices":{"r":[{"dataPath":"/h/a/data//"}]}})"),
              std::vector<std::string>{"/h/a"});
}

}  // namespace
}  // namespace vorna

namespace vorna {
namespace {

TEST(CleanupFinders, OddNamesStayBytesForTheRemovalAndReadableInJson) {
    test::CleanupHome fixture;
    const std::string newline = fixture.file("Downloads/two\nlines.dmg");
    // 0xE9 is "é" in Latin-1 but not valid UTF-8 in this place.
    const std::string latin1 = fixture.file("Downloads/caf\xe9.iso");
    test::setModifiedTree(fixture.at("Downloads"), cleanupNow - 2 * cleanupDay);
    const auto found = Cleanup::oldInstallers(cleanupNow, fixture.context);
    ASSERT_EQ(found, (std::vector<std::string>{latin1, newline}));
    const auto text = Json::write(Cleanup::makeItem(Cleanup::installersTarget(), found, {}).toJson());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("two\\nlines.dmg"), std::string::npos);
    // The invalid byte is written as U+FFFD, the bytes EF BF BD, so the JSON stays readable but no
    // longer holds the real name.
    EXPECT_NE(text->find("caf\xef\xbf\xbd.iso"), std::string::npos);
    // The removal gets the path from the finder, not from the JSON; the replaced character would
    // name a file that does not exist. An empty result means success.
    EXPECT_TRUE(Cleanup::treat(Cleanup::Removal::remove, newline, fixture.context).empty());
    EXPECT_TRUE(Cleanup::treat(Cleanup::Removal::trash, latin1, fixture.context).empty());
    EXPECT_FALSE(fs::exists(newline));
    EXPECT_FALSE(fs::exists(latin1));
}

}  // namespace
}  // namespace vorna
