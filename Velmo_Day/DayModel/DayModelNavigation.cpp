// DayModel's completion with its linger and undo window, and the moves of the selected day and the month grid.
#include "Velmo_Day/DayModel/DayModel.h"

#include "Velmo_Day/DayStore/DayStore.h"

#include <algorithm>

using vorna::Calendar;
using vorna::Date;

// Asks the store first, so a failure changes nothing but the problem text. On success the reminder
// stays in view as done until endLinger() or undo() removes its records.
void DayModel::complete(const vorna::DayReminder& reminder) {
    if (const auto failed = store().complete(reminder.id, true)) {
        setProblem(tr("Не удалось отметить: %1").arg(failed->description()));
        return;
    }
    std::set<std::string> done = doneIDs_;
    done.insert(reminder.id);
    setDoneIDs(done);
    lingering_[reminder.id] = reminder;
    // The turn tells completions of one reminder apart. If it is completed at turn 4 and again at
    // turn 5, the timer of turn 4 finds 5 in lingerTurn_ and does nothing.
    const int turn = ++turn_;
    lingerTurn_[reminder.id] = turn;
    // The lambda holds its own copies of the reminder and turn. Passing this as context drops the
    // call if the model is destroyed first.
    QTimer::singleShot(setup_.linger, this, [this, reminder, turn] { endLinger(reminder, turn); });
    // A repeating reminder moved on to its next date; there is no single completion to take back.
    setJustDone(reminder.repeats ? std::nullopt : std::optional(reminder));
    forget_.start(setup_.undoWindow);
}

void DayModel::endLinger(const vorna::DayReminder& reminder, int turn) {
    // A later completion of the same reminder, or an undo, has taken the linger over.
    const auto owner = lingerTurn_.find(reminder.id);
    if (owner == lingerTurn_.end() || owner->second != turn) return;
    lingerTurn_.erase(owner);
    if (lingering_.erase(reminder.id) == 0) return;
    std::set<std::string> done = doneIDs_;
    done.erase(reminder.id);
    setDoneIDs(done);
    // Takes the reminder out of the list already held, without a reload.
    std::vector<vorna::DayReminder> shown = reminders_;
    std::erase_if(shown, [&](const vorna::DayReminder& item) { return item.id == reminder.id; });
    setReminders(shown);
}

void DayModel::forgetUndo() { setJustDone(std::nullopt); }

// Clears the linger records before asking the store, so a timer still pending finds no owner in
// endLinger() and returns. The reload follows on failure too, which brings the view back in line
// with the store.
void DayModel::undo() {
    if (!justDone_) return;
    // A copy is needed because the next line empties justDone_.
    const vorna::DayReminder reminder = *justDone_;
    setJustDone(std::nullopt);
    lingering_.erase(reminder.id);
    lingerTurn_.erase(reminder.id);
    std::set<std::string> done = doneIDs_;
    done.erase(reminder.id);
    setDoneIDs(done);
    if (const auto failed = store().complete(reminder.id, false)) {
        setProblem(tr("Не удалось вернуть: %1").arg(failed->description()));
    }
    reload();
}

void DayModel::select(Date date) {
    const Date old = selected_;
    setSelected(calendar_.startOfDay(date));
    rememberSelection();
    setProblem(std::nullopt);
    // The default times change only when the day really changed and nothing is typed, so an entry
    // in progress keeps its times.
    if (selected_ != old && text_.isEmpty()) resetEventTimes();
    // A move within the shown month needs neither a new grid nor a reload.
    if (!calendar_.isSame(Calendar::Unit::month, selected_, month_.first)) {
        setMonth(vorna::MonthGrid::month(selected_, calendar_));
        reload();
    }
}

void DayModel::moveDay(int days) {
    if (const auto date = calendar_.adding(Calendar::Unit::day, days, selected_)) select(*date);
}

void DayModel::shiftMonth(int months) {
    const Date first =
        calendar_.startOfDay(calendar_.adding(Calendar::Unit::month, months, month_.first).value_or(month_.first));
    setMonth(vorna::MonthGrid::month(first, calendar_));
    const std::vector<vorna::MonthGrid::Cell> cells = month_.days();
    // The grid can also hold days of the neighbouring months, and those do not count. With 31
    // December selected, a move to January selects 1 January even if the grid still shows the
    // 31st.
    const bool kept = std::any_of(cells.begin(), cells.end(), [this](const vorna::MonthGrid::Cell& cell) {
        return cell.inMonth && cell.date == selected_;
    });
    if (!kept) {
        setSelected(month_.first);
        rememberSelection();
        setProblem(std::nullopt);
        if (text_.isEmpty()) resetEventTimes();
    }
    reload();
}
