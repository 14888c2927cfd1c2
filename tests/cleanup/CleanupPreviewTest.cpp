// Tests of the clean-up preview and run over a fixture home with a fake du and a fake brew whose dry run fixes
// exact sizes, and the golden text of the action log's detail.
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/cleanup/CleanupPreview.h"
#include "VornaCore/cleanup/CleanupTargets.h"
#include "VornaCore/cleanup/RequestQueues.h"
#include "VornaCore/store/VornaConfig.h"
#include "tests/cleanup/CleanupFixture.h"
#include "tests/support/FakeTool.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <fstream>

namespace vorna {
namespace {

namespace fs = std::filesystem;

// Cleanup::preview and Cleanup::run are exercised over fixture homes where shell scripts or absent
// paths take the place of du, brew, xcrun and osascript, so the sizes and answers are fixed. A
// test lays out files, sets ages where they matter, then compares the ids in order, the skip
// reasons, the errors and what is left on disk. A run makes its own preview before it removes
// anything, so the scripts shape both. What was cleaned is also read back from actions.jsonl in
// the context's store.
std::vector<std::string> previewIDs(const std::vector<Cleanup::Item>& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id);
    return ids;
}

struct PreviewHome : test::CleanupHome {
    // The tools sit beside home, so no finder that searches home can come across them.
    std::string bin = folder("../bin");
    PreviewHome() {
        context.temporary = folder("tmp");
        // Paths without a file behind them keep the simulator tools of the machine out of the
        // result.
        context.tools.xcrun = bin + "/absent-xcrun";
        context.tools.osascript = bin + "/absent-osascript";
        context.imagesRoot = at("no-assets");
        // Sizes in kilobytes by folder name: 20480 KiB is exactly the 20 MiB floor.
        context.tools.du = test::fakeTool(bin, "du",
                                          "case \"$3\" in *_cacache) echo \"30720\t$3\";; *DerivedData) echo "
                                          "\"20480\t$3\";; *) echo \"20479\t$3\";; esac");
    }
    // The script tells a dry run by "-n" as its third argument and prints the figure only then;
    // the real clean-up prints nothing and succeeds.
    void brewFreeing(const std::string& figure) {
        context.tools.brew = {test::fakeTool(bin, "brew",
                                             "if [ \"$3\" = -n ]; then echo 'Would remove: /c/wget/1 (1 file)'; echo "
                                             "'approximately " + figure + "'; fi")};
    }
};

TEST(CleanupPreview, PreviewAndRun) {
    PreviewHome fixture;
    fixture.file(".npm/_cacache/index", "x");
    fixture.file("Library/Developer/Xcode/DerivedData/App/x", "x");
    fixture.folder(".cache/pip");  // empty: no item
    fs::create_directories(fixture.at(".cache"));
    // The folder's name merely begins like Library/Caches, so it must not be taken for a cache.
    fixture.file("Library/Caches-elsewhere/yarn/x");
    // 20971520 is 20 × 1024 × 1024, exactly the floor, which is still offered. One byte less,
    // further down, removes the item.
    fixture.brewFreeing("20971520B");
    VornaConfig config;
    // An empty list of roots switches the project search off, which keeps the expected ids to
    // caches and brew.
    config.projectRoots = std::vector<std::string>{};

    auto items = Cleanup::preview(config, 10, false, fixture.context);
    EXPECT_EQ(previewIDs(items), (std::vector<std::string>{"npm-cache", "xcode-derived-data", "homebrew-old"}));
    EXPECT_EQ(items[2].bytes, 20'971'520);

    fixture.brewFreeing("20971519B");
    items = Cleanup::preview(config, 10, false, fixture.context);
    EXPECT_EQ(previewIDs(items), (std::vector<std::string>{"npm-cache", "xcode-derived-data"}));

    // A running "swift-build" holds the derived data back.
    fixture.running("swift-build", 4242);
    // The ids hold a duplicate, an unknown one and an empty one, next to one that can be cleaned
    // and one that is busy.
    const auto result = Cleanup::run({"npm-cache", "npm-cache", "nope", "", "xcode-derived-data"}, "owner", "test",
                                     config, true, false, fixture.context);
    EXPECT_EQ(result.cleaned, std::vector<std::string>{"npm-cache"});
    // Every id that was not cleaned gets a reason, while the repeated npm-cache is cleaned once
    // and not reported a second time.
    EXPECT_EQ(result.skipped, (std::map<std::string, std::string>{{"", "nothing to clean"},
                                                                  {"nope", "nothing to clean"},
                                                                  {"xcode-derived-data", "swift-build is running"}}));
    EXPECT_TRUE(result.errors.empty());
    // This item is cleaned by its contents: the folder itself stays and is empty.
    EXPECT_TRUE(fs::is_directory(fixture.at(".npm/_cacache")));
    EXPECT_TRUE(fs::is_empty(fixture.at(".npm/_cacache")));
    std::ifstream log(fixture.context.store / "actions.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    // Skipped ids leave no line in the log.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find("\"cleanup\""), std::string::npos);
    // 30 MiB is about 0.03 GB, which one decimal shows as 0.0.
    EXPECT_NE(lines[0].find("0.0 GB \u00B7 contents \u00B7 1 path(s) \u00B7 test"), std::string::npos) << lines[0];

