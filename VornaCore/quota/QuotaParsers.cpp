// AIQuota parsers: the usage answers of Claude Code and agy and the rate limits in Codex's session logs.
#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Json.h"
#include "VornaCore/base/Text.h"
#include "VornaCore/quota/AIQuota.h"

#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <memory>

namespace vorna {
namespace {

using Kind = AIQuota::Window::Kind;

/// The text's lines: cut at LF, VT, FF, CR, NEL, LS and PS (CR LF is one break), empty lines dropped.
std::vector<std::string_view> linesOf(std::string_view text) {
    // The pieces are views into `text`, so the caller must keep that text alive while it uses
    // them.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t at = 0;
    // Closes the piece from `start` to `at`, then moves both past the break. Two breaks in a row
    // leave `at` equal to `start`, which is how empty lines drop out.
    const auto cut = [&](std::size_t breakLength) {
        if (at > start) lines.push_back(text.substr(start, at - start));
        at += breakLength;
        start = at;
    };
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        const std::string_view rest = text.substr(at);
        if (byte == '\r') {
            // CR LF is taken in one step, and CR has to be tested here because the range below
            // ends at FF, one byte before it.
            cut(rest.starts_with("\r\n") ? 2 : 1);
        } else if (byte >= '\n' && byte <= '\f') {
            cut(1);
        } else if (rest.starts_with("\xC2\x85")) {
            cut(2);
        } else if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
            cut(3);
        } else {
            ++at;
        }
    }
    // The last line has no break after it to trigger `cut`.
    if (text.size() > start) lines.push_back(text.substr(start));
    return lines;
}

/// The whole text as a number in the C notation; nothing may stand around it, not even a blank.
std::optional<double> floatingPoint(std::string_view text) {
    // `strtod_l` skips leading white space by itself, so a blank in front has to be refused
    // beforehand.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) {
        return std::nullopt;
    }
    // With the C locale the decimal sign is a point whatever locale the process runs in. It is
    // created once and kept for the life of the process.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    const std::string copy(text);
    char* end = nullptr;
    const double value = ::strtod_l(copy.c_str(), &end, cLocale);
    // The number must use up the whole text, so "12x" is refused. Forms such as "1e3", "inf" or
    // "nan" do pass; `rounded` turns away the ones that are not finite.
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

/// Rounded half away from zero; absent when the result is not finite or does not fit 64 bits.
std::optional<std::int64_t> rounded(double value) {
    const double whole = std::round(value);
    // The upper bound is exclusive because 2^63 is exact as a double while the largest 64-bit
    // integer is not. NaN fails both comparisons and is refused by the negation.
    if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

/// An optional sign and decimal digits only, within 64 bits.
std::optional<std::int64_t> integer(std::string_view text) {
    std::size_t at = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    // Covers both the empty text and a sign standing alone.
    if (at == text.size()) return std::nullopt;
    for (std::size_t i = at; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    // `strtoll` sets `errno` on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a valid number.
    errno = 0;
    const std::string copy(text);
    const long long value = std::strtoll(copy.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return value;
}

std::int64_t clampedPercent(std::int64_t value) { return std::clamp<std::int64_t>(value, 0, 100); }

/// `text` with Unicode punctuation removed at both ends.
std::string_view withoutPunctuation(std::string_view text) {
    return Text::trimmedWhere(text, [](char32_t scalar) { return u_ispunct(static_cast<UChar32>(scalar)) != 0; });
}

std::vector<std::string_view> split(std::string_view text, char separator, bool keepEmpty) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        const auto piece = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        // With `keepEmpty`, "a,,b" split at the comma gives three pieces and columns keep their
        // positions; without it, two, and an empty text gives none.
        if (keepEmpty || !piece.empty()) pieces.push_back(piece);
        if (at == std::string_view::npos) return pieces;
        start = at + 1;
    }
}

/// The zone an id in parentheses names, when ICU knows it: a Calendar made with an unknown id would
/// silently fall back to UTC instead of the system zone.
bool knownZone(const std::string& name) {
    // ICU answers an unknown id with the zone "Etc/Unknown" rather than with a failure, hence the
    // comparison below. The caller owns the returned zone.
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(name)));
    icu::UnicodeString id;
    zone->getID(id);
    return id != icu::UnicodeString("Etc/Unknown");
}

