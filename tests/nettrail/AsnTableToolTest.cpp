// vorna-asn-table: building a table from the fixtures, looking addresses up, and its failures and usage errors.
#include "VornaCore/base/ChildProcess.h"
#include "VornaCore/nettrail/AsnTable.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using vorna::ChildProcess::Outcome;

// The expected outputs repeat these paths character for character, so arguments and expectations
// are both built from this one constant.
const fs::path toolFixtures = fs::path(VORNA_FIXTURES_DIR) / "nettrail";

// Starts the tool as a real child process, so the tests see what a caller sees: the exit status
// and the two output streams. The arguments leave out the program name, which makes an empty
// vector a bare call with nothing after it.
Outcome runAsnTool(std::vector<std::string> arguments) {
    return vorna::ChildProcess::run({.program = VORNA_ASN_TABLE_TOOL, .arguments = std::move(arguments)},
                                    {.timeout = 120});
}

// Fixes the names file so that a case can vary just the prefixes or the output. No --date is
// passed, so the date the first test expects has to come from the inputs.
std::vector<std::string> buildArguments(const fs::path& prefixes, const fs::path& output) {
    return {"build", "--prefixes", prefixes.string(), "--names", (toolFixtures / "asnames.json").string(),
            "--output", output.string()};
}

TEST(AsnTableTool, BuildsATableTheLibraryLoads) {
    const vorna::test::TempFolder folder;
    // Nothing in the test creates the "out" folder, so the build has to make missing parent
    // folders itself.
    const fs::path table = folder / "out" / "asn-table.bin";
    const Outcome built = runAsnTool(buildArguments(toolFixtures / "ipasn_20240315.dat", table));
    ASSERT_TRUE(built.succeeded()) << built.standardError;
    // The whole text is compared, so a changed count or wording fails here. Skipped lines are
    // reported on standard output and leave the run a success.
    EXPECT_EQ(built.standardOutput, table.string() +
                                        ": date \"2024-03-15\", 9 owners, 10 AS records, 9 IPv4 ranges, 5 IPv6 "
                                        "ranges\n" +
                                        (toolFixtures / "ipasn_20240315.dat").string() +
                                        ": skipped 7 unusable lines, the first is line 23\n");
    const auto loaded = vorna::AsnTable::load(table);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->date(), "2024-03-15");
    // The 9 IPv4 and 5 IPv6 ranges of the message add up to the 14 the library counts.
    EXPECT_EQ(loaded->rangeCount(), 14u);

    // An address without an owner prints "none" and does not fail the run. The two AS numbers
    // found share an owner name but differ in country, so the country goes with the AS number and
    // not with the name.
    const Outcome found = runAsnTool({"lookup", table.string(), "1.0.0.1", "10.0.0.1", "2001:4860:4000::1"});
    ASSERT_TRUE(found.succeeded()) << found.standardError;
    EXPECT_EQ(found.standardOutput,
              "1.0.0.1\t15169\tUS\tGOOGLE - Google Inc.\n10.0.0.1\tnone\n2001:4860:4000::1\t36040\tIE\tGOOGLE - Google Inc.\n");

    // An explicit --date replaces the one found before and is taken as free text, since "fresh" is
    // no calendar date. The output path is the same, so this also checks that an existing table is
    // overwritten.
    const Outcome dated = runAsnTool({"build", "--date", "fresh", "--prefixes", (toolFixtures / "ipasn_20240315.dat").string(),
                                      "--names", (toolFixtures / "asnames.json").string(), "--output", table.string()});
    ASSERT_TRUE(dated.succeeded()) << dated.standardError;
    EXPECT_EQ(vorna::AsnTable::load(table)->date(), "fresh");
}

