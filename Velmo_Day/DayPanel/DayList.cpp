// DayList: what the selected day shows, in order, with the overdue cap and the rows kept by id.
#include "Velmo_Day/DayPanel/DayList.h"

#include "Velmo_Day/DayModel/DayModel.h"
#include "Velmo_Day/DayModel/DaySettings.h"
#include "Velmo_Day/DayPanel/AccessPrompt.h"
#include "Velmo_Day/DayPanel/ClampedText.h"
#include "Velmo_Day/DayPanel/DaySize.h"
#include "Velmo_Day/DayPanel/EventRow.h"
#include "Velmo_Day/DayPanel/KeptRows.h"
#include "Velmo_Day/DayPanel/PanelStyle.h"
#include "Velmo_Day/DayPanel/ReminderRow.h"
#include "Velmo_Day/DayPanel/TextButton.h"

#include <QVBoxLayout>

namespace {

// Shows one day as a single column: heading, access prompts, events, overdue reminders, the day's
// reminders and closing notices. The fixed widgets are made once in the constructor, while event
// and reminder rows are taken by id from three row stores. Signals of the model and the settings
// all lead to requestRefresh, and refresh then reads the whole state again instead of applying
// single changes. It collects the wanted widgets in a vector in display order, and touches the
// layout only when that vector differs from what is laid out.
constexpr int listSide = 12;
constexpr int verticalInset = 8;
constexpr int listSpacing = 8;
/// Extra room above the overdue header when events stand above it.
constexpr int overdueGap = 2;
constexpr double overdueFont = 11;
constexpr double listFont = 12;

}  // namespace

// The widgets made by the constructor have the list as their Qt parent, which deletes them; the
// plain pointers here only refer to them. A pointer being set says nothing about visibility, which
// refresh decides.
struct DayList::Parts {
    ClampedText* heading = nullptr;
    DayAccessPrompt* eventPrompt = nullptr;
    DayAccessPrompt* reminderPrompt = nullptr;
    DayAccessNote* note = nullptr;
    ClampedText* overdueHeader = nullptr;
    TextButton* more = nullptr;
    ClampedText* empty = nullptr;
    DayDisabledNotice* disabled = nullptr;
    KeptRows<DayEventRow> events;
    KeptRows<DayReminderRow> overdue;
    KeptRows<DayReminderRow> reminders;
};

DayList::DayList(DayModel& model, DaySettings& settings, QWidget* parent)
    : QWidget(parent), model_(model), settings_(settings), parts_(std::make_unique<Parts>()) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(listSide, verticalInset, listSide, verticalInset);
    layout_->setSpacing(listSpacing);

    parts_->heading = new ClampedText(this);
    parts_->eventPrompt = new DayAccessPrompt(model_, DayKind::events, this);
    parts_->reminderPrompt = new DayAccessPrompt(model_, DayKind::reminders, this);
    parts_->note = new DayAccessNote(this);
    parts_->overdueHeader = new ClampedText(this);
    parts_->overdueHeader->setFont(PanelStyle::font(overdueFont, QFont::DemiBold));
    parts_->more = new TextButton(QString(), this);
    parts_->more->setFont(PanelStyle::font(listFont));
    // The click changes only the model. The list grows when refresh next runs and finds
    // allOverdue() true, which also leaves out the button.
    connect(parts_->more, &QAbstractButton::clicked, this, [this] { model_.setAllOverdue(true); });
    parts_->empty = new ClampedText(this);
    parts_->empty->setText(tr("Ничего не запланировано"));
    parts_->empty->setFont(PanelStyle::font(listFont));
    parts_->disabled = new DayDisabledNotice(this);
    connect(parts_->disabled, &DayDisabledNotice::settingsRequested, this, &DayList::settingsRequested);

    // One loop can connect them all because these signals share one member pointer type; a signal
    // with other parameters would need a connect of its own.
    for (auto signal : {&DayModel::calendarChanged, &DayModel::nowChanged, &DayModel::selectedChanged,
                        &DayModel::eventsChanged, &DayModel::remindersChanged, &DayModel::eventAccessChanged,
                        &DayModel::reminderAccessChanged, &DayModel::allOverdueChanged, &DayModel::doneIDsChanged}) {
        connect(&model_, signal, this, &DayList::requestRefresh);
    }
    for (auto signal : {&DaySettings::useEventsChanged, &DaySettings::useRemindersChanged, &DaySettings::compactChanged}) {
        connect(&settings_, signal, this, &DayList::requestRefresh);
    }
    // Called directly, so the list is filled before any signal arrives.
    refresh();
}

// Defined here because Parts is a complete type only in this source file.
DayList::~DayList() = default;

std::vector<DayEventRow*> DayList::eventRows() const { return parts_->events.rows(); }

std::vector<DayReminderRow*> DayList::overdueRows() const { return parts_->overdue.rows(); }

std::vector<DayReminderRow*> DayList::reminderRows() const { return parts_->reminders.rows(); }

QAbstractButton* DayList::moreButton() const { return parts_->more; }

void DayList::requestRefresh() { refreshLater_.request(); }