constexpr std::array<std::string_view, 12> monthNames{"jan", "feb", "mar", "apr", "may", "jun",
                                                       "jul", "aug", "sep", "oct", "nov", "dec"};

}  // namespace

AIQuota::Parsed<std::string> AIQuota::claudeText(std::string_view json) {
    const auto value = Json::parse(json);
    if (!value || !value->is_object()) return QuotaError("not JSON");
    // A missing `result` or one of another type becomes empty, so the two checks below need to
    // handle only one case.
    const std::string result = Json::get<std::string>(*value, "result").value_or("");
    // Tested before the empty result, so a reported error without text still reads as an error. An
    // absent `is_error` does not equal `true`.
    if (Json::get<bool>(*value, "is_error") == true) {
        return QuotaError(result.empty() ? std::string("claude reported an error") : Text::prefix(result, 200));
    }
    if (result.empty()) return QuotaError("no result");
    return result;
}

// Finds the first "%" and walks back over digits and points. In " 42% used" the walk stops at the
// blank and leaves "42"; "12.5%" gives 13, since halves round away from zero.
std::optional<std::int64_t> AIQuota::percentNumber(std::string_view text) {
    const std::size_t percent = text.find('%');
    if (percent == std::string_view::npos) return std::nullopt;
    auto start = static_cast<int32_t>(percent);
    while (start > 0) {
        int32_t previous = start;
        UChar32 scalar;
        // Steps back by a whole code point, so `start` does not land inside a multi-byte
        // character. Ill-formed bytes give a negative scalar and end the walk.
        U8_PREV(text.data(), 0, previous, scalar);
        if (scalar < 0 || (scalar != '.' && !Text::isNumeric(static_cast<char32_t>(scalar)))) break;
        start = previous;
    }
    // `Text::isNumeric` may accept characters that the C notation does not, so the conversion can
    // still fail. With nothing in front of "%" the piece is empty and the result is absent.
    const auto number = floatingPoint(text.substr(static_cast<std::size_t>(start), percent - start));
    return number ? rounded(*number) : std::nullopt;
}

// Reads forms such as "3pm", "3:30 pm (Europe/Berlin)" and "Mar 5 at 3pm". The text names no year,
// and without " at " no day either, so these come from `now` in the chosen zone and are moved
// forward at the end.
std::optional<Date> AIQuota::resetDate(std::string_view text, Date now) {
    std::string t = Text::trimmed(text);
    std::optional<std::string> zoneName;
    const std::size_t open = t.rfind('(');
    const std::size_t close = t.rfind(')');
    if (open != std::string::npos && close != std::string::npos && open < close) {
        std::string name = t.substr(open + 1, close - open - 1);
        if (knownZone(name)) zoneName = std::move(name);
        // The parentheses are cut off even when the zone is unknown; the time is then read in the
        // system's current calendar.
        t = Text::trimmed(std::string_view(t).substr(0, open));
    }
    Calendar calendar = zoneName ? Calendar(*zoneName, "en_US_POSIX") : Calendar::current();

    std::optional<std::pair<int, int>> monthAndDay;
    if (const std::size_t at = t.find(" at "); at != std::string::npos) {
        const auto words = split(std::string_view(t).substr(0, at), ' ', false);
        if (words.size() < 2) return std::nullopt;
        // Three letters suffice, so "Mar" and "March" both match.
        const std::string first = Text::prefix(Text::lowercased(words[0]), 3);
        const auto month = std::find(monthNames.begin(), monthNames.end(), first);
        // Punctuation is stripped first, so "5," reads as 5.
        const auto day = integer(withoutPunctuation(words[1]));
        // A day beyond what the calendar's fields hold is no date it could compose.
        if (month == monthNames.end() || !day || !std::in_range<int>(*day)) return std::nullopt;
        monthAndDay = std::pair{static_cast<int>(month - monthNames.begin()) + 1, static_cast<int>(*day)};
        t = t.substr(at + 4);
    }

    std::string x;
    // Blanks are dropped so that "3:30 pm" and "3:30pm" take the same path below.
    for (const char c : Text::lowercased(t)) {
        if (c != ' ') x += c;
    }
    const bool pm = x.ends_with("pm");
    const bool am = x.ends_with("am");
    // The suffix must go before the split, or the last part would not be a plain integer.
    if (pm || am) x.resize(x.size() - 2);
    const auto parts = split(x, ':', false);
    if (parts.empty()) return std::nullopt;
    auto hour = integer(parts[0]);
    if (!hour || *hour < 0 || *hour > 24) return std::nullopt;
    // "3pm" has no second part and means the full hour; minutes that do not read as an integer
    // also count as 0.
    const auto minute = parts.size() > 1 ? integer(parts[1]).value_or(0) : 0;
    if (!std::in_range<int>(minute)) return std::nullopt;
    // 3pm becomes 15 while 12pm stays 12; the next line turns 12am into 0.
    if (pm && *hour < 12) *hour += 12;
    if (am && *hour == 12) *hour = 0;

    const int year = calendar.component(Calendar::Component::year, now);
    const int month = monthAndDay ? monthAndDay->first : calendar.component(Calendar::Component::month, now);
    const int day = monthAndDay ? monthAndDay->second : calendar.component(Calendar::Component::day, now);
    auto d = calendar.date(year, month, day, static_cast<int>(*hour), static_cast<int>(minute), 0);
    if (!d) return std::nullopt;
    // A time alone means its next occurrence: at 22:00, "3am" first gives 03:00 today, which is
    // past, and so becomes tomorrow's. A calendar day is added rather than 86400 s, since a day
    // with a clock change has another length.
    if (!monthAndDay && *d < now) return calendar.adding(Calendar::Unit::day, 1, *d).value_or(*d);
    // On December 30, "Jan 2 at 9am" first lands almost a year back and moves to the next year.
    // The day of slack leaves a reset that has only just passed where it is.
    if (monthAndDay && *d < now - 86400) return calendar.adding(Calendar::Unit::year, 1, *d).value_or(*d);
    return d;
}

