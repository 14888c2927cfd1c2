// UndatedSection: under the panel's day list: the undo banner of the last completion and the folding list
// of reminders without a due date.
#pragma once

#include "Velmo_Day/DayPanel/LaterOnce.h"

#include <QWidget>

#include <memory>
#include <vector>

class DayModel;
class DayReminderRow;
class DaySettings;
class QAbstractButton;

/// Shows the done banner ("Выполнено: …" with "Вернуть") while the model keeps `justDone`, and the fold
/// header "Без срока · N" over the undated reminders, listed in their own scroll area no taller than the
/// model's `undatedLimit` while the model's `undatedOpen` is set. It hides itself when it has neither. It
/// follows the model and the settings, refreshing once per event-loop turn.
class UndatedSection : public QWidget {
    Q_OBJECT

public:
    UndatedSection(DayModel& model, DaySettings& settings, QWidget* parent = nullptr);
    ~UndatedSection() override;

    /// A done banner or undated reminders to show.
    bool hasContent() const;
    /// The fold header (hidden without undated reminders) and the banner's undo button (hidden without one).
    QAbstractButton* foldButton() const;
    QAbstractButton* undoButton() const;
    /// The undated reminders' rows while unfolded; none while folded.
    std::vector<DayReminderRow*> rows() const;

private:
    void requestRefresh();
    void refresh();

    DayModel& model_;
    DaySettings& settings_;
    LaterOnce refreshLater_{this, [this] { refresh(); }};
    struct Parts;
    std::unique_ptr<Parts> parts_;
};
