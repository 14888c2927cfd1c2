// IcsWriter: new items written beside the user's without replacing any, and raw-text changes of one VTODO
// that land only on the version of the file they were made from.
#include "Velmo_Day/DayStore/IcsWriter.h"

#include "Velmo_Day/DayStore/IcsRepeat.h"
#include "Velmo_Day/DayStore/IcsRuleCheck.h"
#include "Velmo_Day/DayStore/IcsTime.h"

#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Files.h"
#include "VornaCore/base/Random.h"
#include "VornaCore/base/UniqueFd.h"
#include "VornaCore/calendar/QuickEntry.h"

#include <fcntl.h>
#include <libical/ical.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <memory>
#include <optional>

namespace IcsWriter {
namespace {

namespace fs = std::filesystem;
using vorna::Date;
using vorna::Error;

constexpr std::string_view productId = "-//Okrat//Velmo Day//EN";

std::string reason(int error) { return std::strerror(error); }

/// A UTC DATE-TIME value ("20240310T143000Z") of the whole second holding `date`; none outside years 1 to 9999.
std::optional<std::string> utcValue(Date date) {
    const double seconds = std::floor(date.secondsSince1970);
    if (!(seconds >= -62135596800.0 && seconds < 253402300800.0)) return std::nullopt;
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts {};
    if (!::gmtime_r(&time, &parts)) return std::nullopt;
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return std::string(text);
}

/// The calendar's DATE ("20240310") of `date`, or with `clock` the floating DATE-TIME ("20240310T153000") of
/// the minute its clock shows then: no zone, so a time typed stays the time shown after the user's zone changes.
std::optional<std::string> localValue(Date date, const vorna::Calendar& calendar, bool clock = false) {
    using Component = vorna::Calendar::Component;
    const int year = calendar.component(Component::year, date);
    if (year < 1 || year > 9999) return std::nullopt;
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d", year, calendar.component(Component::month, date),
                  calendar.component(Component::day, date));
    std::string value(text);
    if (clock) {
        std::snprintf(text, sizeof text, "T%02d%02d00", calendar.component(Component::hour, date),
                      calendar.component(Component::minute, date));
        value += text;
    }
    return value;
}

/// A new item's text: the logical lines folded, each ended by CR LF.
class ItemText {
public:
    ItemText& line(std::string_view logical) {
        text_ += IcsText::folded(logical);
        return *this;
    }
    ItemText& text(std::string_view name, std::string_view value) { return line(std::string(name) + ":" + IcsText::escaped(value)); }
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

/// The calendar around one component: the lines before `properties` (BEGIN, UID, DTSTAMP, CREATED) and after.
std::string itemText(std::string_view component, const std::string& uid, const std::string& stamp,
                     const std::vector<std::string>& properties) {
    ItemText text;
    text.line("BEGIN:VCALENDAR").line("VERSION:2.0").text("PRODID", productId);
    text.line("BEGIN:" + std::string(component)).text("UID", uid);
    text.line("DTSTAMP:" + stamp).line("CREATED:" + stamp);
    for (const std::string& property : properties) text.line(property);
    text.line("END:" + std::string(component)).line("END:VCALENDAR");
    return text.take();
}

/// Writes a new item "<UID>.ics" into the collection, asking for another UID while the name is taken.
vorna::Result<fs::path> writeNew(const fs::path& collection, const UidSource& uids,
                                 const std::function<std::string(const std::string&)>& text) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string uid = uids ? uids() : vorna::Random::uuid(false);
        const fs::path item = collection / (uid + ".ics");
        auto written = vorna::Files::createNew(item, text(uid), 0600);
        if (!written) return Error{"cannot add to " + collection.string() + ": " + written.error().message};
        if (*written == vorna::Files::NewFile::created) return item;
    }
    return Error{"cannot add to " + collection.string() + ": every new file name was taken"};
}

Failure gone(const fs::path& file, std::string_view why) {
    return Failure{Failure::Cause::gone, file.string() + " " + std::string(why)};
}
Failure failed(const fs::path& file, std::string_view why) {
    return Failure{Failure::Cause::failed, "cannot change " + file.string() + ": " + std::string(why)};
}

/// One version of an item: its bytes, the identity they were read under and its permission bits.
struct Item {
    std::string bytes;
    vorna::Files::Identity identity;
    mode_t mode = 0644;
};

std::variant<Item, Failure> readItem(const fs::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return gone(file, "is no longer there");
        return failed(file, reason(errno));
    }
    const auto before = vorna::Files::identity(file);
    auto bytes = vorna::Files::read(file);
    if (!before) return gone(file, "is no longer there");
    if (!bytes) return failed(file, "it cannot be read");
    if (vorna::Files::identity(file) != before) return gone(file, "changed while it was being read");
    return Item{std::move(*bytes), *before, static_cast<mode_t>(status.st_mode & 07777)};
}

