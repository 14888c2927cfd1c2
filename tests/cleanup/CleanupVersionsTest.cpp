// Tests of the old-versions finders: version reading and order, device symbols, tool version folders, and
// Homebrew's dry run and clean-up through fake brew scripts.
#include "VornaCore/cleanup/CleanupBrew.h"
#include "VornaCore/cleanup/CleanupContext.h"
#include "VornaCore/cleanup/CleanupVersions.h"
#include "tests/cleanup/CleanupFixture.h"
#include "tests/support/FakeTool.h"

#include <gtest/gtest.h>

#include <fstream>

namespace vorna {
namespace {

namespace fs = std::filesystem;
using Numbers = std::vector<long long>;

TEST(CleanupVersions, NumbersAndOrder) {
    struct Case {
        std::string text;
        std::optional<Numbers> numbers;
    };
    // A version needs a dot: "build 7" has none, and in "iPhone15,2 17.4" the numbers of the model
    // are passed over. At most four numbers are kept. A number too large for long long is dropped,
    // so "99999999999999999999.3" leaves just 3.
    const std::vector<Case> cases = {
        {"Xcode 15.4 (15F31d)", Numbers{15, 4}},
        {"17.5.1 (21F90)", Numbers{17, 5, 1}},
        {"build 7", std::nullopt},
        {"Latest", std::nullopt},
        {"iPhone15,2 17.4 (21E219)", Numbers{17, 4}},
        {"1.2.3.4.5", Numbers{1, 2, 3, 4}},
        {"99999999999999999999.3", Numbers{3}},
        {"v2.0", Numbers{2, 0}},
    };
    for (const auto& item : cases) EXPECT_EQ(Cleanup::versionNumbers(item.text), item.numbers) << item.text;

    // Numbers are compared by value, as 10 is above 9 although the text "10" sorts before "9". A
    // further number makes 17.4.1 newer than 17.4, and equal versions are not newer than each
    // other.
    EXPECT_TRUE(Cleanup::isNewer({17, 10}, {17, 9}));
    EXPECT_TRUE(Cleanup::isNewer({17, 4, 1}, {17, 4}));
    EXPECT_FALSE(Cleanup::isNewer({17, 4}, {17, 4, 0}));
    EXPECT_FALSE(Cleanup::isNewer({2, 0}, {2, 0}));
    EXPECT_TRUE(Cleanup::isNewer({1}, {}));
}

TEST(CleanupVersions, DeviceSupport) {
    test::CleanupHome fixture;
    const std::string ios = "Library/Developer/Xcode/iOS DeviceSupport/";
    const std::string watch = "Library/Developer/Xcode/watchOS DeviceSupport/";
    // The expected result leaves out 17.4, 17.4.1, 17.5 and "Latest", which has no version to
    // compare. A model name before the version does not protect a folder: "iPhone15,2 16.0" is
    // read as 16.0 and is old.
    for (const std::string name : {"16.4", "17.0.1", "17.4 (21E219)", "17.4.1 (21E236)", "17.5", "Latest",
                                   "iPhone15,2 16.0 (20A362)"}) {
        fixture.folder(ios + name);
    }
    // Each platform is judged by itself: beside iOS 17.5 both of these would look old, yet neither
    // is offered.
    fixture.folder(watch + "10.1");
    fixture.folder(watch + "10.1.1");
    // The paths are compared in sorted order, which a directory listing does not promise.
    EXPECT_EQ(Cleanup::oldDeviceSupport(fixture.context),
              (std::vector<std::string>{fixture.at(ios + "16.4"), fixture.at(ios + "17.0.1"),
                                        fixture.at(ios + "iPhone15,2 16.0 (20A362)")}));
}

TEST(CleanupVersions, ToolVersions) {
    test::CleanupHome fixture;
    // Some groups must give nothing: "alone" has no second version, "a/b/c" lies a level deeper
    // than "tool/versions", which is found, and the folders under node_modules and Trash are
    // passed over. In "numeric" 1.10.0 is newer than 1.2.0, and in "App" the beta gives way to the
    // release although both begin with 1.0.3.
    for (const std::string folder : {".cache/alone/1.2.0", ".cache/numeric/1.2.0", ".cache/numeric/1.10.0",
                                     ".cache/v/2.0", ".cache/v/v2.0", ".cache/a/b/c/1.0", ".cache/a/b/c/2.0",
                                     ".local/share/node_modules/x/1.0", ".local/share/node_modules/x/2.0",
                                     ".local/share/Trash/files/1.0", ".local/share/Trash/files/2.0",
                                     ".local/share/tool/versions/1.0.2", ".local/share/tool/versions/1.0.3",
                                     ".local/share/busy/1.0/bin", ".local/share/busy/2.0",
                                     "Library/Application Support/App/1.0.3-beta.2",
                                     "Library/Application Support/App/1.0.3"}) {
        fixture.folder(folder);
    }
    // Plain files with version names are not version folders and must not be offered.
    fixture.file(".cache/files/1.0");
    fixture.file(".cache/files/2.0");
    // A name ending in a newline does not count as a version, so 2.0 has nothing older beside it.
    fixture.folder(".cache/line/1.0\n");
    fixture.folder(".cache/line/2.0");

    // A program path inside busy/1.0 marks that version as in use, so it stays although 2.0 is
    // newer.
    const std::vector<std::string> userPaths = {fixture.at(".local/share/busy/1.0/bin/tool")};
    auto found = Cleanup::oldToolVersions(userPaths, fixture.context);
    // "2.0" and "v2.0" are equal: the one listed first stays.
    const std::string firstTwo = fs::directory_iterator(fixture.at(".cache/v"))->path().filename().string();
    std::vector<std::string> expected = {fixture.at(".cache/numeric/1.2.0"),
                                         fixture.at(".cache/v/" + std::string(firstTwo == "v2.0" ? "2.0" : "v2.0")),
                                         fixture.at(".local/share/tool/versions/1.0.2"),
                                         fixture.at("Library/Application Support/App/1.0.3-beta.2")};
    // Sorting is needed because the entry for "v" differs from run to run and the result is sorted
    // by path.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
}

TEST(CleanupVersions, BrewDryRunReading) {
    struct Case {
        std::string output;
        std::optional<std::vector<std::string>> paths;
        std::int64_t bytes;
    };
    // The size in these parentheses belongs to one folder and is not added up: this line alone
    // gives 0 bytes. The total comes from the line with "approximately".
    const std::string wget = "Would remove: /opt/homebrew/Cellar/wget/1.21.3 (52 files, 4.1MB)\n";
    // Units are decimal, so 1.5GB is 1500000000 bytes. The product is cut, not rounded: 4.1 times
    // a million falls just below 4100000 in a double and gives 4099999. A malformed number or one
    // too large for the result gives 0. Without a removable path the total is ignored too. The
    // phrase has to begin its line, the path ends at the first " (", and an invalid UTF-8 byte
    // becomes the replacement character, EF BF BD.
    const std::vector<Case> cases = {
        {wget, std::vector<std::string>{"/opt/homebrew/Cellar/wget/1.21.3"}, 0},
        {"Note: Would remove: /x (1 file)\n", std::nullopt, 0},
        {wget + "==> This operation would free approximately 812.4MB of disk space.\n",
         std::vector<std::string>{"/opt/homebrew/Cellar/wget/1.21.3"}, 812'400'000},
        {wget + "approximately 3B\n", std::vector<std::string>{"/opt/homebrew/Cellar/wget/1.21.3"}, 3},
        {wget + "approximately 4.1MB\n", std::vector<std::string>{"/opt/homebrew/Cellar/wget/1.21.3"}, 4'099'999},
        {wget + "approximately 1.5GB\n", std::vector<std::string>{"/opt/homebrew/Cellar/wget/1.21.3"}, 1'500'000'000},
        {wget + "approximately 1.2.3GB\n", std::vector<std::string>{"/opt/homebrew/Cellar/wget/1.21.3"}, 0},
        {wget + "approximately 99999999999999999999TB\n",
         std::vector<std::string>{"/opt/homebrew/Cellar/wget/1.21.3"}, 0},
        {"approximately 3B\n", std::nullopt, 0},
        {"garbage\nWould remove: \nWould remove:  (x)\nWould remove: /a\xff (2 files)\n",
         std::vector<std::string>{"x)", "/a\xEF\xBF\xBD"}, 0},
        {"Would remove: /p (with (parens)\nWould remove: /q", std::vector<std::string>{"/p", "/q"}, 0},
    };
    for (const auto& item : cases) {
        const auto read = Cleanup::readBrewDryRun(item.output);
        EXPECT_EQ(read.paths, item.paths) << item.output;
        EXPECT_EQ(read.bytes, item.bytes) << item.output;
    }
}

TEST(CleanupVersions, BrewThroughFakeTools) {
    test::CleanupHome fixture;
    const std::string record = fixture.at("brew-calls");
    // One candidate does not exist and the other is a folder, so neither may be taken for the
    // program.
    fixture.context.tools.brew = {fixture.at("absent/brew"), fixture.folder("folder-brew")};
    EXPECT_FALSE(Cleanup::brewPath(fixture.context));
    EXPECT_FALSE(Cleanup::brewLeftovers(fixture.context).paths);
    // The clean-up returns a list of problems, so an empty list, as checked further down, means
    // success.
    EXPECT_EQ(Cleanup::runBrewCleanup(fixture.context), std::vector<std::string>{"brew not found"});

    // The fake appends its arguments and the two variables to the record, one line per call. It
    // prints a removable path only when the third argument is "-n", as in the dry run.
    const std::string brew = test::fakeTool(
        fixture.folder("bin"), "brew",
        "echo \"$* $HOMEBREW_NO_AUTO_UPDATE$HOMEBREW_NO_ENV_HINTS\" >> " + record +
            "\nif [ \"$3\" = -n ]; then echo 'Would remove: /c/wget/1 (3 files, 2KB)'; fi");
    // Added behind the two unusable candidates, so finding it shows that the search goes on past
    // them.
    fixture.context.tools.brew.push_back(brew);
    EXPECT_EQ(Cleanup::brewPath(fixture.context), brew);
    const auto leftovers = Cleanup::brewLeftovers(fixture.context);
    EXPECT_EQ(leftovers.paths, std::vector<std::string>{"/c/wget/1"});
    // The 2KB on the removal line is not a total, and the fake prints no line with one.
    EXPECT_EQ(leftovers.bytes, 0);
    EXPECT_TRUE(Cleanup::runBrewCleanup(fixture.context).empty());
    std::ifstream calls(record);
    std::string first;
    std::string second;
    std::getline(calls, first);
    std::getline(calls, second);
    // "11" is both variables set to 1 and written side by side.
    EXPECT_EQ(first, "cleanup --prune=all -n 11");
    // The real run has no "-n" after the prune option. Just the start is compared, so the second
    // variable is left open for this call.
    EXPECT_EQ(second.substr(0, std::string("cleanup --prune=all 1").size()), "cleanup --prune=all 1");

    // A separate folder lets the failing script also be called "brew".
    const std::string failing = test::fakeTool(fixture.folder("bin2"), "brew", "exit 3");
    fixture.context.tools.brew = {failing};
    // A failed dry run gives no paths at all, while the failed clean-up passes on the tool's
    // message with the command and the status.
    EXPECT_FALSE(Cleanup::brewLeftovers(fixture.context).paths);
    EXPECT_EQ(Cleanup::runBrewCleanup(fixture.context),
              std::vector<std::string>{failing + " cleanup --prune=all failed (3)"});
}

}  // namespace
}  // namespace vorna
