// Text: the ICU calls behind the UTF-8 helpers.
#include "VornaCore/base/Text.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace vorna::Text {
namespace {

// Converts UTF-8 input to ICU's UTF-16 strings, does the Unicode work there and converts back;
// trimming and the one-line clean-up walk the UTF-8 bytes instead. Ordering goes through
// normalized, and the functions that work on user-perceived characters share characterBreaks,
// whose offsets count UTF-16 units, not bytes. When ICU cannot supply a service, the callers fall
// back to a plainer result rather than report an error. The only state kept here between calls is
// one collator for each thread.
const icu::Normalizer2& nfcNormalizer() {
    UErrorCode status = U_ZERO_ERROR;
    return *icu::Normalizer2::getNFCInstance(status);
}

// Text already in NFC is returned without normalising it again. If ICU fails, the converted text
// comes back as it was.
icu::UnicodeString normalized(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString source = unicode(text);
    const icu::Normalizer2& normalizer = nfcNormalizer();
    if (normalizer.isNormalized(source, status) && U_SUCCESS(status)) return source;
    status = U_ZERO_ERROR;
    icu::UnicodeString result = normalizer.normalize(source, status);
    return U_SUCCESS(status) ? result : source;
}

// Uses the root locale, so the breaks do not vary with the user's settings. Returns null on
// failure. The iterator refers to `text` rather than owning a copy: the string must outlive it and
// stay unchanged.
std::unique_ptr<icu::BreakIterator> characterBreaks(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return nullptr;
    breaks->setText(text);
    return breaks;
}

}  // namespace

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

std::string nfc(std::string_view text) { return utf8(normalized(text)); }

// Both sides are normalised first, so "e" followed by U+0301 equals the single U+00E9 and gives 0.
int compare(std::string_view a, std::string_view b) {
    // Code point order, not UTF-16 unit order: surrogates must sort after U+E000..U+FFFF.
    const int order = normalized(a).compareCodePointOrder(normalized(b));
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int localizedStandardCompare(std::string_view a, std::string_view b) {
    // A collator is not safe to share between threads while it is set up; one per thread, made once.
    thread_local const std::unique_ptr<icu::Collator> collator = [] {
        // This runs at a thread's first call, so a default locale changed later does not affect
        // the collator that thread already has.
        UErrorCode status = U_ZERO_ERROR;
        // ICU takes the C locale for en_US_POSIX, whose collation puts every capital before "a".
        const icu::Locale& locale = std::string_view(icu::Locale::getDefault().getName()) == "en_US_POSIX"
                                        ? icu::Locale::getRoot()
                                        : icu::Locale::getDefault();
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status)) return std::unique_ptr<icu::Collator>();
        made->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        return made;
    }();
    // A thread whose collator could not be made keeps the null pointer and orders by code point
    // from then on.
    if (!collator) return compare(a, b);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult order = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                         icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_FAILURE(status)) return compare(a, b);
    return order == UCOL_LESS ? -1 : order == UCOL_GREATER ? 1 : 0;
}

bool isWhitespace(char32_t scalar) { return u_isUWhiteSpace(static_cast<UChar32>(scalar)); }

// Each end moves only past a complete white-space scalar; invalid UTF-8 gives a negative scalar
// and stops it. A space, U+00A0, "a" and a space take 5 bytes: `begin` goes 0, 1, 3 and `end` goes
// 5, 4, leaving "a". If everything is white space, `begin` reaches the end and the second loop
// does not run.
std::string trimmed(std::string_view text) {
    // Walks UTF-8 directly: this runs on every keystroke of the quick entry.
    std::size_t begin = 0;
    const auto length = static_cast<int32_t>(text.size());
    while (begin < text.size()) {
        int32_t offset = static_cast<int32_t>(begin);
        UChar32 scalar;
        U8_NEXT(text.data(), offset, length, scalar);
        if (scalar < 0 || !isWhitespace(static_cast<char32_t>(scalar))) break;
        begin = static_cast<std::size_t>(offset);
    }
    std::size_t end = text.size();
    while (end > begin) {
        int32_t offset = static_cast<int32_t>(end);
        UChar32 scalar;
        U8_PREV(text.data(), 0, offset, scalar);
        if (scalar < 0 || !isWhitespace(static_cast<char32_t>(scalar))) break;
        end = static_cast<std::size_t>(offset);
    }
    return std::string(text.substr(begin, end - begin));
}

