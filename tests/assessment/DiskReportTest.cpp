// DiskReport: du's answer parsed, its deadline, "--" before the path, the settings key, and the report over a
// temporary home with fake du scripts (sizes, places not measured in time, the XDG cache home).
#include "VornaCore/assessment/DiskReport.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/store/QueueGuardSettings.h"
#include "VornaCore/store/ToolPaths.h"
#include "tests/support/FakeTool.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sys/stat.h>

namespace {

using namespace vorna;
namespace fs = std::filesystem;


// The fake scripts stand in for du, and duKilobytes reads what they print. Tabs in front of the
// number are skipped, but a blank on either side of it, a sign, or no tab after it makes the whole
// answer unusable. Such an answer gives no value, which stays distinct from a measured 0.
TEST(DiskReport, DuKilobytesReadsOnlyADecimalNumberBeforeTheFirstTab) {
    const test::TempFolder folder;
    // The scripts see "-sk", "--" and the path as their arguments, so "$2" prints "--" and the
    // text after the tab plainly has no influence. 18446744073709551616 is 2^64, too large for
    // std::int64_t, and is refused instead of wrapping round to 0. The "echo 2048 >&2" row shows
    // that error output is not taken for an answer.
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {R"(printf '2048\t%s\n' "$2")", 2048},
        {R"(printf '\t\t2048\t%s\n' "$2")", 2048},
        {R"(printf '0\t%s\n' "$2"; exit 1)", 0},  // du's status is not looked at
        {"true", std::nullopt},
        {"echo abc", std::nullopt},
        {R"(printf ' 2048\tx\n')", std::nullopt},
        {R"(printf '2048 \tx\n')", std::nullopt},
        {R"(printf -- '-5\tx\n')", std::nullopt},
        {R"(printf '+5\tx\n')", std::nullopt},
        {R"(printf '18446744073709551616\tx\n')", std::nullopt},
        {R"(printf '2048\n')", std::nullopt},
        {"echo 2048 >&2", std::nullopt},
    };
    int index = 0;
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body);
        // The running index gives each body its own script file, du0 to du11, so no case rewrites
        // a script that an earlier one has run.
        const std::string du = test::fakeTool(folder.path(), "du" + std::to_string(index++), body);
        EXPECT_EQ(DiskReport::duKilobytes("/some/folder", 10, du), expected);
    }
}

TEST(DiskReport, DuKilobytesPassesThePathAfterDashDashAndGivesUpAtTheDeadline) {
    const test::TempFolder folder;
    const fs::path record = folder / "arguments";
    // The recorder writes its arguments one per line to a file, then prints a valid answer, so
    // that the call succeeds and the arguments can be read back afterwards.
    const std::string recorder =
        test::fakeTool(folder.path(), "du-record", "printf '%s\\n' \"$@\" > '" + record.string() + "'; printf '1\\tx\\n'");
    // A path that looks like options is the hard case: without "--" in front of it, du would take
    // "-rf" for flags instead of a folder name.
    EXPECT_EQ(DiskReport::duKilobytes("-rf", 10, recorder), 1);
    std::ifstream in(record);
    const std::string arguments((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(arguments, "-sk\n--\n-rf\n");

    // With exec the sleep takes over the shell's own process, so ending that one process leaves no
    // sleeping child behind.
    const std::string hanging = test::fakeTool(folder.path(), "du-hang", "exec sleep 30");
    // Zero, negative and NaN timeouts must count as a deadline already reached. NaN needs its own
    // care because every ordered comparison with it is false, so a plain "has the time passed"
    // test could wait forever.
    for (const double timeout : {0.3, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(timeout);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(DiskReport::duKilobytes("/", timeout, hanging), std::nullopt);
        // Five seconds leaves room for a slow machine yet is far below the script's 30, so the
        // check cannot pass by waiting for the sleep to finish.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    // A deadline of 1e300 seconds fits no integer clock count, so it must not break the time
    // arithmetic. The tool does not exist, and the call has to report that as no value.
    EXPECT_EQ(DiskReport::duKilobytes("/", 1e300, (folder / "missing").string()), std::nullopt);
}

TEST(DiskReport, RealDuCountsAtLeastTheBytesWritten) {
    const test::TempFolder folder;
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // du looks at it.
    std::ofstream(folder / "data", std::ios::binary) << std::string(300 * 1024, 'x') << std::flush;
    const auto kilobytes = DiskReport::duKilobytes(folder.path().string(), 30, "/usr/bin/du");
    ASSERT_TRUE(kilobytes);
    // The bound is one-sided because du counts whole blocks and the folder itself besides the 300
    // * 1024 bytes written.
    EXPECT_GE(*kilobytes, 300);
    EXPECT_EQ(DiskReport::duKilobytes((folder / "absent").string(), 30, "/usr/bin/du"), std::nullopt);
}

/// A home, a defaults folder whose host suite names a fake du, and no XDG base variables.
struct DiskHome {
    // Declared first, since the members below build their paths from it. Members are destroyed in
    // reverse order, so the variables are restored before the folder goes.
    test::TempFolder folder;
    fs::path home = folder / "home";
    test::ScopedVariable config{"XDG_CONFIG_HOME", (folder / "config").string()};
    // A cache home set in the developer's own environment would move the cache places out of the
    // temporary home, so the variable is removed for the life of the fixture.
    test::ScopedVariable cache{"XDG_CACHE_HOME", std::nullopt};
    test::ScopedVariable data{"XDG_DATA_HOME", std::nullopt};

    DiskHome() { fs::create_directories(home); }

    // DiskReport::measure takes no du path, so the fake has to be named in the settings before
    // measure is called. A failed ASSERT in here returns from this helper alone; the calling test
    // goes on.
    void useDu(const std::string& body) {
        Defaults suite(std::string(QueueGuardSettings::suite));
        ASSERT_TRUE(suite.setString(ToolPaths::duKey, test::fakeTool(folder.path(), "du", body)));
    }
};

TEST(DiskReport, MeasureListsLargestFirstAndPlacesNotMeasuredInTimeLast) {
    DiskHome fixture;
    // Only places that exist are reported, so these folders decide which entries can appear.
    for (const char* place : {".npm/_cacache", ".cache", ".local/share/Trash", ".ollama/models"}) {
        fs::create_directories(fixture.home / place);
    }
    // The path is the third argument, after "-sk" and "--". Two places answer at once; the other
    // two sleep far beyond the half second allowed below.
    fixture.useDu(R"(case "$3" in
*_cacache) printf '2048\t%s\n' "$3" ;;
*models) printf '4\t%s\n' "$3" ;;
*) exec sleep 30 ;;
esac)");
    const std::string home = fixture.home.string();
    // Sizes are du's kilobytes times 1024: 2048 becomes 2097152 and 4 becomes 4096. A place that
    // ran out of time keeps its path, has no size, and says so in its note.
    const std::vector<DiskReport::Entry> expected = {
        {home + "/.npm/_cacache", 2097152, "npm cache; `npm cache clean --force`"},
        {home + "/.ollama/models", 4096, "Ollama models; `ollama rm <model>`"},
        {home + "/.cache", std::nullopt, "app caches; mostly regenerated (size not measured in time)"},
        {home + "/.local/share/Trash", std::nullopt,
         "Trash; emptying it is the owner's decision (size not measured in time)"},
    };
    EXPECT_EQ(DiskReport::measure(0.5, fixture.home), expected);
    // A trailing slash on the home must not show up as a double slash in the reported paths.
    EXPECT_EQ(DiskReport::measure(0.5, home + "/"), expected);
    // nlohmann::json keeps object keys sorted by default, so the dumped text is stable and can be
    // compared whole.
    EXPECT_EQ(expected[0].toJson().dump(), R"({"bytes":2097152,"note":"npm cache; `npm cache clean --force`","path":")" +
                                              home + R"(/.npm/_cacache"})");
    // An unknown size leaves the key out, so a reader cannot mistake it for zero bytes.
    EXPECT_FALSE(expected[2].toJson().contains("bytes"));
    for (const auto& entry : expected) EXPECT_EQ(DiskReport::Entry::fromJson(entry.toJson()), entry);
}