// "Current week (all models): 30% used, resets Mar 5 at 3pm" gives a week window with 70 remaining
// and no scope. Lines that do not fit are skipped, and only an answer without a single usable line
// is an error.
AIQuota::Parsed<std::vector<AIQuota::Window>> AIQuota::parseClaude(std::string_view text, Date now) {
    constexpr std::string_view lead = "Current ";
    std::vector<Window> windows;
    for (const auto line : linesOf(text)) {
        const std::string t = Text::trimmed(line);
        const std::size_t colon = t.find(':');
        if (!t.starts_with(lead) || colon == std::string::npos) continue;
        const std::string label = Text::lowercased(std::string_view(t).substr(lead.size(), colon - lead.size()));
        const std::string_view rest = std::string_view(t).substr(colon + 1);
        const auto used = percentNumber(rest);
        // The word "used" is required because the number is subtracted from 100 below; a
        // percentage with another meaning would come out inverted.
        if (!used || rest.find("used") == std::string_view::npos) continue;
        Window window;
        if (label.starts_with("session")) {
            window.kind = Kind::fiveHour;
        } else if (label.starts_with("week")) {
            window.kind = Kind::week;
            const std::size_t p = t.find('(');
            const std::size_t q = p == std::string::npos ? p : t.find(')', p + 1);
            // The parentheses must open before the colon. Otherwise the time zone after the reset
            // time, as in "(Europe/Berlin)", would be taken for the scope.
            if (q != std::string::npos && p < colon) {
                std::string inner = t.substr(p + 1, q - p - 1);
                // Only the comparison is in lower case; the scope keeps its spelling.
                if (Text::lowercased(inner) != "all models") window.scope = std::move(inner);
            }
        } else {
            continue;
        }
        constexpr std::string_view resetsWord = "resets ";
        if (const std::size_t at = rest.find(resetsWord); at != std::string_view::npos) {
            // A reset time that cannot be read leaves `resets` absent and the window itself stays.
            window.resets = resetDate(rest.substr(at + resetsWord.size()), now);
        }
        // The answer may state more than 100% used: 105 gives -5, which is clamped to 0.
        window.remaining = clampedPercent(100 - *used);
        windows.push_back(std::move(window));
    }
    if (windows.empty()) return QuotaError("no usage lines in the answer");
    return windows;
}