// Returns a view into the caller's bytes without copying, so it is valid only as long as they are.
std::string_view trimmedWhere(std::string_view text, bool (*trim)(char32_t scalar)) {
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 scalar;
        U8_NEXT(text.data(), next, length, scalar);
        if (scalar < 0 || !trim(static_cast<char32_t>(scalar))) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 scalar;
        // `begin` is the lower limit, so the backward step cannot enter what was already trimmed
        // from the front.
        U8_PREV(text.data(), begin, previous, scalar);
        if (scalar < 0 || !trim(static_cast<char32_t>(scalar))) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string lowercased(std::string_view text, std::string_view locale) {
    // The locale is copied into a string because ICU needs a terminating null, which a view does
    // not promise. It changes the result: in Turkish "I" becomes a dotless "ı".
    return utf8(unicode(text).toLower(icu::Locale(std::string(locale).c_str())));
}

std::string uppercased(std::string_view text, std::string_view locale) {
    // The result may be longer than the input: "ß" becomes "SS".
    return utf8(unicode(text).toUpper(icu::Locale(std::string(locale).c_str())));
}

// Folding makes "Straße" and "STRASSE" both "strasse". It does not normalise, so composed and
// decomposed spellings of a letter remain different.
std::string caseFolded(std::string_view text) { return utf8(unicode(text).foldCase()); }

std::string capitalized(std::string_view text, std::string_view locale) {
    icu::UnicodeString source = unicode(text);
    auto breaks = characterBreaks(source);
    // Empty text must leave here, as it has no boundary after 0 to cut at.
    if (!breaks || source.isEmpty()) return utf8(source);
    // With a decomposed "é" (two units) before "lan", `end` is 2, so the accent stays with its
    // letter while "lan" is copied unchanged.
    const int32_t end = breaks->following(0);
    icu::UnicodeString first;
    source.extract(0, end, first);
    icu::UnicodeString rest;
    source.extract(end, source.length() - end, rest);
    return utf8(first.toUpper(icu::Locale(std::string(locale).c_str())) + rest);
}

std::vector<std::string> graphemes(std::string_view text) {
    std::vector<std::string> result;
    icu::UnicodeString source = unicode(text);
    auto breaks = characterBreaks(source);
    if (!breaks) return result;
    int32_t start = breaks->first();
    // Each piece runs from one boundary up to the next. "e", U+0301, "x" has the boundaries 0, 2
    // and 3, giving the units 0 to 2 and 2 to 3 as two pieces.
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
        icu::UnicodeString piece;
        source.extract(start, end - start, piece);
        result.push_back(utf8(piece));
    }
    return result;
}

std::size_t graphemeCount(std::string_view text) {
    icu::UnicodeString source = unicode(text);
    auto breaks = characterBreaks(source);
    if (!breaks) return 0;
    std::size_t count = 0;
    // The boundary at 0 is passed over by first and each later one closes a cluster, so empty text
    // counts 0.
    for (breaks->first(); breaks->next() != icu::BreakIterator::DONE;) ++count;
    return count;
}

std::string prefix(std::string_view text, std::size_t count) {
    icu::UnicodeString source = unicode(text);
    auto breaks = characterBreaks(source);
    if (!breaks) return utf8(source);
    // `end` holds the last boundary reached: a count of 0 gives empty text, and a count beyond the
    // number of clusters gives the whole text.
    int32_t end = breaks->first();
    for (std::size_t taken = 0; taken < count; ++taken) {
        const int32_t next = breaks->next();
        if (next == icu::BreakIterator::DONE) break;
        end = next;
    }
    icu::UnicodeString piece;
    source.extract(0, end, piece);
    return utf8(piece);
}

bool isNumeric(char32_t scalar) {
    return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string validUtf8(std::string_view text) { return utf8(unicode(text)); }

namespace {

/// Shown as nothing, or reordering the text around it: the bidirectional controls and the other invisible
/// format characters (zero-width space, joiners, word joiner, byte order mark, tags, fillers). Variation
/// selectors stay: they pick how the character before them looks and hide nothing.
bool invisible(UChar32 scalar) {
    return u_hasBinaryProperty(scalar, UCHAR_BIDI_CONTROL) ||
           (u_hasBinaryProperty(scalar, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) &&
            !u_hasBinaryProperty(scalar, UCHAR_VARIATION_SELECTOR));
}

/// An emoji's end that a zero-width joiner may tie to the next pictograph (a family, a profession).
bool joinsEmoji(UChar32 scalar) {
    return u_hasBinaryProperty(scalar, UCHAR_EXTENDED_PICTOGRAPHIC) ||
           u_hasBinaryProperty(scalar, UCHAR_EMOJI_MODIFIER) || u_hasBinaryProperty(scalar, UCHAR_VARIATION_SELECTOR);
}

}  // namespace

std::string oneLine(std::string_view text) {
    constexpr UChar32 zeroWidthJoiner = 0x200D;
    // With invalid sequences already replaced, U8_NEXT below cannot return a negative scalar, so
    // the loop needs no error case.
    const std::string valid = validUtf8(text);
    std::string safe;
    // The result is never longer than this: each scalar is copied, dropped or replaced by a
    // one-byte space.
    safe.reserve(valid.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(valid.data());
    const auto length = static_cast<std::int32_t>(valid.size());
    UChar32 previous = 0;
    for (std::int32_t at = 0; at < length;) {
        const std::int32_t start = at;
        UChar32 scalar = 0;
        U8_NEXT(bytes, at, length, scalar);
        const bool control = scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F) || scalar == 0x2028 || scalar == 0x2029;
        bool dropped = invisible(scalar);
        // Joiners count as invisible, so they are dropped unless this test saves them. Between a
        // man and a laptop emoji the joiner stays; between "a" and "b", or at the end of the text,
        // it goes.
        if (scalar == zeroWidthJoiner && joinsEmoji(previous) && at < length) {
            // Looks ahead with a copy of the position, so the next scalar is still handled by its
            // own turn of the loop.
            std::int32_t after = at;
            UChar32 next = 0;
            U8_NEXT(bytes, after, length, next);
            dropped = !u_hasBinaryProperty(next, UCHAR_EXTENDED_PICTOGRAPHIC);
        }
        if (control) {
            safe += ' ';
        } else if (!dropped) {
            safe.append(valid, static_cast<std::size_t>(start), static_cast<std::size_t>(at - start));
        }
        // Dropped scalars do not count as the previous one. After an emoji, of two joiners in a
        // row the first is dropped, and the second still sees the emoji and is kept if a
        // pictograph follows.
        if (!dropped) previous = control ? ' ' : scalar;
    }
    return safe;
}

std::string isolated(std::string_view text) {
    // The text is made valid first, so a sequence cut off at its end cannot run into the bytes of
    // the closing mark.
    return "\u2068" + validUtf8(text) + "\u2069";
}

}  // namespace vorna::Text