TEST(AsnTableTool, BuildsATableFromRangeFiles) {
    const vorna::test::TempFolder folder;
    const fs::path table = folder / "asn-table.bin";
    const fs::path csv = toolFixtures / "asn-ranges.csv";
    // Passing one file twice shows that --ranges may be repeated and that a second copy of the
    // same rows is accepted. A single message covers both passes, and its position names the file
    // as well as the row.
    const Outcome built = runAsnTool({"build", "--ranges", csv.string(), "--ranges", csv.string(), "--date",
                                      "2026-06-17", "--output", table.string()});
    ASSERT_TRUE(built.succeeded()) << built.standardError;
    EXPECT_EQ(built.standardOutput, table.string() +
                                        ": date \"2026-06-17\", 8 owners, 8 AS records, 9 IPv4 ranges, 2 IPv6 "
                                        "ranges\nskipped 10 unusable rows, the first at " + csv.string() + ":10\n");
    // Owner names come from the range rows here, as no names file is given. The country column
    // stays empty but keeps its tab, so the owner is the fourth field in both kinds of table.
    const Outcome found = runAsnTool({"lookup", table.string(), "1.0.0.1", "215.96.200.1"});
    ASSERT_TRUE(found.succeeded()) << found.standardError;
    EXPECT_EQ(found.standardOutput, "1.0.0.1\t13335\t\tCloudflare, Inc.\n215.96.200.1\t721\t\tDoD Network Information Center\n");
}

TEST(AsnTableTool, FailuresExitOneWithTheReason) {
    const vorna::test::TempFolder folder;
    // Each stream is a temporary that closes at the end of its statement, so the contents are on
    // disk before the tool starts.
    std::ofstream(folder / "comments.dat") << "; IP-ASN32-DAT file\n";
    std::ofstream(folder / "a-file") << "x";
    std::ofstream(folder / "broken.bin") << "not a table";
    // The small files serve several cases. "a-file" stands where a folder is needed and is also a
    // names file that is not JSON, while "comments.dat" has nothing usable either as prefixes or
    // as ranges.
    const struct {
        std::vector<std::string> arguments;
        std::string reason;
    } cases[] = {
        {buildArguments(folder / "missing.dat", folder / "t.bin"), "cannot read " + (folder / "missing.dat").string()},
        {buildArguments(folder / "comments.dat", folder / "t.bin"), (folder / "comments.dat").string() + " holds no prefix"},
        {buildArguments(toolFixtures / "ipasn_20240315.dat", folder / "a-file" / "t.bin"), (folder / "a-file").string()},
        {{"build", "--prefixes", (toolFixtures / "ipasn_20240315.dat").string(), "--names",
          (folder / "a-file").string(), "--output", (folder / "t.bin").string()},
         (folder / "a-file").string() + " is not a JSON object"},
        {{"lookup", (folder / "broken.bin").string(), "1.0.0.1"}, "cannot load " + (folder / "broken.bin").string()},
        {{"build", "--ranges", (folder / "comments.dat").string(), "--date", "d", "--output", (folder / "t.bin").string()},
         "the range files hold no usable row"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = runAsnTool(c.arguments);
        EXPECT_EQ(outcome.exitStatus, 1) << c.reason;
        // Looks for the reason within the message, so text around it may vary. For the output
        // below "a-file" just the path is required.
        EXPECT_NE(outcome.standardError.find(c.reason), std::string::npos) << outcome.standardError;
    }
    // The failing builds share this output path, apart from the one below "a-file", so one check
    // after the loop shows that none of them left a table behind.
    EXPECT_FALSE(fs::exists(folder / "t.bin"));
}

TEST(AsnTableTool, UsageErrorsExitTwo) {
    // Names such as "p" and "o" stand for no real files. Status 2 instead of 1 therefore means the
    // arguments are judged before a file is opened. With --ranges a date is required and --names
    // is refused, and a lookup needs at least one address after the table.
    const std::vector<std::string> cases[] = {
        {},
        {"pack"},
        {"build", "--prefixes", "p", "--names", "n", "--output", "o", "--level", "9"},
        {"build", "--prefixes", "p", "--names", "n"},
        {"build", "--prefixes"},
        {"build", "--ranges", "r", "--output", "o"},
        {"build", "--ranges", "r", "--names", "n", "--date", "d", "--output", "o"},
        {"lookup"},
        {"lookup", "table.bin"},
    };
    for (const auto& arguments : cases) {
        const Outcome outcome = runAsnTool(arguments);
        EXPECT_EQ(outcome.exitStatus, 2) << ::testing::PrintToString(arguments);
        EXPECT_NE(outcome.standardError.find("usage: vorna-asn-table"), std::string::npos);
    }
}

}  // namespace