// Works from one plan fetched at the start, so that rows, counts and notices agree with each
// other. There must be no early return: the layout is switched off on entry and on again only at
// the very end.
void DayList::refresh() {
    // Showing a widget lays out its shown parents there and then: every row made, shown or given a second
    // line below would lay out the whole list once more. The list is laid out once, after the refresh.
    layout_->setEnabled(false);
    const DaySize& size = DaySize::inForce(settings_.compact());
    const vorna::DayPlan::Day plan = model_.dayPlan();
    const QPalette& colours = palette();
    Parts& parts = *parts_;
    std::vector<QWidget*> shown;

    parts.heading->setText(model_.dayTitle());
    parts.heading->setFont(PanelStyle::font(size.dayHeading, QFont::DemiBold));
    parts.heading->setColour(PanelStyle::secondary(colours));
    shown.push_back(parts.heading);

    // A prompt needs its kind switched on and access not granted. The note is added once, even
    // when both prompts show.
    const bool eventPrompt = settings_.useEvents() && model_.eventAccess() != DayAccess::granted;
    const bool reminderPrompt = settings_.useReminders() && model_.reminderAccess() != DayAccess::granted;
    if (eventPrompt) shown.push_back(parts.eventPrompt);
    if (reminderPrompt) shown.push_back(parts.reminderPrompt);
    if (eventPrompt || reminderPrompt) shown.push_back(parts.note);

    // Each row store is used in the order begin, take for every wanted row, end. The factory given
    // to take is only for an id without a row; setEvent follows in either case, so a kept row also
    // gets the current content and size.
    parts.events.begin(plan.allDay, plan.timed);
    for (const auto* group : {&plan.allDay, &plan.timed}) {
        for (const vorna::AgendaEvent& event : *group) {
            DayEventRow* row = parts.events.take(event.id, [&] { return new DayEventRow(model_, event, size, this); });
            row->setEvent(event, size);
            shown.push_back(row);
        }
    }
    parts.events.end();

    const int overdue = static_cast<int>(plan.overdue.size());
    // Below overdueCap all are listed; from the cap on, only the first overdueShown, unless the
    // model asks for all. The loop below indexes plan.overdue up to this number, so overdueShown
    // must not exceed overdueCap.
    const int listed = overdue < overdueCap || model_.allOverdue() ? overdue : overdueShown;
    if (overdue > 0) {
        parts.overdueHeader->setText(tr("Просрочено · %1").arg(overdue));
        parts.overdueHeader->setColour(PanelStyle::red(colours));
        const bool afterEvents = !plan.allDay.empty() || !plan.timed.empty();
        // Set on both branches, since the header outlives a refresh and would otherwise keep the
        // gap after the events are gone.
        parts.overdueHeader->setContentsMargins(0, afterEvents ? overdueGap : 0, 0, 0);
        shown.push_back(parts.overdueHeader);
    }
    parts.overdue.begin(plan.overdue);
    for (int index = 0; index < listed; ++index) {
        const vorna::DayReminder& reminder = plan.overdue[static_cast<std::size_t>(index)];
        DayReminderRow* row =
            parts.overdue.take(reminder.id, [&] { return new DayReminderRow(model_, reminder, true, size, this); });
        row->setReminder(reminder, true, size);
        shown.push_back(row);
    }
    parts.overdue.end();
    // The button names the rows left out: with 12 overdue and 5 listed it says 7.
    if (listed < overdue) {
        parts.more->setText(tr("Ещё %1").arg(overdue - listed));
        shown.push_back(parts.more);
    }

    parts.reminders.begin(plan.reminders);
    for (const vorna::DayReminder& reminder : plan.reminders) {
        DayReminderRow* row =
            parts.reminders.take(reminder.id, [&] { return new DayReminderRow(model_, reminder, false, size, this); });
        row->setReminder(reminder, false, size);
        shown.push_back(row);
    }
    parts.reminders.end();

    if (plan.isEmpty() && (model_.eventsOn() || model_.remindersOn())) {
        parts.empty->setColour(PanelStyle::secondary(colours));
        shown.push_back(parts.empty);
    }
    if (!settings_.useEvents() && !settings_.useReminders()) shown.push_back(parts.disabled);

    // The layout is laid anew in the order above; widgets not listed this time are hidden. The same widgets in
    // the same order (the reminders fetched again after a reload) keep the layout: a row whose content changed
    // asks for a new one itself.
    const auto laid = [&] {
        // Equal counts make the indexing below valid. Widgets are compared by address and
        // position, so a changed text inside a row does not count as a difference.
        if (layout_->count() != static_cast<int>(shown.size())) return false;
        for (int index = 0; index < layout_->count(); ++index) {
            if (layout_->itemAt(index)->widget() != shown[static_cast<std::size_t>(index)]) return false;
        }
        return true;
    };
    // Deleting a layout item frees only the item, not its widget, so the rows survive to be added
    // again.
    if (!laid()) {
        while (layout_->count() > 0) delete layout_->takeAt(0);
        // Direct children only: the widgets inside a row manage their own visibility, and hiding
        // them here would leave gaps when the row is shown again.
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (std::find(shown.begin(), shown.end(), child) == shown.end()) child->hide();
        }
        for (QWidget* widget : shown) {
            layout_->addWidget(widget);
            // A child made after its parent became visible starts hidden, and one left out earlier
            // was hidden above, so both need the explicit show.
            widget->show();
        }
        layout_->invalidate();
    }
    layout_->setEnabled(true);
}
