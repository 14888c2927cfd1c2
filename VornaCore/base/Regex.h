// Regex: a compiled ICU regular expression (Unicode classes, lookaround) and its first match.
#pragma once

#include "VornaCore/base/Result.h"

#include <unicode/uversion.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

U_NAMESPACE_BEGIN
class RegexPattern;
class UnicodeString;
U_NAMESPACE_END

namespace vorna {

/// A compiled pattern in ICU syntax. Compiling is the costly part: compile once and keep the value.
/// A Regex may be matched from several threads at once (each match uses its own matcher).
class Regex {
public:
    enum Option : unsigned {
        none = 0,
        caseInsensitive = 1u << 0,  ///< full Unicode case folding (Latin, Cyrillic, ...)
        multiline = 1u << 1,        ///< ^ and $ at every line
        dotAll = 1u << 2,           ///< . matches line ends too
    };

    /// One match: spans are UTF-16 offsets into the text matched; an optional group that took no part has
    /// no span.
    struct Span {
        int32_t start = 0;
        int32_t end = 0;
    };
    struct Match {
        Span whole;
        std::vector<std::optional<Span>> groups;  ///< groups[0] is group 1

        bool has(std::size_t group) const { return group >= 1 && group <= groups.size() && groups[group - 1]; }
    };

    /// `timeLimit`: the most steps of ICU's match engine one match may take (a step is on the order of a
    /// millisecond); 0 is none. For patterns run over outside text that could make them backtrack for long.
    static Result<Regex> compile(std::string_view pattern, unsigned options = none, std::int32_t timeLimit = 0);

    /// The leftmost match that starts at or after the UTF-16 offset `from`, or none; a search that reaches
    /// the time limit is none. Anchors and lookbehind still see the whole text: ^ means the text's start, not
    /// `from`.
    std::optional<Match> firstMatch(const icu::UnicodeString& text, int32_t from = 0) const;
    /// Every non-overlapping match, left to right; none when a search reaches the time limit.
    std::vector<Match> allMatches(const icu::UnicodeString& text) const;
    /// Convenience for UTF-8 text: the leftmost match's groups as text (group 0 is the whole match).
    std::optional<std::vector<std::optional<std::string>>> firstGroups(std::string_view text) const;

    /// The part of `text` that a span covers, as UTF-8.
    static std::string slice(const icu::UnicodeString& text, Span span);

private:
    Regex(std::shared_ptr<const icu::RegexPattern> pattern, std::int32_t timeLimit)
        : pattern_(std::move(pattern)), timeLimit_(timeLimit) {}
    std::shared_ptr<const icu::RegexPattern> pattern_;
    std::int32_t timeLimit_ = 0;
};

}  // namespace vorna
