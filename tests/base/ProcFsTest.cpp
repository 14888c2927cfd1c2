// ProcFs and PseudoFile: the stat parser against hostile names, tables, pid listing and absence on garbage.
#include "VornaCore/base/ProcFs.h"
#include "VornaCore/base/PseudoFile.h"
#include "VornaCore/base/UniqueFd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace vorna;

// The macro is joined to "/procfs" as adjacent string literals, so the build must define it as a
// quoted string. The folder takes the place of /proc in the calls below.
const std::string fixtureRoot = VORNA_FIXTURES_DIR "/procfs";

TEST(ProcFs, ParsesStatAfterTheLastParenthesis) {
    const auto stat = ProcFs::readStat(42, fixtureRoot);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->pid, 42);
    // The name itself holds ") (", so a parser that stopped at the first ")" would cut it to
    // "evil" and read the rest as fields.
    EXPECT_EQ(stat->name, "evil) (name x");
    EXPECT_EQ(stat->state, 'S');
    EXPECT_EQ(stat->ppid, 1);
    EXPECT_EQ(stat->pgrp, 42);
    EXPECT_EQ(stat->session, 42);
    EXPECT_EQ(stat->ttyNr, 34816);
    EXPECT_EQ(stat->minorFaults, 1200u);
    EXPECT_EQ(stat->majorFaults, 3u);
    EXPECT_EQ(stat->userTicks, 250u);
    EXPECT_EQ(stat->systemTicks, 75u);
    EXPECT_EQ(stat->priority, 20);
    EXPECT_EQ(stat->nice, 0);
    EXPECT_EQ(stat->threads, 4);
    EXPECT_EQ(stat->startTicks, 123456u);
    EXPECT_EQ(stat->virtualBytes, 1048576000u);
    EXPECT_EQ(stat->residentPages, 2500);
}

TEST(ProcFs, StatIsAbsentOnGarbage) {
    EXPECT_FALSE(ProcFs::readStat(77, fixtureRoot));     // a field that is not a number
    EXPECT_FALSE(ProcFs::readStat(4242, fixtureRoot));   // no such process
    EXPECT_FALSE(ProcFs::readStat(0, fixtureRoot));
    // The shortest line these tests accept: it ends at the resident page count, here 3, with no
    // layout fields behind it.
    const std::string full = "9 (a b) R 1 9 9 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0 77 4096 3";
    // The damaged copies are cut from the good line by position. Dropping its last two characters
    // removes " 3", and index 8 is the state letter R, just after "9 (a b) ".
    const std::vector<std::string> garbage = {
        "", "9 a b R 1", "9 (x", ") 9 (x",
        full.substr(0, full.size() - 2),                    // a field short
        full.substr(0, 8) + "RR" + full.substr(9),          // a state of two letters
        "x" + full,                                         // no pid
        "9 (a b) R 1 9 9 0 -1 0 0 0 0 0 -1 2 0 0 20 0 1 0 77 4096 3",  // negative ticks
    };
    for (const std::string& line : garbage) {
        EXPECT_FALSE(ProcFs::parseStat(line)) << line;
    }
    // The undamaged line must parse, or the refusals of its damaged copies would prove nothing.
    const auto parsed = ProcFs::parseStat(full);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->name, "a b");
    EXPECT_EQ(parsed->startTicks, 77u);
    // A line that ends before the layout fields is valid; the layout is absent instead of filled
    // with zeros.
    EXPECT_FALSE(parsed->layout);
}

