// AppcastGuard: which feeds it lets through to the parser and which it stops, whatever pieces their bytes come in.
#include "VornaCore/appupdates/AppcastGuard.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

namespace AppUpdates = vorna::AppUpdates;

// An enclosure of `count` attributes, the first holding `firstValue` in the quotes it names.
std::string guardTag(std::size_t count, const std::string& firstValue = "\"1\"") {
    // The count includes a0 and the closing sparkle:version, so the loop adds count - 2
    // attributes: a count of 8 gives a0, a1 to a6 and sparkle:version. Counts below 2 still give
    // two.
    std::string tag = "<enclosure a0=" + firstValue;
    for (std::size_t i = 1; i + 1 < count; ++i) tag += " a" + std::to_string(i) + "=\"1\"";
    return tag + " sparkle:version=\"9\"/>";
}

// An enclosure of `length` characters from "<" to ">".
std::string guardLongTag(std::size_t length) {
    // The opening text is 16 characters and the ending 3, so a length of 100 leaves 81 for the
    // value. The length must be at least 19, or the unsigned subtraction wraps round.
    const std::string open = "<enclosure url=\"";
    return open + std::string(length - open.size() - 3, 'x') + "\"/>";
}

// The declaration text goes in as it is, so a caller can leave the encoding out or write it badly.
// The prolog lands before the root element, the only place where a document type may stand.
std::string guardFeed(const std::string& item, const std::string& declaration = "encoding=\"utf-8\"",
                      const std::string& prolog = "") {
    return "<?xml version=\"1.0\" " + declaration + "?>\n" + prolog +
           "<rss version=\"2.0\"><channel><item>" + item + "</item></channel></rss>\n";
}

// UTF-16 in either byte order, with or without its byte-order mark.
std::string guardUtf16(std::u16string_view text, bool little, bool mark = true) {
    std::string bytes;
    // Writes one UTF-16 unit as two bytes. The less-than sign, U+003C, becomes 3C 00 in
    // little-endian order and 00 3C in big-endian.
    const auto put = [&bytes, little](char16_t unit) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += little ? low : high;
        bytes += little ? high : low;
    };
    // The mark goes through the same function as the text, so it comes out as FF FE or FE FF to
    // match the byte order.
    if (mark) put(0xFEFF);
    for (const char16_t unit : text) put(unit);
    return bytes;
}

