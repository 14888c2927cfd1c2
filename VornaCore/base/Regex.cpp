// Regex: ICU's RegexPattern and RegexMatcher behind a value type.
#include "VornaCore/base/Regex.h"

#include "VornaCore/base/Text.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <algorithm>

namespace vorna {
namespace {

uint32_t icuFlags(unsigned options) {
    uint32_t flags = 0;
    if (options & Regex::caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options & Regex::multiline) flags |= UREGEX_MULTILINE;
    if (options & Regex::dotAll) flags |= UREGEX_DOTALL;
    return flags;
}

// Needs a matcher whose last find succeeded, since it reads that match's positions. For "(a)|(b)"
// on "b", group 1 starts at -1 and is stored without a span, while group 2 is {0, 1}.
Regex::Match currentMatch(icu::RegexMatcher& matcher) {
    UErrorCode status = U_ZERO_ERROR;
    Regex::Match match;
    match.whole = {matcher.start(status), matcher.end(status)};
    const int32_t count = matcher.groupCount();
    match.groups.reserve(static_cast<std::size_t>(count));
    for (int32_t group = 1; group <= count; ++group) {
        const int32_t start = matcher.start(group, status);
        if (U_FAILURE(status) || start < 0) {
            match.groups.emplace_back();
            // ICU calls do nothing when handed a failed status, so it is cleared here; otherwise
            // one failed group would make the later ones look absent too.
            status = U_ZERO_ERROR;
        } else {
            match.groups.emplace_back(Regex::Span{start, matcher.end(group, status)});
        }
    }
    return match;
}

}  // namespace

Result<Regex> Regex::compile(std::string_view pattern, unsigned options, std::int32_t timeLimit) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    // Copies of a Regex share this one compiled pattern. It is const, and the state of a search
    // lives in the matcher made for each call.
    std::shared_ptr<const icu::RegexPattern> compiled(
        icu::RegexPattern::compile(Text::unicode(pattern), icuFlags(options), where, status));
    if (U_FAILURE(status) || !compiled) {
        return Error{"invalid pattern at offset " + std::to_string(where.offset) + ": " + u_errorName(status)};
    }
    // ICU rejects a negative time limit, which would make every later search fail, so a negative
    // value is turned into 0, no limit.
    return Regex(std::move(compiled), std::max(0, timeLimit));
}

std::optional<Regex::Match> Regex::firstMatch(const icu::UnicodeString& text, int32_t from) const {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to `text` without copying it, so it must not outlive the caller's string;
    // here it ends with the call, and only plain offsets are returned.
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(text, status));
    if (U_SUCCESS(status)) matcher->setTimeLimit(timeLimit_, status);
    // The status is tested first, so a matcher that could not be made is not used. A `from`
    // outside the text sets an error in find and also gives no match.
    if (U_FAILURE(status) || !matcher->find(from, status) || U_FAILURE(status)) return std::nullopt;
    return currentMatch(*matcher);
}

std::vector<Regex::Match> Regex::allMatches(const icu::UnicodeString& text) const {
    std::vector<Match> matches;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(text, status));
    if (U_SUCCESS(status)) matcher->setTimeLimit(timeLimit_, status);
    while (U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status)) matches.push_back(currentMatch(*matcher));
    // Matches found before the limit struck are dropped, so a list cut short by it is not taken
    // for the full one.
    if (status == U_REGEX_TIME_OUT) matches.clear();
    return matches;
}

// The whole match goes in first, so an index into the result equals the group number. "(a)|(b)" on
// "b" gives "b", nothing, "b"; a group that matched empty text gives an empty string instead of
// nothing.
std::optional<std::vector<std::optional<std::string>>> Regex::firstGroups(std::string_view text) const {
    const icu::UnicodeString source = Text::unicode(text);
    auto match = firstMatch(source);
    if (!match) return std::nullopt;
    std::vector<std::optional<std::string>> groups;
    groups.emplace_back(slice(source, match->whole));
    for (const auto& group : match->groups) {
        groups.push_back(group ? std::optional(slice(source, *group)) : std::nullopt);
    }
    return groups;
}

std::string Regex::slice(const icu::UnicodeString& text, Span span) {
    icu::UnicodeString piece;
    // extract takes a start and a length, not an end: the span {2, 5} copies 3 UTF-16 units. The
    // span must come from a match on this same text.
    text.extract(span.start, span.end - span.start, piece);
    return Text::utf8(piece);
}

}  // namespace vorna
