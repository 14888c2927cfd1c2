// IcsItem: what the reader keeps of one .ics file, its events and to-dos taken out of libical's tree once.
#include "Velmo_Day/DayStore/IcsItem.h"

#include "Velmo_Day/DayStore/IcsRepeat.h"
#include "Velmo_Day/DayStore/IcsRuleCheck.h"
#include "Velmo_Day/DayStore/IcsTime.h"
#include "VornaCore/base/Text.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

namespace {

// ---- libical's parser over a string, keeping what an unterminated text holds -------------------------

struct LineSource {
    std::string_view text;
    std::size_t at = 0;
};

char* nextLine(char* out, std::size_t size, void* data) {
    auto& source = *static_cast<LineSource*>(data);
    if (source.at >= source.text.size() || size < 2) return nullptr;
    const std::string_view rest = source.text.substr(source.at);
    const std::size_t newline = rest.find('\n');
    const std::size_t length = std::min({newline == std::string_view::npos ? rest.size() : newline + 1, size - 1});
    std::memcpy(out, rest.data(), length);
    out[length] = '\0';
    source.at += length;
    return out;
}

struct ComponentRelease {
    void operator()(icalcomponent* component) const { icalcomponent_free(component); }
};
using OwnedComponent = std::unique_ptr<icalcomponent, ComponentRelease>;

/// The top-level components of the text. A component still open at the end (a truncated file) is closed
/// by libical's clean-up and kept too, so a damaged item still shows what it holds; the parser goes on
/// owning what its clean-up returns, so that is copied.
std::vector<OwnedComponent> parseRoots(std::string_view text) {
    std::vector<OwnedComponent> roots;
    icalparser* parser = icalparser_new();
    if (!parser) return roots;
    LineSource source{text};
    icalparser_set_gen_data(parser, &source);
    if (icalcomponent* parsed = icalparser_parse(parser, nextLine)) roots.emplace_back(parsed);
    if (icalcomponent* rest = icalparser_clean(parser)) roots.emplace_back(icalcomponent_new_clone(rest));
    icalparser_free(parser);
    return roots;
}

template <class Visit>
void forEachProperty(icalcomponent* component, icalproperty_kind kind, Visit visit) {
    for (icalproperty* property = icalcomponent_get_first_property(component, kind); property;
         property = icalcomponent_get_next_property(component, kind)) {
        visit(property);
    }
}

std::string text(const char* value) {
    return value ? vorna::Text::validUtf8(value) : std::string();
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(text[i]) != lower(prefix[i])) return false;
    }
    return true;
}

// ---- how far a series reaches -----------------------------------------------------------------------------

/// An upper bound of the event's length in wall seconds.
std::int64_t spanOf(const IcsEvent& event) {
    if (event.end) return std::max<std::int64_t>(0, IcsTime::naive(*event.end) - IcsTime::naive(event.start));
    if (event.duration) {
        if (event.duration->is_neg) return 0;
        return std::int64_t{icaldurationtype_as_int(*event.duration)} + 2 * 3600;  // nominal days may be 25 h
    }
    return event.start.is_date ? 86400 : 0;
}

/// The end of the last year libical's iterator gives occurrences in (2582), as a wall reading.
constexpr std::int64_t lastYearEnd = 19344441600;

// ---- one VCALENDAR: its time zones and its components ----------------------------------------------------

class Reader {
public:
    Reader(IcsItem& item, icalcomponent* calendar) : item_(item), calendar_(calendar) {}

    void component(icalcomponent* component) {
        switch (icalcomponent_isa(component)) {
        case ICAL_VEVENT_COMPONENT:
            item_.kinds.events = true;
            event(component);
            break;
        case ICAL_VTODO_COMPONENT:
            item_.kinds.reminders = true;
            todo(component);
            break;
        default:
            break;
        }
    }

private:
    /// A TZID names a zone of the system database (by its name, or libical's prefixed id of one), else a
    /// VTIMEZONE of this calendar; a name neither knows leaves the time floating.
    const icaltimezone* zone(const char* tzid) {
        const std::string key(tzid);
        if (const auto known = zones_.find(key); known != zones_.end()) return known->second;
        const icaltimezone* found = nullptr;
        if (const auto name = IcsTime::systemZoneName(key)) found = icaltimezone_get_builtin_timezone(name->c_str());
        if (!found && calendar_) {
            if (icaltimezone* own = icalcomponent_get_timezone(calendar_, tzid)) {
                icalcomponent* definition = icaltimezone_get_component(own);
                IcsOwnedZone copy(icaltimezone_new());
                if (copy && definition && icaltimezone_set_component(copy.get(), icalcomponent_new_clone(definition))) {
                    found = copy.get();
                    item_.zones.push_back(std::move(copy));
                }
            }
        }
        zones_.emplace(key, found);
        return found;
    }

