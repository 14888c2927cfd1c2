// DayModel: its fields, start, reload from the store, the day and zone changes, the panel-open reset and access.
#include "Velmo_Day/DayModel/DayModel.h"

#include "Velmo_Day/DayModel/DaySettings.h"
#include "Velmo_Day/DayModel/SystemClockWatch.h"
#include "Velmo_Day/DayStore/DayStore.h"

#include <QPointer>

#include <algorithm>
#include <utility>

using vorna::Calendar;
using vorna::Date;
using Kind = vorna::QuickEntry::Kind;

// An empty `Setup` leaves the `store` and `settings` functions unset, so this instance falls
// through to the shared store and settings. The object is on the heap and only the pointer is
// static, so no destructor runs at exit.
DayModel& DayModel::shared() {
    static DayModel* const instance = new DayModel(Setup{});
    return *instance;
}

// Members initialise in the order the header declares them, and each one here reads those before
// it: the calendar and clock come from `setup_`, the selected day from both. Reordering the fields
// in the header would read unset values. Neither the store nor the settings are touched until
// `start`.
DayModel::DayModel(Setup setup, QObject* parent)
    : QObject(parent),
      setup_(std::move(setup)),
      calendar_(setup_.calendar()),
      now_(setup_.clock()),
      selected_(calendar_.startOfDay(now_)),
      month_(vorna::MonthGrid::month(now_, calendar_)) {
    forget_.setSingleShot(true);
    connect(&forget_, &QTimer::timeout, this, &DayModel::forgetUndo);
}

// Cuts the identifier at "@", because `QLocale` gets only the language and region part:
// "he_IL@calendar=hebrew" has it at index 5 and gives "he_IL". Without one, `find` returns `npos`
// and the whole identifier is kept.
QLocale DayModel::calendarLocale() const {
    const std::string& id = calendar_.locale();
    if (id.empty()) return QLocale();
    return QLocale(QString::fromStdString(id.substr(0, id.find('@'))));
}

DayModel::~DayModel() = default;

// Asked again on every call and not cached. `start` hooks its change report to the store returned
// at that moment, so a function passed in `Setup` has to keep returning the same one.
DayStore& DayModel::store() const { return setup_.store ? setup_.store() : DayStore::shared(); }

DaySettings& DayModel::settings() const { return setup_.settings ? setup_.settings() : DaySettings::shared(); }

// Stores first and emits second, so a slot that reads the getter sees the new value. Directly
// connected slots run before the setter returns, which makes the order of setter calls in `reload`
// and `dayChanged` visible to the views.
template <class Field, class Value>
void DayModel::assign(Field& field, Value&& value, void (DayModel::*changed)()) {
    field = std::forward<Value>(value);
    emit(this->*changed)();
}

void DayModel::setCalendar(const Calendar& value) { assign(calendar_, value, &DayModel::calendarChanged); }
void DayModel::setNow(Date value) { assign(now_, value, &DayModel::nowChanged); }
void DayModel::setSelected(Date value) { assign(selected_, value, &DayModel::selectedChanged); }
void DayModel::setMonth(const vorna::MonthGrid::Month& value) { assign(month_, value, &DayModel::monthChanged); }
void DayModel::setEvents(const std::vector<vorna::AgendaEvent>& value) {
    assign(events_, value, &DayModel::eventsChanged);
}
void DayModel::setReminders(const std::vector<vorna::DayReminder>& value) {
    assign(reminders_, value, &DayModel::remindersChanged);
}
void DayModel::setEventAccess(DayAccess value) { assign(eventAccess_, value, &DayModel::eventAccessChanged); }
void DayModel::setReminderAccess(DayAccess value) { assign(reminderAccess_, value, &DayModel::reminderAccessChanged); }
void DayModel::setUndatedOpen(bool value) { assign(undatedOpen_, value, &DayModel::undatedOpenChanged); }
void DayModel::setAllOverdue(bool value) { assign(allOverdue_, value, &DayModel::allOverdueChanged); }
void DayModel::setEntryOpen(bool value) { assign(entryOpen_, value, &DayModel::entryOpenChanged); }
void DayModel::setListLimit(double value) { assign(listLimit_, value, &DayModel::listLimitChanged); }
void DayModel::setUndatedLimit(double value) { assign(undatedLimit_, value, &DayModel::undatedLimitChanged); }
void DayModel::setText(const QString& value) { assign(text_, value, &DayModel::textChanged); }
void DayModel::setKind(Kind value) { assign(kind_, value, &DayModel::kindChanged); }
void DayModel::setEntryUndated(bool value) { assign(entryUndated_, value, &DayModel::entryUndatedChanged); }
void DayModel::setLiteral(bool value) { assign(literal_, value, &DayModel::literalChanged); }
void DayModel::setEventAllDay(bool value) { assign(eventAllDay_, value, &DayModel::eventAllDayChanged); }
void DayModel::setEventStart(int value) { assign(eventStart_, value, &DayModel::eventStartChanged); }
void DayModel::setEventEnd(int value) { assign(eventEnd_, value, &DayModel::eventEndChanged); }
void DayModel::setTargetCalendar(const std::optional<std::string>& value) {
    assign(targetCalendar_, value, &DayModel::targetCalendarChanged);
}
void DayModel::setTargetList(const std::optional<std::string>& value) {
    assign(targetList_, value, &DayModel::targetListChanged);
}
void DayModel::setCalendars(const std::vector<DaySource>& value) {
    assign(calendars_, value, &DayModel::calendarsChanged);
}
void DayModel::setLists(const std::vector<DaySource>& value) { assign(lists_, value, &DayModel::listsChanged); }
void DayModel::setProblem(const std::optional<QString>& value) { assign(problem_, value, &DayModel::problemChanged); }
void DayModel::setJustDone(const std::optional<vorna::DayReminder>& value) {
    assign(justDone_, value, &DayModel::justDoneChanged);
}
void DayModel::setDoneIDs(const std::set<std::string>& value) { assign(doneIDs_, value, &DayModel::doneIDsChanged); }

