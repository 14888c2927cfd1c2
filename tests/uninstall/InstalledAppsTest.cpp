// Uninstall listing: the roots' bundles and what is skipped, sizes by a fake du, the lookup, the running set.
#include "VornaCore/process/ProcessTable.h"
#include "VornaCore/uninstall/InstalledApps.h"
#include "tests/support/FakeTool.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"
#include "tests/uninstall/UninstallFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fs = std::filesystem;

namespace vorna {

// Lets a failed assertion show an app as its JSON rather than as raw bytes.
void PrintTo(const Uninstall::App& app, std::ostream* out) { *out << app.toJson(); }

namespace {

using test::makeBundle;
using test::writeText;

// The tree of bundles for the listing test, each one a case to be listed or left out. `temp` comes
// first because the other members are built from its path.
struct ListingWorld {
    test::TempFolder temp;
    fs::path apps = temp / "Applications";
    std::string home = (temp / "home").string();
    // The second root is written with a tilde and must be resolved against the `home` passed to
    // the listing, not the real user's: its bundle is expected below "home/Applications".
    std::vector<std::string> roots{apps.string(), "~/Applications"};

    ListingWorld() {
        makeBundle(apps / "Editor.app", "com.example.Editor", "2.1");
        makeBundle(apps / "Utilities/Terminal.app", "com.example.Terminal");
        makeBundle(apps / "Utilities/Deep/Two.app", "com.example.Two");
        // A hidden bundle is skipped directly in a root, yet the one with the same name inside
        // "Sub" is listed.
        makeBundle(apps / ".Hidden.app", "com.example.Hidden");
        makeBundle(apps / "Sub/.Hidden.app", "com.example.Hidden");
        // This bundle and the next are the kept ones: well-formed, but absent from the expected
        // list. One lies directly in the root and the other a folder down, so the rule is tested
        // at both depths.
        makeBundle(apps / "Safari.app", "com.apple.Safari");
        makeBundle(apps / "Utilities/Velmo Brisko.app", "com.okrat.VelmoVorna");
        makeBundle(apps / "NoPlist.app");
        makeBundle(apps / "Binary.app");
        // Eight characters of binary plist header and three more bytes, 11 in all. The app must
        // still be listed, without identifier or version.
        writeText(apps / "Binary.app/Contents/Info.plist", std::string("bplist00\xD1\x01\x02", 11));
        makeBundle(apps / "Garbage.app");
        writeText(apps / "Garbage.app/Contents/Info.plist", "<plist><dict><key>CFBundleIdentifier</key>");
        makeBundle(apps / "Numbers.app");
        // The keys are there but their values are not strings: the integer 7 and the real 1.5 must
        // count as absent, not turn into "7" and "1.5".
        writeText(apps / "Numbers.app/Contents/Info.plist",
                  "<plist><dict><key>CFBundleIdentifier</key><integer>7</integer>"
                  "<key>CFBundleShortVersionString</key><real>1.5</real></dict></plist>");
        // The expected name is "Mys": ".app" is taken out wherever it occurs, so "My.apps.app"
        // loses it twice and leaves "My" and "s". Dropping just the extension would give
        // "My.apps".
        makeBundle(apps / "My.apps.app", "com.example.Mys");
        makeBundle(temp / "elsewhere/Real.app", "com.example.Real");
        // One real bundle outside the roots is reached by three links: directly in a root, one
        // folder down, and through a linked folder. None of them may bring it into the list.
        fs::create_directory_symlink(temp / "elsewhere/Real.app", apps / "Linked.app");
        fs::create_directory_symlink(temp / "elsewhere/Real.app", apps / "Utilities/Inner.app");
        fs::create_directory_symlink(temp / "elsewhere", apps / "Folder link");
        // The same identifier as in the first root, with another version: both copies must be
        // listed, not merged.
        makeBundle(fs::path(home) / "Applications/Editor.app", "com.example.Editor", "2.0");
    }
};

struct Listed {
    std::string path;  // below the world's folder
    std::string name;
    std::optional<std::string> bundleID;
    std::optional<std::string> version;
};

TEST(UninstallListing, FindsTheRootsBundlesAndSkipsLinksHiddenKeptAndDeeperOnes) {
    ListingWorld world;
    const auto apps = Uninstall::installedApps(false, 20, world.home, world.roots, test::isolatedContext(world.temp.path()));
    // Name order; equal names keep the root order. Left out: the links (at the top, one down and through a
    // linked folder), ".Hidden.app" directly in a root, a bundle two folders down, and the kept bundles.
    const std::vector<Listed> expected{
        {"Applications/Sub/.Hidden.app", ".Hidden", "com.example.Hidden", "1.0"},
        {"Applications/Binary.app", "Binary", {}, {}},
        {"Applications/Editor.app", "Editor", "com.example.Editor", "2.1"},
        {"home/Applications/Editor.app", "Editor", "com.example.Editor", "2.0"},
        {"Applications/Garbage.app", "Garbage", {}, {}},
        {"Applications/My.apps.app", "Mys", "com.example.Mys", "1.0"},
        {"Applications/NoPlist.app", "NoPlist", {}, {}},
        {"Applications/Numbers.app", "Numbers", {}, {}},
        {"Applications/Utilities/Terminal.app", "Terminal", "com.example.Terminal", "1.0"},
    };
    // The sizes are asserted first, since the loop below indexes `apps` by the expected list's
    // length.
    ASSERT_EQ(apps.size(), expected.size()) << testing::PrintToString(apps);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(apps[i].path, (world.temp / expected[i].path).string());
        EXPECT_EQ(apps[i].name, expected[i].name);
        EXPECT_EQ(apps[i].bundleID, expected[i].bundleID);
        EXPECT_EQ(apps[i].version, expected[i].version);
        // Measuring was turned off by the `false` argument, so no app may have a size.
        EXPECT_EQ(apps[i].bytes, std::nullopt);
        EXPECT_EQ(apps[i].lastUsed, std::nullopt);
        EXPECT_FALSE(apps[i].running);
    }
}

// Sizes put the largest first; apps without one follow in name order.
TEST(UninstallListing, MeasuredSizesOrderTheListAndALateOrBadMeasurementCountsAsNone) {
    test::TempFolder temp;
    const fs::path apps = temp / "Applications";
    for (const char* name : {"Big", "Small", "Slow", "Garbage", "Negative"}) {
        makeBundle(apps / (std::string(name) + ".app"), "com.example." + std::string(name));
    }
    // The script picks its reply by the third argument, the bundle's path, and prints as du does:
    // a number of kibibytes, a tab and the path. The slow one would give a valid size, but only
    // after five seconds.
    const std::string du = test::fakeTool(temp.path(), "du",
                                          "case \"$3\" in\n"
                                          "  *Big.app) echo \"300\t$3\";;\n"
                                          "  *Small.app) echo \"2\t$3\";;\n"
                                          "  *Slow.app) sleep 5; echo \"900\t$3\";;\n"
                                          "  *Negative.app) echo \"-5\t$3\";;\n"
                                          "  *) echo \"not a size\";;\n"
                                          "esac");
    // The limit of 0.5 is far below the slow script's five seconds, so that size must be missing
    // rather than waited for.
    const auto listed = Uninstall::installedApps(true, 0.5, (temp / "home").string(), {apps.string()},
                                                 test::isolatedContext(temp.path(), du));
    std::vector<std::pair<std::string, std::optional<std::int64_t>>> got;
    for (const auto& app : listed) got.emplace_back(app.name, app.bytes);
    // Kibibytes become bytes: 300 gives 307200 and 2 gives 2048. The negative number is treated
    // like the unreadable text, as no size at all.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> expected{
        {"Big", 300 * 1024}, {"Small", 2 * 1024}, {"Garbage", std::nullopt}, {"Negative", std::nullopt},
        {"Slow", std::nullopt}};
    EXPECT_EQ(got, expected);
}