// Each usable line has tab-separated columns: a name, a label, the percentage remaining and,
// optionally, the reset time. Nothing is subtracted from 100 here, unlike in `parseClaude`.
AIQuota::Parsed<std::vector<AIQuota::Window>> AIQuota::parseAgy(std::string_view text) {
    std::vector<std::string> names;
    std::vector<Window> windows;
    for (const auto line : linesOf(text)) {
        std::vector<std::string> fields;
        // Empty fields are kept, since dropping one would shift the later columns under the wrong
        // index.
        for (const auto piece : split(line, '\t', true)) fields.push_back(Text::trimmed(piece));
        if (fields.size() < 3 || !fields[2].ends_with('%')) continue;
        const auto value = floatingPoint(std::string_view(fields[2]).substr(0, fields[2].size() - 1));
        const auto remaining = value ? rounded(*value) : std::nullopt;
        if (!remaining) continue;
        const std::string label = Text::lowercased(fields[1]);
        if (label.find("remaining") == std::string::npos) continue;
        Window window;
        if (label.find("five hour") != std::string::npos || label.find("5 hour") != std::string::npos) {
            window.kind = Kind::fiveHour;
        } else if (label.find("week") != std::string::npos) {
            window.kind = Kind::week;
        } else {
            continue;
        }
        // Reached only by lines already recognised as a limit, so a heading cannot become the
        // first name.
        if (std::find(names.begin(), names.end(), fields[0]) == names.end()) names.push_back(fields[0]);
        // The first name's windows carry no scope and those under other names do: with names A, A,
        // B only the third window gets a scope, "B".
        if (fields[0] != names.front()) window.scope = fields[0];
        if (fields.size() > 3) {
            const auto resets = Json::decodeDateStrict(fields[3], Json::Fraction::forbidden);
            // Tools say "no reset time" with the epoch; anything within its first day counts as that.
            if (resets && resets->secondsSince1970 >= 86400) window.resets = resets;
        }
        window.remaining = clampedPercent(*remaining);
        windows.push_back(std::move(window));
    }
    if (windows.empty()) return QuotaError("no limit lines in the answer");
    return windows;
}

// Walks from the last line back, as a log grows at its end, and returns the first line that yields
// a window. The two limits of a reading thus come from the same line.
std::optional<AIQuota::CodexReading> AIQuota::parseCodex(std::string_view tail) {
    auto lines = split(tail, '\n', false);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        // The byte test spares the JSON reading of the many lines without limits.
        if (line->find("\"rate_limits\"") == std::string_view::npos) continue;
        // A line cut off at the start of the tail or still being written fails here and the line
        // before it is tried.
        const auto value = Json::parse(*line);
        if (!value || !value->is_object()) continue;
        const auto payload = value->find("payload");
        if (payload == value->end() || !payload->is_object()) continue;
        const auto limits = payload->find("rate_limits");
        if (limits == payload->end() || !limits->is_object()) continue;
        CodexReading reading;
        for (const char* member : {"primary", "secondary"}) {
            const auto found = limits->find(member);
            if (found == limits->end() || !found->is_object()) continue;
            const auto used = found->find("used_percent");
            const auto minutes = found->find("window_minutes");
            if (used == found->end() || minutes == found->end() || !used->is_number() || !minutes->is_number()) {
                continue;
            }
            // 37.4 used leaves 62.6, stored as 63; a result that is not finite drops this window
            // only.
            const auto remaining = rounded(100 - used->get<double>());
            if (!remaining) continue;
            Window window;
            // The length decides the kind, not the member's name: 300 minutes is `fiveHour`, 10080
            // is `week`. The fraction is cut first, so 600.9 still counts as 600.
            window.kind = std::trunc(minutes->get<double>()) > 600 ? Kind::week : Kind::fiveHour;
            window.remaining = clampedPercent(*remaining);
            if (const auto resets = found->find("resets_at"); resets != found->end() && resets->is_number()) {
                window.resets = Date::fromSince1970(resets->get<double>());
            }
            reading.windows.push_back(std::move(window));
        }
        // A line can hold the member without usable numbers; an older line with real limits is
        // better than an empty reading.
        if (reading.windows.empty()) continue;
        if (const auto stamp = Json::get<std::string>(*value, "timestamp")) {
            // Timestamps come with or without a fraction and each strict form refuses the other,
            // so both are tried. If neither fits, `at` stays absent and `scanCodexSessions` uses
            // the file's modification time.
            reading.at = Json::decodeDateStrict(*stamp, Json::Fraction::required);
            if (!reading.at) reading.at = Json::decodeDateStrict(*stamp, Json::Fraction::forbidden);
        }
        return reading;
    }
    return std::nullopt;
}

}  // namespace vorna
