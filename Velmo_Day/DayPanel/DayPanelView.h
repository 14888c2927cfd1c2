// DayPanelView: the whole calendar panel: header, month grid, day list, undated section, quick entry, keys.
#pragma once

// Qt first: moc cannot read the standard library's <concepts> unless a Qt header set it up.
#include "Velmo_Day/DayPanel/LaterOnce.h"

#include <QSize>
#include <QWidget>

class ClampedText;
class DayModel;
class DaySettings;
class FittedScroll;
class QAbstractButton;
class QBoxLayout;
class QLabel;
class QMenu;
class QuickEntryView;

/// The content of the floating panel, a column as wide as the size in force (`DaySize`): the header with
/// the month title, "Сегодня", the month chevrons and the menu; the month grid; the selected day's list,
/// scrolling beyond the model's `listLimit`; the undated section; and, while a kind is usable, the quick
/// entry. It shows the model and calls its operations, holding nothing of its own but whether the entry
/// field has focus. The panel itself takes the keys: the arrows move the selection (left and right swap in
/// right-to-left layout), "t" (and the same key on Russian and Hebrew layouts) selects today; while the
/// entry field has focus every key is the field's. It follows the model and the settings, refreshing once
/// per event-loop turn, and reports each change of its size so that the window can follow.
class DayPanelView : public QWidget {
    Q_OBJECT

public:
    /// `entryOpen`: the entry's option rows stay open (the screenshots); the panel window passes false.
    DayPanelView(DayModel& model, DaySettings& settings, bool entryOpen, QWidget* parent = nullptr);
    ~DayPanelView() override;

    /// The quick entry's text field has keyboard focus.
    bool typing() const { return typing_; }

    // The parts, for the window and the tests.
    ClampedText* monthTitle() const { return title_; }
    QAbstractButton* todayButton() const { return today_; }
    QAbstractButton* previousButton() const { return previous_; }
    QAbstractButton* nextButton() const { return next_; }
    QAbstractButton* menuButton() const { return menuButton_; }
    /// "Открыть Календарь", "Открыть Напоминания", a separator, "Настройки…".
    QMenu* menu() const { return menu_; }
    /// The quick entry with the divider above it; hidden while neither kind is usable.
    QWidget* entrySection() const { return entrySection_; }
    QuickEntryView* quickEntry() const { return entry_; }

    /// As wide as the size in force, as tall as the content at that width.
    QSize sizeHint() const override;

signals:
    /// "Настройки…" of the menu or the disabled notice: the panel closes and the settings open.
    void settingsRequested();
    /// The view's size changed: the window measures `sizeHint` anew.
    void wantsResize();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void requestRefresh();
    void refresh();
    void placeHeader();

    DayModel& model_;
    DaySettings& settings_;
    bool typing_ = false;
    LaterOnce refreshLater_{this, [this] { refresh(); }};
    QSize reported_;

    QBoxLayout* header_ = nullptr;
    ClampedText* title_ = nullptr;
    QWidget* todayBox_ = nullptr;
    QAbstractButton* today_ = nullptr;
    QAbstractButton* previous_ = nullptr;
    QAbstractButton* next_ = nullptr;
    QAbstractButton* menuButton_ = nullptr;
    QMenu* menu_ = nullptr;
    QBoxLayout* monthBox_ = nullptr;
    FittedScroll* scroll_ = nullptr;
    QWidget* entrySection_ = nullptr;
    QuickEntryView* entry_ = nullptr;
};