// Fields not given here keep their defaults.
Uninstall::App app(std::string name, std::string path, std::optional<std::string> bundleID = {}) {
    return Uninstall::App{.name = std::move(name), .path = std::move(path), .bundleID = std::move(bundleID)};
}

struct FindCase {
    const char* query;
    const char* expectedPath;  // empty: none
};

// Shows a case by its quoted query, which makes blanks and the empty query visible in the test
// output.
void PrintTo(const FindCase& c, std::ostream* out) { *out << '"' << c.query << '"'; }

class UninstallFind : public testing::TestWithParam<FindCase> {};

TEST_P(UninstallFind, NamesOneAppOrNone) {
    // The entries are chosen to collide. Both twins have an identifier equal to "twin" when case
    // is ignored, and the two named "Same" have no identifier, so only their paths tell them
    // apart.
    const std::vector<Uninstall::App> apps{
        app("Editor", "/Applications/Editor.app", "com.example.Editor"),
        app("Twin", "/Applications/Twin.app", "Twin"),
        app("Twin Helper", "/Applications/Twin Helper.app", "twin"),
        app("Same", "/Applications/Same.app"),
        app("Same", "/home/a/Applications/Same.app"),
        app("Straße", "/Applications/Straße.app"),
    };
    const auto found = Uninstall::find(GetParam().query, apps);
    const std::string expected = GetParam().expectedPath;
    if (expected.empty()) {
        EXPECT_EQ(found, std::nullopt);
    } else {
        // Asserted rather than expected, because the next line dereferences the result.
        ASSERT_TRUE(found);
        EXPECT_EQ(found->path, expected);
    }
}

