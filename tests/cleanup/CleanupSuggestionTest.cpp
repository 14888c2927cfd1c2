// CleanupSuggestion: a new pending suggestion and the strict reading of its store form.
#include "VornaCore/cleanup/CleanupSuggestion.h"

#include "VornaCore/base/Json.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;
using vorna::CleanupSuggestion;
using vorna::Date;

// A fixed time makes the stored text predictable: 1700000000 seconds after 1970 is
// 2023-11-14T22:13:20Z.
const Date now = Date::fromSince1970(1700000000);

/// A random (version 4) UUID in its 36-character text form with upper-case hexadecimal digits.
bool isUpperCaseUuid(const std::string& text) {
    // The length is tested first, so that index 14 exists. It is the first digit of the third
    // group, where a UUID carries its version.
    if (text.size() != 36 || text[14] != '4') return false;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const bool hyphen = index == 8 || index == 13 || index == 18 || index == 23;
        // The comparison fails in both directions: when a hyphen is missing from one of its four
        // places and when one stands where a digit belongs.
        if (hyphen != (text[index] == '-')) return false;
        if (!hyphen && std::string_view("0123456789ABCDEF").find(text[index]) == std::string_view::npos) return false;
    }
    return true;
}

TEST(CleanupSuggestion, NewSuggestionIsPendingWithAFreshIdAndNoAnswer) {
    const auto first = CleanupSuggestion::make("Startup disk is almost full", {"xcode-derived-data", "npm-cache"}, now);
    // Both suggestions get the same time, so the time alone cannot be what makes their ids differ.
    // An empty item list is accepted here.
    const auto second = CleanupSuggestion::make("again", {}, now);

    EXPECT_TRUE(isUpperCaseUuid(first.id)) << first.id;
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.created, now);
    EXPECT_EQ(first.reason, "Startup disk is almost full");
    EXPECT_EQ(first.itemIDs, (std::vector<std::string>{"xcode-derived-data", "npm-cache"}));

    const json stored = first.toJson();
    // The whole object is compared, so an extra key would fail too: a pending suggestion has no
    // "answeredAt" key at all, while "cleaned" and "freedBytes" are written even when empty or
    // zero.
    EXPECT_EQ(stored, (json{{"id", first.id},
                            {"created", "2023-11-14T22:13:20Z"},
                            {"reason", "Startup disk is almost full"},
                            {"itemIDs", {"xcode-derived-data", "npm-cache"}},
                            {"status", "pending"},
                            {"cleaned", json::array()},
                            {"freedBytes", 0}}));
    EXPECT_EQ(CleanupSuggestion::fromJson(stored), first);
}

TEST(CleanupSuggestion, ReadingRequiresEveryKeyButTheAnswerTime) {
    // Fills in the answer fields as well, so that the complete record holds a value for the
    // optional time too.
    auto answered = CleanupSuggestion::make("full", {"npm-cache"}, now);
    answered.status = "cleaned";
    answered.cleaned = {"npm-cache"};
    answered.freedBytes = 1 << 20;
    answered.answeredAt = now + 60;
    const json complete = answered.toJson();
    // If the complete record could not be read, the loop below would get nullopt whatever key it
    // removed and would prove nothing, so the test stops here.
    ASSERT_EQ(CleanupSuggestion::fromJson(complete), answered);

    for (const char* key : {"id", "created", "reason", "itemIDs", "status", "cleaned", "freedBytes"}) {
        json missing = complete;
        missing.erase(key);
        EXPECT_EQ(CleanupSuggestion::fromJson(missing), std::nullopt) << key;
    }

    // A null answer time reads as no answer time, and an unknown key is ignored. The status stays
    // "cleaned" in the expected value, so reading does not demand that a cleaned record has a
    // time.
    json withNull = complete;
    withNull["answeredAt"] = nullptr;
    withNull["somethingNew"] = true;
    auto pending = answered;
    pending.answeredAt.reset();
    EXPECT_EQ(CleanupSuggestion::fromJson(withNull), pending);
}

TEST(CleanupSuggestion, ValuesOfTheWrongTypeMakeTheRecordUnreadable) {
    const json complete = CleanupSuggestion::make("full", {"npm-cache"}, now).toJson();
    // A number is refused for "created" even though it is the right instant, and "yesterday" has
    // the right type but is no date. One number among the item ids spoils the whole record, 1.5 is
    // not a whole number of bytes, and the optional "answeredAt" must be valid once it is present.
    const std::pair<const char*, json> rows[] = {
        {"created", 1700000000},
        {"created", "yesterday"},
        {"itemIDs", {"npm-cache", 3}},
        {"freedBytes", "1024"},
        {"freedBytes", 1.5},
        {"answeredAt", 1700000000},
        {"answeredAt", "soon"},
    };
    for (const auto& [key, value] : rows) {
        json changed = complete;
        changed[key] = value;
        EXPECT_EQ(CleanupSuggestion::fromJson(changed), std::nullopt) << key << " = " << value;
    }
    EXPECT_EQ(CleanupSuggestion::fromJson(json::array()), std::nullopt);
}

}  // namespace
