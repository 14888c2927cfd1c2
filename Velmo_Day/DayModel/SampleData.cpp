// SampleData: the sample texts in three languages, the sample calendar, sources, events and reminders; loadSample.
#include "Velmo_Day/DayModel/SampleData.h"

#include "Velmo_Day/DayModel/DayModel.h"

#include <optional>
#include <vector>

namespace SampleData {
namespace {

using Texts = std::array<std::string, 12>;

// The three tables share one order, and the code below picks texts by index: t[10] and t[11] name
// the lists, for example. An entry must therefore move in all three tables at once. An entry left
// out still compiles and leaves an empty string at the end.
const Texts english = {
    "Hanukkah",
    "Weekly planning",
    "Call with the supplier about the January delivery schedule",
    "Dentist",
    "Buy milk",
    "Pay the electricity bill",
    "Send the report",
    "Renew the passport",
    "Books to read",
    "A gift for Anna",
    "Home",
    "Work",
};

const Texts russian = {
    "Ханука",
    "Планёрка",
    "Звонок поставщику о графике январских поставок",
    "Стоматолог",
    "Купить молоко",
    "Оплатить электричество",
    "Отправить отчёт",
    "Продлить паспорт",
    "Книги на потом",
    "Подарок для Ани",
    "Дом",
    "Работа",
};

const Texts hebrew = {
    "חנוכה",
    "ישיבת תכנון",
    "שיחה עם הספק על לוח המשלוחים של ינואר",
    "רופא שיניים",
    "לקנות חלב",
    "לשלם חשבון חשמל",
    "לשלוח את הדוח",
    "לחדש דרכון",
    "ספרים לקריאה",
    "מתנה לנועה",
    "בית",
    "עבודה",
};

constexpr int year = 2026;
constexpr int december = 12;

// Channels run from 0 to 1 and are copied one by one into the sources, events and reminders.
struct Colour {
    double red, green, blue;
};
constexpr Colour blue{0.2, 0.48, 0.96};
constexpr Colour green{0.35, 0.72, 0.35};
constexpr Colour orange{0.95, 0.55, 0.15};

/// A wall-clock reading in December 2026 in the sample calendar; the day may run past the month's end.
vorna::Date december2026(const vorna::Calendar& calendar, int day, int hour = 0, int minute = 0) {
    // A reading the calendar cannot make becomes a default Date instead of an error.
    return calendar.date(year, december, day, hour, minute).value_or(vorna::Date{});
}

DaySource source(std::string id, std::string title, Colour colour) {
    return DaySource{std::move(id), std::move(title), "iCloud", colour.red, colour.green, colour.blue, true};
}

vorna::AgendaEvent event(std::string id, std::string title, vorna::Date start, vorna::Date end, bool allDay,
                         Colour colour, std::vector<std::string> links = {}) {
    vorna::AgendaEvent made;
    made.id = std::move(id);
    made.title = std::move(title);
    made.start = start;
    made.end = end;
    made.allDay = allDay;
    made.red = colour.red;
    made.green = colour.green;
    made.blue = colour.blue;
    // The links travel as the event's texts; of the samples, only the call "c" carries one.
    made.texts = std::move(links);
    return made;
}

vorna::DayReminder reminder(std::string id, std::string title, std::optional<vorna::Date> due, bool timed,
                            std::string list, Colour colour, bool repeats = false) {
    return vorna::DayReminder{std::move(id), std::move(title), due, timed, std::move(list),
                              colour.red, colour.green, colour.blue, repeats};
}

/// "ru_RU" with Monday first, else "he_IL" or "en_US" with Sunday first.
vorna::Calendar calendar(std::string_view language) {
    const bool ru = language == "ru";
    // The fixed zone keeps the sample's wall-clock times the same whatever the machine's own zone
    // is. A language other than "ru" and "he" gets the English locale, matching the fallback in
    // texts().
    vorna::Calendar made("Asia/Jerusalem", ru ? "ru_RU" : language == "he" ? "he_IL" : "en_US");
    made.setFirstWeekday(ru ? 2 : 1);
    return made;
}

/// The moment the pictures show.
vorna::Date now(const vorna::Calendar& calendar) { return december2026(calendar, 7, 10, 40); }

// loadSample() picks its targets by id, "w" from here and "h" from lists(), so those ids must stay
// in step with it.
std::vector<DaySource> calendars(const Texts& t) {
    DaySource holidays = source("f", t[0], green);
    holidays.writable = false;
    return {source("w", t[11], blue), holidays};
}

std::vector<DaySource> lists(const Texts& t) { return {source("h", t[10], orange), source("w", t[11], blue)}; }

// Seen from the sample moment, 7 December at 10:40, "p" is over, "c" is still ahead and the
// all-day "h" covers the whole day. The weekly planning is three separate events, "p", "x" and
// "y", each with its own id.
std::vector<vorna::AgendaEvent> events(const Texts& t, const vorna::Calendar& c) {
    return {
        event("h", t[0], december2026(c, 5), december2026(c, 12, 23, 59), true, green),
        event("p", t[1], december2026(c, 7, 9, 30), december2026(c, 7, 10, 15), false, blue),
        event("c", t[2], december2026(c, 7, 14), december2026(c, 7, 15, 30), false, blue,
              {"https://meet.google.com/vdk-ypqr-mzt"}),
        event("d", t[3], december2026(c, 9, 17), december2026(c, 9, 18), false, orange),
        event("x", t[1], december2026(c, 14, 9, 30), december2026(c, 14, 10, 15), false, blue),
        event("y", t[1], december2026(c, 21, 9, 30), december2026(c, 21, 10, 15), false, blue),
        event("z", t[3], december2026(c, 28, 9), december2026(c, 28, 10), false, orange),
    };
}

/// The six usual reminders.
std::vector<vorna::DayReminder> reminders(const Texts& t, const vorna::Calendar& c) {
    // Between them these show the different cases: "e" is overdue since the 3rd, "m" is due today
    // without a time, "r" is timed and repeats, "n" lies ahead, and "b" and "g" have no date. The
    // ids must differ, because the model tracks completion by id.
    return {
        reminder("m", t[4], december2026(c, 7), false, t[10], orange),
        reminder("r", t[6], december2026(c, 7, 18, 30), true, t[11], blue, true),
        reminder("e", t[5], december2026(c, 3), false, t[10], orange),
        reminder("n", t[7], december2026(c, 16), false, t[10], orange),
        reminder("b", t[8], std::nullopt, false, t[10], orange),
        reminder("g", t[9], std::nullopt, false, t[10], orange),
    };
}

/// The extra overdue reminders "o1" ... "o<count - 1>", due on 1 December from 09:00 on, one hour apart.
std::vector<vorna::DayReminder> extraReminders(int count, const Texts& t, const vorna::Calendar& c) {
    std::vector<vorna::DayReminder> extra;
    // Starts at 1, so a count of 3 gives "o1" and "o2", and a count of 1 or less gives none.
    for (int k = 1; k < count; ++k) {
        // The title index 5 + k % 3 cycles through 6, 7 and 5, so it stays inside the table for
        // any k. Even k are timed: "o1" is due at hour 9 without a shown time, "o2" at 10:00 with
        // one.
        extra.push_back(reminder("o" + std::to_string(k), t[static_cast<std::size_t>(5 + k % 3)],
                                 december2026(c, 1, 8 + k), k % 2 == 0, t[10], orange));
    }
    return extra;
}

/// The reminder whose completion the undo notice offers to take back.
vorna::DayReminder undoReminder(const Texts& t, const vorna::Calendar& c) {
    // The id "j" is not in reminders(), though it shares its title with "m", so the notice refers
    // to a reminder that has already left the list.
    return reminder("j", t[4], december2026(c, 7), false, t[10], orange);
}

}  // namespace

// Returns a reference to a constant table, so callers can keep it without copying. An unknown
// language gets English.
const Texts& texts(std::string_view language) {
    if (language == "ru") return russian;
    if (language == "he") return hebrew;
    return english;
}

}  // namespace SampleData