// Blanks, tabs and no-break spaces around a query are ignored, but a newline is not, so "Editor\n"
// finds nothing. "STRASSE" has to match "Straße", which needs case folding that turns ß into ss;
// lowercasing alone would not do. "Same" fits two apps and therefore gives none, while a full path
// still picks one.
INSTANTIATE_TEST_SUITE_P(
    Cases, UninstallFind,
    testing::Values(FindCase{" \tCOM.EXAMPLE.editor \u00A0", "/Applications/Editor.app"},
                    FindCase{"/Applications/Editor.app", "/Applications/Editor.app"},
                    FindCase{"Editor.APP", "/Applications/Editor.app"}, FindCase{"editor", "/Applications/Editor.app"},
                    FindCase{"twin", "/Applications/Twin.app"}, FindCase{"Same", ""},
                    FindCase{"/home/a/Applications/Same.app", "/home/a/Applications/Same.app"},
                    FindCase{"STRASSE", "/Applications/Straße.app"}, FindCase{"Editor\n", ""}, FindCase{"", ""},
                    FindCase{"Missing", ""}));

// The second program runs from a helper bundle nested inside X.app, and its process must count as
// one of X's.
TEST(UninstallListing, AppsWhoseBundlesRunProcessesAreRunning) {
    test::TempFolder temp;
    const fs::path apps = temp / "Applications";
    makeBundle(apps / "X.app", "com.example.X");
    makeBundle(apps / "Idle.app", "com.example.Idle");
    test::BundleProgram main(apps / "X.app/Contents/MacOS/x");
    test::BundleProgram helper(apps / "X.app/Contents/Helpers/Y.app/Contents/MacOS/y");
    ASSERT_GT(main.pid(), 0);
    ASSERT_GT(helper.pid(), 0);

    ProcessTable table({.store = temp / "store"});
    auto context = test::isolatedContext(temp.path());
    context.processes = &table;
    context.uid = static_cast<std::uint32_t>(::getuid());
    const std::string x = (apps / "X.app").string();
    std::vector<std::int32_t> pids;
    // The programs may not show up in the process table at once, so the look-up is repeated until
    // both are found. `pids` keeps the last answer for the checks below.
    ASSERT_TRUE(test::waitUntil([&] {
        pids = Uninstall::processes(x, context);
        return pids.size() == 2;
    })) << pids.size();
    // Sorted on both sides, since neither the look-up's order nor which program got the lower pid
    // is fixed.
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (std::vector<std::int32_t>{std::min(main.pid(), helper.pid()), std::max(main.pid(), helper.pid())}));
    EXPECT_TRUE(Uninstall::processes((apps / "Idle.app").string(), context).empty());

    const auto listed = Uninstall::installedApps(false, 20, (temp / "home").string(), {apps.string()}, context);
    // Two entries also show that the nested Y.app is not listed as an app of its own.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "Idle");
    EXPECT_FALSE(listed[0].running);
    EXPECT_EQ(listed[1].name, "X");
    EXPECT_TRUE(listed[1].running);
}

}  // namespace
}  // namespace vorna
