// Text and Regex: ordering after NFC, trimming, graphemes, numeric types, matches and groups.
#include "VornaCore/base/Regex.h"
#include "VornaCore/base/Text.h"

#include <unicode/unistr.h>

#include <gtest/gtest.h>

namespace Text = vorna::Text;

// Feeds literal strings to the Text functions and to Regex and compares the exact result. Text
// takes and returns UTF-8, while Regex's allMatches and slice work on the converted string from
// Text::unicode. Non-ASCII input is mostly spelled as escapes, so that composed and decomposed
// forms stay distinct in the source.
TEST(Text, OrdersByScalarValuesAfterComposition) {
    EXPECT_TRUE(Text::less("B", "a"));
    EXPECT_TRUE(Text::less("Z", "a"));
    EXPECT_TRUE(Text::equivalent("e\u0301", "\u00e9"));
    // U+FFFD sorts before U+1F600 by scalar value, although its UTF-16 unit is larger than a surrogate.
    EXPECT_TRUE(Text::less("\uFFFD", "\U0001F600"));
    EXPECT_EQ(Text::nfc("e\u0301"), "\u00e9");
}

TEST(Text, LocalizedStandardOrderComparesNumbersByValue) {
    // By characters "1" sorts before "2" and would put "Mic 10" first; by value 2 is less than 10.
    EXPECT_LT(Text::localizedStandardCompare("Mic 2", "Mic 10"), 0);
    EXPECT_GT(Text::localizedStandardCompare("Mic 10", "Mic 9"), 0);
    EXPECT_LT(Text::localizedStandardCompare("apple", "Banana"), 0) << "case is no first-level difference";
    EXPECT_LT(Text::localizedStandardCompare("éclair", "zebra"), 0);
    EXPECT_EQ(Text::localizedStandardCompare("é", "é"), 0);
}

TEST(Text, TrimsUnicodeWhitespace) {
    // U+00A0, U+2003 and U+2028 take several bytes each in UTF-8, so trimming has to go by scalar
    // rather than by byte. The space between the words stays.
    EXPECT_EQ(Text::trimmed(" \t\n\u00a0\u2003hello world\u2028\r "), "hello world");
    EXPECT_EQ(Text::trimmed("   "), "");
    EXPECT_EQ(Text::trimmed(""), "");
}

TEST(Text, GraphemesAndCase) {
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    // Nine characters in three graphemes: "e" with its accent is two scalars, the family is five
    // (three people and two joiners), and "x" is one.
    EXPECT_EQ(Text::graphemeCount("e\u0301" + family + "x"), 3u);
    EXPECT_EQ(Text::prefix("e\u0301" + family + "x", 2), "e\u0301" + family);
    EXPECT_EQ(Text::capitalized("ёлка"), "Ёлка");
    // Folding may lengthen the text: one "ß" becomes "ss".
    EXPECT_EQ(Text::caseFolded("Straße"), "strasse");
    EXPECT_EQ(Text::lowercased("ПРИВЕТ"), "привет");
}

TEST(Text, NumericTypesAndRepairs) {
    // Numeric here is wider than the decimal digits: a superscript, a circled digit, a fraction
    // and a Roman numeral count too.
    for (char32_t scalar : {U'7', U'\u0663', U'\u00B2', U'\u2460', U'\u00BD', U'\u2167'}) {
        EXPECT_TRUE(Text::isNumeric(scalar)) << static_cast<uint32_t>(scalar);
    }
    EXPECT_FALSE(Text::isNumeric(U'a'));
    EXPECT_FALSE(Text::isNumeric(U'.'));
    // The literal is split because "b" is a hex digit and would otherwise join the \xff escape.
    EXPECT_EQ(Text::validUtf8("a\xff" "b"), "a\uFFFD" "b");
    EXPECT_EQ(Text::isolated("abc"), "\u2068abc\u2069");
}

