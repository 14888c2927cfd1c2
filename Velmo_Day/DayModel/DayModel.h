// DayModel: the calendar app's observable model: the day and month shown, events, reminders, access, quick entry.
#pragma once

#include "Velmo_Day/DayStore/DayStoreTypes.h"
#include "VornaCore/base/Calendar.h"
#include "VornaCore/base/Date.h"
#include "VornaCore/calendar/AgendaEvent.h"
#include "VornaCore/calendar/DayPlan.h"
#include "VornaCore/calendar/MonthGrid.h"
#include "VornaCore/calendar/QuickEntry.h"

#include <QLocale>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class DaySettings;
class DayStore;
class SystemClockWatch;

namespace SampleData {
struct Options;
}

/// The one model the panel's views read and bind to. It reads and writes calendar data only through the
/// event store and computes grids and day plans with the calendar model.
///
/// Every published field is a property whose signal is emitted on every assignment, also when the value
/// did not change. A view may assign any of them; such an assignment is a plain store with no follow-up.
/// Main thread only.
class DayModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(vorna::Calendar calendar READ calendar WRITE setCalendar NOTIFY calendarChanged)
    Q_PROPERTY(vorna::Date now READ now WRITE setNow NOTIFY nowChanged)
    Q_PROPERTY(vorna::Date selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(vorna::MonthGrid::Month month READ month WRITE setMonth NOTIFY monthChanged)
    Q_PROPERTY(std::vector<vorna::AgendaEvent> events READ events WRITE setEvents NOTIFY eventsChanged)
    Q_PROPERTY(std::vector<vorna::DayReminder> reminders READ reminders WRITE setReminders NOTIFY remindersChanged)
    Q_PROPERTY(DayAccess eventAccess READ eventAccess WRITE setEventAccess NOTIFY eventAccessChanged)
    Q_PROPERTY(DayAccess reminderAccess READ reminderAccess WRITE setReminderAccess NOTIFY reminderAccessChanged)
    Q_PROPERTY(bool undatedOpen READ undatedOpen WRITE setUndatedOpen NOTIFY undatedOpenChanged)
    Q_PROPERTY(bool allOverdue READ allOverdue WRITE setAllOverdue NOTIFY allOverdueChanged)
    Q_PROPERTY(bool entryOpen READ entryOpen WRITE setEntryOpen NOTIFY entryOpenChanged)
    Q_PROPERTY(double listLimit READ listLimit WRITE setListLimit NOTIFY listLimitChanged)
    Q_PROPERTY(double undatedLimit READ undatedLimit WRITE setUndatedLimit NOTIFY undatedLimitChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(vorna::QuickEntry::Kind kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(bool entryUndated READ entryUndated WRITE setEntryUndated NOTIFY entryUndatedChanged)
    Q_PROPERTY(bool literal READ literal WRITE setLiteral NOTIFY literalChanged)
    Q_PROPERTY(bool eventAllDay READ eventAllDay WRITE setEventAllDay NOTIFY eventAllDayChanged)
    Q_PROPERTY(int eventStart READ eventStart WRITE setEventStart NOTIFY eventStartChanged)
    Q_PROPERTY(int eventEnd READ eventEnd WRITE setEventEnd NOTIFY eventEndChanged)
    Q_PROPERTY(std::optional<std::string> targetCalendar READ targetCalendar WRITE setTargetCalendar NOTIFY
                   targetCalendarChanged)
    Q_PROPERTY(std::optional<std::string> targetList READ targetList WRITE setTargetList NOTIFY targetListChanged)
    Q_PROPERTY(std::vector<DaySource> calendars READ calendars WRITE setCalendars NOTIFY calendarsChanged)
    Q_PROPERTY(std::vector<DaySource> lists READ lists WRITE setLists NOTIFY listsChanged)
    Q_PROPERTY(std::optional<QString> problem READ problem WRITE setProblem NOTIFY problemChanged)
    Q_PROPERTY(std::optional<vorna::DayReminder> justDone READ justDone WRITE setJustDone NOTIFY justDoneChanged)
    Q_PROPERTY(std::set<std::string> doneIDs READ doneIDs WRITE setDoneIDs NOTIFY doneIDsChanged)

public:
    /// How long a reminder marked done stays in the list, and how long its completion can be undone.
    static constexpr std::chrono::milliseconds lingerTime{1500};
    static constexpr std::chrono::milliseconds undoTime{8000};

    /// What the model works on; tests pass their own time, calendar, store and settings.
    struct Setup {
        /// The user's calendar, asked at creation and anew on every day, zone, locale or wake change.
        std::function<vorna::Calendar()> calendar = &vorna::Calendar::current;
        vorna::Clock clock = &vorna::Date::now;
        /// Empty means `DayStore::shared()`, reached only when the store is first needed (never in
        /// sample mode).
        std::function<DayStore&()> store;
        /// Empty means `DaySettings::shared()`.
        std::function<DaySettings&()> settings;
        std::chrono::milliseconds linger = lingerTime;
        std::chrono::milliseconds undoWindow = undoTime;
    };

    /// Which of the two event-time fields a time picker edits.
    enum class EventTime { start, end };

    /// The one instance over the user's clock, calendar, store and settings; created on first use and never
    /// destroyed.
    static DayModel& shared();

    explicit DayModel(Setup setup, QObject* parent = nullptr);
    ~DayModel() override;

    // Published fields.
    const vorna::Calendar& calendar() const { return calendar_; }
    /// The locale of the calendar ("ru_RU", "he_IL@calendar=hebrew"), or the user's when it has none.
    QLocale calendarLocale() const;
    vorna::Date now() const { return now_; }
    /// The start of the selected day.
    vorna::Date selected() const { return selected_; }
    const vorna::MonthGrid::Month& month() const { return month_; }
    /// The events of the grid's six weeks from the shown calendars.
    const std::vector<vorna::AgendaEvent>& events() const { return events_; }
    /// The open reminders of the shown lists, followed by those still lingering after being marked done.
    const std::vector<vorna::DayReminder>& reminders() const { return reminders_; }
    DayAccess eventAccess() const { return eventAccess_; }
    DayAccess reminderAccess() const { return reminderAccess_; }
    /// Panel flags: the undated section is expanded, all overdue reminders are listed, the entry's options
    /// are open.
    bool undatedOpen() const { return undatedOpen_; }
    bool allOverdue() const { return allOverdue_; }
    bool entryOpen() const { return entryOpen_; }
    /// Greatest heights, in points, of the day's list and of the undated list; set by the panel's fitting.
    double listLimit() const { return listLimit_; }
    double undatedLimit() const { return undatedLimit_; }
    /// The quick entry: its text, what it creates, a reminder without date, the text taken as typed, and a
    /// new event's all-day switch and times (minutes after midnight, 0 to 1439).
    const QString& text() const { return text_; }
    vorna::QuickEntry::Kind kind() const { return kind_; }
    bool entryUndated() const { return entryUndated_; }
    bool literal() const { return literal_; }
    bool eventAllDay() const { return eventAllDay_; }
    int eventStart() const { return eventStart_; }
    int eventEnd() const { return eventEnd_; }
    /// The source identifiers new events and new reminders go to.
    const std::optional<std::string>& targetCalendar() const { return targetCalendar_; }
    const std::optional<std::string>& targetList() const { return targetList_; }
    /// Every calendar (hidden ones too) while events are on, every list while reminders are on.
    const std::vector<DaySource>& calendars() const { return calendars_; }
    const std::vector<DaySource>& lists() const { return lists_; }
    /// The problem text shown under the entry.
    const std::optional<QString>& problem() const { return problem_; }
    /// The reminder whose completion can still be undone.
    const std::optional<vorna::DayReminder>& justDone() const { return justDone_; }
    /// Reminders marked done that still linger in the list.
    const std::set<std::string>& doneIDs() const { return doneIDs_; }

    void setCalendar(const vorna::Calendar& value);
    void setNow(vorna::Date value);
    void setSelected(vorna::Date value);
    void setMonth(const vorna::MonthGrid::Month& value);
    void setEvents(const std::vector<vorna::AgendaEvent>& value);
    void setReminders(const std::vector<vorna::DayReminder>& value);
    void setEventAccess(DayAccess value);
    void setReminderAccess(DayAccess value);
    void setUndatedOpen(bool value);
    void setAllOverdue(bool value);
    void setEntryOpen(bool value);
    void setListLimit(double value);
    void setUndatedLimit(double value);
    void setText(const QString& value);
    void setKind(vorna::QuickEntry::Kind value);
    void setEntryUndated(bool value);
    void setLiteral(bool value);
    void setEventAllDay(bool value);
    void setEventStart(int value);
    void setEventEnd(int value);
    void setTargetCalendar(const std::optional<std::string>& value);
    void setTargetList(const std::optional<std::string>& value);
    void setCalendars(const std::vector<DaySource>& value);
    void setLists(const std::vector<DaySource>& value);
    void setProblem(const std::optional<QString>& value);
    void setJustDone(const std::optional<vorna::DayReminder>& value);
    void setDoneIDs(const std::set<std::string>& value);

    // Derived values.
    bool isToday() const;
    bool isThisMonth() const;
    vorna::DayPlan::Day dayPlan() const;
    std::set<vorna::Date> markedDays() const;
    bool eventsOn() const;
    bool remindersOn() const;
    /// Whether the entry's kind can be used: events or reminders on and granted.
    bool entryKindOn() const;
    /// Reminder when reminders are on, then event when events are on; the settings alone decide.
    std::vector<vorna::QuickEntry::Kind> entryKinds() const;
    /// The writable calendars or lists not hidden, in order; all writable ones when every one is hidden.
    std::vector<DaySource> writableSources(DayKind kind) const;

    // Start and reload.
    /// Hooks the model to the store's and the settings' change reports, then reloads. Runs once, at launch,
    /// except in the screenshot mode; later calls do nothing. The system's clock notices come through `attach`.
    void start();
    /// `start`, once the store has read the shown weeks' items on its own thread, so that the first reload
    /// finds them parsed and the launch goes on meanwhile; a `start` before then starts the model at once.
    void startWarm();
    /// Takes the clock watch's day, zone and wake notices; each is a `dayChanged`.
    void attach(SystemClockWatch& watch);
    /// Refreshes access, events, sources, targets and reminders from the store; does nothing in sample mode.
    void reload();
    /// The calendar folder setting changed: the store moves to `root`, then the model reloads.
    void useCalendarRoot(const std::filesystem::path& root);
    /// Takes a fetched list of reminders; those still lingering are kept after it.
    void applyReminders(const std::vector<vorna::DayReminder>& fetched);
    /// Resets the transient state; the panel calls it before each showing.
    void onOpen();
    /// Asks for access to the kind, or opens where access is decided when it was refused.
    void requestAccess(DayKind kind);

    // The quick entry.
    /// What the entry would create now: a draft or why it cannot.
    vorna::QuickEntry::DraftResult draft() const;
    /// The reminder entry would read one time of day out of the text (the panel then offers taking it
    /// literally).
    bool hint() const;
    /// One line saying what Return would create; none when the entry gives a problem.
    std::optional<QString> draftSummary() const;
    /// Creates the entry's item through the store; true when it was saved. Failures end in `problem`.
    bool add();
    /// The default event times: the next half hour for one hour when today is selected, else 10:00 to 11:00.
    void resetEventTimes();
    /// The instant `minutes` after midnight on the selected day (a time the day skips moves on to the next
    /// existing one; a repeated time takes its first occurrence).
    vorna::Date timeOnSelectedDay(int minutes) const;
    /// The time pickers' binding: the field as an instant on the selected day, and back.
    vorna::Date dateForMinutes(EventTime field) const;
    void setMinutesFromDate(vorna::Date date, EventTime field);

    // Completion and navigation.
    /// Marks the reminder done; it lingers in the list for a moment and can be undone for a while.
    void complete(const vorna::DayReminder& reminder);
    /// Marks `justDone` not done again.
    void undo();
    /// Selects the day holding `date`.
    void select(vorna::Date date);
    /// Selects the day `days` days from the selected one.
    void moveDay(int days);
    /// Pages the month grid by `months`.
    void shiftMonth(int months);

    // Texts for the views.
    /// "Декабрь 2026": the stand-alone month name and the year, capitalised.
    QString monthTitle() const;
    /// The selected day with its full weekday and month names, capitalised.
    QString dayTitle() const;
    /// The day number and abbreviated month name.
    QString shortDay(vorna::Date date) const;
    /// The time of day, isolated so that it keeps its direction inside right-to-left text.
    QString timeText(vorna::Date date) const;
    /// "start–end", always read left to right.
    QString timeRangeText(vorna::Date start, vorna::Date end) const;
    /// The narrow stand-alone weekday name for 1 (Sunday) to 7 (Saturday); empty for any other number.
    QString weekdaySymbol(int weekday) const;
    /// The source's title, with its account after " · " when another source in `shown` has the same title.
    static QString sourceLabel(const DaySource& source, const std::vector<DaySource>& shown);

    /// Puts the model into sample mode for the screenshot mode: built-in data, and `reload` does nothing
    /// from now on.
    void loadSample(const SampleData::Options& options);

public slots:
    /// A new day, a changed clock, zone or locale, or a wake: takes the calendar and the moment anew, keeps
    /// the same calendar date selected (today's when today was selected), rebuilds the month and reloads.
    void dayChanged();

signals:
    void calendarChanged();
    void nowChanged();
    void selectedChanged();
    void monthChanged();
    void eventsChanged();
    void remindersChanged();
    void eventAccessChanged();
    void reminderAccessChanged();
    void undatedOpenChanged();
    void allOverdueChanged();
    void entryOpenChanged();
    void listLimitChanged();
    void undatedLimitChanged();
    void textChanged();
    void kindChanged();
    void entryUndatedChanged();
    void literalChanged();
    void eventAllDayChanged();
    void eventStartChanged();
    void eventEndChanged();
    void targetCalendarChanged();
    void targetListChanged();
    void calendarsChanged();
    void listsChanged();
    void problemChanged();
    void justDoneChanged();
    void doneIDsChanged();
    /// The panel is to stay open (true) while an access request runs, then close normally again (false).
    void holdPanel(bool held);

private:
    /// The calendar date of the selected day, which survives a change of zone or locale.
    struct Chosen {
        int year = 0;
        int month = 0;
        int day = 0;
    };

    template <class Field, class Value>
    void assign(Field& field, Value&& value, void (DayModel::*changed)());

    DayStore& store() const;
    DaySettings& settings() const;
    /// The first day of the grid's six weeks and the day after its last; none without a usable grid.
    std::optional<std::pair<vorna::Date, vorna::Date>> gridRange(const vorna::MonthGrid::Month& month) const;
    void rememberSelection();
    void accessAnswered(DayKind kind);
    void endLinger(const vorna::DayReminder& reminder, int turn);
    void forgetUndo();
    /// The entry's first kind, or reminder when neither is on.
    vorna::QuickEntry::Kind firstEntryKind() const;

    Setup setup_;

    vorna::Calendar calendar_;
    vorna::Date now_;
    vorna::Date selected_;
    vorna::MonthGrid::Month month_;
    std::vector<vorna::AgendaEvent> events_;
    std::vector<vorna::DayReminder> reminders_;
    DayAccess eventAccess_ = DayAccess::unknown;
    DayAccess reminderAccess_ = DayAccess::unknown;
    bool undatedOpen_ = false;
    bool started_ = false;
    bool allOverdue_ = false;
    bool entryOpen_ = false;
    double listLimit_ = 330;
    double undatedLimit_ = 130;
    QString text_;
    vorna::QuickEntry::Kind kind_ = vorna::QuickEntry::Kind::reminder;
    bool entryUndated_ = false;
    bool literal_ = false;
    bool eventAllDay_ = false;
    int eventStart_ = 600;
    int eventEnd_ = 660;
    std::optional<std::string> targetCalendar_;
    std::optional<std::string> targetList_;
    std::vector<DaySource> calendars_;
    std::vector<DaySource> lists_;
    std::optional<QString> problem_;
    std::optional<vorna::DayReminder> justDone_;
    std::set<std::string> doneIDs_;

    /// Reminders marked done and still shown, and the completion turn that owns each of them.
    std::map<std::string, vorna::DayReminder> lingering_;
    std::map<std::string, int> lingerTurn_;
    int turn_ = 0;
    bool onToday_ = true;
    std::optional<Chosen> chosen_;
    /// Kinds whose access request is running.
    std::set<DayKind> asking_;
    /// Ends the undo window; restarted by each completion.
    QTimer forget_;
    bool sample_ = false;
};