    // An empty request is not an error and does not mean "everything".
    const auto empty = Cleanup::run({}, "owner", "", config, true, false, fixture.context);
    EXPECT_TRUE(empty.cleaned.empty());
    EXPECT_TRUE(empty.skipped.empty());
}

/// A fixture home dated against the fixed now, with no temporary entries, simulator tools, brew or images, and
/// a du that gives each folder its size in kilobytes by `cases` (shell case patterns on the path; no line, no
/// number).
struct PreviewEdgeHome : test::CleanupHome {
    std::string bin = folder("../bin");
    explicit PreviewEdgeHome(const std::string& cases) {
        // The clock is fixed because the files are dated against cleanupNow; by the machine's
        // clock their ages would be meaningless.
        context.clock = [] { return test::cleanupNow; };
        context.temporary = folder("tmp");
        context.tools.xcrun = bin + "/absent-xcrun";
        context.tools.osascript = bin + "/absent-osascript";
        context.tools.brew = {bin + "/absent-brew"};
        context.imagesRoot = at("no-assets");
        // The first pattern that matches wins, so a test must list its special folders before the
        // general "*".
        context.tools.du = test::fakeTool(bin, "du", "case \"$3\" in\n" + cases + "\nesac");
    }
    /// A project with a package.json beside its node_modules, untouched for 8 days.
    void idleProject(const std::string& relative) const {
        file(relative + "/package.json", "{}");
        file(relative + "/node_modules/m/index.js");
        // Dating comes last, since making the files sets the current time. Eight days is past the
        // seven after which a project counts as idle.
        test::setModifiedTree(at(relative), test::cleanupNow - 8 * test::cleanupDay);
    }
};