bool DayModel::isToday() const { return calendar_.isSameDay(selected_, now_); }

bool DayModel::isThisMonth() const { return calendar_.isSame(Calendar::Unit::month, month_.first, now_); }

vorna::DayPlan::Day DayModel::dayPlan() const {
    return vorna::DayPlan::day(events_, reminders_, selected_, now_, calendar_);
}

std::set<Date> DayModel::markedDays() const { return vorna::DayPlan::marked(events_, reminders_, month_, calendar_); }

// The setting is read live, while the access is the value the last `reload` published, so a change
// of access shows here only after a reload.
bool DayModel::eventsOn() const { return settings().useEvents() && eventAccess_ == DayAccess::granted; }

bool DayModel::remindersOn() const { return settings().useReminders() && reminderAccess_ == DayAccess::granted; }

bool DayModel::entryKindOn() const { return kind_ == Kind::event ? eventsOn() : remindersOn(); }

// The order matters: `firstEntryKind` takes the front, so reminders win as the default when both
// are on.
std::vector<Kind> DayModel::entryKinds() const {
    std::vector<Kind> kinds;
    if (settings().useReminders()) kinds.push_back(Kind::reminder);
    if (settings().useEvents()) kinds.push_back(Kind::event);
    return kinds;
}

Kind DayModel::firstEntryKind() const {
    const std::vector<Kind> kinds = entryKinds();
    return kinds.empty() ? Kind::reminder : kinds.front();
}

// With B and C writable and B hidden, only C is returned; if C goes away, B is offered although
// hidden. The result is empty only when no source is writable at all.
std::vector<DaySource> DayModel::writableSources(DayKind kind) const {
    const bool events = kind == DayKind::events;
    std::vector<DaySource> writable = events ? calendars_ : lists_;
    std::erase_if(writable, [](const DaySource& source) { return !source.writable; });
    const std::set<std::string>& hidden = events ? settings().hiddenCalendars() : settings().hiddenLists();
    std::vector<DaySource> shown = writable;
    std::erase_if(shown, [&](const DaySource& source) { return hidden.contains(source.id); });
    // A hidden but writable source is still offered when nothing else can take the item.
    return shown.empty() ? writable : shown;
}

// Both the warm start's callback and opening the panel or the settings can get here; the first one
// does the work. The change hooks are set before the first reload, so later changes lead to
// further reloads.
void DayModel::start() {
    if (started_) return;
    started_ = true;
    store().setChanged([this] { reload(); });
    settings().setReload([this] { reload(); });
    reload();
    // The panel's first change is mostly to the month before or after: the store works their weeks out on its
    // own thread now, so that first visit finds them kept.
    if (sample_ || !settings().useEvents()) return;
    // With December shown this warms January, then November. The empty callback means nobody waits
    // for the result, and a month that cannot be computed is skipped.
    for (const int months : {1, -1}) {
        const auto first = calendar_.adding(Calendar::Unit::month, months, month_.first);
        const auto range = first ? gridRange(vorna::MonthGrid::month(calendar_.startOfDay(*first), calendar_))
                                 : std::nullopt;
        if (range) store().warm(range->first, range->second, settings().hiddenCalendars(), {});
    }
}

