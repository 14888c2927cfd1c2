// KnownOwners: the learning edges, knowing, signing and checking, the file round trip and rebuilding.
#include "VornaCore/nettrail/KnownOwners.h"

#include "VornaCore/base/Base64.h"
#include "VornaCore/nettrail/NetTrailFiles.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace known_owners_test {

using namespace vorna;

// Being midnight, offsets up to 86'399 stay on 1 March and 86'400 is the first second of 2 March.
const Date since = Date::fromSince1970(1'740'787'200);  // 2025-03-01T00:00:00Z
constexpr std::string_view key = "the caller's key";

// Gives two reached owners and two names that are just expected, with the learning period left at
// its default. It does not call sign, so each test chooses when to sign and what to change
// afterwards.
KnownOwners sampleLedger() {
    KnownOwners ledger(since);
    ledger.owners = {{"Example", {since + 60, "claude"}}, {"Other", {since + 120, "codex"}}};
    ledger.expected = {"Expected Co", "Second Co"};
    return ledger;
}

TEST(KnownOwners, LearningEndsAfterItsPeriod) {
    KnownOwners ledger(since);
    // A moment before the start still counts as learning. The end is exclusive: with the default
    // of one day, second 86'399 is inside and 86'400 is outside.
    EXPECT_TRUE(ledger.learning(since - 10));
    EXPECT_TRUE(ledger.learning(since + 86'399));
    EXPECT_FALSE(ledger.learning(since + 86'400));
    EXPECT_EQ(ledger.learningEnds(), since + 86'400);
    ledger.learningSeconds = 3'600;
    EXPECT_TRUE(ledger.learning(since + 3'599));
    EXPECT_FALSE(ledger.learning(since + 3'600));
    // A period of zero ends where it starts, so not even the first moment is learning.
    ledger.learningSeconds = 0;
    EXPECT_FALSE(ledger.learning(since));
}

// Both lists count as known, and names are compared whole and with their case: "Expected" is
// merely the beginning of "Expected Co" and is not a match.
TEST(KnownOwners, KnowsReachedAndExpectedNamesExactly) {
    const KnownOwners ledger = sampleLedger();
    EXPECT_TRUE(ledger.knows("Example"));
    EXPECT_TRUE(ledger.knows("Expected Co"));
    EXPECT_FALSE(ledger.knows("example"));
    EXPECT_FALSE(ledger.knows("Expected"));
}

TEST(KnownOwners, SignatureFailsAfterEveryChange) {
    KnownOwners signedLedger = sampleLedger();
    signedLedger.sign(key);
    ASSERT_TRUE(signedLedger.signature);
    // 44 characters are 11 base64 groups of four, the padded length of a 32-byte code.
    EXPECT_EQ(signedLedger.signature->size(), 44u);
    EXPECT_TRUE(signedLedger.valid(key));
    // Signing a signed copy again gives the same text, so the old signature is not part of what is
    // signed and nothing random goes in.
    KnownOwners again = signedLedger;
    again.sign(key);
    EXPECT_EQ(again.signature, signedLedger.signature);

    // Carries a proper signature made with the same key but over different content, for the case
    // that moves it to another ledger.
    KnownOwners other(since + 1);
    other.sign(key);

    struct Change {
        const char* what;
        std::function<void(KnownOwners&)> apply;
        // Defaults to the signing key, so the "another key" case can leave the ledger untouched
        // and vary the key alone.
        std::string_view checkKey = key;
    };
    // The first four changes alter signed content and leave the signature in place; the rest alter
    // the key or the signature. The 43 characters leave an incomplete base64 group, whereas the
    // short code is proper base64 that decodes to just 5 bytes.
    const std::vector<Change> changes = {
        {"owner added", [](KnownOwners& l) { l.owners.emplace("New", KnownOwners::Owner{since, "claude"}); }},
        {"expected name removed", [](KnownOwners& l) { l.expected.pop_back(); }},
        {"learningSince moved", [](KnownOwners& l) { l.learningSince = l.learningSince + 1; }},
        {"learningSeconds set", [](KnownOwners& l) { l.learningSeconds = 3'600; }},
        {"another key", [](KnownOwners&) {}, "another key"},
        {"another ledger's signature", [&other](KnownOwners& l) { l.signature = other.signature; }},
        {"empty signature", [](KnownOwners& l) { l.signature = ""; }},
        {"not base64", [](KnownOwners& l) { l.signature = "not base64!"; }},
        {"43 characters", [](KnownOwners& l) { l.signature = l.signature->substr(0, 43); }},
        {"no signature", [](KnownOwners& l) { l.signature.reset(); }},
        {"a short code", [](KnownOwners& l) { l.signature = Base64::encode("short"); }},
    };
    for (const auto& change : changes) {
        // A fresh copy for each change keeps them apart. If they piled up, every case after the
        // first would fail for the first one's reason.
        KnownOwners changed = signedLedger;
        change.apply(changed);
        EXPECT_FALSE(changed.valid(change.checkKey)) << change.what;
    }
}

TEST(KnownOwners, LedgerThatCannotBeEncodedIsNeverValid) {
    // JSON has no form for NaN or infinity, so a ledger holding one has no text to sign.
    for (const auto bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        KnownOwners ledger = sampleLedger();
        ledger.sign(key);
        ledger.learningSeconds = bad;
        EXPECT_FALSE(ledger.valid(key));
        // Signing what cannot be encoded must clear the earlier signature. Keeping it would leave
        // a ledger that looks signed with a code for other content.
        ledger.sign(key);
        EXPECT_FALSE(ledger.signature);
        EXPECT_FALSE(ledger.valid(key));
    }
    KnownOwners undated = sampleLedger();
    undated.learningSince = Date::fromSince1970(std::numeric_limits<double>::quiet_NaN());
    undated.sign(key);
    EXPECT_FALSE(undated.signature);
}

TEST(KnownOwners, SignedInMemoryStaysValidThroughTheFile) {
    test::TempFolder store;
    KnownOwners ledger = sampleLedger();
    // Fractions of a second are where a file form could lose precision. The signature is made
    // before writing, so it holds after reading only if signing and the file agree on how dates
    // are represented.
    ledger.learningSince = since + 0.75;
    ledger.owners.at("Example").first = since + 60.25;
    ledger.sign(key);
    ASSERT_TRUE(NetTrailFiles::write(ledger, NetTrailFiles::known(store.path()), store.path()));
    const auto read = NetTrailFiles::read<KnownOwners>(NetTrailFiles::known(store.path()));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->valid(key));

    // A signature that is not text makes the file unreadable.
    auto json = ledger.toJson();
    json["signature"] = 42;
    EXPECT_FALSE(KnownOwners::fromJson(json));
}

TEST(KnownOwners, RebuiltTakesTheEarliestDayWhateverTheOrder) {
    // Builds a day with one session holding an entry for the given owner and an ownerless entry
    // one hour earlier. That earlier entry must neither become an owner nor pull the owner's first
    // date back.
    const auto dayWith = [](const char* name, const char* agent, Date first, std::optional<std::string> owner) {
        NetTrailDay day(name, first);
        NetTrailSessionDay session(NetTrailSession{agent, 1, 2, {}, {}, {}});
        session.entries.emplace("o:x", NetTrailEntry({}, std::move(owner), {}, first));
        session.entries.emplace("a:unknown", NetTrailEntry({}, {}, {}, first - 3'600));
        // The session is copied into the day, so its entries have to be filled in before this.
        day.sessions.emplace(session.session.key(), session);
        return day;
    };
    // 23 hours after the start is still 1 March, and 32 hours is 08:00 on 2 March.
    const Date march1At23 = since + 23 * 3'600;
    const Date march2At08 = since + 32 * 3'600;
    const NetTrailDay second = dayWith("2025-03-02", "codex", march2At08, "X");
    const NetTrailDay first = dayWith("2025-03-01", "claude", march1At23, "X");
    // With the later day first, rebuilding has to replace both the date and the agent it already
    // took, giving 23:00 and "claude" instead of 08:00 and "codex".
    for (const auto& days : {std::vector{second, first}, std::vector{first, second}}) {
        const KnownOwners ledger = KnownOwners::rebuilt(days, {"Y"}, since);
        ASSERT_EQ(ledger.owners.size(), 1u);
        EXPECT_EQ(ledger.owners.at("X"), (KnownOwners::Owner{march1At23, "claude"}));
        EXPECT_EQ(ledger.expected, std::vector<std::string>{"Y"});
        // A rebuilt ledger has the default learning period and no signature, so it is not valid
        // until it is signed.
        EXPECT_FALSE(ledger.learningSeconds);
        EXPECT_FALSE(ledger.signature);
    }
}

}  // namespace known_owners_test