TEST(DiskReport, MeasureFollowsTheCacheHomeAndGivesNothingForAnEmptyHome) {
    DiskHome fixture;
    fixture.useDu(R"(printf '8\t%s\n' "$3")");
    // The fake would answer 8 for any path, so an empty report shows that places which do not
    // exist are left out altogether.
    EXPECT_EQ(DiskReport::measure(5, fixture.home), std::vector<DiskReport::Entry>{});

    const fs::path elsewhere = fixture.folder / "elsewhere-cache";
    fs::create_directories(elsewhere / "pip");
    // This nests inside the fixture's own removal of the same variable. It is destroyed first, so
    // the two restore the environment in the right order.
    const test::ScopedVariable cache("XDG_CACHE_HOME", elsewhere.string());
    const auto report = DiskReport::measure(5, fixture.home);
    // The cache home and the pip folder inside it are listed separately. Both measure 8 kilobytes,
    // so size does not decide which comes first.
    ASSERT_EQ(report.size(), 2u);
    EXPECT_EQ(report[0].path, elsewhere.string());
    EXPECT_EQ(report[1].path, (elsewhere / "pip").string());
    EXPECT_EQ(report[1].note, "pip cache; `pip cache purge`");
}

TEST(DiskReport, ToolPathSettingsReadTextsAndFallBackOnOtherKinds) {
    const test::TempFolder folder;
    // The folder is passed explicitly, so this suite starts empty and both tools begin at their
    // built-in paths.
    Defaults suite(std::string(QueueGuardSettings::suite), folder.path());
    EXPECT_EQ(ToolPaths::du(suite), "/usr/bin/du");
    EXPECT_EQ(ToolPaths::simulatorTool(suite), "/usr/bin/xcrun");
    ASSERT_TRUE(suite.setString(ToolPaths::duKey, "/opt/du"));
    ASSERT_TRUE(suite.setString(ToolPaths::simulatorKey, "/opt/xcrun"));
    EXPECT_EQ(ToolPaths::du(suite), "/opt/du");
    EXPECT_EQ(ToolPaths::simulatorTool(suite), "/opt/xcrun");
    // A number under a key that should hold text, and an empty text, both count as not set: the
    // /opt paths stored above give way to the defaults again.
    ASSERT_TRUE(suite.setInteger(ToolPaths::duKey, 7));
    ASSERT_TRUE(suite.setString(ToolPaths::simulatorKey, ""));
    EXPECT_EQ(ToolPaths::du(suite), "/usr/bin/du");
    EXPECT_EQ(ToolPaths::simulatorTool(suite), "/usr/bin/xcrun");
}

}  // namespace