// A tool of the machine that another test (or the owner) runs holds nothing back: the busy check reads the
// processes the context gives, here the test's own table.
TEST(CleanupPreview, TheBusyCheckSeesTheProcessesItIsGivenAndNoOthers) {
    PreviewEdgeHome fixture("*) echo \"30720\t$3\";;");
    fixture.file("Library/Caches/CocoaPods/x");
    const std::string elsewhere = fixture.bin + "/pod";
    // A copy of sleep called "pod" gives the machine a real process with the name that the
    // CocoaPods cache looks for.
    fs::copy_file("/bin/sleep", elsewhere);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must never return into the test code, so it leaves with _exit when exec fails.
    if (child == 0) {
        ::execl(elsewhere.c_str(), "pod", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::usleep(200'000);
    // The pause before this call gives the child time to become "pod", so the run takes place
    // while that process exists.
    const auto free = Cleanup::run({"cocoapods-cache"}, "owner", "", VornaConfig{}, false, false, fixture.context);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(free.cleaned, std::vector<std::string>{"cocoapods-cache"});
    EXPECT_TRUE(free.skipped.empty());

    // The first run emptied the cache, so it needs new content before it can be offered again.
    fixture.file("Library/Caches/CocoaPods/x");
    // The same name, now in the table the context reads, is what holds the cache back.
    fixture.running("pod", 4242);
    const auto held = Cleanup::run({"cocoapods-cache"}, "owner", "", VornaConfig{}, false, false, fixture.context);
    EXPECT_TRUE(held.cleaned.empty());
    EXPECT_EQ(held.skipped, (std::map<std::string, std::string>{{"cocoapods-cache", "pod is running"}}));
    EXPECT_TRUE(fs::exists(fixture.at("Library/Caches/CocoaPods/x")));
}

TEST(CleanupPreview, LinksSizesOrderConsentAndProjectRoots) {
    // Derived data is 40 MiB and the simulator caches get no line at all. The rest are 30 MiB
    // each, which makes the ties that test the order.
    PreviewEdgeHome fixture(
        "*DerivedData) echo \"40960\t$3\";;\n"
        "*CoreSimulator/Caches) ;;\n"  // no number: the size stays absent
        "*) echo \"30720\t$3\";;");
    fixture.file("Library/Developer/Xcode/DerivedData/App/x");
    fixture.file("Library/Developer/CoreSimulator/Caches/x");
    fixture.file("Library/Caches/CocoaPods/x");
    fixture.file(".npm/_cacache/x");
    // A cache folder that is a link, even to a full folder, is no item.
    const std::string elsewhere = fixture.folder("../elsewhere/gradle");
    std::ofstream(elsewhere + "/x") << "x";
    fixture.folder(".gradle");
    fs::create_directory_symlink(elsewhere, fixture.at(".gradle/caches"));
    fixture.file("Downloads/old.dmg");
    test::setModified(fixture.at("Downloads/old.dmg"), test::cleanupNow - 2 * test::cleanupDay);
    // This project lies in a default root inside Documents, so it appears only with consent.
    fixture.idleProject("Documents/Projects/site");

    VornaConfig defaults;
    const std::vector<std::string> sizedInOrder = {"xcode-derived-data", "cocoapods-cache", "npm-cache"};
    const auto without = Cleanup::preview(defaults, 10, false, fixture.context);
    auto expected = sizedInOrder;
    // An unknown size is not treated as too small: the item passes the 20 MiB floor, although it
    // sorts last.
    expected.push_back("simulator-caches");
    EXPECT_EQ(previewIDs(without), expected) << "equal sizes keep the build order; an absent size counts 0";
    ASSERT_EQ(without.size(), 4U);
    EXPECT_FALSE(without[3].bytes);
    // du reports kilobytes and the item holds bytes.
    EXPECT_EQ(without[0].bytes, 40960LL * 1024);

    // With consent the installers and the default roots in Documents are searched.
    const auto with = Cleanup::preview(defaults, 10, true, fixture.context);
    expected = sizedInOrder;
    // Both new items are 30 MiB too, so they follow the caches of that size and come before the
    // one without a size.
    expected.insert(expected.end(), {"installers", "project-build-folders", "simulator-caches"});
    EXPECT_EQ(previewIDs(with), expected);
    EXPECT_EQ(with[4].paths, std::vector<std::string>{fixture.at("Documents/Projects/site/node_modules")});

    // Roots present but empty search no project at all.
    VornaConfig noRoots;
    noRoots.projectRoots = std::vector<std::string>{};
    expected = sizedInOrder;
    // Only the project item goes; the installers depend on the consent, not on the project roots.
    expected.insert(expected.end(), {"installers", "simulator-caches"});
    EXPECT_EQ(previewIDs(Cleanup::preview(noRoots, 10, true, fixture.context)), expected);
}

// The du of the preview inside the run swaps folders for links after they were found, as another program
// could: seven of eight build folders and the npm cache's parent. The run refuses every one of them, follows
// none, does not call the cache cleaned when nothing of it was touched, and holds back the administrator item.
TEST(CleanupPreview, RunRefusesLinksCountsAllErrorsAndHoldsBackAdministratorItems) {
    // The pattern for "kept" stands first, so that folder alone is sized without being swapped.
    // For the others du moves the folder aside and leaves a link under the old name before it
    // prints the size. For npm the parent .npm is swapped, so _cacache itself is still a real
    // folder, reached through a link.
    PreviewEdgeHome fixture(
        "*/kept/node_modules) echo \"30720\t$3\";;\n"
        "*node_modules) mv \"$3\" \"$3.away\" && ln -s \"$3.away\" \"$3\"; echo \"30720\t$3\";;\n"
        "*_cacache) mv \"$HOME_NPM\" \"$AWAY_NPM\" && ln -s \"$AWAY_NPM\" \"$HOME_NPM\"; echo \"30720\t$3\";;\n"
        "*) echo \"30720\t$3\";;");
    for (int project = 0; project < 7; ++project) fixture.idleProject("Projects/p" + std::to_string(project));
    fixture.idleProject("Projects/kept");
    fixture.file(".npm/_cacache/content");
    // The npm folder is moved out of home, so following the link would delete something outside
    // it.
    const std::string away = fixture.at("../away-npm");
    ::setenv("HOME_NPM", fixture.at(".npm").c_str(), 1);
    ::setenv("AWAY_NPM", away.c_str(), 1);
    const std::string images = fixture.at("AssetsV2/com_apple_MobileAsset_iOSSimulatorRuntime");
    const std::string asset = images + "/" + std::string(40, 'a') + ".asset";
    fixture.file("AssetsV2/com_apple_MobileAsset_iOSSimulatorRuntime/" + std::string(40, 'a') +
                 ".asset/AssetData/Restore/x.dmg");
    fixture.file("AssetsV2/com_apple_MobileAsset_iOSSimulatorRuntime/" + std::string(40, 'a') + ".asset/Info.plist",
                 "<plist><dict><key>MobileAssetProperties</key><dict><key>Build</key><string>B1</string></dict>"
                 "</dict></plist>");
    // Two days is old enough for the image not to be left out as fresh.
    test::setModifiedTree(fixture.at("AssetsV2"), test::cleanupNow - 2 * test::cleanupDay);
    fixture.context.imagesRoot = fixture.at("AssetsV2");
    // An empty object is a readable list without runtimes, which makes the image spare. An
    // unreadable answer would offer no image at all.
    fixture.context.tools.xcrun = test::fakeTool(fixture.bin, "xcrun", "echo '{}'");
    // The script leaves a mark beside itself, which shows later whether it was ever run.
    fixture.context.tools.osascript = test::fakeTool(fixture.bin, "osascript", "touch \"$0.ran\"");

    const auto result = Cleanup::run({"project-build-folders", "npm-cache", "simulator-images-spare"}, "owner", "",
                                     VornaConfig{}, true, false, fixture.context);
    ::unsetenv("HOME_NPM");
    ::unsetenv("AWAY_NPM");

    // The skip reasons are joined so that a failure shows why an item was not cleaned.
    std::string skippedText;
    for (const auto& [id, reason] : result.skipped) skippedText += id + ": " + reason + "; ";
    // One folder of eight really removed is enough for the item to count as cleaned, despite seven
    // refusals.
    EXPECT_EQ(result.cleaned, (std::vector<std::string>{"project-build-folders"})) << "skipped: " << skippedText;
    EXPECT_FALSE(fs::exists(fixture.at("Projects/kept/node_modules")));
    const std::string refused = ": refused (outside home or a link)";
    // Each item reports at most five errors: five of the seven for the projects plus one for the
    // cache makes six. The assertion also guards the indexing below.
    ASSERT_EQ(result.errors.size(), 6U) << "the first five of seven, then the cache's";
    for (int project = 0; project < 5; ++project) {
        EXPECT_EQ(result.errors[project], fixture.at("Projects/p" + std::to_string(project) + "/node_modules") + refused);
    }
    EXPECT_EQ(result.errors[5], fixture.at(".npm/_cacache") + refused);
    // The moved originals must still hold their files, which shows that no link was followed.
    for (int project = 0; project < 7; ++project) {
        EXPECT_TRUE(fs::exists(fixture.at("Projects/p" + std::to_string(project) + "/node_modules.away/m/index.js")));
    }
    EXPECT_TRUE(fs::exists(away + "/_cacache/content")) << "nothing behind a link is touched";

    // An item refused as a whole is skipped with its own reason, and the image item tells the
    // owner the command to use instead.
    EXPECT_EQ(result.skipped, (std::map<std::string, std::string>{
                                  {"npm-cache", std::string(Cleanup::everyPathRefused)},
                                  {"simulator-images-spare",
                                   "needs the administrator password on the machine (Clean up window); or in "
                                   "Terminal: sudo rm -rf -- '" + asset + "'"}}));
    EXPECT_TRUE(fs::exists(asset));
    EXPECT_FALSE(fs::exists(fixture.bin + "/osascript.ran"));

    std::ifstream log(fixture.context.store / "actions.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1U) << "neither the held-back item nor the untouched cache is logged";
    // The log counts all seven errors, although the result lists only five of them.
    EXPECT_NE(lines[0].find("\u00B7 delete \u00B7 8 path(s) \u00B7 7 error(s)\""), std::string::npos) << lines[0];
}

// Without the owner's consent the items found in the user folders cannot be cleaned; the run says so rather than
// "nothing to clean", and cleans them once the consent is in the store.
TEST(CleanupPreview, RunTellsWhatNeedsTheConsentToTheUserFolders) {
    PreviewEdgeHome fixture("*) echo \"30720\t$3\";;");
    fixture.file("Downloads/old.dmg");
    test::setModified(fixture.at("Downloads/old.dmg"), test::cleanupNow - 2 * test::cleanupDay);
    const std::string needs(Cleanup::needsUserFolders);

    // "partial-downloads" gets the consent reason although no such file exists, because without
    // consent the run cannot know that. The npm cache lies outside the user folders and gets the
    // ordinary reason.
    const auto without = Cleanup::run({"installers", "partial-downloads", "npm-cache"}, "owner", "", VornaConfig{},
                                      false, false, fixture.context);
    EXPECT_TRUE(without.cleaned.empty());
    EXPECT_EQ(without.skipped, (std::map<std::string, std::string>{{"installers", needs},
                                                                   {"partial-downloads", needs},
                                                                   {"npm-cache", "nothing to clean"}}));
    EXPECT_TRUE(fs::exists(fixture.at("Downloads/old.dmg")));

    // The consent goes into the store, and the next call passes the same flags as before, so the
    // different result comes from the store.
    ASSERT_TRUE(VornaStore::setScanUserFolders(true, fixture.context.store, test::cleanupNow));
    const auto with =
        Cleanup::run({"installers", "partial-downloads"}, "owner", "", VornaConfig{}, false, false, fixture.context);
    EXPECT_EQ(with.cleaned, std::vector<std::string>{"installers"});
    // Now that the folders may be searched, the run can say that there are no partial downloads.
    EXPECT_EQ(with.skipped, (std::map<std::string, std::string>{{"partial-downloads", "nothing to clean"}}));
    EXPECT_TRUE(with.errors.empty());
    EXPECT_FALSE(fs::exists(fixture.at("Downloads/old.dmg")));
}

TEST(CleanupPreview, ActionDetailGoldenText) {
    Cleanup::Item item;
    // This is 3 × 1024³ bytes, so the detail counts a GB as 1024³ and shows 3.0.
    item.bytes = 3'221'225'472;
    item.removal = Cleanup::Removal::contents;
    item.paths = {"/a", "/b"};
    // With no errors the error part is left out, not written as 0.
    EXPECT_EQ(Cleanup::actionDetail(item, 0, "owner"), "3.0 GB \u00B7 contents \u00B7 2 path(s) \u00B7 owner");
    item.bytes.reset();
    // An unknown size is written as "?", and an empty last part leaves no separator behind.
    EXPECT_EQ(Cleanup::actionDetail(item, 7, ""), "? GB \u00B7 contents \u00B7 2 path(s) \u00B7 7 error(s)");

    // setlocale returns a pointer that a later call may overwrite, so the name is copied before
    // the locale changes.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale: the German half is skipped";
    // The size was cleared above and has to be set again.
    item.bytes = 3'221'225'472;
    const std::string german = Cleanup::actionDetail(item, 0, "owner");
    // The locale belongs to the whole process, so it is put back before the comparison and later
    // tests do not inherit it.
    std::setlocale(LC_ALL, saved.c_str());
    // German writes a decimal comma, so formatting that followed the locale would give "3,0 GB"
    // here.
    EXPECT_EQ(german, "3.0 GB \u00B7 contents \u00B7 2 path(s) \u00B7 owner");
}

}  // namespace
}  // namespace vorna
