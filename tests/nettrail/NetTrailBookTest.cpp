// NetTrailBook: one scripted day of events against a book in UTC, each step with what it must leave behind.
#include "VornaCore/nettrail/NetTrailBook.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace trail_book_test {

using namespace vorna;

// Nine in the morning leaves room on both sides: an hour later is still the same UTC day, and
// 86,400 seconds later is the next one.
const Date start = Date::fromSince1970(1'740'819'600);  // 2025-03-01T09:00:00Z
// The key made of these fields is "claude-42-99". One session has a folder and no title, the other
// a title and no folder.
const NetTrailSession claude{"claude", 42, 99, "/home/u/proj", {}, {}};
const NetTrailSession codex{"codex", 7, 5, {}, "Fix the build", {}};

// Takes literals that are known to parse; the result is dereferenced without a check.
NetAddress at(const char* text) { return *NetAddress::parse(text); }
NetOwner owner(const std::string& name, std::uint32_t asn = 64500) { return NetOwner{name, asn, "US"}; }
// Keep n between 0 and 255 to stay in this block. The addresses have to be public, since an owner
// given with a private one is not learned.
NetAddress publicNumber(int n) { return NetAddress::ipv4(0x5db8d800u + static_cast<std::uint32_t>(n)); }  // 93.184.216.x

// A step first acts on the book and then checks it together with the alert that came back. The
// steps share one book, so each relies on the connections, owners and alerts left by those before
// it; moving or removing one changes what later ones find.
struct Step {
    const char* what;
    std::function<std::optional<NetTrailAlert>(NetTrailBook&)> act;
    std::function<void(const NetTrailBook&, const std::optional<NetTrailAlert>&)> check;
};

// Both lookups use at(), which throws when the session or the entry is absent, so a check can't
// pass on an empty entry made by the lookup itself.
const NetTrailEntry& entryOf(const NetTrailBook& book, const NetTrailSession& session, const std::string& key) {
    return book.day().sessions.at(session.key()).entries.at(key);
}

TEST(NetTrailBook, ScriptedDay) {
    // Learning lasts 86,400 seconds. Beginning it two days before the first event puts the script
    // past that period, so new owners raise alerts from the start.
    NetTrailBook book(NetTrailDay("2025-03-01", start), KnownOwners(start - 2 * 86'400));
    // The day is rolled by this calendar; fixing it to UTC keeps the result independent of the
    // machine's time zone.
    book.calendar = Calendar("UTC", "en_US");
    // These live outside the steps because an act stores the old state here for its own check to
    // compare with.
    NetTrailDay before;
    std::optional<NetTrailDay> rolled;
    const Date nextDay = start + 86'400;

    const std::vector<Step> script = {
        {"private address without owner",
         [](NetTrailBook& b) { return b.connection(1, claude, at("10.0.0.1"), {}, {}, start); },
         [](const NetTrailBook& b, const auto& alert) {
             EXPECT_FALSE(alert);
             const auto& entry = entryOf(b, claude, "a:private");
             EXPECT_EQ(entry.connections, 1);
             EXPECT_EQ(entry.addressCount, 1);
             EXPECT_EQ(entry.addresses, std::vector<std::string>{"10.0.0.1"});
         }},
        {"no session: counted in other, nothing else",
         [](NetTrailBook& b) { return b.connection(2, std::nullopt, publicNumber(1), owner("Nobody's"), {}, start + 1); },
         [](const NetTrailBook& b, const auto& alert) {
             EXPECT_FALSE(alert);
             EXPECT_EQ(b.day().other.connections, 1);
             // A connection without a session does not teach its owner, so the first agent to
             // reach it later can still raise an alert.
             EXPECT_FALSE(b.known().knows("Nobody's"));
             EXPECT_EQ(b.day().updated, start + 1);
         }},
        {"its close adds its bytes to other",
         [](NetTrailBook& b) { b.closed(2, std::nullopt, 10, 20, false, start + 2); return std::nullopt; },
         [](const NetTrailBook& b, const auto&) { EXPECT_EQ(b.day().other, (NetTrailTotals{1, 10, 20})); }},
        {"expect twice keeps one copy",
         [](NetTrailBook& b) { b.expect("Expected Co", true); b.expect("Expected Co", true); return std::nullopt; },
         [](const NetTrailBook& b, const auto&) { EXPECT_EQ(b.known().expected, std::vector<std::string>{"Expected Co"}); }},
        {"six addresses of an expected owner: five listed, six counted, no alert",
         [](NetTrailBook& b) {
             // Keeps an alert from whichever of the six calls gives one; returning the last result
             // alone would hide an earlier alert.
             std::optional<NetTrailAlert> any;
             for (int n = 1; n <= 6; ++n) {
                 if (auto alert = b.connection(10 + n, claude, publicNumber(n), owner("Expected Co"), {}, start + 10)) any = alert;
             }
             return any;
         },
         [](const NetTrailBook& b, const auto& alert) {
             EXPECT_FALSE(alert);
             const auto& entry = entryOf(b, claude, "o:Expected Co");
             EXPECT_EQ(entry.addresses.size(), 5u);
             EXPECT_EQ(entry.addressCount, 6);
             EXPECT_FALSE(entry.newOwner);
             // An expected owner is known through the expected list and is not entered among the
             // reached owners.
             EXPECT_FALSE(b.known().owners.count("Expected Co"));
         }},
        {"the sixth address again counts again",
         [](NetTrailBook& b) { return b.connection(17, claude, publicNumber(6), owner("Expected Co"), {}, start + 11); },
         [](const NetTrailBook& b, const auto&) { EXPECT_EQ(entryOf(b, claude, "o:Expected Co").addressCount, 7); }},
        {"first reach of an unknown owner alerts",
         [](NetTrailBook& b) { return b.connection(20, claude, publicNumber(20), owner("First Co", 64501), {}, start + 20); },
         [](const NetTrailBook& b, const auto& alert) {
             ASSERT_TRUE(alert);
             EXPECT_EQ(*alert, (NetTrailAlert{start + 20, "claude-42-99", "claude", "First Co", 64501, {}}));
             EXPECT_EQ(b.day().alerts.size(), 1u);
             // The ledger keeps the time and the agent of the first reach. This entry is what
             // silences the next step, where another session reaches the same owner.
             EXPECT_EQ(b.known().owners.at("First Co"), (KnownOwners::Owner{start + 20, "claude"}));
             EXPECT_EQ(entryOf(b, claude, "o:First Co").newOwner, true);
         }},
        {"a second reach by another session does not",
         [](NetTrailBook& b) { return b.connection(21, codex, publicNumber(21), owner("First Co", 64501), {}, start + 21); },
         [](const NetTrailBook& b, const auto& alert) {
             EXPECT_FALSE(alert);
             EXPECT_EQ(b.day().sessions.at(codex.key()).session.title, "Fix the build");
         }},
        {"an owner given with a private address teaches nothing",
         [](NetTrailBook& b) { return b.connection(22, claude, at("192.168.1.1"), owner("Lan Co"), {}, start + 22); },
         [](const NetTrailBook& b, const auto& alert) {
             EXPECT_FALSE(alert);
             EXPECT_FALSE(b.known().knows("Lan Co"));
             // The owner still names the entry, under "o:" and not "a:private"; it is the ledger
             // that ignores it.
             EXPECT_EQ(entryOf(b, claude, "o:Lan Co").owner, "Lan Co");
         }},
        {"alerts up to the cap of ten",
         [](NetTrailBook& b) {
             std::optional<NetTrailAlert> last;
             // Nine new owners, "Co 2" to "Co 10", join the alert for First Co and fill the cap
             // exactly.
             for (int n = 2; n <= 10; ++n) last = b.connection(30 + n, claude, publicNumber(30 + n), owner("Co " + std::to_string(n)), {}, start + 30);
             return last;
         },
         [](const NetTrailBook& b, const auto& alert) {
             EXPECT_TRUE(alert);
             EXPECT_EQ(b.day().alerts.size(), 10u);
         }},
        {"the eleventh is kept over the cap without an alert",
         [](NetTrailBook& b) { return b.connection(50, claude, publicNumber(50), owner("Eleventh"), "c.example", start + 50); },
         [](const NetTrailBook& b, const auto& alert) {
             EXPECT_FALSE(alert);
             ASSERT_EQ(b.day().alertsOverCap.size(), 1u);
             EXPECT_EQ(b.day().alertsOverCap[0].name, "c.example");
             // The owner is learned although no alert was given, so its next connection is not new
             // again.
             EXPECT_TRUE(b.known().knows("Eleventh"));
         }},
        {"two more connections open before the roll",
         [](NetTrailBook& b) {
             // Sources 50, 51 and 60 are now open. The first two share the entry "n:c.example",
             // while 60 has no name and falls under "o:Eleventh". Source 60 is closed before the
             // roll, the others after it.
             b.connection(51, claude, publicNumber(50), owner("Eleventh"), "c.example", start + 51);
             b.connection(60, claude, publicNumber(60), owner("Eleventh"), {}, start + 60);
             return std::nullopt;
         },
         [](const NetTrailBook&, const auto&) {}},
        {"a close dated before the entry's last leaves last alone",
         [](NetTrailBook& b) { b.closed(60, claude, 1, 2, false, start + 5); return std::nullopt; },
         [](const NetTrailBook& b, const auto&) {
             const auto& entry = entryOf(b, claude, "o:Eleventh");
             EXPECT_EQ(entry.last, start + 60);
             EXPECT_EQ(entry.rx, 1u);
             // The day's updated time follows the event just handled, even backwards from start +
             // 60 to start + 5, while the entry's last time keeps the later value.
             EXPECT_EQ(b.day().updated, start + 5);
         }},
        {"a datagram close without an open source counts for its session, updated unchanged",
         [&before](NetTrailBook& b) { before = b.day(); b.closed(999, codex, 5, 5, true, start + 70); return std::nullopt; },
         [&before](const NetTrailBook& b, const auto&) {
             // Source 999 was never opened, so there is no entry to add to; the session's own
             // counter is what records it.
             EXPECT_EQ(b.day().sessions.at(codex.key()).udpNoAddress, 1);
             EXPECT_EQ(b.day().updated, before.updated);
         }},
        {"without the datagram flag it changes nothing",
         [&before](NetTrailBook& b) { before = b.day(); b.closed(999, codex, 5, 5, false, start + 71); return std::nullopt; },
         [&before](const NetTrailBook& b, const auto&) { EXPECT_EQ(b.day(), before); }},
        {"no roll within the day",
         [&rolled, &before](NetTrailBook& b) { before = b.day(); rolled = b.rollIfNeeded(start + 3'600); return std::nullopt; },
         [&rolled, &before](const NetTrailBook& b, const auto&) {
             // The time asked about is 10:00 on the same day.
             EXPECT_FALSE(rolled);
             EXPECT_EQ(b.day(), before);
         }},
        {"a roll gives the old day and starts an empty one",
         [&rolled, &before, nextDay](NetTrailBook& b) { before = b.day(); rolled = b.rollIfNeeded(nextDay); return std::nullopt; },
         [&rolled, &before, nextDay](const NetTrailBook& b, const auto&) {
             ASSERT_TRUE(rolled);
             EXPECT_EQ(*rolled, before);
             // The new day carries the next date and the time of the roll, and no totals, sessions
             // or alerts from the old one.
             EXPECT_EQ(b.day(), NetTrailDay("2025-03-02", nextDay));
         }},
        {"a close after the roll given another session goes to other",
         [nextDay](NetTrailBook& b) { b.closed(51, codex, 7, 8, false, nextDay + 1); return std::nullopt; },
         [](const NetTrailBook& b, const auto&) {
             // Source 51 was opened by claude, so a close naming codex is not credited to either
             // session. The connection was counted on the old day, which leaves 0 connections
             // beside the 7 and 8 bytes.
             EXPECT_EQ(b.day().other, (NetTrailTotals{0, 7, 8}));
             EXPECT_TRUE(b.day().sessions.empty());
         }},
        {"a close after the roll given the same session rebuilds its entry from the key",
         [nextDay](NetTrailBook& b) { b.closed(50, claude, 100, 200, false, nextDay + 2); return std::nullopt; },
         [nextDay](const NetTrailBook& b, const auto&) {
             const auto& entry = entryOf(b, claude, "n:c.example");
             // Source 50 kept its key across the roll, and the key gives back the name alone: the
             // owner "Eleventh" and its number are absent. The connection is not counted a second
             // time; the bytes belong to the day of the close.
             NetTrailEntry expected("c.example", {}, {}, nextDay + 2);
             expected.rx = 100;
             expected.tx = 200;
             EXPECT_EQ(entry, expected);
         }},
        {"after the roll a first-time owner alerts again",
         [nextDay](NetTrailBook& b) { return b.connection(70, codex, publicNumber(70), owner("Twelfth"), {}, nextDay + 3); },
         [](const NetTrailBook&, const auto& alert) { EXPECT_TRUE(alert); }},
        {"while learning a new owner is learned once, silently",
         [nextDay](NetTrailBook& b) {
             b.restartLearning(nextDay);
             auto alert = b.connection(80, claude, publicNumber(80), owner("Quiet Co"), {}, nextDay + 4);
             // By now the owner is in the ledger, so it is not added to the learned list again and
             // the agent stays claude, the first to reach it.
             b.connection(81, codex, publicNumber(81), owner("Quiet Co"), {}, nextDay + 5);
             return alert;
         },
         [nextDay](const NetTrailBook& b, const auto& alert) {
             EXPECT_FALSE(alert);
             EXPECT_EQ(b.day().learned, std::vector<std::string>{"Quiet Co"});
             EXPECT_EQ(b.known().owners.at("Quiet Co").agent, "claude");
             EXPECT_EQ(b.known().learningSince, nextDay);
         }},
        {"exactly at the end of learning the period is over",
         [nextDay](NetTrailBook& b) { return b.connection(82, claude, publicNumber(82), owner("Late Co"), {}, nextDay + 86'400); },
         [](const NetTrailBook&, const auto& alert) { EXPECT_TRUE(alert); }},
        {"turning an owner off removes every copy and keeps reached owners",
         [](NetTrailBook& b) {
             KnownOwners ledger = b.known();
             // Calling expect() twice keeps one copy, so a list with duplicates has to be put in
             // through replaceKnown().
             ledger.expected = {"Dup", "First Co", "Dup"};
             b.replaceKnown(ledger);
             b.expect("Dup", false);
             b.expect("First Co", false);
             return std::nullopt;
         },
         [](const NetTrailBook& b, const auto&) {
             EXPECT_TRUE(b.known().expected.empty());
             // First Co leaves the expected list but was reached earlier in the script, so it
             // stays known and won't raise a new alert.
             EXPECT_TRUE(b.known().knows("First Co"));
         }},
    };
    for (const auto& step : script) {
        SCOPED_TRACE(step.what);
        // Act and check are lambdas, so a failed ASSERT inside one leaves that lambda and the
        // following steps still run. The trace tells which step failed.
        const auto alert = step.act(book);
        step.check(book, alert);
    }
}

TEST(NetTrailBook, CountsOfAHandEditedDayStopAtTheirBounds) {
    constexpr auto maxCount = std::numeric_limits<std::int64_t>::max();
    constexpr auto maxBytes = std::numeric_limits<std::uint64_t>::max();
    NetTrailDay day("2025-03-01", start);
    NetTrailSessionDay session(claude);
    NetTrailEntry entry({}, std::string("A"), 64500, start);
    entry.connections = maxCount;
    entry.addressCount = maxCount;
    // Adding the 5 bytes of the close below would wrap round to 3; the sum has to stop at the
    // largest value.
    entry.rx = maxBytes - 1;
    session.entries.emplace("o:A", entry);
    day.sessions.emplace(claude.key(), session);
    day.other = {maxCount, maxBytes, maxBytes};
    KnownOwners known(start - 2 * 86'400);
    // The owner is already reached, which keeps alerts out of this test.
    known.owners["A"] = {start, "claude"};
    NetTrailBook book(day, known);
    book.calendar = Calendar("UTC", "en_US");
    book.connection(1, claude, publicNumber(1), owner("A"), {}, start + 1);
    book.closed(1, claude, 5, 0, false, start + 2);
    // The same bounds are tried on the totals of connections without a session, which are kept
    // apart from the entries.
    book.connection(2, {}, publicNumber(2), owner("A"), {}, start + 3);
    book.closed(2, {}, 5, 5, false, start + 4);
    const NetTrailEntry& after = entryOf(book, claude, "o:A");
    EXPECT_EQ(after.connections, maxCount);
    EXPECT_EQ(after.addressCount, maxCount);
    EXPECT_EQ(after.rx, maxBytes);
    EXPECT_EQ(book.day().other.connections, maxCount);
    EXPECT_EQ(book.day().other.rx, maxBytes);
    EXPECT_EQ(book.day().other.tx, maxBytes);
}

TEST(NetTrailBook, TheExpectedListStopsAtItsBound) {
    NetTrailBook book(NetTrailDay("2025-03-01", start), KnownOwners(start));
    // Fills the list exactly; each call must report success, the one that takes the last place
    // included.
    for (std::size_t n = 0; n < KnownOwners::mostExpected; ++n) {
        ASSERT_TRUE(book.expect("Owner " + std::to_string(n), true));
    }
    // A refusal is told by the return value, and the list stays as it was.
    EXPECT_FALSE(book.expect("One too many", true));
    EXPECT_EQ(book.known().expected.size(), KnownOwners::mostExpected);
    EXPECT_FALSE(book.known().knows("One too many"));
    EXPECT_TRUE(book.expect("Owner 7", true)) << "one already listed is as asked";
    // Taking one owner off brings the list to one below the bound, which the next call fills
    // again.
    EXPECT_TRUE(book.expect("Owner 7", false));
    EXPECT_TRUE(book.expect("One too many", true)) << "room again once one is taken off";
    EXPECT_TRUE(book.known().knows("One too many"));
    EXPECT_EQ(book.known().expected.size(), KnownOwners::mostExpected);
}

TEST(NetTrailBook, EntryKeys) {
    // The name goes before the owner and the owner before the kind of address, so the owner given
    // here does not show in the key.
    EXPECT_EQ(NetTrailBook::entryKey("a.example", owner("A"), at("8.8.8.8")), "n:a.example");
    EXPECT_EQ(NetTrailBook::entryKey({}, owner("A"), at("8.8.8.8")), "o:A");
    EXPECT_EQ(NetTrailBook::entryKey({}, {}, at("8.8.8.8")), "a:unknown");
    // A link-local IPv6 address counts as private, just like the 10.x address of the scripted day.
    EXPECT_EQ(NetTrailBook::entryKey({}, {}, at("fe80::1")), "a:private");
}

}  // namespace trail_book_test
