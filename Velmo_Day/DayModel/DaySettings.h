// DaySettings: the calendar app's user choices, kept in its defaults domain and published to the views.
#pragma once

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vorna {
class Defaults;
}

/// The app's settings. Every choice is read from the defaults once, at creation; each assignment stores
/// its key at once and emits the field's signal, also when the value did not change, because observers
/// and follow-ups rely on hearing about every assignment. Main thread only.
class DaySettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showDate READ showDate WRITE setShowDate NOTIFY showDateChanged)
    Q_PROPERTY(bool dateMonth READ dateMonth WRITE setDateMonth NOTIFY dateMonthChanged)
    Q_PROPERTY(bool dateWeekday READ dateWeekday WRITE setDateWeekday NOTIFY dateWeekdayChanged)
    Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY compactChanged)
    Q_PROPERTY(bool weekNumbers READ weekNumbers WRITE setWeekNumbers NOTIFY weekNumbersChanged)
    Q_PROPERTY(bool hotkey READ hotkey WRITE setHotkey NOTIFY hotkeyChanged)
    Q_PROPERTY(bool useEvents READ useEvents WRITE setUseEvents NOTIFY useEventsChanged)
    Q_PROPERTY(bool useReminders READ useReminders WRITE setUseReminders NOTIFY useRemindersChanged)
    Q_PROPERTY(std::set<std::string> hiddenCalendars READ hiddenCalendars WRITE setHiddenCalendars NOTIFY
                   hiddenCalendarsChanged)
    Q_PROPERTY(std::set<std::string> hiddenLists READ hiddenLists WRITE setHiddenLists NOTIFY hiddenListsChanged)

public:
    /// The app's defaults domain.
    static constexpr const char* domain = "com.okrat.VelmoDay";

    /// The one instance over the user's defaults; created on first use and never destroyed.
    static DaySettings& shared();

    /// Settings over `defaults` (tests pass a domain in a temporary folder).
    explicit DaySettings(std::shared_ptr<vorna::Defaults> defaults, QObject* parent = nullptr);
    ~DaySettings() override;

    bool showDate() const { return showDate_; }
    bool dateMonth() const { return dateMonth_; }
    bool dateWeekday() const { return dateWeekday_; }
    bool compact() const { return compact_; }
    bool weekNumbers() const { return weekNumbers_; }
    bool hotkey() const { return hotkey_; }
    bool useEvents() const { return useEvents_; }
    bool useReminders() const { return useReminders_; }
    const std::set<std::string>& hiddenCalendars() const { return hiddenCalendars_; }
    const std::set<std::string>& hiddenLists() const { return hiddenLists_; }

    void setShowDate(bool value);
    void setDateMonth(bool value);
    void setDateWeekday(bool value);
    void setCompact(bool value);
    void setWeekNumbers(bool value);
    void setHotkey(bool value);
    void setUseEvents(bool value);
    void setUseReminders(bool value);
    void setHiddenCalendars(const std::set<std::string>& value);
    void setHiddenLists(const std::set<std::string>& value);

    /// Run after each assignment of the menu-bar date or hot-key choices; the status item sets it to its
    /// refresh. Does nothing until set.
    void setChanged(std::function<void()> hook);
    /// Run after each assignment of the choices that decide what is read (events, reminders, hidden
    /// calendars and lists); the day model sets it to its reload. Does nothing until set.
    void setReload(std::function<void()> hook);

    /// The folder of the user's calendars: "dayCalendarRoot" when it holds an absolute path, else
    /// `defaultCalendarRoot()`. Read from the defaults on every call.
    std::filesystem::path calendarRoot() const;
    /// Stores the folder, or removes the key (back to the default) when none.
    void setCalendarRoot(const std::optional<std::filesystem::path>& folder);
    /// "$XDG_DATA_HOME/calendars", or "$HOME/.local/share/calendars" when XDG_DATA_HOME is unset, empty or
    /// relative.
    static std::filesystem::path defaultCalendarRoot();

    /// The user's own e-mail addresses ("dayOwnAddresses"), which tell the attendee that is the user; empty
    /// when none are stored. Read from the defaults on every call.
    std::vector<std::string> ownAddresses() const;
    void setOwnAddresses(const std::vector<std::string>& addresses);

signals:
    void showDateChanged();
    void dateMonthChanged();
    void dateWeekdayChanged();
    void compactChanged();
    void weekNumbersChanged();
    void hotkeyChanged();
    void useEventsChanged();
    void useRemindersChanged();
    void hiddenCalendarsChanged();
    void hiddenListsChanged();

private:
    void storeBoolean(const char* key, bool value);
    void storeSet(const char* key, const std::set<std::string>& value);

    std::shared_ptr<vorna::Defaults> defaults_;
    bool showDate_ = true;
    bool dateMonth_ = false;
    bool dateWeekday_ = false;
    bool compact_ = false;
    bool weekNumbers_ = false;
    bool hotkey_ = false;
    bool useEvents_ = true;
    bool useReminders_ = true;
    std::set<std::string> hiddenCalendars_;
    std::set<std::string> hiddenLists_;
    std::function<void()> changed_;
    std::function<void()> reload_;
};
