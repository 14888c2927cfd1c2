// QuickEntry: the entry kinds, the two time patterns and the parser that reads a time out of an entry.
#include "VornaCore/calendar/QuickEntry.h"

#include "VornaCore/base/Regex.h"
#include "VornaCore/base/Text.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <source_location>

namespace vorna::QuickEntry {
namespace {

// Groups 1-6: start hour, start minutes, start suffix, end hour, end minutes, end suffix. The lead-ins hold
// no capturing group, so these numbers hold in both patterns.
constexpr std::string_view timePattern =
    R"re(([0-9]{1,2})(?::([0-9]{2}))?(?:\s?(am|pm|a\.m\.|p\.m\.))?(?:\s?[-–—]\s?([0-9]{1,2})(?::([0-9]{2}))?(?:\s?(am|pm|a\.m\.|p\.m\.))?)?)re";
constexpr std::string_view trailingLeadIn = R"re((?:^|\s)(?:(?:в|во|к|на|до|at|by|until|till|עד)\s|[בל][-־]?)?)re";
constexpr std::string_view leadingLeadIn = R"re(^(?:(?:в|во|к|на|до|at|by|until|till|עד)\s|[בל][-־]?)?)re";

// The longest text a trailing match can cover, in UTF-16 units: whitespace, "until" and whitespace (7), then
// "12:30 a.m. – 11:45 p.m." (23); each pattern character matches one BMP character, as none of the letters
// folds to several. The match ends at the end of the text (trimmed, so $ cannot stop before a final line
// break), so searching only the last stretch finds exactly the match a search of the whole text finds,
// without trying every position of a long paste.
constexpr int32_t longestTrailingMatch = 30;

Regex compiledOrAbort(std::string_view pattern, std::source_location where = std::source_location::current()) {
    auto compiled = Regex::compile(pattern, Regex::caseInsensitive);
    if (!compiled) {
        // The patterns are constants: failing here is a programming error, not a condition to report.
        std::fprintf(stderr, "%s:%u: cannot compile the quick-entry time pattern: %s\n", where.file_name(),
                     static_cast<unsigned>(where.line()), compiled.error().message.c_str());
        std::abort();
    }
    return std::move(compiled).value();
}

struct Patterns {
    Regex trailingTime;
    Regex leadingTime;
};

const Patterns& patterns() {
    static const Patterns built{
        compiledOrAbort(std::string(trailingLeadIn) + std::string(timePattern) + "$"),
        compiledOrAbort(std::string(leadingLeadIn) + std::string(timePattern) + R"re((?=\s|$))re"),
    };
    return built;
}

// The six groups of one match as text; [0] is unused so the numbers read as in the pattern.
using Groups = std::array<std::optional<std::string>, 7>;

Groups groupsOf(const Regex::Match& match, const icu::UnicodeString& text) {
    Groups groups;
    for (std::size_t group = 1; group <= 6; ++group) {
        if (match.has(group)) groups[group] = Regex::slice(text, *match.groups[group - 1]);
    }
    return groups;
}

icu::UnicodeString trimmed(const icu::UnicodeString& text) {
    int32_t begin = 0;
    int32_t end = text.length();
    while (begin < end && u_isUWhiteSpace(text.char32At(begin))) begin = text.moveIndex32(begin, 1);
    while (end > begin) {
        const int32_t previous = text.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(text.char32At(previous))) break;
        end = previous;
    }
    return icu::UnicodeString(text, begin, end - begin);
}

std::optional<int> decimal(std::string_view digits) {
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    int value = 0;
    for (char digit : digits) {
        if (digit < '0' || digit > '9') return std::nullopt;
        value = value * 10 + (digit - '0');
    }
    return value;
}

bool isAfternoon(std::string_view suffix) { return !suffix.empty() && (suffix.front() == 'p' || suffix.front() == 'P'); }

// The clocks of one match, or none when the match does not read as a time.
std::optional<Parsed> reading(const Groups& group) {
    std::optional<Clock> end;
    if (group[4]) end = clock(*group[4], group[5], group[6]);
    std::optional<std::string_view> suffix;
    if (group[3]) {
        suffix = *group[3];
    } else if (group[4] && group[6]) {
        suffix = *group[6];
    }
    std::optional<Clock> start = clock(*group[1], group[2], suffix);
    // A start that borrowed the end's suffix and does not come before the end takes the other half of the
    // day: 11-1pm is 11:00 to 13:00, 11-1am is 23:00 to 01:00.
    if (!group[3] && group[6] && start && end && start->minutesOfDay() >= end->minutesOfDay()) {
        start = clock(*group[1], group[2], isAfternoon(*group[6]) ? "am" : "pm");
    }
    if (!start) return std::nullopt;
    // A range whose end is no time is not a time at all: "Shift 23-1" stays text.
    if (group[4] && !end) return std::nullopt;
    return Parsed{{}, start, end};
}

}  // namespace

std::string_view text(Kind kind) {
    switch (kind) {
    case Kind::reminder: return "reminder";
    case Kind::event: return "event";
    }
    return "reminder";
}

std::optional<Kind> kindFromText(std::string_view value) {
    for (Kind kind : allKinds) {
        if (text(kind) == value) return kind;
    }
    return std::nullopt;
}

std::optional<Clock> clock(std::string_view hour, std::optional<std::string_view> minute,
                           std::optional<std::string_view> suffix) {
    // A bare number ("Dentist at 3", "Room 12") is never a time.
    if (!minute && !suffix) return std::nullopt;
    std::optional<int> hourValue = decimal(hour);
    const std::optional<int> minuteValue = minute ? decimal(*minute) : 0;
    if (!hourValue || !minuteValue || *minuteValue > 59) return std::nullopt;
    if (suffix) {
        if (*hourValue < 1 || *hourValue > 12) return std::nullopt;
        *hourValue %= 12;
        if (isAfternoon(*suffix)) *hourValue += 12;
    }
    if (*hourValue >= 24) return std::nullopt;
    return Clock{*hourValue, *minuteValue};
}

Parsed parse(std::string_view typed) {
    const icu::UnicodeString text = trimmed(Text::unicode(typed));
    const Patterns& compiled = patterns();

    const int32_t trailingFrom = text.getChar32Start(std::max(0, text.length() - longestTrailingMatch));
    if (auto match = compiled.trailingTime.firstMatch(text, trailingFrom)) {
        if (auto parsed = reading(groupsOf(*match, text))) {
            parsed->title = Text::utf8(trimmed(text.tempSubStringBetween(0, match->whole.start)));
            return *parsed;
        }
    }
    if (auto match = compiled.leadingTime.firstMatch(text)) {
        if (auto parsed = reading(groupsOf(*match, text))) {
            parsed->title = Text::utf8(trimmed(text.tempSubString(match->whole.end)));
            return *parsed;
        }
    }
    return Parsed{Text::utf8(text), std::nullopt, std::nullopt};
}

}  // namespace vorna::QuickEntry