// With sample data, no usable grid or events switched off there is nothing to read ahead, so the
// model starts directly. Otherwise the callback's `start` does nothing if the panel has already
// started the model.
void DayModel::startWarm() {
    const auto range = gridRange(month_);
    if (sample_ || !range || !settings().useEvents()) {
        start();
        return;
    }
    store().warm(range->first, range->second, settings().hiddenCalendars(), [this] { start(); });
}

// The end is exclusive and found by adding a calendar day, not 24 hours, so a day with a clock
// change keeps its true length. A grid from 30 November to 10 January gives 30 November and 11
// January. The emptiness checks come first because `front` and `back` on an empty vector are
// undefined.
std::optional<std::pair<Date, Date>> DayModel::gridRange(const vorna::MonthGrid::Month& month) const {
    if (month.weeks.empty() || month.weeks.front().empty() || month.weeks.back().empty()) return std::nullopt;
    const std::optional<Date> end = calendar_.adding(Calendar::Unit::day, 1, month.weeks.back().back().date);
    if (!end) return std::nullopt;
    return std::pair(month.weeks.front().front().date, *end);
}

// All four notices share one slot because `dayChanged` rebuilds everything from the clock and
// calendar. Attaching the same watch twice would run it twice per notice.
void DayModel::attach(SystemClockWatch& watch) {
    connect(&watch, &SystemClockWatch::dayChanged, this, &DayModel::dayChanged);
    connect(&watch, &SystemClockWatch::clockSet, this, &DayModel::dayChanged);
    connect(&watch, &SystemClockWatch::zoneChanged, this, &DayModel::dayChanged);
    connect(&watch, &SystemClockWatch::woke, this, &DayModel::dayChanged);
}

// In sample mode this has no effect at all: the store is left alone and `reload` returns at once.
void DayModel::useCalendarRoot(const std::filesystem::path& root) {
    if (!sample_) store().setRoot(root);
    reload();
}

void DayModel::reload() {
    if (sample_) return;
    DayStore& dayStore = store();
    // Needs its name: an unnamed temporary would end at this statement, before the store calls
    // below, instead of lasting until `reload` returns.
    const DayStore::SameListing listing(dayStore);
    const DaySettings& choices = settings();

    setEventAccess(dayStore.access(DayKind::events));
    setReminderAccess(dayStore.access(DayKind::reminders));

    // The grid's six weeks, its last day included; without a usable grid the events stay as they are.
    if (const auto range = gridRange(month_)) {
        setEvents(choices.useEvents() ? dayStore.events(range->first, range->second, choices.hiddenCalendars())
                                      : std::vector<vorna::AgendaEvent>{});
    }

    // If the entry was set to an event and events are now off, it falls back to a reminder. With
    // both off it is also set to reminder, and `entryKindOn` then reports false.
    const std::vector<Kind> kinds = entryKinds();
    if (std::find(kinds.begin(), kinds.end(), kind_) == kinds.end()) setKind(firstEntryKind());

    // Sources are published before the targets are checked, because `writableSources` reads these
    // two fields.
    setCalendars(choices.useEvents() ? dayStore.sources(DayKind::events) : std::vector<DaySource>{});
    setLists(choices.useReminders() ? dayStore.sources(DayKind::reminders) : std::vector<DaySource>{});

    const auto offered = [this](DayKind kind, const std::optional<std::string>& target) {
        if (!target) return false;
        const std::vector<DaySource> writable = writableSources(kind);
        return std::any_of(writable.begin(), writable.end(),
                           [&](const DaySource& source) { return source.id == *target; });
    };
    // A chosen target survives reloads while it is still offered. If calendar A is the target and
    // gets hidden while B stays writable and shown, A is no longer offered and the store's default
    // replaces it.
    if (!offered(DayKind::events, targetCalendar_)) {
        setTargetCalendar(dayStore.defaultTarget(DayKind::events, choices.hiddenCalendars()));
    }
    if (!offered(DayKind::reminders, targetList_)) {
        setTargetList(dayStore.defaultTarget(DayKind::reminders, choices.hiddenLists()));
    }

    if (choices.useReminders()) {
        // The answer may come after the model is destroyed; the `QPointer` is null by then and the
        // list is dropped.
        const QPointer<DayModel> model(this);
        dayStore.reminders(choices.hiddenLists(), [model](std::vector<vorna::DayReminder> fetched) {
            if (model) model->applyReminders(fetched);
        });
    } else {
        // A fetch still under way must not bring the reminders back.
        dayStore.cancelReminders();
        setReminders({});
    }
}

