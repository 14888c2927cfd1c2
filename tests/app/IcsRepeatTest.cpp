// IcsRepeat: one answer to "does it repeat" for the list and for ticking, whatever libical made of the rule.
#include "Velmo_Day/DayStore/IcsRepeat.h"

#include "Velmo_Day/DayStore/IcsItem.h"
#include "Velmo_Day/DayStore/IcsWriter.h"
#include "VornaCore/base/Files.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <libical/ical.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The rule is added as a whole line, property name included, so a case can spell it in lower case.
// An empty rule adds nothing, not even a blank line. The to-do has no DTSTART, so its DUE of 5
// January 2024 is the date a rule starts from.
std::string repeatTodo(const std::string& rule) {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Example//Test//EN\r\nBEGIN:VTODO\r\n"
                       "UID:repeat\r\nSUMMARY:Water the plants\r\nDUE;VALUE=DATE:20240105\r\n";
    if (!rule.empty()) text += rule + "\r\n";
    return text + "END:VTODO\r\nEND:VCALENDAR\r\n";
}

struct RepeatCase {
    const char* what;
    std::string rule;  ///< the RRULE line, empty for none
    IcsRepeat::Kind kind;
};

// googletest finds this overload through the type's namespace and names the case with it in
// failure messages, instead of dumping the struct's bytes.
void PrintTo(const RepeatCase& c, std::ostream* out) { *out << c.what << " (" << c.rule << ")"; }

// Kind::rule means that there is a rule, not that it can be expanded: RSCALE=MARTIAN counts as one
// although libical does not know the scale. Kind::unreadable is for an RRULE line whose value
// gives no rule at all.
const RepeatCase repeatCases[] = {
    {"no rule", "", IcsRepeat::Kind::none},
    {"a daily rule", "RRULE:FREQ=DAILY;COUNT=3", IcsRepeat::Kind::rule},
    {"a scale libical does not know", "RRULE:RSCALE=MARTIAN;FREQ=MONTHLY", IcsRepeat::Kind::rule},
    {"a frequency that is none", "RRULE:FREQ=FORTNIGHTLY", IcsRepeat::Kind::unreadable},
    {"no value at all", "RRULE:", IcsRepeat::Kind::unreadable},
    {"a count that is no number, in lower case", "rrule:FREQ=DAILY;COUNT=x", IcsRepeat::Kind::unreadable},
    {"a part libical does not know", "RRULE:FREQ=DAILY;BYDAY=XX", IcsRepeat::Kind::unreadable},
};

class IcsRepeatTest : public testing::TestWithParam<RepeatCase> {
protected:
    vorna::test::TempFolder folder;
};

TEST_P(IcsRepeatTest, TheListAndTheWriterAgreeOnWhetherAReminderRepeats) {
    const RepeatCase& c = GetParam();
    const std::string text = repeatTodo(c.rule);

    // The deleter frees the calendar even when an ASSERT leaves the test early. The to-do taken
    // from it below belongs to the calendar and must not be freed separately.
    std::unique_ptr<icalcomponent, void (*)(icalcomponent*)> parsed(icalparser_parse_string(text.c_str()),
                                                                    icalcomponent_free);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(IcsRepeat::of(icalcomponent_get_first_component(parsed.get(), ICAL_VTODO_COMPONENT)).kind, c.kind);

    const IcsItem item = IcsItem::parse(text);
    ASSERT_EQ(item.todos.size(), 1u);
    // An unreadable rule counts as repeating too. Treated as a single reminder, it would be ticked
    // off for good and its later dates would be lost.
    const bool repeats = c.kind != IcsRepeat::Kind::none;
    EXPECT_EQ(item.todos[0].repeats, repeats) << "as the list shows it";
    EXPECT_EQ(item.todos[0].due->day, 5) << "at its first date";

    const fs::path file = folder / "repeat.ics";
    ASSERT_TRUE(vorna::Files::atomicWrite(file, text));
    // The completion time is 2024-01-10 15:20 UTC, five days after the due date. The reminder
    // without a rule gets STATUS:COMPLETED; the daily one moves on to its next date and stays
    // open.
    const IcsWriter::Change change = IcsWriter::complete(file, "repeat", true, vorna::Date{1704900000});
    const std::string after = vorna::Files::read(file).value_or("");
    const bool completed = after.find("STATUS:COMPLETED") != std::string::npos;
    EXPECT_EQ(completed, !repeats) << "only a single reminder is ticked off for good";
    if (c.kind == IcsRepeat::Kind::unreadable) {
        const auto* failure = std::get_if<IcsWriter::Failure>(&change);
        ASSERT_NE(failure, nullptr) << after;
        EXPECT_EQ(failure->cause, IcsWriter::Failure::Cause::nextUnknown);
        EXPECT_EQ(after, text) << "the file is left as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, IcsRepeatTest, testing::ValuesIn(repeatCases));

TEST(IcsRepeat, AnEventWhoseRuleCannotBeReadShowsItsFirstOccurrenceAndSaysWhy) {
    const IcsItem item = IcsItem::parse(
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:standup\r\nSUMMARY:Standup\r\nDTSTART:20240105T090000Z\r\n"
        "DTEND:20240105T091500Z\r\nRRULE:FREQ=FORTNIGHTLY\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    ASSERT_EQ(item.series.size(), 1u);
    // A master with a null rule stands for one occurrence. The omission checked below is what
    // tells this event apart from one that has no RRULE.
    EXPECT_TRUE(item.series[0].master);
    EXPECT_FALSE(item.series[0].rule);
    ASSERT_EQ(item.omissions.size(), 1u);
    EXPECT_EQ(item.omissions[0], "the repeat rule of \"standup\" cannot be read; only its first occurrence is shown");
}

TEST(IcsRepeat, AnErrorAboutAnotherPropertyIsNoRule) {
    // The rejected value names RRULE, but the property it was given to is DTSTART.
    const std::string text = "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nUID:x\r\nSUMMARY:x\r\n"
                             "DTSTART:in RRULE property. Removing entire property\r\nEND:VTODO\r\nEND:VCALENDAR\r\n";
    std::unique_ptr<icalcomponent, void (*)(icalcomponent*)> parsed(icalparser_parse_string(text.c_str()),
                                                                    icalcomponent_free);
    ASSERT_TRUE(parsed);
    icalcomponent* todo = icalcomponent_get_first_component(parsed.get(), ICAL_VTODO_COMPONENT);
    // If libical had accepted the value, the checks below would pass without testing anything:
    // Kind::none has to come from which property failed, not from the absence of an error.
    ASSERT_TRUE(icalcomponent_get_first_property(todo, ICAL_XLICERROR_PROPERTY)) << "libical refused the value";
    EXPECT_EQ(IcsRepeat::of(todo).kind, IcsRepeat::Kind::none);
    EXPECT_FALSE(IcsItem::parse(text).todos.at(0).repeats);
}

}  // namespace
