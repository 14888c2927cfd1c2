// DaySettings: the keys read with their defaults and the older date form, and what each assignment stores and runs.
#include "Velmo_Day/DayModel/DaySettings.h"

#include "VornaCore/base/Defaults.h"
#include "tests/support/TempFolder.h"

#include <QMetaProperty>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

namespace fs = std::filesystem;
using vorna::Defaults;
using Ids = std::set<std::string>;

// One read result as plain values. The defaults are what a user with nothing stored should get, so
// a case names just what differs: `{}` expects showDate, useEvents and useReminders true, the
// other choices false and both sets empty.
struct Fields {
    bool showDate = true;
    bool dateMonth = false;
    bool dateWeekday = false;
    bool compact = false;
    bool weekNumbers = false;
    bool hotkey = false;
    bool useEvents = true;
    bool useReminders = true;
    Ids hiddenCalendars;
    Ids hiddenLists;
    // The defaulted comparison covers a new member as soon as it is declared, but fields() must
    // fill that member too, or it is compared at its default.
    bool operator==(const Fields&) const = default;
};

// GoogleTest picks this operator up to print both sides of a failed EXPECT_EQ; without it the
// struct would be shown as raw bytes.
std::ostream& operator<<(std::ostream& out, const Fields& f) {
    out << "showDate " << f.showDate << " month " << f.dateMonth << " weekday " << f.dateWeekday << " compact "
        << f.compact << " weekNumbers " << f.weekNumbers << " hotkey " << f.hotkey << " events " << f.useEvents
        << " reminders " << f.useReminders << " calendars";
    for (const auto& id : f.hiddenCalendars) out << ' ' << id;
    out << " lists";
    for (const auto& id : f.hiddenLists) out << ' ' << id;
    return out;
}

// The values are matched to Fields by position. Two Booleans in the wrong order would still
// compile, so a change to the struct's order has to be repeated here and in the "every Boolean
// stored" case.
Fields fields(const DaySettings& s) {
    return {s.showDate(),  s.dateMonth(),  s.dateWeekday(),  s.compact(),         s.weekNumbers(),
            s.hotkey(),    s.useEvents(),  s.useReminders(), s.hiddenCalendars(), s.hiddenLists()};
}

/// A stored text (a bare literal would be ambiguous among the stored kinds).
Defaults::Value S(const char* text) { return Defaults::Value(std::string(text)); }

// The pairs in `stored` are written before the settings object is created, and `expected` is
// compared with everything it then reads.
struct ReadCase {
    const char* name;
    std::vector<std::pair<std::string, Defaults::Value>> stored;
    Fields expected;
};

