// QuickEntry parsing: times at the end or start of an entry in three languages, clocks, kinds, hostile input.
#include "VornaCore/calendar/QuickEntry.h"

#include <gtest/gtest.h>

#include <ostream>

namespace vorna::QuickEntry {
void PrintTo(const Clock& clock, std::ostream* out) { *out << clock.hour << ":" << clock.minute; }
void PrintTo(const Parsed& parsed, std::ostream* out) {
    // Long pastes are shown by their length and end, where the time is looked for.
    if (parsed.title.size() > 80) {
        *out << "(" << parsed.title.size() << " bytes) ...\"" << parsed.title.substr(parsed.title.size() - 40) << "\"";
    } else {
        *out << "\"" << parsed.title << "\"";
    }
    if (parsed.start) *out << " " << parsed.start->hour << ":" << parsed.start->minute;
    if (parsed.end) *out << "-" << parsed.end->hour << ":" << parsed.end->minute;
}
}  // namespace vorna::QuickEntry

namespace {

namespace QuickEntry = vorna::QuickEntry;
using QuickEntry::Clock;
using QuickEntry::Parsed;

constexpr std::nullopt_t none = std::nullopt;

struct ParseCase {
    const char* typed;
    Parsed expected;
};

TEST(QuickEntry, ParsesTimesAndRanges) {
    const ParseCase cases[] = {
        {"Call the bank at 3:30 pm", {"Call the bank", Clock{15, 30}, none}},
        {"Позвонить в банк 15:30", {"Позвонить в банк", Clock{15, 30}, none}},
        {"להתקשר לבנק ב-15:30", {"להתקשר לבנק", Clock{15, 30}, none}},
        {"в 15:00 позвонить", {"позвонить", Clock{15, 0}, none}},
        {"3pm call mom", {"call mom", Clock{15, 0}, none}},
        {"Zoom at 9 AM", {"Zoom", Clock{9, 0}, none}},
        {"Flight 6 a.m.", {"Flight", Clock{6, 0}, none}},
        {"Standup 9:30", {"Standup", Clock{9, 30}, none}},
        {"Review 9-11pm", {"Review", Clock{21, 0}, Clock{23, 0}}},
        {"Lunch 11-1pm", {"Lunch", Clock{11, 0}, Clock{13, 0}}},
        {"Party 11-1am", {"Party", Clock{23, 0}, Clock{1, 0}}},
        {"Trip 10pm-1am", {"Trip", Clock{22, 0}, Clock{1, 0}}},
        {"Talk 9 - 10 am", {"Talk", Clock{9, 0}, Clock{10, 0}}},
        {"Sync 10:30-11:15", {"Sync", Clock{10, 30}, Clock{11, 15}}},
        {"Night shift 23:00-1:00", {"Night shift", Clock{23, 0}, Clock{1, 0}}},
        {"Call 10:30-11", {"Call 10:30-11", none, none}},
        {"Shift 9-11:00", {"Shift 9-11:00", none, none}},
        {"Shift 23-1", {"Shift 23-1", none, none}},
        {"Dentist at 3", {"Dentist at 3", none, none}},
        {"Meet 5 at 3pm", {"Meet 5", Clock{15, 0}, none}},
        {"Test 7:60", {"Test 7:60", none, none}},
        {"12am", {"", Clock{0, 0}, none}},
        // A trailing time wins over a leading one; a rejected trailing match falls back to the leading one.
        {"9:00 standup 10:00", {"9:00 standup", Clock{10, 0}, none}},
        {"10:00 review 23-1", {"review 23-1", Clock{10, 0}, none}},
        // Range separators: en dash and em dash, one optional space on either side.
        {"Review 9–11pm", {"Review", Clock{21, 0}, Clock{23, 0}}},
        {"Review 9 — 11 pm", {"Review", Clock{21, 0}, Clock{23, 0}}},
        // At most one whitespace character before a suffix or around the dash.
        {"Dinner 9  pm", {"Dinner 9  pm", none, none}},
        {"Meet 10am  - 11am", {"Meet 10am  -", Clock{11, 0}, none}},
        // Letter case of suffixes and lead-in words in Latin and Cyrillic.
        {"Call AT 9 PM", {"Call", Clock{21, 0}, none}},
        {"Trip 10PM-1AM", {"Trip", Clock{22, 0}, Clock{1, 0}}},
        {"Flight 6 A.M.", {"Flight", Clock{6, 0}, none}},
        {"В 15:00 позвонить", {"позвонить", Clock{15, 0}, none}},
        {"Позвонить ДО 18:00", {"Позвонить", Clock{18, 0}, none}},
        // Every lead-in word leaves the title together with the time.
        {"Встреча во 14:00", {"Встреча", Clock{14, 0}, none}},
        {"Отчёт к 9:30", {"Отчёт", Clock{9, 30}, none}},
        {"Созвон на 10:00", {"Созвон", Clock{10, 0}, none}},
        {"Send it by 5pm", {"Send it", Clock{17, 0}, none}},
        {"Work until 6pm", {"Work", Clock{18, 0}, none}},
        {"Work till 6pm", {"Work", Clock{18, 0}, none}},
        {"לסיים עד 18:00", {"לסיים", Clock{18, 0}, none}},
        // Hebrew prefix letters take the time straight after them or after a hyphen-minus or maqaf.
        {"פגישה ל15:30", {"פגישה", Clock{15, 30}, none}},
        {"פגישה ב־15:30", {"פגישה", Clock{15, 30}, none}},
        {"ב-9:00 פגישה", {"פגישה", Clock{9, 0}, none}},
        // A preposition elsewhere stays in the title; one not followed by whitespace is no lead-in.
        {"Встреча в офисе 15:00", {"Встреча в офисе", Clock{15, 0}, none}},
        {"Meet at noon", {"Meet at noon", none, none}},
        {"Meet at3pm", {"Meet at3pm", none, none}},
        // A leading time needs whitespace or the end of the text after it.
        {"3pmcall", {"3pmcall", none, none}},
        // Out-of-range hours and suffixed hours outside 1...12 give no time.
        {"Test 24:00", {"Test 24:00", none, none}},
        {"Lunch 13pm", {"Lunch 13pm", none, none}},
        {"Wake 0am", {"Wake 0am", none, none}},
        {"12pm lunch", {"lunch", Clock{12, 0}, none}},
        // Whitespace: trimmed at both ends, and any Unicode whitespace counts as the one space allowed.
        {"  Standup 9:30 \n", {"Standup", Clock{9, 30}, none}},
        {"Call at\u00a03pm", {"Call", Clock{15, 0}, none}},
        {"", {"", none, none}},
        {" \t\n\u2003", {"", none, none}},
    };
    for (const auto& [typed, expected] : cases) EXPECT_EQ(QuickEntry::parse(typed), expected) << typed;
}

TEST(QuickEntry, SurvivesHostileInput) {
    EXPECT_EQ(QuickEntry::parse("Call\xff\xfe at 3pm"), (Parsed{"Call\uFFFD\uFFFD", Clock{15, 0}, none}));
    EXPECT_EQ(QuickEntry::parse("\xc3"), (Parsed{"\uFFFD", none, none}));
    const char control[] = "Call\x01\x00\x7f at 3pm";
    EXPECT_EQ(QuickEntry::parse(std::string(control, sizeof control - 1)),
              (Parsed{std::string(control, 7), Clock{15, 0}, none}));

    const std::string letters(10000, 'a');
    EXPECT_EQ(QuickEntry::parse(letters), (Parsed{letters, none, none}));
    // The longest possible trailing match, behind a long paste: the search of the text's end must reach it.
    EXPECT_EQ(QuickEntry::parse(letters + " until 12:30 a.m. – 11:45 p.m."), (Parsed{letters, Clock{0, 30}, Clock{23, 45}}));
    EXPECT_EQ(QuickEntry::parse("until 12:30 a.m. – 11:45 p.m."), (Parsed{"", Clock{0, 30}, Clock{23, 45}}));

    std::string numbers;
    while (numbers.size() < 10000) numbers += "1 ";
    EXPECT_EQ(QuickEntry::parse(numbers), (Parsed{numbers.substr(0, numbers.size() - 1), none, none}));

    // Characters outside the basic plane, with the end of the searched stretch inside a surrogate pair.
    std::string faces = "x";
    for (int index = 0; index < 5000; ++index) faces += "\U0001F600";
    EXPECT_EQ(QuickEntry::parse(faces + " 3pm"), (Parsed{faces, Clock{15, 0}, none}));
    EXPECT_EQ(QuickEntry::parse(faces + "\U0001F600 3pm"), (Parsed{faces + "\U0001F600", Clock{15, 0}, none}));
}

TEST(QuickEntry, ReadsClocks) {
    struct Case {
        const char* hour;
        std::optional<std::string_view> minute;
        std::optional<std::string_view> suffix;
        std::optional<Clock> expected;
    };
    const Case cases[] = {
        {"3", none, none, none},  // a bare number is never a time
        {"12", none, "am", Clock{0, 0}},
        {"12", none, "PM", Clock{12, 0}},
        {"9", "30", "p.m.", Clock{21, 30}},
        {"13", none, "pm", none},
        {"0", none, "am", none},
        {"0", "00", none, Clock{0, 0}},
        {"23", "59", none, Clock{23, 59}},
        {"24", "00", none, none},
        {"7", "60", none, none},
        {"x", "00", none, none},
    };
    for (const auto& [hour, minute, suffix, expected] : cases) {
        EXPECT_EQ(QuickEntry::clock(hour, minute, suffix), expected) << hour;
    }
}

TEST(QuickEntry, KindsConvertToAndFromText) {
    EXPECT_EQ(QuickEntry::allKinds, (std::array{QuickEntry::Kind::reminder, QuickEntry::Kind::event}));
    for (QuickEntry::Kind kind : QuickEntry::allKinds) EXPECT_EQ(QuickEntry::kindFromText(QuickEntry::text(kind)), kind);
    EXPECT_EQ(QuickEntry::text(QuickEntry::Kind::event), "event");
    EXPECT_EQ(QuickEntry::text(QuickEntry::Kind::reminder), "reminder");
    EXPECT_EQ(QuickEntry::kindFromText("Event"), std::nullopt);
    EXPECT_EQ(QuickEntry::kindFromText(""), std::nullopt);
}

}  // namespace