// Fetched a and b with b and c lingering gives a, b, c: the fetched copy of b is used, and only c
// is appended. Without this, a reload would remove a reminder just marked done before its linger
// time ends.
void DayModel::applyReminders(const std::vector<vorna::DayReminder>& fetched) {
    std::vector<vorna::DayReminder> shown = fetched;
    for (const auto& [id, reminder] : lingering_) {
        const bool present = std::any_of(fetched.begin(), fetched.end(),
                                         [&id = id](const vorna::DayReminder& item) { return item.id == id; });
        if (!present) shown.push_back(reminder);
    }
    setReminders(shown);
}

// The calendar and the moment are replaced first, since everything after is computed from them.
// `onToday_` still holds the answer from before the change; calling `isToday` here would compare
// the old selection with the new day and lose "today" at midnight.
void DayModel::dayChanged() {
    setCalendar(setup_.calendar());
    setNow(setup_.clock());

    Date day = calendar_.startOfDay(selected_);
    if (onToday_) {
        day = calendar_.startOfDay(now_);
    } else if (chosen_) {
        // Rebuilt from year, month and day because the stored instant shifts with the zone:
        // midnight in Moscow is still the previous evening in Berlin. If no date can be built, the
        // day holding the old instant stays selected.
        if (const auto date = calendar_.date(chosen_->year, chosen_->month, chosen_->day)) {
            day = calendar_.startOfDay(*date);
        }
    }
    setSelected(day);
    rememberSelection();
    // Has to precede `reload`, which fetches events for the range of `month_`. A grid paged
    // elsewhere returns to the selected day's month.
    setMonth(vorna::MonthGrid::month(selected_, calendar_));
    reload();
}

// Reads the date with the current calendar, so it must run after `selected_` is set and before the
// calendar changes again; `dayChanged` relies on both values at its next run.
void DayModel::rememberSelection() {
    onToday_ = calendar_.isSameDay(selected_, now_);
    chosen_ = Chosen{calendar_.component(Calendar::Component::year, selected_),
                     calendar_.component(Calendar::Component::month, selected_),
                     calendar_.component(Calendar::Component::day, selected_)};
}

// Text left in the entry keeps its day, kind and options; only an empty entry goes back to today
// and the defaults. The moment is refreshed first because the selection uses it, and the event
// times are reset after the selection because they depend on whether today is selected.
void DayModel::onOpen() {
    setNow(setup_.clock());
    setAllOverdue(false);
    if (!text_.isEmpty()) {
        select(selected_);
    } else {
        select(now_);
        setEntryUndated(false);
        setLiteral(false);
        setEntryOpen(false);
        setKind(firstEntryKind());
        resetEventTimes();
    }
    setProblem(std::nullopt);
    reload();
}

void DayModel::requestAccess(DayKind kind) {
    DayStore& dayStore = store();
    if (dayStore.access(kind) == DayAccess::refused) {
        dayStore.openPrivacy(kind);
        return;
    }
    // A second request for a kind still being asked stops here, before the signal, so each
    // `holdPanel(true)` is matched by one `holdPanel(false)`.
    if (!asking_.insert(kind).second) return;
    emit holdPanel(true);
    // Access already decided needs no question: the reload publishes it and the panel is released
    // at once.
    if (dayStore.access(kind) != DayAccess::unknown) {
        asking_.erase(kind);
        reload();
        emit holdPanel(false);
        return;
    }
    // The store answers on the main thread after this call has returned, whatever the outcome.
    dayStore.requestAccess(kind, [model = QPointer<DayModel>(this), kind](DayAccess) {
        if (model) model->accessAnswered(kind);
    });
}

// The answer itself is not used; `reload` reads the access from the store again. It runs before
// the panel is released, so the views already have the new access and items by then.
void DayModel::accessAnswered(DayKind kind) {
    asking_.erase(kind);
    reload();
    emit holdPanel(false);
}