    icaltimetype anchored(icaltimetype value, icalproperty* property) {
        if (value.is_date) {
            value.zone = nullptr;
        } else if (!icaltime_is_utc(value)) {
            icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
            const char* name = tzid ? icalparameter_get_tzid(tzid) : nullptr;
            value.zone = name ? zone(name) : nullptr;
        }
        return value;
    }

    std::optional<icaltimetype> time(icalcomponent* component, icalproperty_kind kind) {
        icalproperty* property = icalcomponent_get_first_property(component, kind);
        if (!property) return std::nullopt;
        const icaltimetype value = icalvalue_get_datetime(icalproperty_get_value(property));
        if (icaltime_is_null_time(value) || !icaltime_is_valid_time(value)) return std::nullopt;
        return anchored(value, property);
    }

    void event(icalcomponent* component) {
        IcsEvent event;
        const auto start = time(component, ICAL_DTSTART_PROPERTY);
        if (!start) return;
        event.start = *start;
        event.uid = text(icalcomponent_get_uid(component));
        event.title = text(icalcomponent_get_summary(component));
        event.end = time(component, ICAL_DTEND_PROPERTY);
        if (!event.end) {
            if (icalproperty* property = icalcomponent_get_first_property(component, ICAL_DURATION_PROPERTY)) {
                const icaldurationtype duration = icalproperty_get_duration(property);
                if (!icaldurationtype_is_bad_duration(duration)) event.duration = duration;
            }
        }
        event.recurrenceId = time(component, ICAL_RECURRENCEID_PROPERTY);
        if (icalproperty* status = icalcomponent_get_first_property(component, ICAL_STATUS_PROPERTY)) {
            event.cancelled = icalproperty_get_status(status) == ICAL_STATUS_CANCELLED;
        }
        forEachProperty(component, ICAL_URL_PROPERTY, [&](icalproperty* p) { event.texts.push_back(text(icalproperty_get_url(p))); });
        forEachProperty(component, ICAL_LOCATION_PROPERTY, [&](icalproperty* p) { event.texts.push_back(text(icalproperty_get_location(p))); });
        forEachProperty(component, ICAL_DESCRIPTION_PROPERTY,
                        [&](icalproperty* p) { event.texts.push_back(text(icalproperty_get_description(p))); });
        forEachProperty(component, ICAL_ATTENDEE_PROPERTY, [&](icalproperty* p) { attendee(event, p); });

        IcsSeries& series = seriesFor(event);
        if (event.recurrenceId) {
            series.overrides.push_back(std::move(event));
            return;
        }
        // A later master of the UID replaces an earlier one whole, so one id never names two occurrences.
        series.rule.reset();
        series.extraDates.clear();
        series.exceptions.clear();
        recurrence(series, component, event);
        series.master = std::move(event);
    }

    static void attendee(IcsEvent& event, icalproperty* property) {
        const std::string address = vorna::Text::trimmed(text(icalproperty_get_attendee(property)));
        if (!startsWithNoCase(address, "mailto:")) return;
        IcsAttendee attendee;
        attendee.address = icsMailAddress(address);
        if (icalparameter* status = icalproperty_get_first_parameter(property, ICAL_PARTSTAT_PARAMETER)) {
            attendee.status = icalparameter_get_partstat(status);
        }
        event.attendees.push_back(std::move(attendee));
    }

    /// The series of the event's UID in this item; events without UID are each their own.
    IcsSeries& seriesFor(const IcsEvent& event) {
        if (!event.uid.empty()) {
            for (IcsSeries& series : item_.series) {
                const IcsEvent& known = series.master ? *series.master : series.overrides.front();
                if (known.uid == event.uid) return series;
            }
        }
        return item_.series.emplace_back();
    }

    void recurrence(IcsSeries& series, icalcomponent* component, const IcsEvent& master) {
        const IcsRepeat::Repeat repeat = IcsRepeat::of(component);
        if (repeat.kind == IcsRepeat::Kind::rule) series.rule = boundedRule(repeat.rule, master);
        if (repeat.kind == IcsRepeat::Kind::unreadable) {
            item_.omissions.push_back("the repeat rule of \"" + master.uid +
                                      "\" cannot be read; only its first occurrence is shown");
        }
        forEachProperty(component, ICAL_RDATE_PROPERTY, [&](icalproperty* property) {
            // Read by value: libical's own getters look the TZID up as a file name.
            const icaldatetimeperiodtype value = icalvalue_get_datetimeperiod(icalproperty_get_value(property));
            IcsExtraDate extra;
            if (!icalperiodtype_is_null_period(value.period)) {
                extra.start = anchored(value.period.start, property);
                if (!icaltime_is_null_time(value.period.end)) {
                    extra.end = anchored(value.period.end, property);
                } else if (!icaldurationtype_is_bad_duration(value.period.duration)) {
                    icaltimetype end = IcsTime::fromNaive(
                        IcsTime::naive(extra.start) + icaldurationtype_as_int(value.period.duration), false);
                    end.zone = extra.start.zone;
                    extra.end = end;
                }
            } else {
                extra.start = anchored(value.time, property);
            }
            if (!icaltime_is_null_time(extra.start) && icaltime_is_valid_time(extra.start)) {
                series.extraDates.push_back(extra);
            }
        });
        forEachProperty(component, ICAL_EXDATE_PROPERTY, [&](icalproperty* property) {
            const icaltimetype value = icalvalue_get_datetime(icalproperty_get_value(property));
            if (!icaltime_is_null_time(value)) series.exceptions.push_back(anchored(value, property));
        });
    }