// Turns each char into one unit, which is right for ASCII only; a byte of 0x80 or above would not
// become the character it belongs to.
std::u16string guardWide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Whether the guard lets `bytes` through, taken whole and taken one byte a piece (so every construct straddles
// two pieces somewhere); the two must agree.
bool guardLets(std::string_view bytes) {
    AppUpdates::AppcastGuard whole;
    const bool passed = whole.take(bytes);
    AppUpdates::AppcastGuard split;
    bool passedSplit = true;
    for (const char& byte : bytes) {
        // Feeding goes on after a refusal, so a guard that let a later piece through would still
        // count as having refused the feed.
        if (!split.take(std::string_view(&byte, 1))) passedSplit = false;
    }
    EXPECT_EQ(passed, passedSplit) << "taken one byte a piece";
    if (!passed) {
        // An empty piece adds nothing to the feed and so asks only for the guard's present
        // verdict.
        EXPECT_FALSE(whole.take("")) << "a refused feed stays refused";
    }
    return passed;
}

// The bytes are a std::string because UTF-16 and UCS-4 feeds contain zero bytes, at which a C
// string would end.
struct GuardCase {
    const char* name;
    std::string bytes;
    bool passes;
};

void expectGuard(const GuardCase& test) {
    // Puts the case's name into any failure, including those reported from within guardLets.
    SCOPED_TRACE(test.name);
    EXPECT_EQ(guardLets(test.bytes), test.passes);
}

TEST(AppcastGuard, StopsTheFirstTagOfTooManyAttributesOrCharacters) {
    // Each limit is tested on both sides, with the largest allowed value and with one more, and
    // the cases take the limits from the guard's header, so they follow a change there.
    const GuardCase cases[] = {
        {"an appcast's enclosure", guardFeed(guardTag(8)), true},
        {"as many attributes as allowed", guardFeed(guardTag(AppUpdates::appcastAttributeLimit)), true},
        {"one attribute more", guardFeed(guardTag(AppUpdates::appcastAttributeLimit + 1)), false},
        {"a tag as long as allowed", guardFeed(guardLongTag(AppUpdates::appcastTagLimit)), true},
        {"one character longer", guardFeed(guardLongTag(AppUpdates::appcastTagLimit + 1)), false},
        {"many tags of a few attributes", guardFeed([] {
             // 2000 tags of 8 attributes make 16,000 in all, which must pass: the limit is for
             // each tag, not for the feed.
             std::string items;
             for (int i = 0; i < 2000; ++i) items += guardTag(8);
             return items;
         }()),
         true},
        {"a long end tag is no start tag", guardFeed("<title>x</title" + std::string(20'000, ' ') + ">"), true},
        {"a feed shorter than the bytes that tell its encoding", "<a", true},
    };
    for (const GuardCase& test : cases) expectGuard(test);
}

// A ">" that ends nothing, and markup that is no markup, as libxml2 reads them.
TEST(AppcastGuard, FollowsQuotesCommentsSectionsInstructionsAndTheDocumentType) {
    // A tag that is one attribute too many serves as the probe. Set after a construct, it must be
    // seen and stop the feed; set inside one, it is only text and must pass. A guard that loses
    // its place gets one of the two wrong.
    const std::string many = guardTag(AppUpdates::appcastAttributeLimit + 1);
    // The comment of dashes has five: two open it, one is its content and two close it. In the
    // CDATA case three brackets stand before the final ">", of which the first is text and the
    // other two end the section, so the probe after it is markup again.
    const GuardCase cases[] = {
        {"a > in a quoted value", guardFeed(guardTag(AppUpdates::appcastAttributeLimit + 1, "\">\"")), false},
        {"a > and a double quote in single quotes",
         guardFeed(guardTag(AppUpdates::appcastAttributeLimit + 1, "'\">'")), false},
        {"a > in a comment", guardFeed("<!-- a > b -- > c -->" + many), false},
        {"a tag in a comment", guardFeed("<!--" + many + "-->"), true},
        {"a comment of dashes", guardFeed("<!----->" + many), false},
        {"a ]> in a CDATA section", guardFeed("<description><![CDATA[ ]> ] > ]]]></description>" + many), false},
        {"a tag in a CDATA section", guardFeed("<description><![CDATA[" + many + "]]></description>"), true},
        {"a > in an instruction", guardFeed("<?note a > b ? > c ?>" + many), false},
        {"a tag in an instruction", guardFeed("<?note " + many + "?>"), true},
        {"a > in the document type's literals, declarations, comments and instructions",
         guardFeed(many, "", "<!DOCTYPE rss SYSTEM \"a>b\" [<!ATTLIST enclosure a CDATA \"x>y\"><!-- \" > -->"
                             "<?pi ' > ?><!ELEMENT rss ANY>]>"),
         false},
        {"a tag in the document type's comment", guardFeed("", "", "<!DOCTYPE rss [<!--" + many + "-->]>"), true},
    };
    for (const GuardCase& test : cases) expectGuard(test);
}

TEST(AppcastGuard, ReadsCharactersInTheWidthTheParserDoes) {
    // No encoding is declared in these feeds, so the guard has to find the character width from
    // the first bytes alone.
    const std::string eight = guardFeed(guardTag(8), "");
    const std::string many = guardFeed(guardTag(AppUpdates::appcastAttributeLimit + 1), "");
    // U+3E22 is '"' and '>' to a reader of single bytes, U+223C '<' and '"': neither is markup in UTF-16.
    std::u16string hidden = guardWide(guardFeed("@", ""));
    // Offset 17 skips the tag's start up to the end of its first value, so the rest joins on and
    // the count stays one over the limit. In little-endian order U+3E22 is the bytes 22 3E; a
    // reader of single bytes would see the value and the tag end there, after one attribute, and
    // let the feed pass.
    hidden.replace(hidden.find(u'@'), 1, guardWide("<enclosure a0=\"") + u"\u3E22" + guardWide("\"") +
                                             guardWide(guardTag(AppUpdates::appcastAttributeLimit + 1).substr(17)));
    std::u16string text = guardWide(guardFeed("<title>@</title>", ""));
    // In little-endian order each of these 500 characters is the bytes 3C 22, which would look
    // like a tag opening with a quote in it. Read as UTF-16 they are plain text, so the feed must
    // pass.
    text.replace(text.find(u'@'), 1, std::u16string(500, u'\u223C'));
    // The UCS-4 strings are given their length of 8, as otherwise they would end at the first zero
    // byte, and two of them would be empty.
    const GuardCase cases[] = {
        {"UTF-16LE", guardUtf16(guardWide(eight), true), true},
        {"UTF-16BE", guardUtf16(guardWide(eight), false), true},
        {"UTF-16LE without its mark", guardUtf16(guardWide(eight), true, false), true},
        {"UTF-16LE of many attributes", guardUtf16(guardWide(many), true), false},
        {"UTF-16BE of many attributes", guardUtf16(guardWide(many), false), false},
        {"UTF-16BE of many attributes without its mark", guardUtf16(guardWide(many), false, false), false},
        {"a value whose bytes hold a quote and a >", guardUtf16(hidden, true), false},
        {"text whose bytes look like tags", guardUtf16(text, true), true},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + eight, true},
        {"UTF-8 with its mark, many attributes", "\xEF\xBB\xBF" + many, false},
        {"UCS-4 big-endian", std::string("\0\0\0<\0\0\0r", 8), false},
        {"UCS-4 little-endian", std::string("<\0\0\0r\0\0\0", 8), false},
        {"UCS-4 in an unusual order", std::string("\0<\0\0\0r\0\0", 8), false},
        {"EBCDIC", "\x4C\x6F\xA7\x94\x93\x40", false},
    };
    for (const GuardCase& test : cases) expectGuard(test);
}

TEST(AppcastGuard, TakesOnlyEncodingsWhoseMarkupItFollows) {
    const std::string item = guardTag(8);
    // A one-byte feed with a well-formed declaration, so only the name of the encoding decides the
    // result.
    const auto declared = [&item](const std::string& name) {
        return guardFeed(item, "encoding=\"" + name + "\"");
    };
    // The same feed as UTF-16 with its mark, where the declared name has to agree with the width
    // and byte order actually used.
    const auto wide = [&item](const std::string& declaration, bool little) {
        return guardUtf16(guardWide(guardFeed(item, declaration)), little);
    };
    // In ISO-2022-JP the bytes of a two-byte character can equal those of markup, so a guard that
    // reads bytes would see tags the parser does not. Only a declaration at the very start counts:
    // one after a blank, or an instruction whose name merely begins with "xml", is ignored even
    // though it names Shift_JIS. The last case names the accepted utf-8, so its 2000 blanks alone
    // get it refused.
    const GuardCase cases[] = {
        {"no encoding declared", guardFeed(item, ""), true},
        {"utf-8", declared("utf-8"), true},
        {"ISO-8859-1", declared("ISO-8859-1"), true},
        {"ISO-8859-15", declared("ISO-8859-15"), true},
        {"windows-1252", declared("windows-1252"), true},
        {"US-ASCII", declared("US-ASCII"), true},
        {"single quotes and blanks", guardFeed(item, "encoding = 'Latin1'"), true},
        {"Shift_JIS", declared("Shift_JIS"), false},
        {"ISO-2022-JP", declared("ISO-2022-JP"), false},
        {"UTF-16 in a one-byte feed", declared("UTF-16"), false},
        {"UCS-4", declared("UCS-4"), false},
        {"blanks around the equals sign", guardFeed(item, "encoding = 'Shift_JIS'"), false},
        {"an encoding without a value", guardFeed(item, "encoding"), false},
        {"UTF-16 declared in UTF-16", wide("encoding=\"UTF-16\"", true), true},
        {"UTF-8 declared in UTF-16", wide("encoding=\"UTF-8\"", false), true},
        {"UTF-16LE declared in UTF-16LE", wide("encoding=\"UTF-16LE\"", true), true},
        {"UTF-16BE declared in UTF-16LE", wide("encoding=\"UTF-16BE\"", true), false},
        {"ISO-8859-1 declared in UTF-16", wide("encoding=\"ISO-8859-1\"", false), false},
        {"an instruction first is no declaration", "<?xml-stylesheet encoding=\"Shift_JIS\"?><rss/>", true},
        {"a declaration after a blank is none", " <?xml version=\"1.0\" encoding=\"Shift_JIS\"?><rss/>", true},
        {"a declaration past any real one's length",
         "<?xml version=\"1.0\"" + std::string(2000, ' ') + "encoding=\"utf-8\"?><rss/>", false},
    };
    // The check in expectGuard is not fatal, so one failing encoding does not hide the results of
    // those after it.
    for (const GuardCase& test : cases) expectGuard(test);
}

}  // namespace
