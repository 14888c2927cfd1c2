// DaySettings: reading the "day" keys (with the older date form), storing each assignment, running follow-ups.
#include "Velmo_Day/DayModel/DaySettings.h"

#include "VornaCore/base/Defaults.h"
#include "VornaCore/base/Xdg.h"

#include <QtDebug>

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <variant>

namespace {

namespace fs = std::filesystem;

// These names are the stored form of the settings. Renaming one leaves the user's old value
// unread, and the default applies instead.
constexpr const char* showDateKey = "dayShowDate";
constexpr const char* dateMonthKey = "dayDateMonth";
constexpr const char* dateWeekdayKey = "dayDateWeekday";
constexpr const char* compactKey = "dayCompact";
constexpr const char* weekNumbersKey = "dayWeekNumbers";
constexpr const char* hotkeyKey = "dayHotkey";
constexpr const char* useEventsKey = "dayUseEvents";
constexpr const char* useRemindersKey = "dayUseReminders";
constexpr const char* hiddenCalendarsKey = "dayHiddenCalendars";
constexpr const char* hiddenListsKey = "dayHiddenLists";
// Read in the constructor as a fallback for the two date keys; no setter here writes it.
constexpr const char* dateFormKey = "dayDateForm";
constexpr const char* calendarRootKey = "dayCalendarRoot";
constexpr const char* ownAddressesKey = "dayOwnAddresses";

/// A text's truth the way the platform's defaults read it: after blanks, an optional sign and leading
/// zeros, "Y", "y", "T", "t" or a digit 1 to 9 counts as true ("YES", "true", "1", "-01"); anything else
/// is false.
bool textTruth(std::string_view text) {
    // For " -010" the blank, the sign and the zero are skipped and '1' decides, so it is true. For
    // "0.5" the zero is skipped and '.' decides, so it is false.
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    while (at < text.size() && text[at] == '0') ++at;
    // Texts such as "", "-" and "000" end here; without this check the next line would read past
    // the end.
    if (at == text.size()) return false;
    const char first = text[at];
    return first == 'Y' || first == 'y' || first == 'T' || first == 't' || (first >= '1' && first <= '9');
}

/// The lenient reading the older choices were always read with: a Boolean as it is, a number when not
/// zero, a text by `textTruth`; anything else, and no value, is false.
bool platformBoolean(const vorna::Defaults& defaults, const char* key) {
    // The value's stored type picks the rule, so the number 0.5 is true while the text "0.5" is
    // false.
    const auto value = defaults.value(key);
    if (!value) return false;
    if (const auto* flag = std::get_if<bool>(&*value)) return *flag;
    if (const auto* whole = std::get_if<std::int64_t>(&*value)) return *whole != 0;
    if (const auto* real = std::get_if<double>(&*value)) return *real != 0;
    if (const auto* text = std::get_if<std::string>(&*value)) return textTruth(*text);
    return false;
}

// A missing list gives an empty set, so nothing is hidden. Duplicates collapse and the stored
// order is lost.
std::set<std::string> stringSet(const vorna::Defaults& defaults, const char* key) {
    const auto list = defaults.stringList(key);
    if (!list) return {};
    return {list->begin(), list->end()};
}

// Calling an empty std::function throws, and the hooks are empty until their owners set them.
void run(const std::function<void()>& hook) {
    if (hook) hook();
}

}  // namespace

// Only the pointer is static, so no destructor runs at exit, when other static objects might still
// use the settings.
DaySettings& DaySettings::shared() {
    static DaySettings* const instance = new DaySettings(std::make_shared<vorna::Defaults>(domain));
    return *instance;
}

// Fills the fields directly and not through the setters, so loading writes nothing back, emits no
// signal and runs no hook.
DaySettings::DaySettings(std::shared_ptr<vorna::Defaults> defaults, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)) {
    const vorna::Defaults& d = *defaults_;
    showDate_ = d.boolean(showDateKey).value_or(true);

    // Earlier versions kept one text for the menu-bar date; it still decides both parts when the newer
    // keys were never written, and is left in place for those versions.
    const std::string form = d.string(dateFormKey).value_or("");
    // With neither newer key stored, "weekday" turns on both month and weekday, "month" turns on
    // the month alone, and any other text or none leaves both off. Each newer key, once stored,
    // overrides its own part, even when it is false.
    const bool legacyWeekday = form == "full" || form == "leafWeekday" || form == "day" || form == "weekday";
    dateMonth_ = d.boolean(dateMonthKey).value_or(form == "month" || legacyWeekday);
    dateWeekday_ = d.boolean(dateWeekdayKey).value_or(legacyWeekday);

    // These three use the lenient reading, where a missing value is false. The choices that
    // default to true need value_or instead, to tell a missing value from a stored false.
    compact_ = platformBoolean(d, compactKey);
    weekNumbers_ = platformBoolean(d, weekNumbersKey);
    hotkey_ = platformBoolean(d, hotkeyKey);
    useEvents_ = d.boolean(useEventsKey).value_or(true);
    useReminders_ = d.boolean(useRemindersKey).value_or(true);
    hiddenCalendars_ = stringSet(d, hiddenCalendarsKey);
    hiddenLists_ = stringSet(d, hiddenListsKey);
}

