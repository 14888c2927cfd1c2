// Text: Unicode helpers over ICU for UTF-8 strings: normalisation, ordering, trimming, case, graphemes.
#pragma once

#include <unicode/uversion.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

U_NAMESPACE_BEGIN
class UnicodeString;
U_NAMESPACE_END

namespace vorna::Text {

/// Canonical composition (NFC). Invalid UTF-8 comes back with U+FFFD in place of each bad sequence.
std::string nfc(std::string_view text);

/// Orders by Unicode scalar values after NFC: no locale collation, case matters ("Z" < "a").
/// Negative, zero or positive; zero means canonically equivalent.
int compare(std::string_view a, std::string_view b);
inline bool less(std::string_view a, std::string_view b) { return compare(a, b) < 0; }
inline bool equivalent(std::string_view a, std::string_view b) { return compare(a, b) == 0; }

/// The order a file manager lists names in: the user's locale's collation with runs of digits compared by
/// value ("Mic 2" before "Mic 10"), case a tie-breaker only. Negative, zero or positive.
int localizedStandardCompare(std::string_view a, std::string_view b);

/// Removes Unicode white space (spaces, tabs, line breaks, no-break spaces ...) from both ends.
std::string trimmed(std::string_view text);
bool isWhitespace(char32_t scalar);
/// `text` without the scalars at either end for which `trim` holds; invalid UTF-8 ends the trimming there.
std::string_view trimmedWhere(std::string_view text, bool (*trim)(char32_t scalar));

std::string lowercased(std::string_view text, std::string_view locale = "");
std::string uppercased(std::string_view text, std::string_view locale = "");
/// Full Unicode case folding, for caseless comparison.
std::string caseFolded(std::string_view text);
/// The first user-perceived character upper-cased in the locale's rules; the rest unchanged.
std::string capitalized(std::string_view text, std::string_view locale = "");

/// The extended grapheme clusters of the text, in order.
std::vector<std::string> graphemes(std::string_view text);
std::size_t graphemeCount(std::string_view text);
/// The text cut after `count` user-perceived characters (never inside one).
std::string prefix(std::string_view text, std::size_t count);

/// True when the scalar's Numeric_Type is Decimal, Digit or Numeric (digits of any script, numerals, fractions).
bool isNumeric(char32_t scalar);

/// The text with invalid UTF-8 sequences replaced by U+FFFD.
std::string validUtf8(std::string_view text);
/// The text as one line fit for a terminal or a log: invalid UTF-8 as U+FFFD and every control character (C0
/// with tab and line break, DEL, C1, the line and paragraph separators) as a space, so nothing in it can move the
/// cursor, start an escape sequence or begin another line; the bidirectional controls and the invisible format
/// characters (zero-width spaces and joiners, tags) are dropped, so what is shown is what is there, in its order.
/// Only a zero-width joiner between two pictographs stays, as the one emoji they make.
std::string oneLine(std::string_view text);
/// The text wrapped in FIRST STRONG ISOLATE ... POP DIRECTIONAL ISOLATE, so that inserted into text of the
/// other direction it keeps its own.
std::string isolated(std::string_view text);

/// Conversions to and from ICU's UTF-16 strings.
icu::UnicodeString unicode(std::string_view text);
std::string utf8(const icu::UnicodeString& text);

}  // namespace vorna::Text