    /// The rule, with a COUNT replaced by the UNTIL of its last occurrence (libical's iterator can start
    /// near a range only without COUNT); none when the rule yields nothing, or libical cannot expand it (a
    /// calendar scale it does not know) or not in bounded work, which leaves the master's own occurrence.
    std::unique_ptr<const IcsRule> boundedRule(icalrecurrencetype rule, const IcsEvent& master) {
        const icaltimetype& start = master.start;
        const auto unexpandable = [&]() -> std::unique_ptr<const IcsRule> {
            item_.omissions.push_back("the repeat rule of \"" + master.uid +
                                      "\" cannot be expanded; only its first occurrence is shown");
            return nullptr;
        };
        // Judged before libical sees the rule: its iterator can take minutes to learn that nothing matches.
        const double monthDays = 31 + static_cast<double>(spanOf(master) + 3 * IcsTime::wallSlack) / 86400;
        if (IcsRuleCheck::periodsMatch(rule, start) != IcsRuleCheck::Periods::match ||
            IcsRuleCheck::stepsPerDay(rule) * monthDays > icsMonthSteps) {
            return unexpandable();
        }
        if (icalrecur_iterator* probe = icalrecur_iterator_new(rule, start)) {
            icalrecur_iterator_free(probe);
        } else {
            return unexpandable();
        }
        if (rule.count > 0) {
            // The steps up to the last occurrence must fit the budget; a horizon as far as it reaches (as UNTIL,
            // which libical checks at every step) ends the walk where it runs out.
            const std::int64_t horizon = IcsTime::naive(start) + IcsRuleCheck::reach(rule, icsMaxRecurrenceSteps);
            icalrecur_iterator* iterator = icalrecur_iterator_new(IcsRuleCheck::limited(rule, start, horizon), start);
            if (!iterator) return nullptr;
            icaltimetype last = icaltime_null_time();
            int found = 0;
            while (found < std::min(rule.count, icsMaxRecurrenceSteps)) {
                const icaltimetype next = icalrecur_iterator_next(iterator);
                if (icaltime_is_null_time(next)) break;
                last = next;
                ++found;
            }
            icalrecur_iterator_free(iterator);
            // libical gives nothing after the year 2582 in any case.
            if (found < std::min(rule.count, icsMaxRecurrenceSteps) && horizon < lastYearEnd) return unexpandable();
            if (icaltime_is_null_time(last)) return nullptr;
            last.zone = start.zone;
            rule.count = 0;
            rule.until = last;
        }
        return std::make_unique<const IcsRule>(rule);
    }

    void todo(icalcomponent* component) {
        if (icalcomponent_get_first_property(component, ICAL_RECURRENCEID_PROPERTY)) return;
        const char* uid = icalcomponent_get_uid(component);
        // An earlier master of the UID (or an earlier VTODO without UID) gives way to this one, open or not:
        // the writer changes the last one.
        std::erase_if(item_.todos, [&](const IcsTodo& known) { return known.uid == (uid ? uid : ""); });
        if (icalcomponent_get_first_property(component, ICAL_COMPLETED_PROPERTY)) return;
        if (icalproperty* status = icalcomponent_get_first_property(component, ICAL_STATUS_PROPERTY)) {
            const icalproperty_status value = icalproperty_get_status(status);
            if (value == ICAL_STATUS_COMPLETED || value == ICAL_STATUS_CANCELLED) return;
        }
        IcsTodo todo;
        todo.uid = uid ? uid : "";
        todo.title = text(icalcomponent_get_summary(component));
        todo.due = time(component, ICAL_DUE_PROPERTY);
        const IcsRepeat::Repeat repeat = IcsRepeat::of(component);
        todo.repeats = repeat.repeats();
        if (repeat.kind == IcsRepeat::Kind::unreadable) {
            // It repeats for every other program: it is listed at its first date and cannot be ticked.
            item_.omissions.push_back("the repeat rule of the reminder \"" + vorna::Text::validUtf8(todo.uid) +
                                      "\" cannot be read; it stays at its first date");
        }
        item_.todos.push_back(std::move(todo));
    }