DaySettings::~DaySettings() = default;

// A failed write is only logged. The field keeps the new value for this run, and the next start
// reads whatever the defaults still hold.
void DaySettings::storeBoolean(const char* key, bool value) {
    if (const auto status = defaults_->setBoolean(key, value); !status) {
        qWarning("cannot store the setting %s: %s", key, status.error().message.c_str());
    }
}

// The list is built from a sorted set, so it is written in sorted order and without duplicates.
void DaySettings::storeSet(const char* key, const std::set<std::string>& value) {
    if (const auto status = defaults_->setStringList(key, {value.begin(), value.end()}); !status) {
        qWarning("cannot store the setting %s: %s", key, status.error().message.c_str());
    }
}

// The order is field, store, signal, hook. Slots and the hook can therefore read the new value
// back from this object. The other setters of choices keep the same order.
void DaySettings::setShowDate(bool value) {
    showDate_ = value;
    storeBoolean(showDateKey, showDate_);
    emit showDateChanged();
    run(changed_);
}

void DaySettings::setDateMonth(bool value) {
    dateMonth_ = value;
    storeBoolean(dateMonthKey, dateMonth_);
    emit dateMonthChanged();
    run(changed_);
}

void DaySettings::setDateWeekday(bool value) {
    dateWeekday_ = value;
    storeBoolean(dateWeekdayKey, dateWeekday_);
    emit dateWeekdayChanged();
    run(changed_);
}

// Compact and week numbers only emit their signal; neither hook runs for them.
void DaySettings::setCompact(bool value) {
    compact_ = value;
    storeBoolean(compactKey, compact_);
    emit compactChanged();
}

void DaySettings::setWeekNumbers(bool value) {
    weekNumbers_ = value;
    storeBoolean(weekNumbersKey, weekNumbers_);
    emit weekNumbersChanged();
}

void DaySettings::setHotkey(bool value) {
    hotkey_ = value;
    storeBoolean(hotkeyKey, hotkey_);
    emit hotkeyChanged();
    run(changed_);
}

// This choice decides what is read, so it runs the reload hook and not the changed hook.
void DaySettings::setUseEvents(bool value) {
    useEvents_ = value;
    storeBoolean(useEventsKey, useEvents_);
    emit useEventsChanged();
    run(reload_);
}

void DaySettings::setUseReminders(bool value) {
    useReminders_ = value;
    storeBoolean(useRemindersKey, useReminders_);
    emit useRemindersChanged();
    run(reload_);
}

// Replaces the whole set, so a caller that hides one more calendar must pass the earlier ids as
// well.
void DaySettings::setHiddenCalendars(const std::set<std::string>& value) {
    hiddenCalendars_ = value;
    storeSet(hiddenCalendarsKey, hiddenCalendars_);
    emit hiddenCalendarsChanged();
    run(reload_);
}

void DaySettings::setHiddenLists(const std::set<std::string>& value) {
    hiddenLists_ = value;
    storeSet(hiddenListsKey, hiddenLists_);
    emit hiddenListsChanged();
    run(reload_);
}

// Holds one hook at a time: a second call replaces the first, and an empty function turns it off.
// Setting a hook does not run it.
void DaySettings::setChanged(std::function<void()> hook) { changed_ = std::move(hook); }

void DaySettings::setReload(std::function<void()> hook) { reload_ = std::move(hook); }

fs::path DaySettings::calendarRoot() const {
    if (auto stored = defaults_->string(calendarRootKey)) {
        fs::path folder(std::move(*stored));
        // A relative or empty stored path falls through to the default, so the result does not
        // depend on the working directory.
        if (folder.is_absolute()) return folder;
    }
    return defaultCalendarRoot();
}

// Does not check the path: a relative one is stored, but calendarRoot() then ignores it. No signal
// or hook follows, so a caller that needs fresh data must ask for it.
void DaySettings::setCalendarRoot(const std::optional<fs::path>& folder) {
    const auto status = folder ? defaults_->setString(calendarRootKey, folder->string())
                               : defaults_->remove(calendarRootKey);
    if (!status) qWarning("cannot store the setting %s: %s", calendarRootKey, status.error().message.c_str());
}

fs::path DaySettings::defaultCalendarRoot() {
    return vorna::Xdg::dataHome() / "calendars";
}

std::vector<std::string> DaySettings::ownAddresses() const {
    return defaults_->stringList(ownAddressesKey).value_or(std::vector<std::string>{});
}

// Passes the addresses on in the given order, duplicates included, unlike the sorted sets above.
void DaySettings::setOwnAddresses(const std::vector<std::string>& addresses) {
    if (const auto status = defaults_->setStringList(ownAddressesKey, addresses); !status) {
        qWarning("cannot store the setting %s: %s", ownAddressesKey, status.error().message.c_str());
    }
}
