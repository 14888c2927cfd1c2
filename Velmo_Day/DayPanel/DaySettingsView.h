// DaySettingsView: the settings form: menu-bar date and hot key, calendar options, sources, what the app does, module.
#pragma once

// Qt first: moc cannot read the standard library's <concepts> unless a Qt header set it up.
#include <QWidget>

#include "Velmo_Day/DayStore/DayStoreTypes.h"

#include <vector>

class CalendarFolderRows;
class DayModel;
class DayPanel;
class DaySettings;
class ModuleRuntime;
class QCheckBox;
class QLabel;

/// The form of the settings window, top to bottom: the tray date ("Строка меню"), the calendar options
/// ("Календарь"), the events and the reminders sections (`DaySourceSection`, the events one with the
/// calendar folder and the own addresses below it), what the app does with the user's data, and the module
/// block (`ModuleAppSection`). Every control writes straight into the settings or calls the model; the form
/// keeps nothing of its own and follows every change of the settings, the model, the hot key's state and the
/// runtime at once. It does not scroll: the window puts it in a scroll area, the screenshots draw it whole.
/// Rows carry object names for the tests and screenshots: "showDate", "dateOptions", "dateMonth",
/// "dateWeekday", "dateExample", "hotkey", "hotkeyTaken", "hotkeyUnavailable", "noWayIn", "weekNumbers",
/// "compact", "about"; the sections "menuBar", "calendar", "events", "reminders", "whatItDoes", "module".
class DaySettingsView : public QWidget {
    Q_OBJECT

public:
    /// `showAll` shows every row that depends on the state whatever the state (the screenshots); the window
    /// passes false.
    DaySettingsView(DaySettings& settings, DayModel& model, DayPanel& panel, ModuleRuntime& runtime, bool showAll,
                    QWidget* parent = nullptr);
    ~DaySettingsView() override;

    /// The calendar folder and own-address rows of the events section.
    CalendarFolderRows* calendarFolder() const { return folder_; }

    /// Hides (`hide`) or shows every one of `sources` at once in the hidden set of `kind`: the whole set is
    /// read, changed and written back in one assignment; ids of other sources stay as they are.
    static void setAllHidden(bool hide, DaySettings& settings, DayKind kind, const std::vector<DaySource>& sources);

private:
    void refresh();

    DaySettings& settings_;
    DayModel& model_;
    DayPanel& panel_;
    ModuleRuntime& runtime_;
    const bool showAll_;

    QCheckBox* showDate_ = nullptr;
    QWidget* dateOptions_ = nullptr;
    QCheckBox* dateMonth_ = nullptr;
    QCheckBox* dateWeekday_ = nullptr;
    QLabel* example_ = nullptr;
    QCheckBox* hotkey_ = nullptr;
    QWidget* hotkeyTaken_ = nullptr;
    QWidget* hotkeyUnavailable_ = nullptr;
    QWidget* noWayIn_ = nullptr;
    QCheckBox* weekNumbers_ = nullptr;
    QCheckBox* compact_ = nullptr;
    QLabel* about_ = nullptr;
    CalendarFolderRows* folder_ = nullptr;
};