// Each field is read as a whole number within its type's range, however many digits it takes to write.
TEST(ProcFs, StatFieldsAreNumbersWithinTheirRange) {
    // Varies one signed field and two unsigned 64-bit ones and keeps the rest valid, so a refusal
    // can come only from the values passed in.
    const auto line = [](const std::string& ppid, const std::string& startTicks, const std::string& virtualBytes) {
        return "9 (a) R " + ppid + " 9 9 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0 " + startTicks + " " + virtualBytes + " 3";
    };
    // The want values are compared only when the line parses, so rows that must fail leave them at
    // zero.
    struct Case {
        std::string ppid, startTicks, virtualBytes;
        bool parsed;
        int wantPpid = 0;
        std::uint64_t wantStart = 0, wantVirtual = 0;
    };
    // The limits themselves pass and the next number beyond fails: 2147483647 against 2147483648
    // for ppid, 18446744073709551615 against 18446744073709551616 for the unsigned fields. Leading
    // zeros make a valid number longer than the largest one, so a limit on digits would refuse
    // good input.
    const std::vector<Case> cases = {
        {"1", "77", "4096", true, 1, 77, 4096},
        {"-2147483648", "00000000000000000000077", "18446744073709551615", true, -2147483648, 77,
         18446744073709551615u},
        {"2147483647", "999999999999999999", "0018446744073709551615", true, 2147483647, 999999999999999999u,
         18446744073709551615u},
        {"2147483648", "77", "4096", false},
        {"-2147483649", "77", "4096", false},
        {"1", "77", "18446744073709551616", false},
        {"1", "-77", "4096", false},
        {"-", "77", "4096", false},
        {"1", "77x", "4096", false},
        {"1", "7\t7", "4096", false},
        {"1", "77", "40960000000000000000000000", false},
    };
    for (const Case& c : cases) {
        const std::string text = line(c.ppid, c.startTicks, c.virtualBytes);
        const auto stat = ProcFs::parseStat(text);
        ASSERT_EQ(stat.has_value(), c.parsed) << text;
        // A line that was rightly refused has no fields to compare.
        if (!stat) continue;
        EXPECT_EQ(stat->ppid, c.wantPpid) << text;
        EXPECT_EQ(stat->startTicks, c.wantStart) << text;
        EXPECT_EQ(stat->virtualBytes, c.wantVirtual) << text;
    }
}

// A line as a kernel of today writes it: the program's layout follows, and a damaged layout field fails the line.
TEST(ProcFs, StatCarriesTheProgramLayoutWhereTheKernelWritesIt) {
    // Ends with the field after the resident pages, so the next three numbers appended are the
    // first three of the layout.
    const std::string head = "9 (a) b) S 1 9 9 0 -1 4194304 0 0 0 0 1 2 0 0 20 0 1 0 77 4096 3 18446744073709551615 ";
    // The fields between the two parts of the layout. They must keep their count, since the parser
    // finds 400 and 500 by position.
    const std::string middle = " 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0 1000 2000 3000 ";
    const auto parsed = ProcFs::parseStat(head + "100 200 300" + middle + "400 500 600 700 0\n");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->name, "a) b");
    // The layout is gathered from two places in the line: 100, 200 and 300 before the middle, 400
    // and 500 after it. The 600 and 700 that follow are not part of it.
    EXPECT_EQ(parsed->layout, (ProcFs::Stat::Layout{100, 200, 300, 400, 500}));
    // Older kernels end before the argument fields.
    const auto older = ProcFs::parseStat(head + "100 200 300" + middle);
    ASSERT_TRUE(older && older->layout);
    // The layout is still present when only its later part is missing; the argument fields then
    // read as zero, which callers must take as unknown.
    EXPECT_EQ(older->layout->argumentsStart, 0u);
    EXPECT_EQ(older->layout->startStack, 300u);
    EXPECT_FALSE(ProcFs::parseStat(head + "100 x 300" + middle + "400 500 600 700 0"));
}

TEST(ProcFs, ReadsTablesAndValues) {
    const auto meminfo = ProcFs::readTable("meminfo", fixtureRoot);
    ASSERT_TRUE(meminfo);
    EXPECT_EQ(meminfo->size(), 6u);
    EXPECT_EQ(meminfo->at("MemTotal"), "16318480 kB");
    EXPECT_EQ(meminfo->at("HugePages_Total"), "0");
    const auto status = ProcFs::readTable("42/status", fixtureRoot);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->at("Name"), "evil) (name x");
    EXPECT_EQ(status->at("Uid"), "1000\t1000\t1000\t1000");
    // A key with nothing after its colon stays in the table with an empty value, which differs
    // from a key that is not there.
    EXPECT_EQ(status->at("Groups"), "");

    // One line without a colon, or with an empty key, fails the whole table, so a caller does not
    // get part of one.
    EXPECT_FALSE(PseudoFile::parseTable("MemTotal: 1 kB\ngarbage line\n"));
    EXPECT_FALSE(PseudoFile::parseTable(": 5\n"));
    EXPECT_FALSE(ProcFs::readTable("nonexistent", fixtureRoot));

    EXPECT_EQ(ProcFs::readUnsigned("sys/kernel/pid_max", fixtureRoot), 4194304u);
    // The value ends in the last digit of the line, not in a newline.
    EXPECT_EQ(ProcFs::readValue("42/stat", fixtureRoot)->back(), '0');
    EXPECT_FALSE(ProcFs::readInteger("meminfo", fixtureRoot));
    EXPECT_FALSE(ProcFs::readFile("nonexistent", fixtureRoot));
}