/// Replaces the item with `bytes` while it is still the version `read`.
std::optional<Failure> replace(const fs::path& file, const Item& read, std::string_view bytes,
                               const BeforeReplace& beforeReplace) {
    bool changed = false;
    const auto written = vorna::Files::atomicWrite(file, bytes, read.mode, [&]() -> vorna::Status {
        if (beforeReplace) beforeReplace();
        // The check and the rename are two steps: a program that replaces the item in the microseconds between
        // them loses its version. No rename over a name can be made conditional on what the name holds, so
        // this window stays; every change made before the check is seen.
        changed = vorna::Files::identity(file) != read.identity;
        if (changed) return Error{"changed since it was read"};
        return {};
    });
    if (changed) return gone(file, "changed since it was read");
    if (!written) return Failure{Failure::Cause::failed, written.error().message};
    return std::nullopt;
}

struct ComponentFree {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using Parsed = std::unique_ptr<icalcomponent, ComponentFree>;

/// The VTODO that IcsText::findTodo finds by the same UID in the parsed file: the last series with it, an
/// overridden occurrence only when there is none; an empty UID asks for one without UID.
icalcomponent* findTodo(icalcomponent* root, std::string_view uid) {
    std::vector<icalcomponent*> calendars{root};
    for (icalcomponent* child = icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT); child;
         child = icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT)) {
        calendars.push_back(child);
    }
    icalcomponent* series = nullptr;
    icalcomponent* occurrence = nullptr;
    for (icalcomponent* calendar : calendars) {
        for (icalcomponent* todo = icalcomponent_get_first_component(calendar, ICAL_VTODO_COMPONENT); todo;
             todo = icalcomponent_get_next_component(calendar, ICAL_VTODO_COMPONENT)) {
            const char* itsUid = icalcomponent_get_uid(todo);
            if (uid != std::string_view(itsUid ? itsUid : "")) continue;
            if (!icalcomponent_get_first_property(todo, ICAL_RECURRENCEID_PROPERTY)) series = todo;
            else if (!occurrence) occurrence = todo;
        }
    }
    return series ? series : occurrence;
}

/// The zone a property's TZID names: the file's own VTIMEZONE, else the system's zone of that name (only a
/// name of the zone database's form is looked up: libical opens it as a file).
icaltimezone* zoneOf(icalproperty* property, icalcomponent* todo) {
    const char* tzid = icalproperty_get_parameter_as_string(property, "TZID");
    if (!tzid) return nullptr;
    icalcomponent* calendar = icalcomponent_get_parent(todo);
    icaltimezone* zone = calendar ? icalcomponent_get_timezone(calendar, tzid) : nullptr;
    if (!zone) {
        if (const auto name = IcsTime::systemZoneName(tzid)) zone = icaltimezone_get_builtin_timezone(name->c_str());
    }
    return zone;
}

/// A DATE or DATE-TIME property's value in the zone its TZID names (floating when it names none). Read by
/// value: libical's getters resolve a TZID themselves, as a file name.
icaltimetype zonedValue(icalproperty* property, icalcomponent* todo) {
    icaltimetype time = icalvalue_get_datetime(icalproperty_get_value(property));
    if (icaltime_is_null_time(time) || time.is_date || icaltime_is_utc(time)) return time;
    if (icaltimezone* zone = zoneOf(property, todo)) return icaltime_set_timezone(&time, zone);
    return time;
}

/// Where a repeating VTODO goes when it is done.
struct Next {
    enum class Found {
        occurrence,  ///< `time`
        none,        ///< the rule ends before another occurrence
        unknown,     ///< libical cannot expand the rule, or not within bounded work
    };
    Found found = Found::unknown;
    icaltimetype time = icaltime_null_time();
    int passed = 0;  ///< occurrences of the rule before it, the current one included
};

