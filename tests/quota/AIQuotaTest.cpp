// AIQuota: the clamping window, ids, display rules (state, main, tightest), lookup and the JSON form.
#include "VornaCore/quota/AIQuota.h"

#include "VornaCore/base/Json.h"

#include <gtest/gtest.h>

namespace {

using vorna::AIQuota;
using vorna::Date;
using Kind = AIQuota::Window::Kind;
using State = AIQuota::WindowState;

constexpr double quotaNine = 1736931600;  // 2025-01-15T09:00:00Z

// Fills the struct directly instead of calling make, so nothing clamps the number: the window
// holds exactly the remaining value a test passes in.
AIQuota::Window quotaWindow(Kind kind, std::optional<std::string> scope, std::int64_t remaining,
                            std::optional<Date> resets = std::nullopt) {
    return AIQuota::Window{kind, std::move(scope), remaining, resets};
}

// make limits remaining to 0 through 100, so -5 becomes 0 and 250 becomes 100, while 100 itself
// passes unchanged.
TEST(AIQuota, WindowClampsOnlyWhenMadeAndNamesItsId) {
    EXPECT_EQ(AIQuota::Window::make(Kind::week, std::nullopt, -5).remaining, 0);
    EXPECT_EQ(AIQuota::Window::make(Kind::week, std::nullopt, 250).remaining, 100);
    EXPECT_EQ(AIQuota::Window::make(Kind::week, std::nullopt, 100).remaining, 100);
    // Decoding does not go through the clamp: a stored 150 comes back as 150, so code that reads
    // decoded windows can't rely on the 0 to 100 range.
    EXPECT_EQ(AIQuota::windowFromJson(*vorna::Json::parse(R"({"kind":"week","remaining":150})"))->remaining, 150);

    // An id is the kind's name, a bar and the scope. The bar stays even without a scope.
    EXPECT_EQ(quotaWindow(Kind::fiveHour, std::nullopt, 1).id(), "fiveHour|");
    EXPECT_EQ(quotaWindow(Kind::week, "Model A", 1).id(), "week|Model A");
    // An empty scope and an absent one share the id "week|", so ids can't tell those two windows
    // apart.
    EXPECT_EQ(quotaWindow(Kind::week, "", 1).id(), quotaWindow(Kind::week, std::nullopt, 1).id());
    EXPECT_EQ(AIQuota::Window::kindNamed("fiveHour"), Kind::fiveHour);
    EXPECT_EQ(AIQuota::Window::kindNamed("Week"), std::nullopt);
}

TEST(AIQuota, ProviderNamesAndLookupAreExact) {
    // The provider's fields are, in order, id, windows, readAt, error and triedAt; name() needs
    // only the id. Known ids match by exact case, and one that isn't known is returned as its own
    // name.
    const auto named = [](std::string id) { return AIQuota::Provider{std::move(id), {}, {}, {}, {}}.name(); };
    EXPECT_EQ(named("claude"), "Claude");
    EXPECT_EQ(named("codex"), "Codex");
    EXPECT_EQ(named("agy"), "Gemini");
    EXPECT_EQ(named("CLAUDE"), "CLAUDE");
    EXPECT_EQ(named("other"), "other");

    // With two entries of the same id, lookup returns the first, here the one read at 1. A miss
    // gives a null pointer, so callers must check before dereferencing.
    AIQuota quota{{{"codex", {}, Date{1}, {}, {}}, {"codex", {}, Date{2}, {}, {}}}};
    ASSERT_NE(quota["codex"], nullptr);
    EXPECT_EQ(quota["codex"]->readAt, Date{1});
    EXPECT_EQ(quota["Codex"], nullptr);
}

TEST(AIQuota, StateTellsKnownFromResetAndUnread) {
    const Date nine{quotaNine};
    const Date ten = nine + 3600;
    const auto window = quotaWindow(Kind::fiveHour, std::nullopt, 42, ten);
    // Without a readAt nothing is known, whether or not the window has a reset time.
    const AIQuota::Provider unread{"claude", {window}, {}, {}, {}};
    EXPECT_EQ(unread.state(window, nine), State::unknown());
    EXPECT_EQ(unread.state(quotaWindow(Kind::week, std::nullopt, 3), nine), State::unknown());

    const AIQuota::Provider readAtNine{"claude", {window}, nine, {}, {}};
    EXPECT_EQ(readAtNine.state(window, ten - 60), State::known(42));
    // The reset moment itself already counts as passed: a minute earlier the 42 still holds, at
    // ten it needs a refresh.
    EXPECT_EQ(readAtNine.state(window, ten), State::needsRefresh());
    EXPECT_NE(State::known(42), State::known(41));
    // A reading taken at or after the window's reset isn't outdated by that reset, so the 42 stays
    // known even a day later. The comparison is between readAt and resets, not just between now
    // and resets.
    for (const Date readAt : {ten, ten + 1}) {
        const AIQuota::Provider late{"claude", {window}, readAt, {}, {}};
        EXPECT_EQ(late.state(window, ten + 86400), State::known(42));
    }
}

TEST(AIQuota, MainAndTightestFollowTheDisplayOrder) {
    const Date now{quotaNine};
    const auto main = [](std::vector<AIQuota::Window> windows) {
        return AIQuota::Provider{"x", std::move(windows), Date{quotaNine - 60}, {}, {}}.main();
    };
    const auto week = quotaWindow(Kind::week, std::nullopt, 1);
    const auto five = quotaWindow(Kind::fiveHour, std::nullopt, 2);
    // As soon as one window has no scope, the scoped ones are left out: "X" disappears. The
    // five-hour window goes before the week, whatever the input order.
    EXPECT_EQ(main({week, quotaWindow(Kind::fiveHour, "X", 3), five}), (std::vector{five, week}));
    const auto weekA = quotaWindow(Kind::week, "A", 1);
    const auto fiveB = quotaWindow(Kind::fiveHour, "B", 2);
    const auto weekC = quotaWindow(Kind::week, "C", 3);
    // With scoped windows only, they are all kept: the five-hour one moves to the front and the
    // weeks follow, A before C.
    EXPECT_EQ(main({weekA, fiveB, weekC}), (std::vector{fiveB, weekA, weekC}));
    EXPECT_TRUE(main({}).empty());

    // The reading is a minute older than now, so a reset between the two makes a window outdated.
    const auto tightest = [&](std::vector<AIQuota::Window> windows) {
        return AIQuota::Provider{"x", std::move(windows), Date{quotaNine - 60}, {}, {}}.tightest(now);
    };
    EXPECT_EQ(tightest({}), std::nullopt);
    const auto fiveForty = quotaWindow(Kind::fiveHour, std::nullopt, 40);
    // Both have 40 left; the tie goes to the five-hour window although the week is listed first.
    EXPECT_EQ(tightest({quotaWindow(Kind::week, std::nullopt, 40), fiveForty}), fiveForty);
    // Reset 30 seconds ago but read 60 seconds ago, so its 5 no longer counts. The week's 30 wins
    // although 5 is lower, and with only such windows there is no tightest one.
    const auto passed = quotaWindow(Kind::fiveHour, std::nullopt, 5, now - 30);
    const auto weekThirty = quotaWindow(Kind::week, std::nullopt, 30);
    EXPECT_EQ(tightest({passed, weekThirty}), weekThirty);
    EXPECT_EQ(tightest({quotaWindow(Kind::fiveHour, std::nullopt, 20, now - 30)}), std::nullopt);
    // A provider that was never read has no known window, hence no tightest one either.
    EXPECT_EQ((AIQuota::Provider{"x", {fiveForty}, {}, {}, {}}.tightest(now)), std::nullopt);
}

TEST(AIQuota, JsonIsTheStoreFormWithAbsentKeysLeftOut) {
    // The fractions of a second are deliberate: they show what writing drops. The second provider
    // has whole seconds only, so it can survive the round trip unchanged.
    const AIQuota quota{{
        {"claude", {quotaWindow(Kind::fiveHour, std::nullopt, 88, Date{quotaNine + 3600.75})}, Date{quotaNine + 0.5},
         std::nullopt, Date{quotaNine}},
        {"agy", {quotaWindow(Kind::week, "Model/A", 60)}, std::nullopt, "agy exited 1", Date{quotaNine}},
    }};
    const auto text = vorna::Json::write(quota.toJson());
    ASSERT_TRUE(text.ok());
    // Keys come out in alphabetical order and the slash is escaped, so the text can be compared as
    // a whole. Date fractions are cut: 3600.75 seconds after nine is written as 10:00:00Z.
    EXPECT_EQ(*text,
              R"({"providers":[{"id":"claude","readAt":"2025-01-15T09:00:00Z","triedAt":"2025-01-15T09:00:00Z",)"
              R"("windows":[{"kind":"fiveHour","remaining":88,"resets":"2025-01-15T10:00:00Z"}]},)"
              R"({"error":"agy exited 1","id":"agy","triedAt":"2025-01-15T09:00:00Z",)"
              R"("windows":[{"kind":"week","remaining":60,"scope":"Model\/A"}]}]})");
    EXPECT_EQ(vorna::Json::write(AIQuota::toJson(quotaWindow(Kind::week, std::nullopt, 3))).value(),
              R"({"kind":"week","remaining":3})");

    const auto back = AIQuota::fromJson(*vorna::Json::parse(*text));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->providers[1], quota.providers[1]);
    // The half second was lost in writing, so the first provider can't equal its original; only
    // its whole-second readAt is compared.
    EXPECT_EQ(back->providers[0].readAt, Date{quotaNine});
    // A null counts as an absent key, and an unknown key such as "extra" is ignored rather than
    // refused.
    const auto nulls = AIQuota::fromJson(
        *vorna::Json::parse(R"({"providers":[{"id":"x","windows":[],"readAt":null,"error":null}],"extra":1})"));
    ASSERT_TRUE(nulls);
    EXPECT_EQ(nulls->providers[0], (AIQuota::Provider{"x", {}, {}, {}, {}}));
}