TEST(ProcFs, ParsesNumbersStrictly) {
    EXPECT_EQ(PseudoFile::parseInteger("-12"), -12);
    EXPECT_EQ(PseudoFile::parseUnsigned("18446744073709551615"), 18446744073709551615u);
    // No blanks, plus sign, fraction or hex prefix is skipped or cut off. The number one above the
    // 64-bit maximum must not wrap to 0, nor "-1" to the maximum.
    for (const char* text : {"", " 1", "1 ", "+1", "1.5", "0x10", "18446744073709551616", "-1"}) {
        EXPECT_FALSE(PseudoFile::parseUnsigned(text)) << text;
    }
    // This is 2 to the power 63, one more than a signed 64-bit integer holds.
    EXPECT_FALSE(PseudoFile::parseInteger("9223372036854775808"));
}

TEST(ProcFs, ListsOnlyNumericFolders) {
    // The order is part of the result: the list comes back ascending by number, which the binary
    // search on the live system below relies on.
    EXPECT_EQ(ProcFs::listPids(fixtureRoot), (std::vector<int>{42, 77, 1000}));
    // A root that cannot be listed gives no value, so it is not mistaken for a system without
    // processes.
    EXPECT_FALSE(ProcFs::listPids(fixtureRoot + "/missing"));
}

TEST(ProcFs, NewestPidIsTheLastFieldOfLoadavg) {
    EXPECT_EQ(ProcFs::newestPid("0.43 0.55 0.60 2/1202 28165\n"), 28165);
    EXPECT_EQ(ProcFs::newestPid("0.00 0.00 0.00 1/80 0"), 0);
    // The pid counts only as the fifth field: a lone number is refused, and so is a line that ends
    // after the fourth. A value beyond the range of a pid fails instead of being cut down.
    for (const std::string_view bad : {"", "28165", "0.43 0.55 0.60 2/1202 ", "0.43 0.55 0.60 2/1202 -5",
                                       "0.43 0.55 0.60 2/1202 99999999999", "0.43 0.55 0.60 2/1202 12x"}) {
        EXPECT_FALSE(ProcFs::newestPid(bad)) << bad;
    }
    // Through a held descriptor, read again from its start each time.
    const UniqueFd loadavg(::open("/proc/loadavg", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(loadavg);
    EXPECT_TRUE(ProcFs::newestPid(loadavg.get()));
    // A read that carried on from the descriptor's offset would meet the end of the file here and
    // find no pid.
    EXPECT_TRUE(ProcFs::newestPid(loadavg.get()));
    EXPECT_FALSE(ProcFs::newestPid(-1));
}

TEST(ProcFs, StartTimeIsBootTimePlusStartTicks) {
    EXPECT_EQ(ProcFs::bootTime(fixtureRoot), 1700000000u);
    // 123456 ticks at 100 a second are 1234.56 seconds, added to a boot time of 1700000000.
    EXPECT_DOUBLE_EQ(ProcFs::startTime(1700000000, 123456, 100).secondsSince1970, 1700001234.56);
    // The fixture's ticks are read with this machine's USER_HZ.
    const auto fixtureStart = ProcFs::startTime(42, fixtureRoot);
    ASSERT_TRUE(fixtureStart);
    EXPECT_EQ(*fixtureStart, ProcFs::startTime(1700000000, 123456, ProcFs::ticksPerSecond()));
    EXPECT_FALSE(ProcFs::startTime(4242, fixtureRoot));
}

TEST(ProcFs, ReadsThisProcessOnTheLiveSystem) {
    const auto stat = ProcFs::readStat(::getpid());
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->ppid, ::getppid());
    EXPECT_EQ(stat->pgrp, ::getpgrp());
    // The process is running while it reads its own line, so no other state can be seen.
    EXPECT_EQ(stat->state, 'R');
    const auto pids = ProcFs::listPids();
    ASSERT_TRUE(pids);
    EXPECT_TRUE(std::binary_search(pids->begin(), pids->end(), ::getpid()));
    const auto started = ProcFs::startTime(::getpid());
    ASSERT_TRUE(started);
    // Start time is a sum of boot time and ticks, so it cannot lie before boot. The second of
    // slack below allows for a boot time known only in whole seconds.
    EXPECT_GE(*started, Date::fromSince1970(static_cast<double>(*ProcFs::bootTime())));
    EXPECT_LE(*started, Date::now() + 1.0);
}

}  // namespace