/// The first occurrence of the rule after `current` that no EXDATE takes out, when libical reaches it in
/// bounded work (IcsRuleCheck); else whether the rule is known to end before one.
Next nextOccurrence(icalcomponent* todo, const icalrecurrencetype& rule, icaltimetype current) {
    std::vector<icaltimetype> excluded;
    for (icalproperty* property = icalcomponent_get_first_property(todo, ICAL_EXDATE_PROPERTY); property;
         property = icalcomponent_get_next_property(todo, ICAL_EXDATE_PROPERTY)) {
        excluded.push_back(zonedValue(property, todo));
    }
    const auto isExcluded = [&](const icaltimetype& time) {
        for (const icaltimetype& exclusion : excluded) {
            if (exclusion.is_date ? icaltime_compare_date_only(time, exclusion) == 0
                                  : icaltime_compare(time, exclusion) == 0) {
                return true;
            }
        }
        return false;
    };
    // A rule whose occurrences are almost all excluded, or lie beyond what the budget of steps reaches
    // (libical tests every time step of the frequency), ends the search instead of running on.
    constexpr int searchLimit = 100000;
    switch (IcsRuleCheck::periodsMatch(rule, current)) {
    case IcsRuleCheck::Periods::match:
        break;
    case IcsRuleCheck::Periods::never:
        return Next{Next::Found::none};
    case IcsRuleCheck::Periods::unknown:
        return Next{Next::Found::unknown};
    }
    const std::int64_t limit = IcsTime::naive(current) + IcsRuleCheck::reach(rule, searchLimit);
    // The iterator also stops at the UNTIL put at the search's limit: only the rule's own end ends the series.
    const bool endsWithin = !icaltime_is_null_time(rule.until) && IcsTime::naive(rule.until) <= limit;
    std::unique_ptr<icalrecur_iterator, void (*)(icalrecur_iterator*)> iterator(
        icalrecur_iterator_new(IcsRuleCheck::limited(rule, current, limit), current), icalrecur_iterator_free);
    if (!iterator) return Next{Next::Found::unknown};
    for (int passed = 0; passed < searchLimit; ++passed) {
        const icaltimetype time = icalrecur_iterator_next(iterator.get());
        if (icaltime_is_null_time(time)) {
            const bool ended = endsWithin || (rule.count > 0 && passed >= rule.count);
            return Next{ended ? Next::Found::none : Next::Found::unknown};
        }
        if (icaltime_compare(time, current) > 0 && !isExcluded(time)) return Next{Next::Found::occurrence, time, passed};
    }
    return Next{Next::Found::unknown};
}

/// A DATE or DATE-TIME value in the form of `form` (a raw value: DATE, local or UTC DATE-TIME).
std::string timeValue(const icaltimetype& time, std::string_view form) {
    char text[64];
    if (time.is_date) {
        std::snprintf(text, sizeof text, "%04d%02d%02d", time.year, time.month, time.day);
    } else {
        const bool utc = !form.empty() && (form.back() == 'Z' || form.back() == 'z');
        std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d%s", time.year, time.month, time.day,
                      time.hour, time.minute, time.second, utc ? "Z" : "");
    }
    return text;
}

/// The RRULE line with its COUNT set to `count`.
std::string withCount(const IcsText::Line& rrule, int count) {
    std::string value(rrule.value());
    std::size_t part = 0;
    while (part < value.size()) {
        const std::size_t end = std::min(value.find(';', part), value.size());
        if (end - part > 6 && strncasecmp(value.c_str() + part, "COUNT=", 6) == 0) {
            value.replace(part + 6, end - part - 6, std::to_string(count));
            break;
        }
        part = end + 1;
    }
    return std::string(rrule.head()) + ":" + value;
}

/// What completing a VTODO does to its series: the assignments that move DTSTART and DUE to the next
/// occurrence (and shrink COUNT), `ended` when it does not repeat or no occurrence follows (it is completed),
/// or `unknown` when the next occurrence cannot be worked out.
enum class SeriesEnd { ended, unknown };
using NextStep = std::variant<std::vector<IcsText::Assignment>, SeriesEnd>;