// Fills the model through its setters, without calling the store or reload(). The order matters:
// the calendar comes first because the later dates are built with it, and now_ comes before the
// selected day and month, which derive from it.
void DayModel::loadSample(const SampleData::Options& options) {
    sample_ = true;
    setCalendar(SampleData::calendar(options.language));
    setNow(SampleData::now(calendar_));
    setSelected(calendar_.startOfDay(now_));
    setMonth(vorna::MonthGrid::month(now_, calendar_));
    const DayAccess access = options.access ? DayAccess::granted : DayAccess::unknown;
    setEventAccess(access);
    setReminderAccess(access);

    const auto& texts = SampleData::texts(options.language);
    // The empty option clears only events and reminders; the calendars and lists below are still
    // set, so the targets exist.
    setEvents(options.empty ? std::vector<vorna::AgendaEvent>{} : SampleData::events(texts, calendar_));
    setReminders(options.empty ? std::vector<vorna::DayReminder>{} : SampleData::reminders(texts, calendar_));
    setCalendars(SampleData::calendars(texts));
    setLists(SampleData::lists(texts));
    setTargetCalendar("w");
    setTargetList("h");
    setText(options.text);
    setKind(options.kind);
    // The times come straight from the options, and resetEventTimes() is not called, so the
    // pictures do not depend on its defaults.
    setEventStart(options.eventStart);
    setEventEnd(options.eventEnd);
    setLiteral(false);
    setEventAllDay(false);

    // Does not look at the empty option: with it set and a count of 3, the list holds just "o1"
    // and "o2".
    const std::vector<vorna::DayReminder> extra = SampleData::extraReminders(options.count, texts, calendar_);
    if (!extra.empty()) {
        // Must run after the setReminders() call above, since it copies reminders_ and adds the
        // extras at the end.
        std::vector<vorna::DayReminder> all = reminders_;
        all.insert(all.end(), extra.begin(), extra.end());
        setReminders(all);
    }
    setUndatedOpen(options.undatedOpen);
    setEntryUndated(false);
    setProblem(std::nullopt);
    // Unlike complete(), this starts no undo timer, so the notice does not run out by itself while
    // a picture is taken.
    setJustDone(options.withUndo ? std::optional(SampleData::undoReminder(texts, calendar_)) : std::nullopt);
}