    IcsItem& item_;
    icalcomponent* calendar_;
    std::map<std::string, const icaltimezone*> zones_;
};

// ---- bounds for skipping a series ----------------------------------------------------------------------

void bound(IcsSeries& series) {
    std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
    std::int64_t latest = std::numeric_limits<std::int64_t>::min();
    const auto cover = [&](std::int64_t start, std::int64_t end) {
        earliest = std::min(earliest, start);
        latest = std::max(latest, end);
    };
    if (series.master) {
        const std::int64_t start = IcsTime::naive(series.master->start);
        series.span = spanOf(*series.master);
        cover(start, start + series.span);
        if (series.rule) {
            const icaltimetype& until = series.rule->value().until;
            cover(start, icaltime_is_null_time(until) ? std::numeric_limits<std::int64_t>::max()
                                                      : IcsTime::naive(until) + series.span);
        }
        for (const IcsExtraDate& extra : series.extraDates) {
            const std::int64_t extraStart = IcsTime::naive(extra.start);
            cover(extraStart, extra.end ? std::max(extraStart, IcsTime::naive(*extra.end)) : extraStart + series.span);
        }
    }
    for (const IcsEvent& change : series.overrides) {
        const std::int64_t start = IcsTime::naive(change.start);
        cover(std::min(start, IcsTime::naive(*change.recurrenceId)), start + spanOf(change));
    }
    series.earliest = earliest;
    series.latest = latest;
}

/// A RECURRENCE-ID (or an all-day series' EXDATE) in the value type of the master's DTSTART: a DATE-TIME on an
/// all-day series becomes its date in UTC, a DATE on a timed series that day at DTSTART's time and zone.
icaltimetype likeStart(icaltimetype value, const icaltimetype& start) {
    if (start.is_date && !value.is_date) {
        value = IcsTime::inUtc(value);
        icaltimetype date = icaltime_null_time();
        date.year = value.year;
        date.month = value.month;
        date.day = value.day;
        date.is_date = 1;
        return date;
    }
    if (!start.is_date && value.is_date) {
        icaltimetype time = start;
        time.year = value.year;
        time.month = value.month;
        time.day = value.day;
        return time;
    }
    return value;
}

void matchMaster(IcsSeries& series) {
    if (!series.master) return;
    const icaltimetype& start = series.master->start;
    for (IcsEvent& change : series.overrides) change.recurrenceId = likeStart(*change.recurrenceId, start);
    // A DATE EXDATE on a timed series already takes out its whole day.
    if (start.is_date) {
        for (icaltimetype& exception : series.exceptions) exception = likeStart(exception, start);
    }
}

/// The children of a component, taken before anything else walks it: libical keeps one cursor per parent.
std::vector<icalcomponent*> children(icalcomponent* parent) {
    std::vector<icalcomponent*> result;
    for (icalcomponent* child = icalcomponent_get_first_component(parent, ICAL_ANY_COMPONENT); child;
         child = icalcomponent_get_next_component(parent, ICAL_ANY_COMPONENT)) {
        result.push_back(child);
    }
    return result;
}

/// A VCALENDAR, or a bare component (some files leave the VCALENDAR out).
void read(IcsItem& item, icalcomponent* component) {
    if (icalcomponent_isa(component) != ICAL_VCALENDAR_COMPONENT) {
        Reader(item, nullptr).component(component);
        return;
    }
    Reader reader(item, component);
    for (icalcomponent* child : children(component)) reader.component(child);
}

}  // namespace

IcsRule::IcsRule(const icalrecurrencetype& rule) : scale_(rule.rscale ? rule.rscale : ""), rule_(rule) {
    rule_.rscale = rule.rscale ? scale_.data() : nullptr;
}

std::string icsMailAddress(std::string_view value) {
    std::string address = vorna::Text::trimmed(vorna::Text::validUtf8(value));
    if (startsWithNoCase(address, "mailto:")) address = vorna::Text::trimmed(std::string_view(address).substr(7));
    return vorna::Text::caseFolded(address);
}

IcsItem IcsItem::parse(std::string_view text) {
    IcsItem item;
    for (const OwnedComponent& root : parseRoots(text)) {
        if (icalcomponent_isa(root.get()) == ICAL_XROOT_COMPONENT) {
            for (icalcomponent* child : children(root.get())) read(item, child);
        } else {
            read(item, root.get());
        }
    }
    for (IcsSeries& series : item.series) {
        matchMaster(series);
        bound(series);
    }
    return item;
}
