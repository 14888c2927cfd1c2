// Tests of IcsText: folding at octet limits without breaking characters, unfolding, escaping, value splitting.
#include "Velmo_Day/DayStore/IcsText.h"

#include "VornaCore/base/Text.h"

#include <gtest/gtest.h>

namespace {

// "SUMMARY:" takes 8 of the 75 octets, which leaves 67 on the first physical line. That is room
// for 67 one-octet characters, for 22 of three octets (74 in all, as a 23rd would end at 77), or
// for 16 of four octets (72 in all).
TEST(IcsTextTest, FoldsAtSeventyFiveOctetsWithoutSplittingCharactersAndUnfoldsBack) {
    // One-, two-, three- and four-octet characters, so every split point meets each kind of sequence.
    for (const std::string character : {"a", "ж", "ש", "€", "🗓"}) {
        for (std::size_t count = 1; count <= 160; ++count) {
            std::string line = "SUMMARY:";
            for (std::size_t i = 0; i < count; ++i) line += character;
            const std::string text = IcsText::folded(line);
            // Each step must find a CR LF, so text left over behind the last line end fails too.
            // The length checked below includes the blank that opens a continuation line.
            for (std::size_t begin = 0; begin < text.size();) {
                const std::size_t end = text.find("\r\n", begin);
                ASSERT_NE(end, std::string::npos);
                const std::string physical = text.substr(begin, end - begin);
                ASSERT_LE(physical.size(), 75u) << physical;
                ASSERT_EQ(vorna::Text::validUtf8(physical), physical) << character << " x" << count;
                begin = end + 2;
            }
            // Unfolding has to join the physical lines into one logical line, whose end lies
            // behind the last CR LF and not behind the first fold.
            const auto lines = IcsText::lines(text);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].content, line);
            EXPECT_EQ(lines[0].end, text.size());
        }
    }
}

// A run of continuation bytes longer than a physical line holds no place to fold between characters: the
// fold once never moved on and wrote spaces and line ends without end.
TEST(IcsTextTest, FoldsBytesThatAreNoUtf8AtTheLimit) {
    // After its leading blank a continuation line holds 74 octets, so a run of 74 just fits into
    // one, 75 no longer do, and 200 need several.
    for (const std::size_t count : {74, 75, 200}) {
        const std::string line = "SUMMARY:" + std::string(count, '\x80');
        const std::string text = IcsText::folded(line);
        const auto lines = IcsText::lines(text);
        ASSERT_EQ(lines.size(), 1u) << count;
        EXPECT_EQ(lines[0].content, line) << count;
        for (std::size_t begin = 0; begin < text.size();) {
            const std::size_t end = text.find("\r\n", begin);
            ASSERT_NE(end, std::string::npos);
            EXPECT_LE(end - begin, 75u) << count;
            begin = end + 2;
        }
    }
}

TEST(IcsTextTest, EscapingRoundTripsTextAndDropsWhatALineCannotHold) {
    struct Case {
        std::string text;
        std::string escaped;
        std::string back;
    };
    // The third column differs from the first where escaping loses something: CR LF, LF and a lone
    // CR all come back as LF, BEL and DEL are dropped while the tab stays, and a byte that is no
    // UTF-8 comes back as U+FFFD.
    const Case cases[] = {
        {"a,b;c\\d", "a\\,b\\;c\\\\d", "a,b;c\\d"},
        {"одна\r\nдве\nтри\rчетыре", "одна\\nдве\\nтри\\nчетыре", "одна\nдве\nтри\nчетыре"},
        {"tab\tbell\x07 end\x7F", "tab\tbell end", "tab\tbell end"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte", "bad \xEF\xBF\xBD byte"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IcsText::escaped(c.text), c.escaped);
        EXPECT_EQ(IcsText::unescaped(IcsText::escaped(c.text)), c.back);
    }
    // Reading is more lenient than writing: an upper-case \N is a line end as well, and an unknown
    // escape loses its backslash but keeps its character.
    EXPECT_EQ(IcsText::unescaped("A\\NB\\x"), "A\nBx");
}

TEST(IcsTextTest, LinesKeepTheirBytesNamesAndValues) {
    const std::string text = "begin:VTODO\r\nX-A;P=\"a:b\";Q=c:va\r\n\tlue:1\nDUE:2024\r\n 0105\nEND:VTODO";
    const auto lines = IcsText::lines(text);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].name, "BEGIN");
    EXPECT_EQ(lines[1].name, "X-A");
    // The colon inside the quoted parameter does not end the head. The first one outside quotes
    // does, and later colons belong to the value.
    EXPECT_EQ(lines[1].head(), "X-A;P=\"a:b\";Q=c");
    EXPECT_EQ(lines[1].value(), "value:1");
    EXPECT_EQ(lines[1].lineEnd, "\n");
    // begin and end are offsets into the raw text, fold and line end included, while value() is
    // unfolded.
    EXPECT_EQ(text.substr(lines[1].begin, lines[1].end - lines[1].begin), "X-A;P=\"a:b\";Q=c:va\r\n\tlue:1\n");
    // Unfolding removes the line end and one blank, so "2024" and "0105" join without a gap.
    EXPECT_EQ(lines[2].value(), "20240105");
    EXPECT_EQ(lines[3].lineEnd, "");
    EXPECT_EQ(lines[3].end, text.size());
}

}  // namespace