TEST(Text, OneLineLeavesNothingATerminalActsOn) {
    // Joiners that make one emoji of several stay: a family, a heart on fire; so do a variation selector and a
    // skin tone.
    const std::string emoji = "\U0001F468\u200D\U0001F469\u200D\U0001F467 \u2764\uFE0F\u200D\U0001F525 \U0001F44B\U0001F3FD";
    // Each control character or line separator becomes one space, so "\r\n" gives two. Invisible
    // format characters vanish without one, and a joiner between plain letters goes too. Malformed
    // UTF-8 turns into U+FFFD: two for the stray bytes FF FE, but one for the cut sequence E2 82.
    // Of an escape sequence only the ESC is replaced; its printable rest, such as "[2J", stays as
    // harmless text.
    const std::pair<std::string, std::string> cases[] = {
        {"plain words, Ünïcödé, 日本", "plain words, Ünïcödé, 日本"},
        {"\x1b[2J\x1b]0;title\x07" "after", " [2J ]0;title after"},
        {"one\r\ntwo\tthree\x7f", "one  two three "},
        {"c1 \xc2\x9b" "31m and \xc2\x85 next", "c1  31m and   next"},
        {"line\u2028para\u2029end", "line para end"},
        {"bad \xff\xfe and cut \xe2\x82", "bad \ufffd\ufffd and cut \ufffd"},
        {"", ""},
        {"rm -rf /\u202E txt.exe\u202C ok", "rm -rf / txt.exe ok"},
        {"\u2066isolated\u2069 \u200Emarks\u200F\u061C", "isolated marks"},
        {"zero\u200Bwidth\u200C\u2060\uFEFF\u00AD\u180E", "zerowidth"},
        {"tag\U000E0041\U000E0062\U000E007F", "tag"},
        {"a\u200Db, end\u200D", "ab, end"},
        {emoji, emoji},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(Text::oneLine(text), shown) << text;
    const std::string huge(1 << 20, '\n');
    EXPECT_EQ(Text::oneLine(huge), std::string(1 << 20, ' '));
}

TEST(Regex, FindsGroupsCaseInsensitivelyAcrossScripts) {
    // Group 1 is the preposition, group 2 the hour and group 3 the optional minutes; index 0 is
    // the whole match.
    auto regex = vorna::Regex::compile("(?:^|\\s)(в|at)\\s([0-9]+)(?::([0-9]{2}))?$", vorna::Regex::caseInsensitive);
    ASSERT_TRUE(regex.ok());
    const auto russian = regex->firstGroups("Позвонить В 15");
    ASSERT_TRUE(russian);
    EXPECT_EQ((*russian)[1], "В");
    EXPECT_EQ((*russian)[2], "15");
    // "15" has no minutes, so group 3 took no part in the match and is absent.
    EXPECT_FALSE((*russian)[3]);
    EXPECT_TRUE(regex->firstGroups("Call AT 9:30"));
    EXPECT_FALSE(regex->firstGroups("Call at nine"));
    const auto text = Text::unicode("a1 b22 c333");
    const auto matches = vorna::Regex::compile("[0-9]+")->allMatches(text);
    ASSERT_EQ(matches.size(), 3u);
    // A match holds a position in the searched text, so slice needs that same text.
    EXPECT_EQ(vorna::Regex::slice(text, matches[2].whole), "333");
}

TEST(Regex, ReportsBadPatterns) {
    const auto regex = vorna::Regex::compile("([0-9]");
    ASSERT_FALSE(regex.ok());
    EXPECT_NE(regex.error().message.find("invalid pattern"), std::string::npos);
}

// Catastrophic backtracking over outside text: the limit ends the search, which then counts as no match.
TEST(Regex, ASearchThatReachesItsTimeLimitIsNoMatch) {
    // The final "!" makes the match fail, and a run of 40 letters can be split among the nested
    // repeats in 2^39 ways.
    const std::string text = std::string(40, 'a') + "!";
    const auto limited = vorna::Regex::compile("^(a+)+$", vorna::Regex::none, 10);
    ASSERT_TRUE(limited.ok());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(limited->firstGroups(text));
    EXPECT_TRUE(limited->allMatches(Text::unicode(text)).empty());
    // The bound covers both searches together.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(limited->firstGroups("aaaa")) << "a quick match is still found";
}
