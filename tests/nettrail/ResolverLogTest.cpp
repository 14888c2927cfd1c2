// ResolverLog, NameDictionary and NameMatcher: log lines, name lists, learning, naming, windows and threads.
#include "VornaCore/nettrail/NameMatcher.h"

#include "VornaCore/base/Calendar.h"
#include "VornaCore/nettrail/NameDictionary.h"
#include "VornaCore/nettrail/NetTrailFiles.h"
#include "VornaCore/nettrail/ResolverLog.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace resolver_log_test {

using namespace vorna;

// Asks, queries and lookups below sit at offsets in seconds from this fixed instant, so no window
// depends on the wall clock.
const Date base = Date::fromSince1970(1'740'819'600);  // 2025-03-01T09:00:00Z

// The pid comes as text so that a test can pass numbers too large for an integer. The line also
// carries a second, unrelated hash inside the mask; only the text after "<dn:" is the one a parse
// must return, which is why the two differ.
std::string logLine(std::string_view time, std::string_view pid, std::string_view hash = "3f2a9c") {
    return std::string(time) +
           " 0x1a2b     Default     0x0                  123    0    mDNSResponder: [R4567] DNSServiceQueryRecord "
           "START -- qname: <mask.hash: 'Qm9v'>, qtype: A, flags: 0x0, interface index: 0, client pid: " +
           std::string(pid) + " (curl), name hash: <dn:" + std::string(hash) + ">";
}

// Dereferences the parse result unchecked, so the text must be a valid address literal.
NetAddress address(const char* text) { return *NetAddress::parse(text); }

TEST(ResolverLog, ParsesQueryLines) {
    const Calendar utc("UTC", "en_US");
    // The line carries its own offset, so 09:30 at +0100 must come out as 08:30 UTC. Of the six
    // fraction digits only three count: the expected value is .123 within a microsecond, and
    // .123456 would miss it by 0.000456.
    const auto micro = ResolverLog::parse(logLine("2025-03-01 09:30:00.123456 +0100", "812"), "Europe/Berlin");
    ASSERT_TRUE(micro);
    EXPECT_NEAR(micro->time.secondsSince1970, utc.date(2025, 3, 1, 8, 30)->secondsSince1970 + 0.123, 1e-6);
    EXPECT_EQ(micro->pid, 812);
    EXPECT_EQ(micro->hash, "3f2a9c");

    // Without an offset in the line the zone argument decides, so 09:30 stays 09:30 in UTC.
    const auto milli = ResolverLog::parse(logLine("2025-03-01 09:30:00.123", "812"), "UTC");
    ASSERT_TRUE(milli);
    EXPECT_NEAR(milli->time.secondsSince1970, utc.date(2025, 3, 1, 9, 30)->secondsSince1970 + 0.123, 1e-6);

    // 2147483647 is the largest signed 32-bit value. One more, or a number far longer, has to be
    // refused instead of wrapping round into the pid of some other process.
    EXPECT_EQ(ResolverLog::parse(logLine("2025-03-01 09:30:00.123", "2147483647"), "UTC")->pid, 2147483647);
    EXPECT_FALSE(ResolverLog::parse(logLine("2025-03-01 09:30:00.123", "2147483648"), "UTC"));
    EXPECT_FALSE(ResolverLog::parse(logLine("2025-03-01 09:30:00.123", "99999999999999999999999"), "UTC"));
    EXPECT_FALSE(ResolverLog::parse(logLine("2025-13-01 09:30:00.123", "812"), "UTC"));
    EXPECT_FALSE(ResolverLog::parse("2025-03-01 09:30:00.123 nothing of the kind", "UTC"));
    EXPECT_FALSE(ResolverLog::parse("", "UTC"));
    // The padding goes in at index 40, behind the 23 characters of the time and ahead of the pid
    // and hash. Those parts stay readable, and the line is now over the limit by its former
    // length.
    std::string longLine = logLine("2025-03-01 09:30:00.123", "812");
    longLine.insert(40, ResolverLog::longestLine, 'x');
    EXPECT_FALSE(ResolverLog::parse(longLine, "UTC"));

    // Another kind of request: the name is introduced by "hostname:" instead of "qname:", the
    // columns are fewer, and the mask holds no hash. The pid and the "<dn:" hash are still found.
    const auto hostname = ResolverLog::parse(
        "2025-03-01 09:30:00.500 0x1 Default mDNSResponder: [R1] DNSServiceGetAddrInfo START -- hostname: <mask>, "
        "flags: 0x0, client pid: 77 (node), name hash: <dn:abc>",
        "UTC");
    ASSERT_TRUE(hostname);
    EXPECT_EQ(hostname->hash, "abc");
    // Pins the length of the predicate text, so an edit that adds or loses a character shows up
    // here.
    EXPECT_EQ(ResolverLog::predicate.size(), 145u);
}

TEST(NameDictionary, ParseListWithCanaries) {
    // Names are trimmed, put in lower case and kept once, in order of first appearance. The "#
    // Canaries" heading, in any of the two spellings used here, puts the names after it in both
    // lists until another heading, so last.net after "#other" is no canary. A "#" behind a name
    // only cuts the rest of that line.
    const auto list = NameDictionary::parseList(
        "  api.Example.com  \n# Canaries\nApple.com\n\texample.org # the second canary\napple.com\n#other\nlast.net\n");
    EXPECT_EQ(list.names, (std::vector<std::string>{"api.example.com", "apple.com", "example.org", "last.net"}));
    EXPECT_EQ(list.canaries, (std::vector<std::string>{"apple.com", "example.org"}));
    EXPECT_TRUE(NameDictionary::parseList("# nothing\n\n   \n# canaries\n").names.empty());
}

TEST(NameDictionary, SaltUnchanged) {
    NameDictionary dictionary;
    dictionary.canaries = {{"a.example", "h1"}, {"b.example", "h2"}};
    // With nothing to compare the salt is not reported as unchanged. The next case shows that
    // canaries are matched by name: c.example is no canary, and its hash being equal to the one
    // stored for a.example does not help.
    EXPECT_FALSE(dictionary.saltUnchanged({}));
    EXPECT_FALSE(dictionary.saltUnchanged({{"c.example", "h1"}}));
    // One canary seen with its stored hash is enough for a yes, even though b.example was not
    // seen. In the next case a single differing hash outweighs the one that matches.
    EXPECT_EQ(dictionary.saltUnchanged({{"a.example", "h1"}}), true);
    EXPECT_EQ(dictionary.saltUnchanged({{"a.example", "h1"}, {"b.example", "other"}}), false);
}

TEST(NameDictionary, LearnsFromItsOwnAsksOnly) {
    constexpr std::int32_t learner = 4'000;
    // Each query is a name, its start, its end and the addresses it returned. The last two overlap
    // on purpose, from 20.1 to 20.2 s, so that asks in that stretch could belong to either.
    const std::vector<NameDictionary::Query> queries = {
        {"a.example", base, base + 0.1, {"192.0.2.1"}},
        {"b.example", base + 10, base + 10.1, {"192.0.2.2"}},
        {"c.example", base + 20, base + 20.2, {"192.0.2.3"}},
        {"d.example", base + 20.1, base + 20.3, {"192.0.2.4"}},
    };
    // The ask for a.example comes 0.02 s before its query starts and is still accepted, while the
    // one for b.example is 0.03 s early and is not. The intruder falls inside the first query but
    // has another pid. Both "hc" at 20.15 and "hd" at 20.16 lie within the two overlapping
    // queries, so neither hash can be tied to one name.
    const std::vector<ResolverLog::Ask> asks = {
        {base - 0.02, learner, "ha"},      {base + 0.05, learner + 1, "intruder"},
        {base + 10 - 0.03, learner, "hb"}, {base + 20.15, learner, "hc"},
        {base + 20.16, learner, "hd"},
    };
    const auto dictionary = NameDictionary::learn(queries, asks, learner, {"a.example"}, "6.1.0", base + 30);
    EXPECT_EQ(dictionary.names, (std::map<std::string, std::string>{{"ha", "a.example"}}));
    // Names whose hash stayed unclear leave no addresses behind either, although their queries
    // returned some.
    EXPECT_EQ(dictionary.addresses, (std::map<std::string, std::vector<std::string>>{{"a.example", {"192.0.2.1"}}}));
    EXPECT_EQ(dictionary.canaries, (std::map<std::string, std::string>{{"a.example", "ha"}}));
    EXPECT_EQ(dictionary.macBuild, "6.1.0");
    EXPECT_EQ(dictionary.learned, base + 30);

    test::TempFolder store;
    // The round trip shows that the stored form loses no field that takes part in the comparison.
    ASSERT_TRUE(NetTrailFiles::write(dictionary, NetTrailFiles::names(store.path()), store.path()));
    EXPECT_EQ(NetTrailFiles::read<NameDictionary>(NetTrailFiles::names(store.path())), dictionary);
}

TEST(NameDictionary, LearnsAddressesByResolving) {
    const auto resolve = [](const std::string& name) -> std::vector<NetAddress> {
        if (name == "a.example") return {address("192.0.2.1"), address("192.0.2.9"), address("192.0.2.1")};
        if (name == "b.example") return {address("192.0.2.9"), address("2001:db8::5")};
        return {};
    };
    const auto dictionary =
        NameDictionary::fromResolving({"a.example", "fails.example", "b.example"}, resolve, "6.1.0", base);
    // The repeated address is kept once, and fails.example gets no entry at all instead of an
    // empty one.
    EXPECT_EQ(dictionary.addresses, (std::map<std::string, std::vector<std::string>>{
                                        {"a.example", {"192.0.2.1", "192.0.2.9"}}, {"b.example", {"192.0.2.9", "2001:db8::5"}}}));
    // Resolving shows addresses but no hashes, so the hash maps stay empty and there is no canary
    // from which to judge the salt.
    EXPECT_TRUE(dictionary.names.empty());
    EXPECT_TRUE(dictionary.canaries.empty());
    EXPECT_FALSE(dictionary.saltUnchanged({{"a.example", "x"}}));

    // Pid 1 never asked for anything, so these lookups can draw on the address map alone.
    NameMatcher matcher(dictionary);
    EXPECT_EQ(matcher.name(1, address("192.0.2.1"), base, false), "a.example");
    EXPECT_EQ(matcher.name(1, address("2001:db8::5"), base, false), "b.example");
    EXPECT_FALSE(matcher.name(1, address("192.0.2.9"), base, false)) << "an address two names share names neither";
}

NameDictionary namingDictionary() {
    NameDictionary dictionary;
    // Two hashes lead to api.example, which lets a test tell two asks for one name from asks for
    // two names. No hash leads to other.example, so only its address can name it.
    dictionary.names = {{"h-api", "api.example"}, {"h-cdn", "cdn.example"}, {"h-alias", "api.example"}};
    dictionary.addresses = {{"api.example", {"192.0.2.1"}},
                            {"cdn.example", {"192.0.2.2", "[::ffff:192.0.2.1]", "not an address"}},
                            {"other.example", {"192.0.2.3"}}};
    return dictionary;
}

TEST(NameMatcher, NamingCasesAndCounters) {
    NameMatcher matcher(namingDictionary());
    const auto ask = [&matcher](std::int32_t pid, double offset, const char* hash) {
        matcher.add({base + offset, pid, hash});
    };
    ask(10, -1, "h-api");
    ask(11, -1, "h-api");
    ask(12, -1, "h-unknown");
    ask(13, -1, "h-api");
    ask(13, -0.5, "h-alias");
    ask(14, -1, "h-api");
    ask(14, -0.5, "h-cdn");
    struct Case {
        const char* what;
        std::int32_t pid;
        const char* address;
        std::optional<std::string> name;
    };
    const std::vector<Case> cases = {
        {"one hash whose name lists the address", 10, "192.0.2.1", "api.example"},
        {"one hash, address named by another", 11, "192.0.2.3", "other.example"},
        {"one hash, address nobody lists", 11, "198.51.100.1", "api.example"},
        {"unknown hash falls back to the address", 12, "192.0.2.2", "cdn.example"},
        {"two hashes naming one name that lists it", 13, "192.0.2.1", "api.example"},
        {"two hashes whose names both list it", 14, "192.0.2.1", std::nullopt},
        {"two hashes, neither listing", 14, "192.0.2.3", "other.example"},
        {"no asks, the address map", 99, "192.0.2.3", "other.example"},
        {"no asks, unknown address", 99, "198.51.100.1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(matcher.name(c.pid, address(c.address), base, true), c.name) << c.what;
    // Nine lookups ran with counting on. Seven came from pids 10 to 14, which had asked; pid 12
    // counts as hashed although its hash is unknown. Seven got a name, the two without one being
    // the tie of pid 14 and the unknown address of pid 99.
    EXPECT_EQ(matcher.asked(), 9);
    EXPECT_EQ(matcher.hashed(), 7);
    EXPECT_EQ(matcher.named(), 7);
    matcher.resetCounters();
    EXPECT_EQ(matcher.asked(), 0);
    matcher.name(99, address("192.0.2.3"), base, true);
    EXPECT_EQ(matcher.asked(), 1);
    EXPECT_EQ(matcher.hashed(), 0);
    EXPECT_EQ(matcher.named(), 1);
    // The last argument turns counting off, so the same lookup now leaves the counters as they
    // were.
    matcher.name(99, address("192.0.2.3"), base, false);
    EXPECT_EQ(matcher.asked(), 1);
}

TEST(NameMatcher, WindowEdgesAndPruning) {
    NameDictionary dictionary;
    dictionary.names = {{"h", "a.example"}};
    NameMatcher matcher(dictionary);
    // The dictionary lists no addresses, so only an ask within the window can give this one a
    // name.
    const NetAddress somewhere = address("198.51.100.1");
    // The lookup is made at base, so an ask counts from 5 s before it to 0.5 s after it, both ends
    // included.
    const std::vector<std::pair<double, bool>> edges = {{-5, true}, {-5.1, false}, {0.5, true}, {0.6, false}};
    std::int32_t pid = 100;
    for (const auto& [offset, counts] : edges) {
        // A fresh pid for each offset keeps an ask that counted from answering for the next one.
        matcher.add({base + offset, ++pid, "h"});
        EXPECT_EQ(matcher.name(pid, somewhere, base, false).has_value(), counts) << offset;
    }
    matcher.add({base, 500, "h"});
    // An ask 59 s old survives pruning, and at exactly 60 s it goes.
    matcher.prune(base + 59);
    EXPECT_TRUE(matcher.name(500, somewhere, base, false));
    matcher.prune(base + 60);
    EXPECT_FALSE(matcher.name(500, somewhere, base, false));

    // Asks older than 10 s before the newest go once the list passes 32 or its first is that old.
    matcher.add({base - 4, 600, "h"});
    matcher.add({base + 7, 600, "other"});
    // At base - 3 the first ask would be one second old and well inside the window, so a missing
    // name proves that it was removed. The ask at +7 lies 10 s ahead and cannot answer.
    EXPECT_FALSE(matcher.name(600, somewhere, base - 3, false)) << "the ask 11 s before the newest is gone";

    // Names are looked up in the dictionary held at the time of the lookup, so a hash known before
    // the swap no longer leads anywhere.
    matcher.replace(NameDictionary{});
    matcher.add({base, 700, "h"});
    EXPECT_FALSE(matcher.name(700, somewhere, base, false));
}

TEST(NameMatcher, ThreadsKeepTheCountersExact) {
    NameMatcher matcher(namingDictionary());
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // One slot per thread, written by that thread alone and read after the join, so plain integers
    // do.
    std::vector<std::int64_t> asked(8, 0), named(8, 0);
    for (int index = 0; index < 8; ++index) {
        threads.emplace_back([&, index] {
            std::int64_t round = 0;
            while (!stop.load()) {
                // Pids of different threads never meet: thread 3 uses 3000 to 3049. Each pid comes
                // round again after 50 rounds, which is 0.5 s of simulated time.
                const std::int32_t pid = index * 1'000 + static_cast<std::int32_t>(round % 50);
                const Date now = base + static_cast<double>(round) * 0.01;
                matcher.add({now, pid, round % 2 ? "h-api" : "h-cdn"});
                if (matcher.name(pid, address(round % 3 ? "192.0.2.1" : "192.0.2.2"), now, true)) ++named[index];
                ++asked[index];
                // Each thread advances its own simulated clock at its own speed, so a prune by a
                // fast one may drop asks of a slow one. That is why the hashed count can only be
                // bounded at the end, while the other two are compared exactly.
                if (round % 64 == 0) matcher.prune(now);
                // The new dictionary equals the old one, so the swap runs against the lookups
                // without changing what a name should be. The totals below also require that a
                // swap leaves the counters alone.
                if (index == 0 && round % 256 == 0) matcher.replace(namingDictionary());
                ++round;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    for (auto& thread : threads) thread.join();
    std::int64_t totalAsked = 0, totalNamed = 0;
    for (int index = 0; index < 8; ++index) {
        totalAsked += asked[index];
        totalNamed += named[index];
    }
    EXPECT_EQ(matcher.asked(), totalAsked);
    EXPECT_EQ(matcher.named(), totalNamed);
    EXPECT_LE(matcher.hashed(), totalAsked);
}

}  // namespace resolver_log_test