NextStep moveToNext(icalcomponent* todo, const std::vector<IcsText::Line>& lines, const IcsText::Component& component) {
    // Repeating or not as the list shows it; a rule libical could not read repeats no less for other programs.
    const IcsRepeat::Repeat repeat = IcsRepeat::of(todo);
    const IcsText::Line* rruleLine = IcsText::property(lines, component, "RRULE");
    if (!repeat.repeats() && !rruleLine) return SeriesEnd::ended;
    // Only a rule that libical read and the raw text holds is moved on.
    if (repeat.kind != IcsRepeat::Kind::rule || !rruleLine) return SeriesEnd::unknown;
    const bool hasStart = icalcomponent_get_first_property(todo, ICAL_DTSTART_PROPERTY) != nullptr;
    const bool hasDue = icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY) != nullptr;
    const IcsText::Line* startLine = IcsText::property(lines, component, "DTSTART");
    const IcsText::Line* dueLine = IcsText::property(lines, component, "DUE");
    // Only what libical and the raw text agree on is moved.
    if (hasStart != (startLine != nullptr) || hasDue != (dueLine != nullptr) || (!hasStart && !hasDue)) {
        return SeriesEnd::unknown;
    }
    // The rule repeats DTSTART when there is one; DUE keeps its distance to it.
    const icaltimetype current = zonedValue(
        icalcomponent_get_first_property(todo, hasStart ? ICAL_DTSTART_PROPERTY : ICAL_DUE_PROPERTY), todo);
    if (icaltime_is_null_time(current)) return SeriesEnd::unknown;
    const icalrecurrencetype& rule = repeat.rule;
    const Next next = nextOccurrence(todo, rule, current);
    if (next.found == Next::Found::none) return SeriesEnd::ended;
    if (next.found == Next::Found::unknown) return SeriesEnd::unknown;

    // The step in wall-clock time, so that 09:00 stays 09:00 across a daylight-saving change.
    const time_t step = icaltime_as_timet(next.time) - icaltime_as_timet(current);
    const auto moved = [&](const IcsText::Line* line) -> std::optional<std::string> {
        icaltimetype time = icaltime_from_string(std::string(line->value()).c_str());
        if (icaltime_is_null_time(time)) return std::nullopt;
        if (time.is_date) icaltime_adjust(&time, static_cast<int>(step / 86400), 0, 0, 0);
        else icaltime_adjust(&time, 0, 0, 0, static_cast<int>(step));
        return std::string(line->head()) + ":" + timeValue(time, line->value());
    };
    std::vector<IcsText::Assignment> assignments;
    for (const auto& [name, line] : {std::pair{"DTSTART", startLine}, std::pair{"DUE", dueLine}}) {
        if (!line) continue;
        std::optional<std::string> movedLine = moved(line);
        if (!movedLine) return SeriesEnd::unknown;
        assignments.push_back({name, std::move(*movedLine)});
    }
    // COUNT counts from DTSTART: the occurrences passed come off it, so the series still ends where it did.
    if (rule.count > 0) assignments.push_back({"RRULE", withCount(*rruleLine, rule.count - next.passed)});
    return assignments;
}

}  // namespace

vorna::Result<fs::path> addEvent(const fs::path& collection, const vorna::QuickEntry::EventDraft& draft,
                                 const vorna::Calendar& calendar, Date now, const UidSource& uids) {
    const std::optional<std::string> stamp = utcValue(now);
    std::vector<std::string> properties{"SUMMARY:" + IcsText::escaped(draft.title)};
    std::optional<std::string> start;
    std::optional<std::string> end;
    if (draft.allDay) {
        const Date firstDay = calendar.startOfDay(draft.start);
        const Date endDay = calendar.startOfDay(draft.end);
        Date lastDay = endDay == draft.end && draft.end > draft.start ? calendar.startOfDay(draft.end - 1.0) : endDay;
        if (lastDay < firstDay) lastDay = firstDay;
        const std::optional<Date> dayAfter = calendar.adding(vorna::Calendar::Unit::day, 1, lastDay);
        start = localValue(firstDay, calendar);
        if (dayAfter) end = localValue(*dayAfter, calendar);
        if (start && end) {
            properties.push_back("DTSTART;VALUE=DATE:" + *start);
            properties.push_back("DTEND;VALUE=DATE:" + *end);
        }
    } else {
        start = utcValue(draft.start);
        end = utcValue(draft.end);
        if (start && end) {
            properties.push_back("DTSTART:" + *start);
            properties.push_back("DTEND:" + *end);
        }
    }
    if (!stamp || !start || !end) return Error{"cannot add to " + collection.string() + ": a date is out of range"};
    return writeNew(collection, uids, [&](const std::string& uid) { return itemText("VEVENT", uid, *stamp, properties); });
}

vorna::Result<fs::path> addReminder(const fs::path& collection, const vorna::QuickEntry::ReminderDraft& draft,
                                    const vorna::Calendar& calendar, Date now, const UidSource& uids) {
    const std::optional<std::string> stamp = utcValue(now);
    const auto outOfRange = [&] { return Error{"cannot add to " + collection.string() + ": a date is out of range"}; };
    if (!stamp) return outOfRange();
    std::vector<std::string> properties{"SUMMARY:" + IcsText::escaped(draft.title)};
    std::optional<std::string> due;
    if (draft.due && draft.timed) {
        due = localValue(*draft.due, calendar, true);
        if (!due) return outOfRange();
        properties.push_back("DUE:" + *due);
    } else if (draft.due) {
        due = localValue(*draft.due, calendar);
        if (!due) return outOfRange();
        properties.push_back("DUE;VALUE=DATE:" + *due);
    }
    properties.push_back("STATUS:NEEDS-ACTION");
    if (draft.due && draft.timed) {
        properties.insert(properties.end(), {"BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:" + IcsText::escaped(draft.title),
                                             "TRIGGER;RELATED=END:PT0S", "END:VALARM"});
    }
    return writeNew(collection, uids, [&](const std::string& uid) { return itemText("VTODO", uid, *stamp, properties); });
}