TEST(DaySettings, ReadsKeysDefaultsAndTheOlderDateForm) {
    using V = Defaults::Value;
    using Strings = std::vector<std::string>;
    // The older form supplies the month and weekday choices just where their own keys are absent.
    // With "full" and dayDateMonth false, the form would turn both on, the stored key turns the
    // month off, and the weekday still comes from the form. In the lenient rows " -007" counts as
    // true because a digit other than zero follows, while "000" counts as false.
    const std::vector<ReadCase> cases = {
        {"fresh user", {}, {}},
        {"older form weekday", {{"dayDateForm", S("weekday")}}, {.dateMonth = true, .dateWeekday = true}},
        {"older form full", {{"dayDateForm", S("full")}}, {.dateMonth = true, .dateWeekday = true}},
        {"older form leafWeekday", {{"dayDateForm", S("leafWeekday")}}, {.dateMonth = true, .dateWeekday = true}},
        {"older form day", {{"dayDateForm", S("day")}}, {.dateMonth = true, .dateWeekday = true}},
        {"older form month", {{"dayDateForm", S("month")}}, {.dateMonth = true}},
        {"older form matched exactly", {{"dayDateForm", S("Weekday")}}, {}},
        {"older form not a text", {{"dayDateForm", V(std::int64_t{1})}}, {}},
        {"stored month wins over the form",
         {{"dayDateForm", S("full")}, {"dayDateMonth", V(false)}},
         {.dateMonth = false, .dateWeekday = true}},
        {"stored weekday wins over the form",
         {{"dayDateForm", S("month")}, {"dayDateWeekday", V(true)}},
         {.dateMonth = true, .dateWeekday = true}},
        {"every Boolean stored",
         {{"dayShowDate", V(false)},
          {"dayDateMonth", V(true)},
          {"dayDateWeekday", V(true)},
          {"dayCompact", V(true)},
          {"dayWeekNumbers", V(true)},
          {"dayHotkey", V(true)},
          {"dayUseEvents", V(false)},
          {"dayUseReminders", V(false)}},
         {false, true, true, true, true, true, false, false, {}, {}}},
        // These choices accept only a Boolean: any other kind counts as absent.
        {"strict choices of another kind",
         {{"dayShowDate", S("NO")},
          {"dayDateMonth", V(std::int64_t{1})},
          {"dayDateWeekday", S("YES")},
          {"dayUseEvents", V(std::int64_t{0})},
          {"dayUseReminders", S("false")}},
         {}},
        // These were always read leniently: numbers and "YES"-like texts count.
        {"lenient choices as texts",
         {{"dayCompact", S("YES")}, {"dayWeekNumbers", S(" -007")}, {"dayHotkey", S("true")}},
         {.compact = true, .weekNumbers = true, .hotkey = true}},
        {"lenient choices as numbers",
         {{"dayCompact", V(std::int64_t{2})}, {"dayWeekNumbers", V(0.5)}, {"dayHotkey", V(std::int64_t{0})}},
         {.compact = true, .weekNumbers = true}},
        {"lenient choices false",
         {{"dayCompact", S("NO")}, {"dayWeekNumbers", S("000")}, {"dayHotkey", V(Strings{"YES"})}},
         {}},
        {"hidden sets collapse duplicates",
         {{"dayHiddenCalendars", V(Strings{"b", "a", "b"})}, {"dayHiddenLists", V(Strings{"x"})}},
         {.hiddenCalendars = {"a", "b"}, .hiddenLists = {"x"}}},
        {"hidden sets of another kind", {{"dayHiddenCalendars", S("a")}, {"dayHiddenLists", V(true)}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own for each case keeps the keys of one case out of the next.
        vorna::test::TempFolder temp;
        auto defaults = std::make_shared<Defaults>(DaySettings::domain, temp.path());
        // A failed write would look like an absent key and yield a default, so it ends the test
        // here instead of showing up as a wrong read.
        for (const auto& [key, value] : c.stored) ASSERT_TRUE(defaults->set(key, value).ok());
        // Created after the keys are stored, because the choices are read at creation.
        const DaySettings settings(defaults);
        EXPECT_EQ(fields(settings), c.expected);
    }
}

// One property, its key and one assignment. `value` and `stored` are separate because the kinds
// differ: a set is stored as a sorted list of texts, so {"work/b", "home/a"} becomes "home/a",
// "work/b".
struct AssignCase {
    const char* property;
    const char* key;
    QVariant value;
    Defaults::Value stored;
    int changed;  ///< calls of the `changed` hook per assignment
    int reload;   ///< calls of the `reload` hook per assignment
};

// Assigning through the property system is what a binding does; the same value twice is stored and
// announced twice, with the follow-up each time.
TEST(DaySettings, EveryAssignmentStoresSignalsAndFollowsUp) {
    using V = Defaults::Value;
    // Several rows assign what the object already holds: weekNumbers false, useReminders true, an
    // empty hiddenLists, and dateMonth true, which the older form "month" has already switched on.
    // They show that an unchanged value is stored and announced as well.
    const std::vector<AssignCase> cases = {
        {"showDate", "dayShowDate", QVariant(false), V(false), 1, 0},
        {"dateMonth", "dayDateMonth", QVariant(true), V(true), 1, 0},
        {"dateWeekday", "dayDateWeekday", QVariant(false), V(false), 1, 0},
        {"hotkey", "dayHotkey", QVariant(true), V(true), 1, 0},
        {"compact", "dayCompact", QVariant(true), V(true), 0, 0},
        {"weekNumbers", "dayWeekNumbers", QVariant(false), V(false), 0, 0},
        {"useEvents", "dayUseEvents", QVariant(false), V(false), 0, 1},
        {"useReminders", "dayUseReminders", QVariant(true), V(true), 0, 1},
        {"hiddenCalendars", "dayHiddenCalendars", QVariant::fromValue(Ids{"work/b", "home/a"}),
         V(std::vector<std::string>{"home/a", "work/b"}), 0, 1},
        {"hiddenLists", "dayHiddenLists", QVariant::fromValue(Ids{}), V(std::vector<std::string>{}), 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        vorna::test::TempFolder temp;
        // Written through a separate Defaults before the settings exist, so the object starts from
        // the older form and the loop below can check that it stays.
        ASSERT_TRUE(Defaults(DaySettings::domain, temp.path()).setString("dayDateForm", "month").ok());
        DaySettings settings(std::make_shared<Defaults>(DaySettings::domain, temp.path()));
        int changed = 0;
        int reload = 0;
        settings.setChanged([&] { ++changed; });
        settings.setReload([&] { ++reload; });
        const QMetaObject* meta = settings.metaObject();
        // An unknown name gives index -1 and with it an invalid property, which the check below
        // catches before it is used.
        const QMetaProperty property = meta->property(meta->indexOfProperty(c.property));
        ASSERT_TRUE(property.isValid());
        // The spy listens to whatever signal the property declares as its NOTIFY, the one a
        // binding would wait for.
        QSignalSpy spy(&settings, property.notifySignal());

        // The spy and both counters run on across the rounds, so the expected counts are
        // multiplied: one `changed` call per assignment means 1 after the first round and 2 after
        // the second.
        for (int round = 1; round <= 2; ++round) {
            // Another writer clears the key between the rounds: the second assignment stores it again.
            Defaults observer(DaySettings::domain, temp.path());
            // In round 1 the key has not been stored yet, and removing it must succeed all the
            // same.
            ASSERT_TRUE(observer.remove(c.key).ok());
            ASSERT_TRUE(property.write(&settings, c.value));
            // The observer is a separate reader on the same folder, so this checks what was really
            // stored, while the next check reads the value held by the object.
            EXPECT_EQ(observer.value(c.key), c.stored) << "round " << round;
            EXPECT_EQ(property.read(&settings), c.value);
            EXPECT_EQ(spy.count(), round);
            EXPECT_EQ(changed, c.changed * round);
            EXPECT_EQ(reload, c.reload * round);
            // The older form is read, never written or removed.
            EXPECT_EQ(observer.string("dayDateForm"), "month");
        }
    }
}

TEST(DaySettings, FollowUpsDoNothingUntilSetAndValuesAreReadOnlyAtCreation) {
    vorna::test::TempFolder temp;
    auto defaults = std::make_shared<Defaults>(DaySettings::domain, temp.path());
    DaySettings settings(defaults);
    // These two setters would run `changed` and `reload`. Neither hook has been set, so the calls
    // must pass without one.
    settings.setShowDate(false);
    settings.setUseEvents(false);
    // Written past the settings object: it keeps the false it read at creation, and the new object
    // two lines on reads true.
    ASSERT_TRUE(defaults->setBoolean("dayCompact", true).ok());
    EXPECT_FALSE(settings.compact());
    EXPECT_TRUE(DaySettings(defaults).compact());
    EXPECT_FALSE(DaySettings(defaults).showDate());
}

TEST(DaySettings, CalendarRootAndOwnAddresses) {
    vorna::test::TempFolder temp;
    auto defaults = std::make_shared<Defaults>(DaySettings::domain, temp.path());
    DaySettings settings(defaults);
    // With no key stored the root is the default folder.
    EXPECT_EQ(settings.calendarRoot(), DaySettings::defaultCalendarRoot());
    EXPECT_TRUE(DaySettings::defaultCalendarRoot().is_absolute());
    EXPECT_EQ(DaySettings::defaultCalendarRoot().filename(), "calendars");

    settings.setCalendarRoot(temp / "cal");
    EXPECT_EQ(settings.calendarRoot(), temp / "cal");
    // The path is stored as text in full. Nothing here creates the folder, so a root need not
    // exist to be stored.
    EXPECT_EQ(defaults->string("dayCalendarRoot"), (temp / "cal").string());
    // A relative folder would depend on where the app happened to start.
    ASSERT_TRUE(defaults->setString("dayCalendarRoot", "cal").ok());
    // The same object sees a key written past it, so unlike the Boolean choices the root is read
    // from the store at each call. The relative "cal" is passed over for the default.
    EXPECT_EQ(settings.calendarRoot(), DaySettings::defaultCalendarRoot());
    // No value removes the key instead of storing an empty path.
    settings.setCalendarRoot(std::nullopt);
    EXPECT_FALSE(defaults->value("dayCalendarRoot"));

    EXPECT_TRUE(settings.ownAddresses().empty());
    settings.setOwnAddresses({"me@example.org", "Me@Work.example"});
    // Order and capitals come back just as they were given.
    EXPECT_EQ(settings.ownAddresses(), (std::vector<std::string>{"me@example.org", "Me@Work.example"}));
}

}  // namespace