TEST(AIQuota, DecodingFailsTheWholeValueOnAnyBadPart) {
    // Each row is valid JSON with one thing wrong: a missing key, a wrong type, an unreadable
    // date, an unknown kind or a fractional remaining. In the last row a good window stands beside
    // a bad one, and the whole value is still refused instead of dropping the bad entry.
    const char* refused[] = {
        R"([])",
        R"({})",
        R"({"providers":{}})",
        R"({"providers":[{"id":"claude"}]})",
        R"({"providers":[{"windows":[]}]})",
        R"({"providers":[{"id":7,"windows":[]}]})",
        R"({"providers":[{"id":"c","windows":[],"readAt":"yesterday"}]})",
        R"({"providers":[{"id":"c","windows":[],"error":false}]})",
        R"({"providers":[{"id":"c","windows":[{"kind":"FiveHour","remaining":1}]}]})",
        R"({"providers":[{"id":"c","windows":[{"kind":"month","remaining":1}]}]})",
        R"({"providers":[{"id":"c","windows":[{"kind":"week"}]}]})",
        R"({"providers":[{"id":"c","windows":[{"kind":"week","remaining":"1"}]}]})",
        R"({"providers":[{"id":"c","windows":[{"kind":"week","remaining":1.5}]}]})",
        R"({"providers":[{"id":"c","windows":[{"kind":"week","remaining":1,"scope":2}]}]})",
        R"({"providers":[{"id":"c","windows":[{"kind":"week","remaining":1}, 3]}]})",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(AIQuota::fromJson(*vorna::Json::parse(text))) << text;
    }
}

}  // namespace