Change complete(const fs::path& file, std::string_view uid, bool done, Date now, const BeforeReplace& beforeReplace) {
    auto read = readItem(file);
    if (Failure* failure = std::get_if<Failure>(&read)) return std::move(*failure);
    const Item& item = std::get<Item>(read);
    const std::vector<IcsText::Line> lines = IcsText::lines(item.bytes);
    const std::optional<IcsText::Component> component = IcsText::findTodo(lines, uid);
    if (!component) return gone(file, "holds no reminder with UID " + std::string(uid));

    std::vector<IcsText::Assignment> assignments;
    if (done) {
        const Parsed parsed(icalparser_parse_string(item.bytes.c_str()));
        icalcomponent* todo = parsed ? findTodo(parsed.get(), uid) : nullptr;
        if (!todo) return failed(file, "it cannot be read as iCalendar");
        NextStep next = moveToNext(todo, lines, *component);
        if (auto* moved = std::get_if<std::vector<IcsText::Assignment>>(&next)) {
            assignments = std::move(*moved);
        } else if (std::get<SeriesEnd>(next) == SeriesEnd::unknown) {
            // Completing it would end every later occurrence for every program that reads the file.
            return Failure{Failure::Cause::nextUnknown,
                           file.string() + " repeats by a rule whose next occurrence cannot be worked out"};
        } else {
            const std::optional<std::string> stamp = utcValue(now);
            if (!stamp) return failed(file, "the time of completion is out of range");
            assignments = {{"STATUS", "STATUS:COMPLETED"}, {"COMPLETED", "COMPLETED:" + *stamp},
                           {"PERCENT-COMPLETE", "PERCENT-COMPLETE:100"}};
        }
    } else {
        assignments = {{"STATUS", "STATUS:NEEDS-ACTION"}, {"COMPLETED", std::nullopt}, {"PERCENT-COMPLETE", std::nullopt}};
    }
    IcsText::Edited edited = IcsText::assign(item.bytes, lines, *component, assignments);
    if (auto failure = replace(file, item, edited.text, beforeReplace)) return std::move(*failure);
    std::vector<std::string> names;
    for (const IcsText::Assignment& assignment : assignments) names.push_back(assignment.name);
    return Undo{file, std::string(uid), std::move(names), std::move(edited.originals)};
}

Change restore(const Undo& undo, const BeforeReplace& beforeReplace) {
    auto read = readItem(undo.file);
    if (Failure* failure = std::get_if<Failure>(&read)) return std::move(*failure);
    const Item& item = std::get<Item>(read);
    const std::vector<IcsText::Line> lines = IcsText::lines(item.bytes);
    const std::optional<IcsText::Component> component = IcsText::findTodo(lines, undo.uid);
    if (!component) return gone(undo.file, "holds no reminder with UID " + undo.uid);
    IcsText::Edited edited = IcsText::restore(item.bytes, lines, *component, undo.names, undo.originals);
    if (auto failure = replace(undo.file, item, edited.text, beforeReplace)) return std::move(*failure);
    return Undo{undo.file, undo.uid, undo.names, std::move(edited.originals)};
}

vorna::Status createCollection(const fs::path& folder, std::string_view displayName, DayKind kind) {
    const auto failure = [&](const std::string& why) {
        return Error{"cannot create the collection " + folder.string() + ": " + why};
    };
    constexpr mode_t folderMode = 0750;
    if (folder.has_parent_path()) {
        if (auto made = vorna::Files::createDirectories(folder.parent_path(), folderMode); !made) {
            return failure(made.error().message);
        }
    }
    if (::mkdir(folder.c_str(), folderMode) != 0) {
        return failure(errno == EEXIST ? std::string("it exists already") : reason(errno));
    }
    const std::string_view marker = kind == DayKind::events ? "events" : "reminders";
    vorna::Status written = vorna::Files::atomicWrite(folder / "displayname", displayName, 0644);
    if (written) written = vorna::Files::atomicWrite(folder / ".velmo-kind", marker, 0644);
    if (!written) {
        std::error_code ignored;
        fs::remove(folder / "displayname", ignored);
        fs::remove(folder, ignored);
        return failure(written.error().message);
    }
    return {};
}

}  // namespace IcsWriter
